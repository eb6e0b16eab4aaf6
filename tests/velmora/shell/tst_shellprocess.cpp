// The real program, started as a process on a copy of the program folder:
// one velmora per folder, and a signal that ends it in order with every log
// line written.
#include "HttpTestClient.h"
#include "Sanitizer.h"
#include "TestFiles.h"
#include "testvideos.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

namespace {

using httptest::connectTo;

// The library file of a library that was never changed.
const QByteArray kEmptyList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<library/>\r\n";

// Every file below the folder with its size, time and bytes.
QMap<QString, QByteArray> snapshot(const QString &folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    QByteArray state = QByteArray::number(info.size()) + ' ' +
                       QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    if (info.isFile() && info.size() < 1000000)
      state += ' ' + QCryptographicHash::hash(testing::readAll(info.filePath()), QCryptographicHash::Sha1).toHex();
    files.insert(info.filePath(), state);
  }
  return files;
}

// The folder once nothing in it has changed for a while: a program that
// has just begun serving may still be writing its start-up files.
QMap<QString, QByteArray> settledSnapshot(const QString &folder) {
  QMap<QString, QByteArray> last = snapshot(folder);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 20000) {
    QTest::qWait(300);
    QMap<QString, QByteArray> now = snapshot(folder);
    if (now == last)
      break;
    last = std::move(now);
  }
  return last;
}

// The entries that differ, for a failure's message.
QString changes(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after) {
  QStringList lines;
  for (auto it = after.cbegin(); it != after.cend(); ++it)
    if (before.value(it.key()) != it.value())
      lines << QStringLiteral("%1: %2 -> %3").arg(it.key(), QString(before.value(it.key())), QString(it.value()));
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (!after.contains(it.key()))
      lines << it.key() + QStringLiteral(" gone");
  return lines.join('\n');
}

// True once something listens on the port, false when the time is up.
bool waitServing(quint16 port, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    const int fd = connectTo(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    QTest::qWait(50);
  }
  return false;
}

// Whether the process still has a handler of its own for the signal.
bool catches(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    return false;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("SigCgt:"))
      return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

} // namespace

