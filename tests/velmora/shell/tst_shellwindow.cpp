// velmora's main window and its controller, driven headless: start-up and
// shutdown, the log, the server commands on a real loopback port, the
// Preference command, exit and close, first run, addresses and the converter.
#include "_consts.h"
#include "configManager.h"
#include "httpsrv.h"
#include "listManager.h"
#include "mainForm.h"
#include "modalDriver.h"
#include "preferenceForm.h"
#include "firstForm.h"
#include "aboutForm.h"
#include "appLifetime.h"
#include "uiManager.h"

#include "core/CodePage.h"

#include "HttpTestClient.h"
#include "imagebutton.h"
#include "FileSizeLimit.h"
#include "TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/resource.h>

namespace {

using httptest::freePort;

// The server answers a real request on the loopback port with a file of the
// program folder.
bool accepts(quint16 port) {
  // A bare connect comes first, so a closed port gives false at once, before any file is written
  // or any request is sent.
  const int fd = httptest::connectTo(port);
  if (fd < 0)
    return false;
  ::close(fd);
  // The file is written into gAppFolder just before the GET, so the server has something of the
  // program folder to serve. True needs both status 200 and the exact five-byte body back.
  testing::writeAll(gAppFolder + "hello.txt", "hello");
  const httptest::Reply reply = httptest::request(port, "GET", "/hello.txt");
  return reply.status == 200 && reply.body == "hello";
}

// Saves a settings file through the manager's own SaveToFile, so the window created afterwards
// starts from this port and autostart flag. Its one caller runs it after setAppFolder and before
// create().
void writeConfig(const QByteArray &port, bool autoStart) {
  TConfigManager config;
  config.FConfig.Port = port;
  config.FConfig.AutoStart = autoStart;
  QVERIFY(config.SaveToFile(TConfigManager::FileName()));
}

} // namespace

// Each slot builds its own temporary program folder and window, and cleanup() tears both down
// after every slot. Most slots use start(); the rest repeat its steps by hand when files must
// exist before the window does.
class TestShellWindow : public QObject {
  Q_OBJECT

private:
  // Owns the program folder. cleanup() resets it only after deleting the window, so files written
  // at shutdown land before the folder is removed.
  std::unique_ptr<QTemporaryDir> dir_;
  // Addresses handed to OpenInShell; create() empties both lists for each new window.
  QStringList opened_;
  // Program paths handed to StartProgram in place of a real start.
  QStringList started_;
  // converter() puts it back for the one row that needs a real start and the system's error text.
  std::function<QString(const QString &)> systemStart_; // the program's own starter

  // A new program folder (with the first-run marker unless told) and a
  // window over it.
  void start(bool firstRun = false) {
    // Assigning the new directory frees the previous one, so every call starts from an empty
    // folder.
    dir_ = std::make_unique<QTemporaryDir>();
    // The trailing slash matters: files are named by plain appending, as in gAppFolder +
    // "runonce".
    setAppFolder(dir_->path() + QLatin1Char('/'));
    // An empty marker file keeps the Get Started dialog from being offered when the window is
    // shown; start(true) leaves it out.
    if (!firstRun)
      testing::writeAll(gAppFolder + "runonce", {});
    // The folder and marker must exist before the window is built, since construction reads what
    // is already in the folder (see brokenFileWarning).
    create();
  }
  void create() {
    // The pointer is not kept. The slots reach the window through mainDlg afterwards, and the
    // construction sets up gUIManager.
    new TmainDlg;
    QVERIFY(gUIManager);
    opened_.clear();
    started_.clear();
    // Replaces the shell opener, so links and URL clicks are recorded instead of launched.
    gUIManager->OpenInShell = [this](const QString &a) { opened_ << a; };
    // The original starter is saved before it is replaced.
    systemStart_ = gUIManager->StartProgram;
    // The recorder returns an empty string, which the "present" converter row treats as a start
    // with no error box.
    gUIManager->StartProgram = [this](const QString &p) {
      started_ << p;
      return QString();
    };
  }
  void finish() {
    // Deleting the window is the whole shutdown. Afterwards all four globals must be null, so the
    // window's teardown clears each of them.
    delete mainDlg;
    QVERIFY(!gUIManager && !gHttpSrv && !gConfigManager && !gListManager);
  }
  // True when every action's enabled state equals the wanted one; an empty list gives true.
  static bool allEnabled(std::initializer_list<QAction *> actions, bool enabled) {
    for (QAction *a : actions)
      if (a->isEnabled() != enabled)
        return false;
    return true;
  }
  // Before the server's first report all six Start and Stop items are on.
  void checkServerDisplay(bool running, bool reported = true) {
    // Each server command exists as three actions, prefixed pmi, tmi and tbi, and all three must
    // agree.
    TmainDlg *f = mainDlg;
    // Example: running=true, reported=true leaves Start off and Stop on. running=false,
    // reported=false leaves both on, as the comment above says.
    QVERIFY(allEnabled({f->pmiStartServer, f->tmiStartServer, f->tbiStartServer}, !running || !reported));
    QVERIFY(allEnabled({f->pmiStopServer, f->tmiStopServer, f->tbiStopServer}, running || !reported));
    const QString state = running ? "server is running" : "server is stopped";
    QCOMPARE(f->TrayIcon->toolTip(), state);
    QCOMPARE(f->StatusText->text(), state);
    // The expected picture is converted to the label's own image format first, so a format
    // difference alone does not fail the compare.
    QCOMPARE(f->StatusPicture->pixmap().toImage(), (running ? f->StateRunning : f->StateStopped)
                                                      .convertToFormat(f->StatusPicture->pixmap().toImage().format()));
    // Only a running server shows an address after the label's prefix.
    if (running)
      QVERIFY(f->lbLocalURL->text().startsWith("Local URL: http://"));
    else
      QCOMPARE(f->lbLocalURL->text(), QString("Local URL:"));
  }

private slots:
  // QtTest calls this after every slot, failed ones included. The window goes first so its saves
  // still find the folder. Slots that already ended the window leave mainDlg null, as
  // exitEndsTheLoopAndSaves checks, and deleting null does nothing.
  void cleanup() {
    delete mainDlg;
    dir_.reset();
  }

