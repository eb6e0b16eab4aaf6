// The real program, started as a process on a copy of the program folder:
// one velmora per folder, and a signal that ends it in order with every log
// line written.
#include "HttpTestClient.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>

namespace {

using httptest::connectTo;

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

} // namespace

class TestShellProcess : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString folder_;
  quint16 port_ = 0;
  std::vector<std::unique_ptr<QProcess>> processes_;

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
  QProcess *launch(const QString &display = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
    if (!display.isEmpty())
      env.insert("DISPLAY", display);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(folder_ + "velmora", {});
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }
  // Whether another process holds the folder's lock.
  bool folderTaken() const {
    const int fd = ::open(QFile::encodeName(folder_ + "velmora.lock").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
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
    const auto before = snapshot(folder_);
    QProcess *second = launch();
    // The first answers the request to show its window; the second ends.
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(snapshot(folder_), before);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(waitServing(port_, 1000));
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
  // put the PHP runtime's handler on the signal, which must pass it on.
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
    // Nothing in the library or the settings changed: neither was rewritten.
    QVERIFY(!QFile::exists(folder_ + "list"));
  }

  // The display goes away right after the last request: the window library
  // ends the process, and the lines gathered for the next batch still reach
  // the log file.
  void displayLossKeepsTheLog() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
      QSKIP("Xvfb is not installed");
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
    QVERIFY(xvfb.waitForReadyRead(10000));
    const QString display = ":" + QString::fromLatin1(xvfb.readLine().trimmed());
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
};

QTEST_MAIN(TestShellProcess)
#include "tst_shellprocess.moc"