class TestShellProcess : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString folder_;
  quint16 port_ = 0;
  std::vector<std::unique_ptr<QProcess>> processes_;
  QTemporaryDir videos_;
  QString video_;

  // A copy of the program folder whose settings start the server at once.
  void makeFolder() {
    dir_ = std::make_unique<QTemporaryDir>();
    folder_ = dir_->path() + "/app/";
    QVERIFY(QDir().mkpath(folder_ + "php") && QDir().mkpath(folder_ + "script"));
    const QString dist = QStringLiteral(VELMORA_DIST_DIR "/");
    for (const QString &name : {"velmora", "libvelmora_php.so", "decoder.so"})
      QVERIFY2(QFile::copy(dist + name, folder_ + name), qPrintable(name));
    QFile(folder_ + "velmora").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    for (const QString &sub : {"php", "script"})
      for (const QFileInfo &f : QDir(dist + sub).entryInfoList(QDir::Files))
        QVERIFY(QFile::copy(f.filePath(), folder_ + sub + "/" + f.fileName()));
    port_ = httptest::freePort();
    testing::writeAll(folder_ + "runonce", {});
    testing::writeAll(folder_ + "config", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config><port>" +
                                              QByteArray::number(port_) + "</port><autostart>true</autostart></config>\r\n");
  }
  // vars: variables beside the usual ones; driven: with the test driver
  // preloaded (see process_driver.cpp), the error output kept for the test.
  QProcess *launch(const QString &display = {}, const QMap<QString, QString> &vars = {}, bool driven = false) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
    if (!display.isEmpty())
      env.insert("DISPLAY", display);
    if (driven)
      env.insert("LD_PRELOAD", testing::preloadList(QStringLiteral(PROCESS_DRIVER)));
    for (auto it = vars.cbegin(); it != vars.cend(); ++it)
      env.insert(it.key(), it.value());
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(driven ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    process->start(folder_ + "velmora", {});
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }
  QProcess *launchDriven(const QMap<QString, QString> &vars) { return launch({}, vars, true); }
  // Whether another process holds the folder's lock.
  bool folderTaken() const {
    const int fd = ::open(QFile::encodeName(folder_ + "velmora.lock").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
  }

  // Hidden temporaries of the checked writer anywhere below the folder.
  QStringList temporaries() const {
    QStringList found;
    QDirIterator it(folder_, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (const QString path = it.next(); path.endsWith(".tmp"))
        found << path;
    return found;
  }
  // A second start on the folder ends with 0 and writes nothing; the first
  // runs on.
  void checkSecondStartRefused(QProcess *first, const QMap<QString, QString> &vars = {}, bool driven = false) {
    const auto before = settledSnapshot(folder_);
    QProcess *second = launch({}, vars, driven);
    // The first answers the request to show its window; the second ends.
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    const auto after = snapshot(folder_);
    QVERIFY2(after == before, qPrintable(changes(before, after)));
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(waitServing(port_, 1000));
  }
  // The program ended by itself, in order, with code, before the watchdog.
  void checkEndedInOrder(QProcess *program, const QByteArray &errors, int code = 0) {
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QVERIFY2(!errors.contains("did not finish in time"), errors.constData());
    QCOMPARE(program->exitCode(), code);
    QVERIFY(!folderTaken());
  }
  // An X server of the test's own; its display name, empty when there is none.
  QString startXvfb(QProcess &xvfb) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
      return {};
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
    if (!xvfb.waitForReadyRead(10000))
      return {};
    return ":" + QString::fromLatin1(xvfb.readLine().trimmed());
  }

  // The program on a new folder, driven into New Video's state (see
  // process_driver.cpp) and ended there as end says; for "display" on an X
  // server of its own, started into xvfb, that the driver kills. Null when
  // the test cannot run here, which is then skipped.
  QProcess *launchIntoNewVideo(const QString &state, const QString &end, QProcess &xvfb) {
    makeFolder();
    QMap<QString, QString> vars{{"VELMORA_TEST_DRIVE", state}, {"VELMORA_TEST_END", end},
                                {"VELMORA_TEST_VIDEO", video_}};
    QString display;
    if (end == "display") {
      display = startXvfb(xvfb);
      if (display.isEmpty()) {
        QTest::qSkip("Xvfb is not installed", __FILE__, __LINE__);
        return nullptr;
      }
      vars.insert("VELMORA_TEST_XSERVER_PID", QString::number(xvfb.processId()));
    }
    return launch(display, vars, true);
  }

  // GET /q/0 ... /q/<count - 1>, one after the other, over loopback; with a
  // leaf, /q/<i>/<leaf>.
  void sendRequests(int count, const QByteArray &leaf = {}) {
    int fd = -1;
    for (int i = 0; i < count; ++i) {
      if (fd < 0)
        fd = connectTo(port_);
      QVERIFY(fd >= 0);
      const QByteArray request = "GET /q/" + QByteArray::number(i) + (leaf.isEmpty() ? "" : "/" + leaf) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      QVERIFY(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size());
      QByteArray reply;
      const bool closed = httptest::readReply(fd, &reply, 10000, [](const QByteArray &raw) {
        return httptest::replyComplete(raw, false);
      });
      QVERIFY2(httptest::replyComplete(reply, false), qPrintable(QString("request %1").arg(i)));
      if (!leaf.isEmpty())
        QCOMPARE(httptest::parse(reply, false).body, QByteArray("page"));
      if (closed || httptest::parse(reply, false).header("connection").toLower() == "close") {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0)
      ::close(fd);
  }
  // "velmora.log" holds the lines of those requests, all of them, in order.
  void checkLogged(int count) {
    QList<int> logged;
    for (const QByteArray &line : testing::readAll(folder_ + "velmora.log").split('\n')) {
      const qsizetype at = line.indexOf(" GET /q/");
      if (at >= 0) {
        logged << line.mid(at + 8).trimmed().split('/').first().toInt();
      }
    }
    QCOMPARE(logged.size(), count);
    for (int i = 0; i < count; ++i)
      QCOMPARE(logged.at(i), i);
  }

private slots:
  void initTestCase() {
    // Ten seconds of 2 Mbit/s: reading it, slowed by the driver, takes long
    // enough to be caught in the act.
    QVERIFY(videos_.isValid());
    video_ = videos_.filePath("clip.flv");
    QVERIFY(testvideos::make(video_, {{"-c:v", "flv1", "-b:v", "2M"}, "25", "320x240", 10, {}, {}}));
  }

  void cleanup() {
    for (auto &p : processes_) {
      p->kill();
      p->waitForFinished(5000);
    }
    processes_.clear();
    dir_.reset();
  }

  void secondStartWritesNothing() {
    makeFolder();
    QProcess *first = launch();
    QVERIFY(waitServing(port_));
    QVERIFY(folderTaken());
    checkSecondStartRefused(first);
  }

  void killedHolderFreesTheFolder() {
    makeFolder();
    QProcess *first = launch();
    QVERIFY(waitServing(port_));
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(!folderTaken());
    QProcess *next = launch();
    QVERIFY(waitServing(port_));
    QCOMPARE(next->state(), QProcess::Running);
  }

  // Many quick requests, then SIGTERM: the program stops serving, writes
  // every request line to "velmora.log" in order and ends on its own. Pages
  // must leave the program's handler on the signal.
  void sigtermAfterManyRequests_data() {
    QTest::addColumn<QByteArray>("leaf");
    QTest::addColumn<int>("requests");
    QTest::newRow("files") << QByteArray() << 10000;
    QTest::newRow("pages") << QByteArray("page.php") << 500;
  }
  void sigtermAfterManyRequests() {
    QFETCH(QByteArray, leaf);
    QFETCH(int, requests);
    makeFolder();
    testing::writeAll(folder_ + "script/page.php", "<?php echo 'page';");
    QProcess *program = launch();
    QVERIFY(waitServing(port_));
    const int kRequests = requests;
    sendRequests(kRequests, leaf);
    ::kill(pid_t(program->processId()), SIGTERM);
    QVERIFY(program->waitForFinished(15000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY(connectTo(port_) < 0);
    QVERIFY(!folderTaken());
    checkLogged(kRequests);
    // The settings, unchanged, were not rewritten; the library file, missing
    // on this first run, was written.
    QCOMPARE(testing::readAll(folder_ + "config"),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config><port>" + QByteArray::number(port_) +
                 "</port><autostart>true</autostart></config>\r\n");
    QCOMPARE(testing::readAll(folder_ + "list"), kEmptyList);
  }

  // Two visitors loop a slow page: the program's loop runs between any two
  // pages, so their lines reach the log file while the visitors go on, and
  // SIGTERM ends the program in order after at most the page that runs,
  // with every answered request logged and the library file written.
  void slowPagesUnderLoad() {
    makeFolder();
    testing::writeAll(folder_ + "script/slow.php", "<?php usleep(300000); echo 'B';");
    QProcess *program = launch();
    QVERIFY(waitServing(port_));
    std::atomic<int> answered{0};
    std::atomic<bool> signalled{false};
    std::atomic<int> answeredAfterSignal{0};
    const auto visitor = [&] {
      for (;;) {
        const int fd = connectTo(port_);
        if (fd < 0)
          return;
        const QByteArray request = "GET /slow.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        QByteArray raw;
        httptest::readReply(fd, &raw, 60000, {});
        ::close(fd);
        if (httptest::parse(raw, true).body != "B")
          return;
        ++answered;
        if (signalled)
          ++answeredAfterSignal;
      }
    };
    std::thread first(visitor), second(visitor);
    // The first lines reach the file within a few pages (the log is written
    // a few times a second), not after a long run of them.
    int answeredWhenLogged = -1;
    QElapsedTimer waited;
    waited.start();
    while (answeredWhenLogged < 0 && waited.elapsed() < 120000) {
      if (testing::readAll(folder_ + "velmora.log").contains(" GET /slow.php"))
        answeredWhenLogged = answered;
      else
        QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(answered >= 10, 120000);
    signalled = true;
    ::kill(pid_t(program->processId()), SIGTERM);
    const bool finished = program->waitForFinished(30000);
    first.join();
    second.join();
    QVERIFY(finished);
    QVERIFY2(answeredWhenLogged >= 0 && answeredWhenLogged <= 6, qPrintable(QString::number(answeredWhenLogged)));
    checkEndedInOrder(program, {});
    QVERIFY2(answeredAfterSignal <= 4, qPrintable(QString::number(answeredAfterSignal)));
    QCOMPARE(testing::readAll(folder_ + "list"), kEmptyList);
    QVERIFY(testing::readAll(folder_ + "velmora.log").count(" GET /slow.php") >= answered);
  }

  // The display goes away right after the last request: the window library
  // ends the process, and the lines gathered for the next batch still reach
  // the log file.
  void displayLossKeepsTheLog() {
    QProcess xvfb;
    const QString display = startXvfb(xvfb);
    if (display.isEmpty())
      QSKIP("Xvfb is not installed");
    makeFolder();
    QProcess *program = launch(display);
    QVERIFY(waitServing(port_));
    constexpr int kRequests = 500;
    sendRequests(kRequests);
    xvfb.kill();
    QVERIFY(xvfb.waitForFinished(5000));
    QVERIFY(program->waitForFinished(15000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QVERIFY(!folderTaken());
    checkLogged(kRequests);
  }

  // Quitting in the middle of New Video: the thumbnail thread is told to
  // stop, a running copy is cancelled and its temporary removed, the dialogs
  // close, and the usual saves run; the program ends by itself with 0. When
  // the display goes away the same is done without the dialogs, and the
  // program ends with 1, before the window library's exit() could tear the
  // libraries down under the threads.
  void quitDuringNewVideo_data() {
    QTest::addColumn<QString>("state"); // what New Video is doing then
    QTest::addColumn<QString>("end");
    QTest::newRow("SIGTERM while decoding") << "decoding" << "SIGTERM";
    QTest::newRow("tray Exit while decoding") << "decoding" << "tray";
    QTest::newRow("SIGHUP while copying") << "copying" << "SIGHUP";
    QTest::newRow("tray Exit while copying") << "copying" << "tray";
    QTest::newRow("session end while decoding") << "decoding" << "quit";
    QTest::newRow("SIGTERM while a box stands over New Video") << "notice" << "SIGTERM";
    QTest::newRow("display lost while decoding") << "decoding" << "display";
    QTest::newRow("display lost while copying") << "copying" << "display";
  }
  void quitDuringNewVideo() {
    QFETCH(QString, state);
    QFETCH(QString, end);
    QProcess xvfb;
    QProcess *program = launchIntoNewVideo(state, end, xvfb);
    if (!program)
      return;
    QVERIFY(program->waitForFinished(120000));
    const QByteArray errors = program->readAllStandardError();
    QVERIFY2(errors.contains("driver: " + state.toLatin1()), errors.constData());
    QVERIFY2(!errors.contains("driver: read during exit"), errors.constData());
    if (end == "display") {
      QVERIFY(xvfb.waitForFinished(5000));
      QVERIFY2(errors.contains("The X11 connection broke"), errors.constData());
    }
    checkEndedInOrder(program, errors, end == "display" ? 1 : 0);
    // Nothing of the video stayed: no copy, no temporary, no entry.
    QCOMPARE(temporaries(), QStringList());
    QCOMPARE(QDir(folder_ + "video").entryList(QDir::Files | QDir::Hidden), QStringList());
    // The saves at the end ran: this first run's library file was written.
    QCOMPARE(testing::readAll(folder_ + "list"), kEmptyList);
  }

  // A copy that hangs on its source holds up the end for good: the
  // watchdog ends the program, and what changed was saved before the end
  // waited for the copy.
  void endWhileTheCopyHangs_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("display lost") << "display";
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("tray Exit") << "tray";
  }
  void endWhileTheCopyHangs() {
    QFETCH(QString, end);
    QProcess xvfb;
    QProcess *program = launchIntoNewVideo("copy-hangs", end, xvfb);
    if (!program)
      return;
    QVERIFY(program->waitForFinished(120000));
    const QByteArray errors = program->readAllStandardError();
    QVERIFY2(errors.contains("driver: copy-hangs"), errors.constData());
    if (end == "display")
      QVERIFY(xvfb.waitForFinished(5000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 1);
    QVERIFY2(errors.contains("velmora: the shutdown did not finish in time"), errors.constData());
    QVERIFY(!folderTaken());
    // This first run's library file was written, without the video.
    QCOMPARE(testing::readAll(folder_ + "list"), kEmptyList);
    QCOMPARE(QDir(folder_ + "video").entryList(QDir::Files), QStringList());
  }

  // A termination signal ends the program in every state: in order where the
  // main thread can act (a box during the start-up), by the watchdog, started
  // from the signal's side, where it cannot.
  void signalInAnyState_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("inOrder");
    QTest::newRow("start-up warning box") << "startup-box" << true;
    QTest::newRow("main thread blocked") << "blocked" << false;
  }
  void signalInAnyState() {
    QFETCH(QString, state);
    QFETCH(bool, inOrder);
    makeFolder();
    // A damaged library file: the start-up warns in a box.
    if (state == "startup-box")
      testing::writeAll(folder_ + "list", "<library><category");
    QProcess *program = launchDriven({{"VELMORA_TEST_DRIVE", state}});
    QVERIFY(program->waitForFinished(120000));
    const QByteArray errors = program->readAllStandardError();
    QVERIFY2(errors.contains("driver: " + state.toLatin1()), errors.constData());
    if (inOrder) {
      checkEndedInOrder(program, errors);
    } else {
      QCOMPARE(program->exitStatus(), QProcess::NormalExit);
      QCOMPARE(program->exitCode(), 1);
      QVERIFY2(errors.contains("velmora: the shutdown did not finish in time"), errors.constData());
    }
  }

  // While the first signal's shutdown cannot go on (the main thread is
  // stuck), a second signal, of whichever kind, ends the program at once, by
  // that signal, before the watchdog would.
  void secondSignalEndsAtOnce_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("SIGTERM, then SIGTERM") << "SIGTERM" << int(SIGTERM);
    QTest::newRow("SIGTERM, then SIGINT") << "SIGTERM" << int(SIGINT);
    QTest::newRow("SIGTERM, then SIGHUP") << "SIGTERM" << int(SIGHUP);
    QTest::newRow("SIGINT, then SIGTERM") << "SIGINT" << int(SIGTERM);
    QTest::newRow("SIGHUP, then SIGINT") << "SIGHUP" << int(SIGINT);
  }
  void secondSignalEndsAtOnce() {
    QFETCH(QString, first);
    QFETCH(int, second);
    makeFolder();
    QProcess *program = launchDriven({{"VELMORA_TEST_DRIVE", "blocked"}, {"VELMORA_TEST_END", first}});
    // The driver tells the state once the first signal's handler has run.
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program->readAllStandardError()).contains("driver: blocked"), 120000);
    QCOMPARE(program->state(), QProcess::Running);
    ::kill(pid_t(program->processId()), second);
    QVERIFY(program->waitForFinished(60000));
    errors += program->readAllStandardError();
    QVERIFY2(!errors.contains("did not finish in time"), errors.constData());
    QCOMPARE(program->exitStatus(), QProcess::CrashExit);
    QCOMPARE(program->exitCode(), second);
  }

  // After pages have run, and while one runs on with no time limit, the
  // first signal begins the shutdown, which the busy page holds up, and a
  // second ends the program at once, by that signal, before the watchdog.
  void secondSignalDuringAPage() {
    makeFolder();
    testing::writeAll(folder_ + "script/page.php", "<?php echo 'page';");
    const QString busy = folder_ + "busy";
    testing::writeAll(folder_ + "script/busy.php",
                      "<?php set_time_limit(0); touch('" + QFile::encodeName(busy) + "'); while (true) {}");
    QProcess *program = launch();
    QVERIFY(waitServing(port_));
    sendRequests(3, "page.php");
    const int fd = connectTo(port_);
    QVERIFY(fd >= 0);
    const QByteArray request = "GET /busy.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QVERIFY(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(busy), 20000);
    ::kill(pid_t(program->processId()), SIGTERM);
    // The second must come after the first was taken: two pending ones are one.
    QTRY_VERIFY_WITH_TIMEOUT(!catches(program->processId(), SIGTERM), 20000);
    ::kill(pid_t(program->processId()), SIGTERM);
    QVERIFY(program->waitForFinished(15000));
    ::close(fd);
    QCOMPARE(program->exitStatus(), QProcess::CrashExit);
    QCOMPARE(program->exitCode(), SIGTERM);
  }

  // Where the folder cannot be locked (flock fails with ENOLCK), the running
  // one's local socket keeps a second start out; only where neither can be
  // had does the program run, after a warning.
  void withoutTheLock_data() {
    QTest::addColumn<bool>("socket");
    QTest::newRow("the socket answers") << true;
    QTest::newRow("no socket either") << false;
  }
  void withoutTheLock() {
    QFETCH(bool, socket);
    makeFolder();
    QMap<QString, QString> vars{{"VELMORA_TEST_NO_FLOCK", "1"}};
    if (!socket) {
      vars.insert("VELMORA_TEST_NO_SOCKET", "1");
      vars.insert("VELMORA_TEST_DRIVE", "ok-box");
    }
    QProcess *first = launchDriven(vars);
    QVERIFY(waitServing(port_));
    if (socket) {
      checkSecondStartRefused(first, vars, true);
      if (QTest::currentTestFailed())
        return;
    }
    ::kill(pid_t(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(60000));
    const QByteArray errors = first->readAllStandardError();
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(errors.contains("Velmora cannot make sure that it runs only once from this folder"), !socket);
    if (!socket)
      QVERIFY2(errors.contains("driver: box: Velmora cannot make sure"), errors.constData());
  }

  // Files a crash or a user left in the folder: the program starts, serves
  // and ends in order all the same.
  void hostileFilesAtStart_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("velmora.log a named pipe") << "log pipe";
    QTest::newRow("temporaries left by a kill") << "leftovers";
  }

  void hostileFilesAtStart() {
    QFETCH(QString, what);
    makeFolder();
    // The writer's temporaries, and hidden files of the user's own.
    const QStringList leftovers = {".list.0abc123.tmp", ".exp.vlf.1z141z3.tmp", "video/.181989fc.flv.1a2b3c4.tmp",
                                   "video/0a0b0c0d/.73bb8c64.jpg.0000001.tmp"};
    const QStringList own = {".notes.txt.tmp", "video/.hidden", "video/0a0b0c0d/.x.tmp"};
    if (what == "log pipe") {
      testing::makeEntry(folder_ + "velmora.log", "fifo", {});
    } else {
      for (const QString &name : leftovers + own)
        testing::writeAll(folder_ + name, "x");
    }
    // Opening the pipe would wait for a reader for ever: no serving, no end.
    QProcess *program = launch();
    QVERIFY(waitServing(port_));
    ::kill(pid_t(program->processId()), SIGTERM);
    QVERIFY(program->waitForFinished(15000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    if (what == "log pipe") {
      QVERIFY(testing::isEntry(folder_ + "velmora.log", "fifo", {}));
      return;
    }
    for (const QString &name : leftovers)
      QVERIFY2(!QFileInfo::exists(folder_ + name), qPrintable(name));
    for (const QString &name : own)
      QVERIFY2(QFileInfo::exists(folder_ + name), qPrintable(name));
  }
};

QTEST_MAIN(TestShellProcess)
#include "tst_shellprocess.moc"