  void startupAndShutdown_data() {
    QTest::addColumn<bool>("autoStart");
    QTest::newRow("server stopped") << false;
    QTest::newRow("autostart") << true;
  }
  // The folder is prepared by hand instead of through start(), because the settings must be on
  // disk before create() reads them.
  void startupAndShutdown() {
    QFETCH(bool, autoStart);
    dir_ = std::make_unique<QTemporaryDir>();
    setAppFolder(dir_->path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    // A port nothing listens on at this moment, so the autostart row can bind it.
    const quint16 port = freePort();
    writeConfig(QByteArray::number(port), autoStart);
    create();
    QCOMPARE(mainDlg->windowTitle(), QString("Velmora"));
    QVERIFY(mainDlg->minimumSize() == QSize(900, 600));
    // Autostart decides whether the server runs straight after construction. Only the autostart
    // row has a report, so the stopped row expects all six items enabled.
    QCOMPARE(gHttpSrv->FRunning, autoStart);
    checkServerDisplay(autoStart, autoStart);
    if (autoStart) {
      // The local address carries the configured port and ends in the /index path.
      QVERIFY(gUIManager->LocalURL().endsWith(QString(":%1/index").arg(port)));
      QVERIFY(accepts(port));
    }
    QCOMPARE(gUIManager->Player()->State(), psNone);
    // The PHP runtime is not beside the test program: the start-up says so
    // and goes on.
    if (!platform::php::PhpEngine::running())
      QTRY_VERIFY(!gUIManager->LogLines().isEmpty() &&
                  gUIManager->LogLines().first().startsWith("!!! PHP engine is not loaded"));
    // isVisibleTo checks visibility relative to the window, so it holds even though the window
    // itself was never shown.
    QVERIFY(mainDlg->lpControl->btnPlay->isVisibleTo(mainDlg) && !mainDlg->lpControl->btnPause->isVisibleTo(mainDlg));
    // At exit the changed settings are written; the library, unchanged since
    // it was loaded, is not.
    gConfigManager->FConfig.Port = "8123";
    // The library file is overwritten behind the manager's back. If the exit rewrote the unchanged
    // library, these bytes would be lost and the compare below would fail.
    const QByteArray list = "<?xml version=\"1.0\"?><root/>";
    testing::writeAll(gAppFolder + "list", list);
    finish();
    QCOMPARE(testing::readAll(gAppFolder + "list"), list);
    TConfigManager saved;
    QCOMPARE(saved.FConfig.Port, QByteArray("8123"));
    QCOMPARE(saved.FConfig.AutoStart, autoStart);
    // For the autostart row this shows the exit closed the port. For the stopped row the second
    // operand makes the check pass whatever accepts returns.
    QVERIFY(!accepts(port) || !autoStart);
  }

  // InitApplication builds the window and globals; RunApplication runs the event loop and returns
  // its exit code.
  void exitEndsTheLoopAndSaves() {
    dir_ = std::make_unique<QTemporaryDir>();
    setAppFolder(dir_->path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    velmora::InitApplication();
    QVERIFY(mainDlg && gUIManager);
    gConfigManager->FConfig.Port = "8765";
    // Exit from the tray menu while the window is hidden in the tray.
    QTimer::singleShot(0, [] {
      mainDlg->close();
      mainDlg->pmiExit->trigger();
    });
    QCOMPARE(velmora::RunApplication(), 0);
    QVERIFY(!mainDlg && !gUIManager && !gHttpSrv);
    // A newly constructed manager reads the file back, so this shows the port reached the disk.
    QCOMPARE(TConfigManager().FConfig.Port, QByteArray("8765"));
  }

  // The first run: neither file exists, nothing changes, and Exit writes
  // both as they stand.
  void firstRunWritesBothFiles() {
    dir_ = std::make_unique<QTemporaryDir>();
    setAppFolder(dir_->path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    velmora::InitApplication();
    QVERIFY(mainDlg && gUIManager);
    // The toolbar Exit, with no server running and so no question, is the only thing that ends
    // this loop.
    QTimer::singleShot(0, [] { mainDlg->tbiExit->trigger(); });
    QCOMPARE(velmora::RunApplication(), 0);
    // The library and settings are compared byte for byte: CRLF line ends, a UTF-8 declaration,
    // and for the settings port 80 with autostart off, the values written when nothing was set.
    QCOMPARE(testing::readAll(gAppFolder + "list"),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<library/>\r\n"));
    QCOMPARE(testing::readAll(gAppFolder + "config"),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n  <port>80</port>\r\n"
                        "  <autoStart>false</autoStart>\r\n</config>\r\n"));
  }

  void failedSaveIsReported_data() {
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("message");
    QTest::newRow("settings") << "config" << "The settings could not be saved";
    QTest::newRow("library") << "list" << "The video library could not be saved";
  }
  // Each row blocks one file and changes only that one, so exactly one save fails and one box is
  // expected.
  void failedSaveIsReported() {
    QFETCH(QString, blocked);
    QFETCH(QString, message);
    start();
    // Only a changed file is written at exit.
    if (blocked == "config")
      gConfigManager->FConfig.Port = "8124";
    else
      gListManager->AddCategory(TVideoLibraryCategoryData{"added", "", "added"});
    // A folder in the file's place cannot be replaced by the file.
    QVERIFY(QDir().mkpath(gAppFolder + blocked + "/inside"));
    // The driver answers modal dialogs as they open. Each expect() handles the next dialog of its
    // type, and any other dialog is listed in unexpected.
    ModalDriver driver;
    QString shown;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      shown = box->windowTitle() + "|" + box->text();
      box->accept();
    });
    // The box is shown while the window is being deleted, so the driver must be set up before
    // finish().
    finish();
    // startsWith leaves room for the text after the message, such as a path or reason.
    QVERIFY2(shown.startsWith("Velmora|" + message), qPrintable(shown));
    QVERIFY(driver.unexpected.isEmpty());
  }

  // A settings file that is not well-formed XML makes construction show a box rather than fail
  // silently. The driver is ready before create(), because the box opens inside the constructor.
  void brokenFileWarning() {
    dir_ = std::make_unique<QTemporaryDir>();
    setAppFolder(dir_->path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    testing::writeAll(gAppFolder + "config", "<config><unclosed");
    ModalDriver driver;
    QString shown;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      shown = box->text();
      box->accept();
    });
    create();
    QVERIFY(!shown.isEmpty());
    QVERIFY(driver.unexpected.isEmpty());
  }

