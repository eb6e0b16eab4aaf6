// The converter's dialogs under a window manager, which frames every window:
// Add Files and Item Property stand centred on the main window, frames
// included.
#include "ItemForm.h"
#include "_consts.h"
#include "addForm.h"
#include "mainForm.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>

class TestTrevindFramedDialogs : public QObject {
  Q_OBJECT
private slots:
  void centredOnMainWindow_data();
  void centredOnMainWindow();
};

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

QTEST_MAIN(TestTrevindFramedDialogs)
#include "tst_trevindframeddialogs.moc"
