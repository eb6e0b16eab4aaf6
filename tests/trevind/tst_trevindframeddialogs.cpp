// The converter's dialogs under a window manager, which frames every window:
// Add Files and Item Property stand centred on the main window, frames
// included; every modal window stands over the window it blocks, so that
// minimising it takes that window down with it and both come back together,
// and one of fixed size offers no maximising.
#include "ItemForm.h"
#include "TrevindCommon.h"
#include "_consts.h"
#include "addForm.h"
#include "itemList.h"
#include "mainForm.h"
#include "treeManager.h"
#include "uihook.h"

#include "TestFiles.h"
#include "WindowHints.h"
#include "modalDriver.h"

#include <QTemporaryDir>
#include <QToolButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>

class TestTrevindFramedDialogs : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void centredOnMainWindow_data();
  void centredOnMainWindow();
  void standsOverTheBlockedWindow_data();
  void standsOverTheBlockedWindow();
};

void TestTrevindFramedDialogs::initTestCase() { testing::awaitWindowManager(); }

void TestTrevindFramedDialogs::centredOnMainWindow_data() {
  QTest::addColumn<bool>("itemProperty"); // else Add Files
  QTest::newRow("Add Files") << false;
  QTest::newRow("Item Property") << true;
}

void TestTrevindFramedDialogs::centredOnMainWindow() {
  QFETCH(bool, itemProperty);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  trevind::setAppFolder(dir.path());
  mainDlg = new TmainDlg;
  std::unique_ptr<TmainDlg> window(mainDlg);
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  QTRY_VERIFY_WITH_TIMEOUT(!window->windowHandle()->frameMargins().isNull(), 10000);
  std::unique_ptr<TFileForm> dialog;
  if (itemProperty)
    dialog = std::make_unique<TItemDlg>(window.get());
  else
    dialog = std::make_unique<TaddDlg>(window.get());
  QRect framed;
  QTimer::singleShot(0, dialog.get(), [&] {
    // Once the window manager has framed it.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->windowHandle()->frameMargins().isNull(), 10000);
    // It may still be moved into place after that; the check below says where
    // it ended. The frames as the window system has them now: a widget's own
    // may lag behind.
    (void)QTest::qWaitFor([&] {
      framed = dialog->windowHandle()->frameGeometry();
      return (framed.center() - window->windowHandle()->frameGeometry().center()).manhattanLength() <= 1;
    }, 10000);
    dialog->reject();
  });
  dialog->ShowModal();
  const QPoint offset = framed.center() - window->windowHandle()->frameGeometry().center();
  QVERIFY2(offset.manhattanLength() <= 1,
           qPrintable(QStringLiteral("%1 px right, %2 px down of the centre").arg(offset.x()).arg(offset.y())));
}

void TestTrevindFramedDialogs::standsOverTheBlockedWindow_data() {
  QTest::addColumn<QString>("command");
  // The modal windows on the way, by kind; the last one is checked, over
  // the one still open below it, or else the main window.
  QTest::addColumn<QByteArrayList>("kinds");
  QTest::addColumn<bool>("fixedSize"); // the checked one
  QTest::newRow("Add's file dialog") << "Add" << QByteArrayList{"QFileDialog"} << false;
  QTest::newRow("Add Files") << "Add" << QByteArrayList{"QFileDialog", "TaddDlg"} << true;
  QTest::newRow("folder browser over Add Files")
      << "Add" << QByteArrayList{"QFileDialog", "TaddDlg", "QFileDialog"} << false;
  QTest::newRow("Item Property") << "Properties" << QByteArrayList{"TItemDlg"} << true;
  QTest::newRow("Import's file dialog") << "Import" << QByteArrayList{"QFileDialog"} << false;
  QTest::newRow("Export's file dialog") << "Export" << QByteArrayList{"QFileDialog"} << false;
  QTest::newRow("error box") << "error" << QByteArrayList{"QMessageBox"} << true;
}

void TestTrevindFramedDialogs::standsOverTheBlockedWindow() {
  QFETCH(QString, command);
  QFETCH(QByteArrayList, kinds);
  QFETCH(bool, fixedSize);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  trevind::setAppFolder(dir.path());
  const QString video = dir.filePath("clip.avi");
  testing::writeAll(video, "video");
  mainDlg = new TmainDlg;
  std::unique_ptr<TmainDlg> window(mainDlg);
  window->show();
  QTRY_VERIFY_WITH_TIMEOUT(testing::viewable(window.get()), 20000);
  window->VirtualStringTree1->List()->AddNode({video, 0, QString()});

  ModalDriver driver;
  QPointer<QWidget> owner = window.get();
  QList<QPointer<QDialog>> below; // the modal windows on the way, to close at the end
  int checked = 0;
  // Each modal window but the last opens the next one.
  std::function<void(int)> expectFrom = [&](int at) {
    driver.expect<QDialog>([&, at](QDialog *modal) {
      QCOMPARE(QByteArray(modal->metaObject()->className()), kinds.at(at));
      if (at + 1 == kinds.size()) {
        QVERIFY(owner);
        testing::checkStandsOverOwner(modal, owner, fixedSize);
        ++checked;
        modal->reject();
        for (const QPointer<QDialog> &earlier : below)
          QTimer::singleShot(0, earlier, &QDialog::reject);
        return;
      }
      expectFrom(at + 1);
      if (auto *files = qobject_cast<QFileDialog *>(modal)) {
        ModalDriver::choose(files, {video}); // it closes, then the next one opens
      } else if (auto *add = qobject_cast<TaddDlg *>(modal)) {
        owner = modal;
        below.prepend(modal);
        QTimer::singleShot(0, add->btDirectory, &QToolButton::click);
      }
    });
  };
  expectFrom(0);
  if (command == "Add")
    window->UIHook()->AddFiles();
  else if (command == "Properties")
    gFileTreeManager->ShowProperties(0);
  else if (command == "Import")
    window->UIHook()->ImportList();
  else if (command == "Export")
    window->UIHook()->ExportList();
  else if (command == "error")
    trevind::ShowException("a failure");
  QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 20000);
  QTRY_COMPARE_WITH_TIMEOUT(checked, 1, 20000);
  QCOMPARE(driver.unexpected, QStringList());
}

QTEST_MAIN(TestTrevindFramedDialogs)
#include "tst_trevindframeddialogs.moc"
