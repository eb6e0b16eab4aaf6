// velmora's modal windows under a window manager: each stands over the window
// it blocks, so that minimising it takes that window down with it and both
// come back together, and one of fixed size offers no maximising.
#include "_consts.h"
#include "configManager.h"
#include "mainForm.h"
#include "uiManager.h"

#include "TestFiles.h"
#include "WindowHints.h"
#include "modalDriver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// One data-driven check: each row opens a modal window from the main window and checks how that
// window stands over it.
class TestShellFramedDialogs : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void standsOverTheBlockedWindow_data();
  void standsOverTheBlockedWindow();
};

// Runs once before any row, because every check needs a running window manager.
void TestShellFramedDialogs::initTestCase() { testing::awaitWindowManager(); }

// Each row gives the command to run, the class name of the modal window it should open, and
// whether that window has a fixed size; only the file dialogs can be resized.
void TestShellFramedDialogs::standsOverTheBlockedWindow_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("kind"); // of the modal window
  QTest::addColumn<bool>("fixedSize");
  QTest::newRow("New Category") << "New Category" << QByteArray("TnewCategoryDlg") << true;
  QTest::newRow("Preference") << "Preference" << QByteArray("TpreferenceDlg") << true;
  QTest::newRow("About") << "About" << QByteArray("TaboutDlg") << true;
  QTest::newRow("Get Started") << "first run" << QByteArray("TfirstDlg") << true;
  QTest::newRow("local address box") << "Local IP" << QByteArray("QMessageBox") << true;
  QTest::newRow("error box") << "error" << QByteArray("QMessageBox") << true;
  QTest::newRow("New Video's file dialog") << "New Video" << QByteArray("QFileDialog") << false;
  QTest::newRow("Save Log's file dialog") << "Save Log" << QByteArray("QFileDialog") << false;
}

void TestShellFramedDialogs::standsOverTheBlockedWindow() {
  QFETCH(QString, command);
  QFETCH(QByteArray, kind);
  QFETCH(bool, fixedSize);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // Each row gets a fresh program folder; the trailing slash is needed because file names are
  // appended straight to gAppFolder.
  setAppFolder(dir.path() + QLatin1Char('/'));
  // The first run's offer waits for the test's own command.
  testing::writeAll(gAppFolder + "runonce", {});
  TConfigManager config;
  // The configuration is saved before the main window is made, so the window starts from it.
  config.FConfig.AutoStart = false;
  QVERIFY(config.SaveToFile(TConfigManager::FileName()));
  // unique_ptr deletes the main window when the row ends, also when a failed QCOMPARE returns
  // early.
  std::unique_ptr<TmainDlg> window(new TmainDlg);
  window->show();
  // Allows up to 20 seconds for the main window to show under the window manager.
  QTRY_VERIFY_WITH_TIMEOUT(testing::viewable(window.get()), 20000);
  // For the first-run row the file is removed only after the main window is up; this row then
  // expects MainFormShow to open TfirstDlg.
  if (command == "first run")
    QVERIFY(QFile::remove(gAppFolder + "runonce"));

  // The driver expects one QDialog; its handler checks the class name and the frame, counts the
  // check, then rejects.
  ModalDriver driver;
  int checked = 0;
  driver.expect<QDialog>([&](QDialog *modal) {
    QCOMPARE(QByteArray(modal->metaObject()->className()), kind);
    testing::checkStandsOverOwner(modal, window.get(), fixedSize);
    ++checked;
    // Rejecting ends the modal window, so the command call below can return.
    modal->reject();
  });
  if (command == "New Category")
    gUIManager->NewCategory();
  else if (command == "Preference")
    gUIManager->EditPreference();
  else if (command == "About")
    gUIManager->ShowAbout();
  else if (command == "first run")
    gUIManager->MainFormShow();
  else if (command == "Local IP")
    gUIManager->ShowLocalIP();
  else if (command == "error")
    velmora::ShowException("a failure");
  else if (command == "New Video")
    gUIManager->NewVideo();
  else if (command == "Save Log")
    gUIManager->SaveLog();
  // No expectation is left, no other modal window turned up, and the handler ran exactly once.
  QCOMPARE(driver.pending(), 0);
  QCOMPARE(driver.unexpected, QStringList());
  QCOMPARE(checked, 1);
}

QTEST_MAIN(TestShellFramedDialogs)
#include "tst_shellframeddialogs.moc"