  // The pane ends a batch with at most 201 lines: totals up to 201 are kept whole, larger ones
  // lose their oldest lines. Example: 100 old plus 150 new is 250, so the first 49 old lines go.
  void addLogKeepsTheNewestLines_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("after");
    QTest::newRow("empty") << 0 << 1 << 1;
    QTest::newRow("199 lines") << 199 << 1 << 200;
    QTest::newRow("200 lines") << 200 << 1 << 201;
    QTest::newRow("201 lines") << 201 << 1 << 201;
    QTest::newRow("250 lines") << 250 << 1 << 201;
    QTest::newRow("a batch onto 100") << 100 << 150 << 201;
    QTest::newRow("a batch longer than the pane") << 250 << 300 << 201;
  }
  void addLogKeepsTheNewestLines() {
    QFETCH(int, before);
    QFETCH(int, added);
    QFETCH(int, after);
    start();
    // Start-up may already have logged lines such as the PHP notice; clearing makes the pane hold
    // exactly the chosen lines.
    mainDlg->moLog->clear();
    QStringList lines;
    for (int i = 0; i < before; ++i)
      lines << QString("old %1").arg(i);
    if (before)
      mainDlg->moLog->setPlainText(lines.join('\n'));
    QStringList fresh;
    for (int i = 0; i < added; ++i)
      fresh << QString("new %1").arg(i);
    // All of them come before the pane is next drawn: one batch.
    for (const QString &line : fresh)
      gUIManager->AddLog(line);
    // Lines reach the pane later, in one batch, so the test waits for the newest one before
    // comparing.
    QTRY_VERIFY(gUIManager->LogLines().endsWith(fresh.last()));
    // Kept lines are the last `after` of old plus new. Example: 250 old plus 300 new gives
    // mid(349), dropping every old line and the first 99 new ones.
    QCOMPARE(gUIManager->LogLines(), (lines + fresh).mid(before + added - after));
    // Every line also reached the log file, in order.
    QVERIFY(gHttpSrv->FLogOpened);
    // Each line goes to the file with CRLF after the same toAnsi conversion. endsWith allows for
    // start-up lines already in the file.
    QVERIFY(testing::readAll(gHttpSrv->FLogFileName).endsWith(platform::toAnsi(fresh.join("\r\n")) + "\r\n"));
  }

  void addLogWithoutLogFile() {
    dir_ = std::make_unique<QTemporaryDir>();
    setAppFolder(dir_->path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    // A folder where the log file goes: it cannot be opened.
    QVERIFY(QDir().mkpath(gAppFolder + "velmora.log/inside"));
    create();
    // Without a log file, AddLog still has to reach the pane.
    QVERIFY(!gHttpSrv->FLogOpened);
    gUIManager->AddLog("pane only");
    QTRY_VERIFY(gUIManager->LogLines().endsWith("pane only"));
  }

  void firstRunMarkerFailure() {
    // start(true) leaves the marker out, so showing the window offers the Get Started dialog.
    start(true);
    // A folder in the marker's place: it cannot be made, the error is shown
    // and the offer comes again at the next show.
    QVERIFY(QDir().mkpath(gAppFolder + "runonce/inside"));
    ModalDriver driver;
    // No is answered, after which the program tries to write the marker and fails on the folder.
    driver.expect<TfirstDlg>([](TfirstDlg *d) { d->btnNo->click(); });
    ModalDriver::Message error;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      error = ModalDriver::read(box);
      box->accept();
    });
    gUIManager->Guard([] { gUIManager->MainFormShow(); });
    // Both handlers ran: the dialog was answered and exactly the error box followed it.
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(error.text.contains("runonce"), qPrintable(error.text));
    // The dialog is gone even though the marker could not be written.
    QVERIFY(!firstDlg);
  }

  void serverCommands() {
    start();
    const quint16 port = freePort();
    gConfigManager->FConfig.Port = QByteArray::number(port);
    // Starting through tbi, stopping through tmi and restarting through pmi shows that each set of
    // actions drives the same command.
    mainDlg->tbiStartServer->trigger();
    QVERIFY(gHttpSrv->FRunning);
    checkServerDisplay(true);
    QVERIFY(accepts(port));
    const QString url = gUIManager->LocalURL();
    mainDlg->tmiStopServer->trigger();
    QVERIFY(!gHttpSrv->FRunning);
    checkServerDisplay(false);
    // After Stop, the port no longer takes connections.
    QVERIFY(!accepts(port));
    // The address is kept, but a click on the label opens nothing now.
    QCOMPARE(gUIManager->LocalURL(), url);
    // Emitting the label's Click signal stands for the user's click. While stopped, the kept
    // address must not be opened.
    emit mainDlg->lbLocalURL->Click();
    QVERIFY(opened_.isEmpty());
    // Once restarted, the same click opens the unchanged address exactly once.
    mainDlg->pmiStartServer->trigger();
    emit mainDlg->lbLocalURL->Click();
    QCOMPARE(opened_, QStringList{url});
  }

  void portInUse() {
    start();
    // The occupier keeps the port bound for the rest of the slot, so the server's bind on it
    // fails.
    httptest::Occupier occupier;
    QVERIFY(occupier.port);
    gConfigManager->FConfig.Port = QByteArray::number(occupier.port);
    gUIManager->StartServer();
    QVERIFY(!gHttpSrv->FRunning);
    // A failed start leaves the display as if no report came, so all six Start and Stop items stay
    // enabled.
    checkServerDisplay(false, false);
    // The failure is only logged; the wait allows for lines reaching the pane later.
    QTRY_VERIFY(gUIManager->LogLines().contains("!!! Unable to start server !!!"));
  }

  void preference_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("runningAfter");
    QTest::newRow("stopped, OK with autostart on") << false << true << false;
    QTest::newRow("stopped, cancel") << false << false << false;
    QTest::newRow("running, OK moves the port") << true << true << true;
    QTest::newRow("running, cancel") << true << false << true;
  }
  void preference() {
    QFETCH(bool, running);
    QFETCH(bool, ok);
    QFETCH(bool, runningAfter);
    start();
    // With the server stopped nothing binds oldPort, so freePort may hand it out again; the loop
    // keeps drawing until the two differ.
    const quint16 oldPort = freePort();
    gConfigManager->FConfig.Port = QByteArray::number(oldPort);
    if (running)
      gUIManager->StartServer();
    quint16 newPort = freePort();
    while (newPort == oldPort)
      newPort = freePort();
    ModalDriver driver;
    // The dialog must open with the current port and autostart off, then both fields are changed
    // before OK or Cancel.
    driver.expect<TpreferenceDlg>([&](TpreferenceDlg *dlg) {
      QCOMPARE(dlg->FPortEdit->text(), QString::number(oldPort));
      QVERIFY(!dlg->cbAutostart->isChecked());
      dlg->FPortEdit->setText(QString::number(newPort));
      dlg->cbAutostart->setChecked(true);
      if (ok)
        dlg->btnOkClick();
      else
        dlg->btnCancelClick();
    });
    mainDlg->tmiPreference->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(!preferenceDlg);
    // OK takes both new values into the settings; Cancel keeps the old ones.
    QCOMPARE(gConfigManager->FConfig.AutoStart, ok);
    QCOMPARE(gConfigManager->FConfig.Port, QByteArray::number(ok ? newPort : oldPort));
    QCOMPARE(gHttpSrv->FRunning, runningAfter);
    // The stopped rows never had a server report, so all six items stay enabled there. The running
    // rows check the normal reported display.
    checkServerDisplay(runningAfter, running);
    // OK writes the settings at once; Cancel writes nothing.
    if (ok) {
      const TConfigManager saved;
      QCOMPARE(saved.FConfig.Port, QByteArray::number(newPort));
      QVERIFY(saved.FConfig.AutoStart);
    } else {
      // start() wrote no settings file, so Cancel must leave it absent.
      QVERIFY(!QFile::exists(TConfigManager::FileName()));
    }
    // OK while running moves the server to the new port and frees the old one; Cancel keeps it on
    // the old port.
    if (runningAfter) {
      QCOMPARE(accepts(newPort), ok);
      QCOMPARE(accepts(oldPort), !ok);
    }
  }

  void preferenceSaveFailureIsShown() {
    start();
    // A directory with a child occupies the settings path, so the save behind OK fails.
    QVERIFY(QDir().mkpath(TConfigManager::FileName() + "/inside"));
    ModalDriver driver;
    driver.expect<TpreferenceDlg>([](TpreferenceDlg *dlg) {
      dlg->FPortEdit->setText("8125");
      dlg->btnOkClick();
    });
    ModalDriver::Message error;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      error = ModalDriver::read(box);
      box->accept();
    });
    mainDlg->tmiPreference->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(error.title, QString("Velmora"));
    QVERIFY2(error.text.startsWith("The settings could not be saved to " + TConfigManager::FileName()),
             qPrintable(error.text));
    // The value stays in memory after the failed save.
    QCOMPARE(gConfigManager->FConfig.Port, QByteArray("8125"));
    // Still unsaved: the exit tries again.
    QVERIFY(QDir(TConfigManager::FileName()).removeRecursively());
    finish();
    QCOMPARE(TConfigManager().FConfig.Port, QByteArray("8125"));
  }

  // A signal ends the program as Exit does, without its question and with
  // nothing lost: the server stops, changed settings and every log line are
  // written.
  void signalShutsDownInOrder_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("dialog"); // open when the signal comes
    QTest::newRow("SIGTERM") << int(SIGTERM) << QString();
    QTest::newRow("SIGINT") << int(SIGINT) << QString();
    QTest::newRow("SIGHUP") << int(SIGHUP) << QString();
    QTest::newRow("SIGTERM while Preference is open") << int(SIGTERM) << QString("Preference");
    QTest::newRow("SIGTERM while Get Started is open") << int(SIGTERM) << QString("Get Started");
  }
  void signalShutsDownInOrder() {
    QFETCH(int, signal);
    QFETCH(QString, dialog);
    dir_ = std::make_unique<QTemporaryDir>();
    setAppFolder(dir_->path() + QLatin1Char('/'));
    if (dialog != "Get Started")
      testing::writeAll(gAppFolder + "runonce", {});
    {
      // The lifetime object lives only inside this block. Begin must succeed before the
      // application is built, and Attach comes after InitApplication.
      velmora::TAppLifetime lifetime(gAppFolder);
      QVERIFY(lifetime.Begin());
      velmora::InitApplication();
      lifetime.Attach();
      const quint16 port = freePort();
      gConfigManager->FConfig.Port = QByteArray::number(port); // changed, not yet saved
      gUIManager->StartServer();
      QVERIFY(gHttpSrv->FRunning);
      // A line logged just before the signal; the shutdown must still get it into the file.
      gUIManager->AddLog("last line");
      const QString log = gHttpSrv->FLogFileName;
      ModalDriver driver;
      if (dialog == "Preference") {
        // The signal is raised from inside the open dialog, while that dialog's own modal loop is
        // running. The shutdown must end that loop as well as the main one.
        driver.expect<TpreferenceDlg>([signal](TpreferenceDlg *) { ::raise(signal); });
        QTimer::singleShot(0, [] { mainDlg->tmiPreference->trigger(); });
      } else if (dialog == "Get Started") {
        driver.expect<TfirstDlg>([signal](TfirstDlg *) { ::raise(signal); });
        // Showing the window offers Get Started when the marker is absent, and the signal comes
        // while that dialog is open.
        QTimer::singleShot(0, [] { mainDlg->show(); });
      } else {
        QTimer::singleShot(0, [signal] { ::raise(signal); });
      }
      // A shutdown by signal still returns 0 from the loop, and every global is gone afterwards.
      QCOMPARE(velmora::RunApplication(), 0);
      QVERIFY(!mainDlg && !gUIManager && !gHttpSrv);
      QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join('|')));
      QCOMPARE(driver.pending(), 0);
      // The changed port reached the disk, the last log line reached the file, and the port no
      // longer accepts connections.
      QCOMPARE(TConfigManager().FConfig.Port, QByteArray::number(port));
      QVERIFY(testing::readAll(log).endsWith("last line\r\n"));
      QVERIFY(httptest::connectTo(port) < 0);
    }
    // A question the user never answered is asked again at the next start.
    if (dialog == "Get Started")
      QVERIFY(!QFile::exists(gAppFolder + "runonce"));
    // The folder is free again.
    velmora::TAppLifetime next(gAppFolder);
    // The lock was released when the block's lifetime object was destroyed, so a new one on the
    // same folder succeeds.
    QVERIFY(next.Begin());
  }

  // One velmora per program folder: while one holds it, a second start ends.
  // This one cannot answer while it waits, so the second says so in a box.
  void secondStartIsTold() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The first object holds the folder for the whole slot.
    velmora::TAppLifetime running(dir_->path());
    QVERIFY(running.Begin());
    ModalDriver driver;
    ModalDriver::Message told;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      told = ModalDriver::read(box);
      box->accept();
    });
    velmora::TAppLifetime second(dir_->path());
    // The second Begin fails and shows its box before it returns.
    QVERIFY(!second.Begin());
    QCOMPARE(told.title, QString("Velmora"));
    QVERIFY2(told.text.startsWith("Velmora is already running from this folder"), qPrintable(told.text));
    // The folder holds only the lock file: the refused start leaves nothing else behind.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"velmora.lock"});
  }

  // A log file that cannot grow (a file-size limit stands in for a full
  // disk): each line reaches it whole and in order or is reported lost, and
  // none of the lost ones shows up later.
  void logWriteFailureKeepsOrder_data() {
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("kept");
    // Each line "line NN" takes 9 bytes with its line break.
    QTest::newRow("no room") << 0 << 0;
    QTest::newRow("room ends inside a line") << 25 << 2;
    QTest::newRow("room ends at a line end") << 45 << 5;
  }
  void logWriteFailureKeepsOrder() {
    QFETCH(int, room);
    QFETCH(int, kept);
    start();
    const QString log = gHttpSrv->FLogFileName;
    const QByteArray before = testing::readAll(log);
    // RLIMIT_FSIZE caps the size of files this process writes, so the cap is set to the log's
    // present size plus the room.
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    // With SIGXFSZ ignored, a write past the cap fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = rlim_t(before.size() + room);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    QStringList lines;
    for (int i = 0; i < 20; ++i)
      lines << QString("line %1").arg(i, 2, 10, QLatin1Char('0'));
    for (const QString &line : lines)
      gUIManager->AddLog(line);
    // Flushing while the cap still holds forces the writes, and their failure, to happen now.
    gUIManager->FlushLog();
    // The cap and the signal handler are restored before any check, so a failing check does not
    // leave them in place.
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &old) == 0);
    std::signal(SIGXFSZ, oldHandler);
    const QStringList shown = gUIManager->LogLines();
    // The report comes after the lines and counts what was lost; for room 25 the text holds "(18
    // line(s) lost)".
    QVERIFY2(shown.last().startsWith("!!! ExceptionEWriteError: ") &&
                 shown.last().contains(QString("(%1 line(s) lost)").arg(20 - kept)) &&
                 shown.last().endsWith(" writing to log file !!!"),
             qPrintable(shown.last()));
    // Every line still reached the pane, in order, just before the report line, which is why the
    // window starts 21 from the end.
    QCOMPARE(shown.mid(shown.size() - 21, 20), lines);
    // Space is back: the next lines follow the kept ones directly.
    gUIManager->AddLog("after 0");
    gUIManager->AddLog("after 1");
    QTRY_VERIFY(gUIManager->LogLines().endsWith("after 1"));
    QStringList expected = lines.mid(0, kept);
    expected << "after 0" << "after 1";
    // The file holds its old bytes, the kept lines and then the new ones. None of the lost lines
    // is written late between them.
    QCOMPARE(testing::readAll(log), before + platform::toAnsi(expected.join("\r\n")) + "\r\n");
  }

  void exitQuestion_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ends");
    // An answer of 0 means no box is expected at all.
    QTest::newRow("stopped: no question") << false << 0 << true;
    QTest::newRow("running, Yes") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("running, No") << true << int(QMessageBox::No) << false;
    QTest::newRow("running, Cancel") << true << int(QMessageBox::Cancel) << false;
  }
  void exitQuestion() {
    QFETCH(bool, running);
    QFETCH(int, answer);
    QFETCH(bool, ends);
    start();
    // The port is set in every row so that StartServer has a free port to bind.
    gConfigManager->FConfig.Port = QByteArray::number(freePort());
    if (running)
      gUIManager->StartServer();
    mainDlg->show();
    QSignalSpy terminated(gUIManager, &TUIManager::Terminated);
    ModalDriver driver;
    ModalDriver::Message asked;
    if (answer)
      driver.expect<QMessageBox>([&](QMessageBox *box) {
        asked = ModalDriver::read(box);
        box->done(answer);
      });
    mainDlg->tbiExit->trigger();
    QVERIFY(driver.unexpected.isEmpty());
    QCOMPARE(driver.pending(), 0);
    if (answer) {
      QCOMPARE(asked.title, QString("Velmora"));
      QCOMPARE(asked.text, QString("Server is running, are you sure want to exit application?"));
      QCOMPARE(asked.icon, QMessageBox::NoIcon);
    }
    // Only Yes, or Exit with the server stopped, emits Terminated, confirms the exit and hides the
    // window. No and Cancel leave everything as it was.
    QCOMPARE(terminated.count(), ends ? 1 : 0);
    QCOMPARE(gUIManager->ExitConfirmed(), ends);
    QCOMPARE(mainDlg->isVisible(), !ends);
    // Exit itself does not stop the server here; its running state is unchanged in every row.
    QCOMPARE(gHttpSrv->FRunning, running);
  }

  void closeHidesOrMinimises() {
    start();
    mainDlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainDlg));
    mainDlg->close();
    // The close is turned into a hide or a minimise, and MinimizeToTray reports it.
    QVERIFY(gUIManager->MinimizeToTray());
    // The expected result depends on whether the platform offers a tray.
    if (QSystemTrayIcon::isSystemTrayAvailable())
      QVERIFY(!mainDlg->isVisible());
    else
      QVERIFY(mainDlg->isMinimized() || mainDlg->windowState() & Qt::WindowMinimized);
    QVERIFY(gUIManager); // the program goes on
    // Show from the tray menu brings the window back, un-minimised, and clears MinimizeToTray.
    mainDlg->pmiShow->trigger();
    QVERIFY(mainDlg->isVisible());
    QVERIFY(!(mainDlg->windowState() & Qt::WindowMinimized));
    QVERIFY(!gUIManager->MinimizeToTray());
  }

  void logFocusMovesToTree() {
    start();
    mainDlg->show();
    QVERIFY(QTest::qWaitForWindowActive(mainDlg));
    // The log pane does not keep focus: focusing it hands focus on to the video tree by the next
    // event pass.
    mainDlg->moLog->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(mainDlg->vstVideo));
  }

  void saveLogName_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no extension") << "server" << "server.log";
    QTest::newRow("other extension") << "server.txt" << "server.log";
    QTest::newRow("upper-case .LOG") << "Server.LOG" << "Server.LOG";
    // An extension that differs only in case is kept. A dot in a folder name is not taken as an
    // extension, so ".log" is still appended.
    QTest::newRow("dotted folder") << "a.b/server" << "a.b/server.log";
  }
  void saveLogName() {
    QFETCH(QString, chosen);
    QFETCH(QString, saved);
    QCOMPARE(TUIManager::WithExtension(chosen, ".log"), saved);
  }

  void saveLog() {
    start();
    ModalDriver driver;
    gUIManager->ClearLog();
    // With an empty pane, Save returns before any file dialog opens.
    mainDlg->pmiSave->trigger(); // an empty pane: no dialog
    QCOMPARE(driver.shown, 0);
    gUIManager->AddLog("first");
    gUIManager->AddLog("caf\u00e9");
    const QString target = gAppFolder + "saved";
    driver.expect<QFileDialog>([&](QFileDialog *d) { ModalDriver::choose(d, {target}); });
    mainDlg->pmiSave->trigger();
    QCOMPARE(driver.pending(), 0);
    // The chosen name gets ".log" added. Lines end in CRLF, and é is written as one byte, not as
    // UTF-8.
    QCOMPARE(testing::readAll(target + ".log"), QByteArray("first\r\ncaf\xe9\r\n"));
    // The log file is not touched by clearing.
    const QByteArray logFile = testing::readAll(gHttpSrv->FLogFileName);
    // Clear empties only the pane; the log file's bytes stay the same.
    mainDlg->pmiClear->trigger();
    QVERIFY(gUIManager->LogLines().isEmpty());
    QCOMPARE(testing::readAll(gHttpSrv->FLogFileName), logFile);
  }

  void saveLogFailureIsShown_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("missing folder") << "missing/folder/x.log" << false;
    // "old" is written first, so the row can check that a failed save leaves the earlier contents
    // in place.
    QTest::newRow("disk full, old file kept") << "old.log" << true;
  }
  void saveLogFailureIsShown() {
    QFETCH(QString, target);
    QFETCH(bool, diskFull);
    start();
    gUIManager->AddLog("line");
    target = gAppFolder + target;
    if (diskFull)
      testing::writeAll(target, "old");
    ModalDriver driver;
    ModalDriver::Message error;
    {
      // The limit holds only while the file is written: the dialog is done.
      std::unique_ptr<testing::FileSizeLimit> full;
      driver.expect<QFileDialog>([&](QFileDialog *d) {
        if (diskFull)
          full = std::make_unique<testing::FileSizeLimit>(4);
        ModalDriver::choose(d, {target});
      });
      driver.expect<QMessageBox>([&](QMessageBox *box) {
        full.reset();
        error = ModalDriver::read(box);
        box->accept();
      });
      mainDlg->pmiSave->trigger();
    }
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(error.title, QString("Velmora"));
    QVERIFY2(error.text.contains(target), qPrintable(error.text));
    if (diskFull) {
      // The message names the file and the size failure, and the existing file still holds "old".
      QVERIFY2(error.text.contains("too large"), qPrintable(error.text));
      QCOMPARE(testing::readAll(target), QByteArray("old"));
    }
  }

  void firstRun_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("YES") << true;
    QTest::newRow("NO") << false;
  }
  void firstRun() {
    QFETCH(bool, yes);
    start(true);
    ModalDriver driver;
    driver.expect<TfirstDlg>([&](TfirstDlg *d) {
      QCOMPARE(d->windowTitle(), QString("Get Started"));
      (yes ? d->btnYes : d->btnNo)->click();
    });
    mainDlg->show();
    QTRY_COMPARE(driver.pending(), 0);
    QTRY_VERIFY(QFile::exists(gAppFolder + "runonce"));
    QVERIFY(!firstDlg);
    QCOMPARE(opened_, yes ? QStringList{TUIManager::MakerSiteURL + "/get-started-create-and-add-videos"}
                          : QStringList{});
    // Shown again from the tray: no second offer, until the marker goes.
    mainDlg->hide();
    mainDlg->show();
    // The pause gives a queued offer time to appear; the count shows none did while the marker
    // existed.
    QTest::qWait(50);
    QCOMPARE(driver.shown, 1);
    QFile::remove(gAppFolder + "runonce");
    // Closing the dialog without either button still writes the marker.
    driver.expect<TfirstDlg>([](TfirstDlg *d) { d->close(); });
    mainDlg->hide();
    mainDlg->show();
    QTRY_COMPARE(driver.pending(), 0);
    QTRY_VERIFY(QFile::exists(gAppFolder + "runonce"));
    QVERIFY(driver.unexpected.isEmpty());
  }

  void localIPText_data() {
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList{} << "Your local IP is: ";
    // Each address is followed by CRLF; with no addresses only the prefix remains.
    QTest::newRow("one") << QStringList{"10.0.0.2"} << "Your local IP is: 10.0.0.2\r\n";
    QTest::newRow("two") << QStringList{"10.0.0.2", "192.168.1.4"}
                         << "Your local IP is: 10.0.0.2\r\n192.168.1.4\r\n";
  }
  void localIPText() {
    QFETCH(QStringList, addresses);
    QFETCH(QString, text);
    QCOMPARE(TUIManager::LocalIPText(addresses), text);
  }

  void smallCommands() {
    start();
    ModalDriver driver;
    ModalDriver::Message box;
    driver.expect<QMessageBox>([&](QMessageBox *b) {
      box = ModalDriver::read(b);
      b->accept();
    });
    mainDlg->tmiGetLocalIP->trigger();
    // The box text is built by the same function from the machine's real address list.
    QCOMPARE(box.text, TUIManager::LocalIPText(GetLocalIPList()));
    QCOMPARE(box.icon, QMessageBox::Information);
    mainDlg->tmiHelp->trigger();
    mainDlg->tmiSupport->trigger();
    mainDlg->tmiPublicIP_Official->trigger();
    mainDlg->tmiPublicIP_Other->trigger();
    gUIManager->ShowPublicIP(2);
    const QString site = TUIManager::MakerSiteURL;
    // The five calls above must open exactly these four addresses, in this order.
    QCOMPARE(opened_, (QStringList{site + "/help", site + "/support", site + "/getip", TUIManager::OtherIPLookupURL}));
    QVERIFY(mainDlg->tmiPublicIP_Other->text().startsWith("From "));
    QString title;
    driver.expect<TaboutDlg>([&](TaboutDlg *d) {
      title = d->windowTitle();
      // Escape closes the About dialog; aboutDlg is null afterwards.
      QTest::keyClick(d->Label1, Qt::Key_Escape);
    });
    mainDlg->tmiAbout->trigger();
    QCOMPARE(title, QString("About Velmora"));
    QVERIFY(!aboutDlg);
    QVERIFY(driver.unexpected.isEmpty());
  }

  void converter_data() {
    QTest::addColumn<QByteArray>("program"); // the file "trevind" holds; none when empty
    QTest::addColumn<bool>("realStart");     // started by the program's own starter, not recorded
    QTest::addColumn<QString>("message");    // the box's text; none when empty
    QTest::newRow("missing") << QByteArray() << false
                             << "Cannot find the FLV video converter, please visit\n\n" + TUIManager::MakerSiteURL +
                                    "/download";
    QTest::newRow("present") << QByteArray("#!/bin/sh\n") << false << QString();
    // The script names an interpreter path that does not exist, so the real start fails and the
    // system's reason follows the text, whose %1 stands for the folder.
    QTest::newRow("cannot start") << QByteArray("#!/nonexistent/interpreter\n") << true
                                  << QStringLiteral("Cannot start the FLV video converter %1trevind:\n");
  }
  void converter() {
    QFETCH(QByteArray, program);
    QFETCH(bool, realStart);
    QFETCH(QString, message);
    start();
    if (!program.isEmpty()) {
      testing::writeAll(gAppFolder + "trevind", program);
      // Owner read and execute permission let the file be started as a program.
      QFile(gAppFolder + "trevind").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // Only this row uses the real starter; the other rows record the start instead.
    if (realStart)
      gUIManager->StartProgram = systemStart_;
    ModalDriver driver;
    ModalDriver::Message box;
    if (!message.isEmpty())
      driver.expect<QMessageBox>([&](QMessageBox *b) {
        box = ModalDriver::read(b);
        b->accept();
      });
    mainDlg->tmiStartConverter->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(driver.unexpected.isEmpty());
    // A start is recorded only when the file exists and the recording starter is in place.
    QCOMPARE(started_, program.isEmpty() || realStart ? QStringList{} : QStringList{gAppFolder + "trevind"});
    if (realStart) {
      // The system's reason follows the program's name.
      const QString head = message.arg(gAppFolder);
      QVERIFY2(box.text.startsWith(head) && box.text.size() > head.size(), qPrintable(box.text));
    } else if (!message.isEmpty()) {
      QCOMPARE(box.text, message);
    }
  }

  void keepInsideWorkArea_data() {
    QTest::addColumn<QRect>("proposed");
    QTest::addColumn<QRect>("moved");
    QTest::addColumn<QRect>("sized");
    const QSize area(1280, 1000);
    Q_UNUSED(area);
    QTest::newRow("inside") << QRect(100, 100, 900, 600) << QRect(100, 100, 900, 600) << QRect(100, 100, 900, 600);
    QTest::newRow("past left and top") << QRect(-30, -20, 900, 600) << QRect(0, 0, 900, 600)
                                       << QRect(0, 0, 870, 580);
    // Worked example in a 1280x1000 area: 500 + 900 passes 1280, so moving gives x 380; 500 + 600
    // passes 1000, so y becomes 400. Sizing keeps the corner and cuts the rectangle to 780x500.
    QTest::newRow("past right and bottom") << QRect(500, 500, 900, 600) << QRect(380, 400, 900, 600)
                                           << QRect(500, 500, 780, 500);
    // Too wide to fit: moving aligns the right edge at 1280 - 1400 = -120, while sizing clamps x
    // to 0 and the width to 1280.
    QTest::newRow("wider than the area") << QRect(-10, 0, 1400, 600) << QRect(-120, 0, 1400, 600)
                                         << QRect(0, 0, 1280, 600);
  }
  void keepInsideWorkArea() {
    QFETCH(QRect, proposed);
    QFETCH(QRect, moved);
    QFETCH(QRect, sized);
    const QSize area(1280, 1000);
    // Both functions are static and are tested on plain rectangles against a fixed area, with no
    // screen involved.
    QCOMPARE(TUIManager::KeepMoving(proposed, proposed.size(), area), moved);
    QCOMPARE(TUIManager::KeepSizing(proposed, area), sized);
  }
};

// QTEST_MAIN creates the application object and runs every private slot in turn, with cleanup()
// after each.
QTEST_MAIN(TestShellWindow)
#include "tst_shellwindow.moc"
