// velmora's web server over real loopback connections, with real PHP scripts
// in a program folder made for the test. The PHP runtime starts once per
// process: the first test runs before it is started.

#include "HttpTestClient.h"
#include "ProcessState.h"

#include "_consts.h"
#include "configManager.h"
#include "core/CodePage.h"
#include "httpsrv.h"

#include <clocale>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using platform::php::PhpEngine;

using httptest::writeFile;

namespace {

// The process numbers of this process's children, blank-separated.
QByteArray childProcesses() {
  // Linux lists children per thread in /proc/self/task/<tid>/children, so the lists of every
  // thread are joined; an empty result means the process has no children.
  QByteArray children;
  for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f("/proc/self/task/" + task + "/children");
    if (f.open(QIODevice::ReadOnly))
      children += f.readAll();
  }
  // Trimmed so that no children compares equal to an empty array.
  return children.trimmed();
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes that must never leave the server.
const QByteArray kMarkers[] = {"OUTSIDE-MARKER", "PHP-SOURCE-MARKER", "LOG-MARKER", "SETTINGS-MARKER"};

// A previous run's log, CRLF-ended and holding LOG-MARKER: tests check that new lines follow it
// unchanged and that the log's bytes never reach a client.
const char kOldLog[] = "[09:00:00 2020/01/01 Log file opened.]\r\nold line LOG-MARKER\r\n";

// The pages' time limit in the test's php.ini, in seconds.
constexpr int kTimeLimit = 2;

} // namespace

// QtTest runs initTestCase once, then init and cleanup around each slot in declared order. So
// pagesWithoutEngine runs before engineStarts starts the PHP runtime, and every test has a fresh
// server on its own port.
class TestHttpSrv : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  // The program folder, with a trailing slash so relative names can be appended directly.
  QString app_;
  // 300000 bytes written as video/a.flv; served video bodies are compared with it.
  QByteArray video_;
  // Port of the current server; 0 until createServer() asks the system for one.
  quint16 port_ = 0;
  // Owns the server; gHttpSrv holds the same pointer while it lives.
  std::unique_ptr<THttpSrv> srv_;
  QStringList lines_; // what reached the log function, as the pane would show it
  // Counts of the start and stop reports the server gives through its two callbacks; both are
  // reset by each createServer.
  int started_ = 0;
  int stopped_ = 0;
  // FRunning as read inside the start report.
  bool runningAtStartedReport_ = true;

  // The shell's part: lines to the pane, and to the file once gHttpSrv exists.
  void hookLog() {
    lines_.clear();
    // Replaces the global log function for this test: each line goes to lines_ and, once gHttpSrv
    // is set and its file is open, also through WriteLogLine, where a failed write fails the test.
    gHttpSrvLog = [this](const QString &line) {
      lines_.append(line);
      if (gHttpSrv && gHttpSrv->FLogOpened)
        QVERIFY(gHttpSrv->WriteLogLine(line));
    };
  }
  void createServer(bool autoStart, const QByteArray &port) {
    // The settings are written before the server is made because the constructor reads them: with
    // AutoStart true it starts there, as autostartWithPortInUse and invalidPorts rely on.
    gConfigManager->FConfig.AutoStart = autoStart;
    gConfigManager->FConfig.Port = port;
    started_ = stopped_ = 0;
    srv_ = std::make_unique<THttpSrv>(
        [this](void *) {
          ++started_;
          // srv_ may be null here if a report comes from inside the constructor, before
          // make_unique's result is assigned.
          runningAtStartedReport_ = srv_ ? srv_->FRunning : false;
        },
        [this](void *) { ++stopped_; });
    // Until this assignment the log hook sees no server, so lines logged during construction, such
    // as an autostart's failure, reach lines_ but not the file.
    gHttpSrv = srv_.get();
  }
  // A server that listens on a port the system picks (port_): tests that run
  // side by side never race for one.
  void createServer() {
    // The "80" setting is not used: StartOn(0) lets the system pick a free port, read back by
    // ListeningPort.
    createServer(false, "80");
    srv_->StartOn(0);
    port_ = srv_->ListeningPort();
  }
  // Starts on a port named in the settings, as a user's is. A port found
  // free may be taken by a program running beside this one before the
  // server gets it: then another is tried.
  quint16 startOnNamedPort() {
    // Ten tries; 0 is returned when every start failed, and callers then fail on FRunning.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const quint16 port = httptest::freePort();
      gConfigManager->FConfig.Port = QByteArray::number(port);
      // Start reads the port from the setting written just above.
      srv_->Start();
      if (srv_->FRunning)
        return port;
    }
    return 0;
  }
  void destroyServer() {
    // Reset first: while the destructor runs gHttpSrv still points at the server, so lines logged
    // during its destruction still go through WriteLogLine.
    srv_.reset();
    gHttpSrv = nullptr;
  }
  // One GET through httptest::request on port_.
  httptest::Reply get(const QByteArray &target) { return httptest::request(port_, "GET", target); }
  // For pages that take their time: the client waits long enough for a
  // slow, busy machine.
  httptest::Reply getSlowly(const QByteArray &target) {
    // A hand-written request with Connection: close, waiting up to 120000 ms for the reply.
    return httptest::exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                              120000);
  }
  static QString withoutTime(QString line) {
    return line.replace(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d "), "[TIME ");
  }

private slots:
  void initTestCase();
  void cleanupTestCase();
  // Each test begins with lines_ cleared, a server on a system-picked port, and the log file open.
  void init() {
    hookLog();
    createServer();
    QVERIFY(srv_->FRunning);
    QVERIFY(port_ != 0);
    QVERIFY(srv_->FLogOpened);
  }
  void cleanup() {
    destroyServer();
    // Cleared so no later log call runs a lambda that captures this test object.
    gHttpSrvLog = nullptr;
  }

  // Must stay first among the tests: it needs the PHP runtime not yet started.
  void pagesWithoutEngine();
  // Starts the runtime once; every later test runs pages on it, and it stays up until
  // cleanupTestCase.
  void engineStarts();
  void routing_data();
  void routing();
  void variablesDoNotCarryOver();
  void requestLogAndLogFile();
  void headRequests();
  void postAndOtherMethods();
  void autostartWithPortInUse();
  void invalidPorts_data();
  void invalidPorts();
  void startStopAndNewPort();
  void logFileThatCannotBeOpened();
  void hostileRequests_data();
  void hostileRequests();
  void requestSplitByteByByte();
  void manyIdleConnections();
  void longQueriesReachPages();
  void lowPortWithoutRights();
  void failedPages_data();
  void failedPages();
  void sourcesAndCopiesAreNotSent_data();
  void sourcesAndCopiesAreNotSent();
  void absoluteFormIsLoggedByPath();
  void misbehavingPages_data();
  void misbehavingPages();
  void everyQueryPairReachesThePage_data();
  void everyQueryPairReachesThePage();
  void programsAPageStartsHaveDefaultSignals();
  void refusedLinesAreLoggedSafely_data();
  void refusedLinesAreLoggedSafely();
  void requestOfAGoneClientIsNotRun();
};

void TestHttpSrv::initTestCase() {
  QVERIFY(tmp_.isValid());
  // setAppFolder is called before any file is written or server made, so servers serve this
  // folder.
  app_ = tmp_.path() + "/app/";
  setAppFolder(app_);
  QDir().mkpath(app_);

  // index.php prints its raw query string and $_GET as JSON, split by '|'. Files that must never
  // be sent hold PHP-SOURCE-MARKER, so a leak shows in any reply.
  writeFile(app_ + "script/index.php",
            "<?php /* PHP-SOURCE-MARKER */ echo 'INDEX|', $_SERVER['QUERY_STRING'], '|', json_encode($_GET);");
  // $_GET is sorted by key first, so the JSON order does not depend on the order of the query.
  writeFile(app_ + "script/show.php",
            "<?php /* PHP-SOURCE-MARKER */ echo 'SHOW|', $_SERVER['QUERY_STRING'], '|'; ksort($_GET); "
            "echo json_encode($_GET);");
  writeFile(app_ + "script/list.php", "<?php /* PHP-SOURCE-MARKER */ echo 'LIST';");
  // Its output "Y-RAN" is checked absent from every routing reply, the backslash and colon rows
  // included.
  writeFile(app_ + "script/y.php", "<?php /* PHP-SOURCE-MARKER */ echo 'Y-RAN';");
  // Root index.php and page.PHP show that only pages in script/ run: "/" and "/page.PHP" get 404.
  writeFile(app_ + "index.php", "<?php /* PHP-SOURCE-MARKER */ echo 'ROOT';");
  writeFile(app_ + "page.PHP", "<?php /* PHP-SOURCE-MARKER */ echo 'PAGE';");
  writeFile(app_ + "index.html", "<html>index.html</html>");
  video_ = QByteArray(300000, 'v');
  writeFile(app_ + "video/a.flv", video_);
  // A name holding the two UTF-8 bytes of an accented letter, used to see how non-ASCII paths are
  // logged.
  writeFile(app_ + "caf\xC3\xA9.txt", "accented");
  // The shipped settings, then the test's own, which win: unbuffered output,
  // and a short time limit so that pages past it end soon.
  QFile shipped(VELMORA_DIST_DIR "/php/php.ini");
  QVERIFY(shipped.open(QIODevice::ReadOnly));
  // The test's [PHP] section comes after the shipped file, so its settings take effect: errors go
  // to a file in the temporary folder and not into pages, output is unbuffered so what a page
  // printed before failing is kept, and pages get a 2-second limit.
  writeFile(app_ + "php/php.ini", shipped.readAll() + "\n[PHP]\n; SETTINGS-MARKER\nerror_log = \"" +
                                      QFile::encodeName(tmp_.path()) +
                                      "/php-errors.log\"\nlog_errors = On\ndisplay_errors = Off\n"
                                      "output_buffering = 0\nmax_execution_time = " +
                                      QByteArray::number(kTimeLimit) + "\n");
  // The log starts with the old run's content.
  writeFile(app_ + "velmora.log", kOldLog);
  // Copies and other runnable forms of page sources, tools' files.
  for (const char *name : {"script/index.php~", "script/.index.php.swp", "script/x.phtml", "script/x.PHTML",
                           "script/x.php3", "script/x.php5", "script/x.php8", "script/x.phar", "script/x.php.bak",
                           "script/x.php.orig", "config.bad", "list.bad2", "list.BAD", ".htaccess",
                           ".git/config", "video/.hidden.flv"})
    writeFile(app_ + name, "<?php /* PHP-SOURCE-MARKER */");
  // Plain text with .php inside its name, still refused (row "a name that holds .php").
  writeFile(app_ + "script/x.php.txt", "plain text");
  // A file outside the program folder, reachable only by climbing or through the symlinks below.
  writeFile(tmp_.path() + "/outside/secret.txt", "OUTSIDE-MARKER");
  // Two links lead outside the folder (403 when asked for) and two point at the log and at a page
  // source inside it (404): what the link points at decides the answer.
  QVERIFY(QFile::link(tmp_.path() + "/outside", app_ + "link-out"));
  QVERIFY(QFile::link(tmp_.path() + "/outside/secret.txt", app_ + "leak.txt"));
  QVERIFY(QFile::link(app_ + "velmora.log", app_ + "log-alias.txt"));
  QVERIFY(QFile::link(app_ + "script/index.php", app_ + "source.txt"));

  // Made last; createServer writes into its FConfig.
  gConfigManager = new TConfigManager;
}

void TestHttpSrv::cleanupTestCase() {
  delete gConfigManager;
  gConfigManager = nullptr;
  // The runtime is shut down only after every test has run.
  PhpEngine::shutdown();
}

// Pages answer 503 while the runtime is not started; files are served all the same.
void TestHttpSrv::pagesWithoutEngine() {
  QVERIFY(!PhpEngine::running());
  QCOMPARE(get("/index").status, 503);
  QCOMPARE(get("/show.php?a=1").status, 503);
  QCOMPARE(get("/video/a.flv").status, 200);
}

void TestHttpSrv::engineStarts() {
  QString error;
  // The module is loaded from the distribution folder; on failure its error text becomes the
  // message.
  QVERIFY2(PhpEngine::start(app_ + "php", VELMORA_DIST_DIR "/" + PhpEngine::moduleFileName(), &error),
           qPrintable(error));
}

// Content-Type is text/html for every row but the video, error pages included. "/index" in any
// letter case runs script/index.php without the query, while "/index.php" passes it on. Pages are
// found by their last segment in script/: "/a/b/list.php" runs list.php. In QUERY_STRING an empty
// item becomes "=", a trailing one is dropped and an item without "=" gets one; escapes stay
// encoded there, while $_GET decodes them.
void TestHttpSrv::routing_data() {
  QTest::addColumn<QByteArray>("target");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("body"); // the whole body, for 200
  QTest::addColumn<QByteArray>("type");

  const QByteArray html = "text/html";
  QTest::newRow("/index") << QByteArray("/index") << 200 << QByteArray("INDEX||[]") << html;
  QTest::newRow("/INDEX") << QByteArray("/INDEX") << 200 << QByteArray("INDEX||[]") << html;
  QTest::newRow("/Index") << QByteArray("/Index") << 200 << QByteArray("INDEX||[]") << html;
  QTest::newRow("/index drops its query") << QByteArray("/index?x=1") << 200 << QByteArray("INDEX||[]") << html;
  QTest::newRow("/index/ is a file request") << QByteArray("/index/") << 404 << QByteArray() << html;
  QTest::newRow("/index.html is a file") << QByteArray("/index.html") << 200 << QByteArray("<html>index.html</html>")
                                         << html;
  QTest::newRow("/index.php with a query") << QByteArray("/index.php?x=1") << 200
                                           << QByteArray("INDEX|x=1|{\"x\":\"1\"}") << html;
  QTest::newRow("folders ignored") << QByteArray("/a/b/list.php") << 200 << QByteArray("LIST") << html;
  QTest::newRow("extension case") << QByteArray("/page.PHP") << 404 << QByteArray() << html;
  QTest::newRow("empty pairs") << QByteArray("/show.php?id=5&&name=") << 200
                               << QByteArray("SHOW|id=5&=&name=|{\"id\":\"5\",\"name\":\"\"}") << html;
  QTest::newRow("empty last pair dropped") << QByteArray("/show.php?a=1&") << 200
                                           << QByteArray("SHOW|a=1|{\"a\":\"1\"}") << html;
  QTest::newRow("item without =") << QByteArray("/show.php?flag") << 200
                                  << QByteArray("SHOW|flag=|{\"flag\":\"\"}") << html;
  QTest::newRow("not decoded") << QByteArray("/show.php?a=1%20b") << 200
                               << QByteArray("SHOW|a=1%20b|{\"a\":\"1 b\"}") << html;
  QTest::newRow("backslash in the name") << QByteArray("/x/..\\..\\y.php") << 404 << QByteArray() << html;
  QTest::newRow("colon in the name") << QByteArray("/x/c:y.php") << 404 << QByteArray() << html;
  QTest::newRow("missing script") << QByteArray("/missing.php") << 404 << QByteArray() << html;
  QTest::newRow("root's index.php is not sent") << QByteArray("/") << 404 << QByteArray() << html;
  QTest::newRow("a video") << QByteArray("/video/a.flv") << 200 << QByteArray() << QByteArray("video/x-flv");
}

void TestHttpSrv::routing() {
  QFETCH(QByteArray, target);
  QFETCH(int, status);
  QFETCH(QByteArray, body);
  QFETCH(QByteArray, type);
  const httptest::Reply r = get(target);
  QCOMPARE(r.status, status);
  QCOMPARE(r.header("Content-Type"), type);
  // Content-Length always matches the body received, for error replies too.
  QCOMPARE(r.header("Content-Length").toLongLong(), r.body.size());
  if (status == 200)
    QCOMPARE(r.body, type == "video/x-flv" ? video_ : body);
  // No reply holds any marker.
  for (const QByteArray &marker : kMarkers)
    QVERIFY(!r.raw.contains(marker));
  QVERIFY(!r.raw.contains("Y-RAN"));
  // Each request gives exactly one log line.
  QCOMPARE(lines_.size(), 1);
}

// Three pages run in a row on the same runtime: each sees only its own query, and the last an
// empty $_GET, printed as "[]".
void TestHttpSrv::variablesDoNotCarryOver() {
  QCOMPARE(get("/show.php?a=1&b=2&c=3").body, QByteArray("SHOW|a=1&b=2&c=3|{\"a\":\"1\",\"b\":\"2\",\"c\":\"3\"}"));
  QCOMPARE(get("/show.php?z=9").body, QByteArray("SHOW|z=9|{\"z\":\"9\"}"));
  QCOMPARE(get("/show.php").body, QByteArray("SHOW||[]"));
}

void TestHttpSrv::requestLogAndLogFile() {
  // A fresh log file shows this run's lines alone.
  destroyServer();
  QFile::remove(app_ + "velmora.log");
  writeFile(app_ + "velmora.log", kOldLog);
  hookLog();
  createServer();
  // Making the server logs nothing to the pane.
  QVERIFY(lines_.isEmpty());

  get("/index");
  get("/show.php?secret=1&b=2");
  // Control bytes in the path, logged as %1B and %01.
  httptest::exchange(port_, "GET /a\x1b[2Jb\x01.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  httptest::exchange(port_, "GET /caf\xC3\xA9.txt HTTP/1.0\r\n\r\n");
  httptest::request(port_, "HEAD", "/video/a.flv");
  // POST and PUT are sent, yet no log line is expected for them.
  httptest::request(port_, "POST", "/index", "Content-Length: 3\r\n\r\nabc");
  httptest::request(port_, "PUT", "/index", "Content-Length: 0\r\n");
  get("/%2e%2e/velmora.log");
  httptest::exchange(port_, "GET /a          b.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // A NUL inside the target, logged as %00.
  httptest::exchange(port_, QByteArray("GET /leak.txt") + '\0' + ".flv HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Request lines refused as malformed are logged as read.
  httptest::exchange(port_, "GET /script/style.css\r\n\r\n");
  // A lower-case version with a trailing blank: logged as HTTP/1.1 and without the query.
  httptest::exchange(port_, "GET /index?a=b http/1.1 \r\nHost: x\r\n\r\n");

  // The query of show.php is not logged, so "secret=1" never appears. Each blank inside a target
  // becomes %20, and UTF-8 bytes are kept as they are.
  const QStringList expected = {
      "[TIME 127.0.0.1] : HTTP/1.1 GET /index",
      "[TIME 127.0.0.1] : HTTP/1.1 GET /show.php",
      "[TIME 127.0.0.1] : HTTP/1.1 GET /a%1B[2Jb%01.txt",
      QString::fromLatin1("[TIME 127.0.0.1] : HTTP/1.0 GET /caf\xC3\xA9.txt"),
      "[TIME 127.0.0.1] : HTTP/1.1 HEAD /video/a.flv",
      "[TIME 127.0.0.1] : HTTP/1.1 GET /%2e%2e/velmora.log",
      "[TIME 127.0.0.1] : HTTP/1.1 GET /a%20%20%20%20%20%20%20%20%20%20b.txt",
      "[TIME 127.0.0.1] : HTTP/1.1 GET /leak.txt%00.flv",
      "[TIME 127.0.0.1] : HTTP/1.0 GET /script/style.css",
      "[TIME 127.0.0.1] : HTTP/1.1 GET /index",
  };
  QStringList shown;
  for (const QString &line : lines_) {
    // Every line starts with a "[hh:mm:ss " stamp.
    QVERIFY2(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d ").match(line).hasMatch(), qPrintable(line));
    shown << withoutTime(line);
  }
  QCOMPARE(shown, expected);

  // The server is destroyed before the file is read.
  destroyServer();
  const QByteArray file = readFile(app_ + "velmora.log");
  QVERIFY(file.startsWith(kOldLog));
  // run is what this run appended after the old content.
  const QByteArray run = file.mid(qstrlen(kOldLog));
  // The first appended line is the opening, with time and date.
  const QRegularExpression opening("^\\[\\d\\d:\\d\\d:\\d\\d \\d{4}/\\d\\d/\\d\\d Log file opened\\.\\]\r\n");
  QVERIFY2(opening.match(QString::fromLatin1(run)).hasMatch(), run.constData());
  QByteArray lines;
  // After the opening the file holds every pane line, converted with platform::toAnsi and ended
  // with CRLF, in the same order.
  for (const QString &line : lines_)
    lines += platform::toAnsi(line) + "\r\n";
  QCOMPARE(run.mid(run.indexOf("\r\n") + 2), lines);
  // The raw bytes of the path, one byte each, as the code page has them.
  QVERIFY(lines.contains("GET /caf\xC3\xA9.txt\r\n"));
}

void TestHttpSrv::headRequests() {
  // HEAD is always a file request: a page path has no file behind it.
  const httptest::Reply index = httptest::request(port_, "HEAD", "/index");
  QCOMPARE(index.status, 404);
  const httptest::Reply video = httptest::request(port_, "HEAD", "/video/a.flv");
  QCOMPARE(video.status, 200);
  // The length is the file's, though no body follows.
  QCOMPARE(video.header("Content-Length").toLongLong(), video_.size());
  QVERIFY(video.body.isEmpty());
  // The log file is not served to HEAD either.
  QCOMPARE(httptest::request(port_, "HEAD", "/velmora.log").status, 404);
  // Each of the three HEAD requests is logged, the 404s included.
  QCOMPARE(lines_.size(), 3);
  QVERIFY(lines_[0].endsWith("] : HTTP/1.1 HEAD /index"));
}

void TestHttpSrv::postAndOtherMethods() {
  // POST gets 404, even for a page; PUT, DELETE and OPTIONS get 501.
  QCOMPARE(httptest::request(port_, "POST", "/index", "Content-Length: 3\r\n\r\nabc").status, 404);
  QCOMPARE(httptest::request(port_, "POST", "/show.php?a=1", "Content-Length: 0\r\n").status, 404);
  QCOMPARE(httptest::request(port_, "PUT", "/video/a.flv", "Content-Length: 0\r\n").status, 501);
  QCOMPARE(httptest::request(port_, "DELETE", "/video/a.flv").status, 501);
  QCOMPARE(httptest::request(port_, "OPTIONS", "/index").status, 501);
  // None of these methods is logged.
  QVERIFY(lines_.isEmpty());
  // PUT and DELETE left the file as it was.
  QCOMPARE(readFile(QString(app_) + "video/a.flv"), video_);
}

void TestHttpSrv::autostartWithPortInUse() {
  // The old server is destroyed so the log's size can serve as a baseline.
  destroyServer();
  const qint64 before = readFile(app_ + "velmora.log").size();
  // Occupier holds a port for its lifetime, so the server cannot listen on it.
  httptest::Occupier taken;
  hookLog();
  createServer(true, QByteArray::number(taken.port));
  // The autostart failed inside the constructor and gave no start report.
  QVERIFY(!srv_->FRunning);
  QCOMPARE(started_, 0);
  QCOMPARE(lines_, QStringList({"!!! Unable to start server !!!",
                                QString("!!! Port %1 already used by another application !!!").arg(taken.port)}));
  destroyServer();
  // The file was opened after the start: this run's first line is the opening.
  const QByteArray run = readFile(app_ + "velmora.log").mid(before);
  QVERIFY2(QRegularExpression("^\\[[^\\]]* Log file opened\\.\\]\r\n$").match(QString::fromLatin1(run)).hasMatch(),
           run.constData());
}

// Each setting that is not a whole number from 1 to 65535 is refused: letters, empty, zero, too
// large, negative, and digits followed by letters.
void TestHttpSrv::invalidPorts_data() {
  QTest::addColumn<QByteArray>("port");
  QTest::newRow("letters") << QByteArray("abc");
  QTest::newRow("empty") << QByteArray("");
  QTest::newRow("zero") << QByteArray("0");
  QTest::newRow("too big") << QByteArray("65536");
  QTest::newRow("far too big") << QByteArray("4294967377");
  QTest::newRow("negative") << QByteArray("-1");
  QTest::newRow("trailing letters") << QByteArray("80x");
}

void TestHttpSrv::invalidPorts() {
  QFETCH(QByteArray, port);
  destroyServer();
  hookLog();
  createServer(true, port);
  QVERIFY(!srv_->FRunning);
  QCOMPARE(started_, 0);
  // The message quotes the setting as given.
  QCOMPARE(lines_, QStringList({"!!! Unable to start server !!!",
                                QString("**** EListenError: Invalid port \"%1\": a number from 1 to 65535 is "
                                        "needed ****")
                                    .arg(QString::fromLatin1(port))}));
  // Logged after the log file is open, a failed start reaches it too.
  srv_->Start();
  // The same two lines again, four in all; gHttpSrv is set this time.
  QCOMPARE(lines_.size(), 4);
  destroyServer();
  // The file's last line is the last pane line in its code-page form.
  QVERIFY(readFile(app_ + "velmora.log").endsWith(platform::toAnsi(lines_.last()) + "\r\n"));
}

void TestHttpSrv::startStopAndNewPort() {
  destroyServer();
  hookLog();
  // port_ belonged to init's server, now destroyed; it is named in the settings, but with
  // AutoStart false nothing listens yet.
  createServer(false, QByteArray::number(port_));
  QVERIFY(!srv_->FRunning);
  QCOMPARE(started_, 0);
  // -1: the connection is refused.
  QCOMPARE(httptest::connectTo(port_), -1);

  srv_->Stop(); // not running: nothing
  QCOMPARE(stopped_, 0);
  // startOnNamedPort writes a free port into the settings and starts on it: one start report.
  port_ = startOnNamedPort();
  QVERIFY(srv_->FRunning);
  QCOMPARE(srv_->ListeningPort(), port_);
  QCOMPARE(started_, 1);
  QVERIFY(!runningAtStartedReport_); // the report comes before Start returns
  // A Start while running gives no second report.
  srv_->Start();
  QCOMPARE(started_, 1);
  QCOMPARE(get("/index").status, 200);

  // A new port takes effect at the next start.
  srv_->Stop();
  QVERIFY(!srv_->FRunning);
  QCOMPARE(stopped_, 1);
  // The settings now name another port, which this Start uses.
  const quint16 other = startOnNamedPort();
  QCOMPARE(started_, 2);
  QCOMPARE(srv_->ListeningPort(), other);
  QCOMPARE(httptest::request(other, "GET", "/index").status, 200);
  // A free port found again may equal the old one; only a different one is checked to be closed.
  if (other != port_)
    QCOMPARE(httptest::connectTo(port_), -1);
  port_ = other;

  // Destroying a running server stops it with a report.
  destroyServer();
  QCOMPARE(stopped_, 2);
  QCOMPARE(httptest::connectTo(other), -1);
}

void TestHttpSrv::logFileThatCannotBeOpened() {
  destroyServer();
  QTemporaryDir other;
  // A second program folder where velmora.log is a folder, so the log file cannot be opened; the
  // server still starts.
  setAppFolder(other.path());
  QDir().mkpath(other.path() + "/velmora.log"); // a folder in the file's place
  writeFile(other.path() + "/a.txt", "served");
  hookLog();
  createServer();
  QVERIFY(srv_->FRunning);
  QVERIFY(!srv_->FLogOpened);
  // The failure is the only line, and it reaches the pane alone.
  QCOMPARE(lines_, QStringList({"*** Unable to open log file ***"}));
  QCOMPARE(get("/a.txt").body, QByteArray("served"));
  // Requests are still logged to the pane.
  QCOMPARE(lines_.size(), 2);
  QString error;
  // With no open file WriteLogLine fails and fills in an error.
  QVERIFY(!srv_->WriteLogLine("x", &error));
  destroyServer();
  // The first folder is set back for the tests that follow.
  setAppFolder(app_);
}

// Status 0 accepts any 4xx or no answer. Paths that leave the program folder once one level of
// escapes is decoded get 403, as do symlinks leading outside; twice-encoded escapes and
// backslashes stay literal names and get 404. Every spelling of the log, the settings, page
// sources, copies and dot names gets 404, and so does a link to the log or a source inside the
// folder.
void TestHttpSrv::hostileRequests_data() {
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<int>("status"); // 0: any refusal (4xx) or a closed connection

  const auto row = [](const char *name, const QByteArray &target, int status) {
    QTest::newRow(name) << QByteArray("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << status;
  };
  row("climb", "/../outside/secret.txt", 403);
  row("climb from a folder", "/video/../../outside/secret.txt", 403);
  row("encoded climb", "/%2e%2e/outside/secret.txt", 403);
  row("encoded slashes", "/..%2foutside%2fsecret.txt", 403);
  row("mixed case escapes", "/%2E%2e%2Foutside/secret.txt", 403);
  row("double encoded", "/%252e%252e/outside/secret.txt", 404);
  row("backslashes", "/..\\outside\\secret.txt", 404);
  row("encoded backslashes", "/..%5c..%5coutside%5csecret.txt", 404);
  // An escaped NUL in the path gives 400, while one before a page name below gives 404.
  row("NUL", "/leak.txt%00.flv", 400);
  row("NUL before a page name", "/index.html%00.php", 404);
  row("symlinked folder out", "/link-out/secret.txt", 403);
  row("symlinked file out", "/leak.txt", 403);
  row("symlink to the log", "/log-alias.txt", 404);
  row("symlink to a page source", "/source.txt", 404);
  // The page runs; its output has no marker, only its source does.
  row("page path runs the page", "/script/index.php", 200);
  row("page source, upper case", "/script/INDEX.PHP", 404);
  row("page source, encoded letter", "/script/index.ph%70", 404);
  row("page source, encoded dot", "/script/index%2ephp", 404);
  row("page source, trailing slash", "/script/index.php/", 404);
  row("page source, dot segment", "/script/./index.php/.", 404);
  row("root page source", "/index.php/", 404);
  row("log", "/velmora.log", 404);
  row("log, upper case", "/VELMORA.LOG", 404);
  row("log, dot segments", "/video/../velmora.log", 404);
  row("log, encoded", "/velmora%2elog", 404);
  // The climb is refused even though it lands back on the program folder's log.
  row("log, encoded climb", "/%2e%2e/app/velmora.log", 403);
  row("settings", "/php/php.ini", 404);
  row("settings, upper case", "/PHP/php.ini", 404);
  row("settings folder", "/php/", 404);
  row("settings, encoded slash", "/php%2fphp.ini", 404);
  row("editor's copy", "/script/index.php~", 404);
  row("swap file", "/script/.index.php.swp", 404);
  row("swap file, encoded dot", "/script/%2eindex.php.swp", 404);
  row("phtml", "/script/x.phtml", 404);
  row("phtml, upper case", "/script/x.PHTML", 404);
  row("php3", "/script/x.php3", 404);
  row("php5", "/script/x.php5", 404);
  row("php8", "/script/x.php8", 404);
  row("phar", "/script/x.phar", 404);
  row("backup", "/script/x.php.bak", 404);
  row("merge leftover", "/script/x.php.orig", 404);
  row("settings kept aside", "/config.bad", 404);
  row("library kept aside, numbered", "/list.bad2", 404);
  row("kept aside, upper case", "/list.BAD", 404);
  row("dot file", "/.htaccess", 404);
  row("dot folder", "/.git/config", 404);
  row("dot file in a folder", "/video/.hidden.flv", 404);
  row("a name that holds .php", "/script/x.php.txt", 404);
  row("folder listing", "/video/", 404);
  // From here on each row expects a 4xx or a closed connection.
  row("absolute form", "http://127.0.0.1/velmora.log", 0);
  row("asterisk", "*", 0);
  // A 100000-byte request line, then a 100000-byte header and 20000 headers.
  row("oversized request line", "/" + QByteArray(100000, 'a'), 0);
  QTest::newRow("oversized header") << QByteArray("GET /index.html HTTP/1.1\r\nHost: x\r\nX-Big: " +
                                                  QByteArray(100000, 'b') + "\r\n\r\n")
                                    << 0;
  QTest::newRow("many headers") << QByteArray("GET /index.html HTTP/1.1\r\n" +
                                              QByteArray("X-A: 1\r\n").repeated(20000) + "\r\n")
                                << 0;
  // sizeof minus 1 keeps the embedded NUL and drops only the terminator.
  static const char nulInLine[] = "GET /leak.txt\0.flv HTTP/1.1\r\nHost: x\r\n\r\n";
  QTest::newRow("raw NUL in the line") << QByteArray(nulInLine, sizeof nulInLine - 1) << 0;
  QTest::newRow("bare LF line ends") << QByteArray("GET /velmora.log HTTP/1.1\nHost: x\n\n") << 0;
  QTest::newRow("no version") << QByteArray("GET /velmora.log\r\n\r\n") << 0;
  // The length 11 is passed so the embedded zero bytes are kept.
  QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) << 0;
}

void TestHttpSrv::hostileRequests() {
  QFETCH(QByteArray, request);
  QFETCH(int, status);
  // A request the server cannot finish parsing may simply get no answer
  // until the idle timeout; a short wait is enough to see nothing leaks.
  const httptest::Reply r = httptest::exchange(port_, request, 3000);
  if (status != 0)
    QCOMPARE(r.status, status);
  else
    QVERIFY2(r.status == 0 || (r.status >= 400 && r.status < 500), r.statusLine.constData());
  for (const QByteArray &marker : kMarkers)
    QVERIFY2(!r.raw.contains(marker), marker.constData());
  // Still serving.
  QCOMPARE(get("/index").body, QByteArray("INDEX||[]"));
}

// Sent one byte per write, the request must be put together across many reads; the reply matches
// the "empty pairs" routing row.
void TestHttpSrv::requestSplitByteByByte() {
  const QByteArray request = "GET /show.php?id=5&&name= HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  QList<QByteArray> bytes;
  for (const char c : request)
    bytes.append(QByteArray(1, c));
  const httptest::Reply r = httptest::exchange(port_, bytes, 15000, 1);
  QCOMPARE(r.status, 200);
  QCOMPARE(r.body, QByteArray("SHOW|id=5&=&name=|{\"id\":\"5\",\"name\":\"\"}"));
}

void TestHttpSrv::manyIdleConnections() {
  std::vector<int> idle;
  // 300 connections held open; every third (i = 0, 3, 6, ..., 100 in all) sends the start of a
  // request that never ends, the rest send nothing.
  for (int i = 0; i < 300; ++i) {
    const int fd = httptest::connectTo(port_);
    QVERIFY(fd >= 0);
    idle.push_back(fd);
    // MSG_NOSIGNAL: a send on a connection the server already closed returns an error instead of
    // raising SIGPIPE.
    if (i % 3 == 0)
      ::send(fd, "GET /vid", 8, MSG_NOSIGNAL); // a request that never ends
  }
  // More than one address may hold: the visitor comes from another one.
  httptest::Reply r;
  httptest::whileServing([&] {
    r = httptest::exchangeFrom("127.0.0.2", port_, "GET /video/a.flv HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                               15000);
  });
  QCOMPARE(r.status, 200);
  QCOMPARE(r.body.size(), video_.size());
  for (const int fd : idle)
    ::close(fd);
}

// 480 pairs, k0=0 to k479=479: the query reaches QUERY_STRING unchanged and the last key reaches
// $_GET.
void TestHttpSrv::longQueriesReachPages() {
  QByteArrayList pairs;
  for (int i = 0; i < 480; ++i)
    pairs << "k" + QByteArray::number(i) + "=" + QByteArray::number(i);
  const QByteArray query = pairs.join('&');
  const httptest::Reply r = get("/show.php?" + query);
  QCOMPARE(r.status, 200);
  QVERIFY(r.body.startsWith("SHOW|" + query + "|{"));
  QVERIFY(r.body.contains("\"k479\":\"479\""));
}

void TestHttpSrv::lowPortWithoutRights() {
  // The test needs port 1 to be privileged, which holds only when this value is above 1; a file
  // that cannot be read gives 0 and skips the test too.
  if (readFile("/proc/sys/net/ipv4/ip_unprivileged_port_start").trimmed().toInt() <= 1)
    QSKIP("this system lets everyone listen on low ports");
  destroyServer();
  hookLog();
  createServer(false, "1");
  // A normal user's rights for the start: root's would let it listen.
  const uid_t user = ::geteuid();
  if (user == 0)
    QVERIFY(::seteuid(65534) == 0);
  srv_->Start();
  if (user == 0)
    QVERIFY(::seteuid(0) == 0);
  QVERIFY(!srv_->FRunning);
  // The third line is advice on low ports.
  QCOMPARE(lines_, QStringList({"!!! Unable to start server !!!",
                                "**** EListenError: Unable to listen on port 1: Permission denied ****",
                                "!!! Ports below 1024 need administrator rights on Linux: Preference sets another "
                                "port, such as 8080 !!!"}));
}

// Each page prints something and then fails; the reply is 500 with that output as its whole body.
void TestHttpSrv::failedPages_data() {
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<QByteArray>("body");

  QTest::newRow("fatal error") << QByteArray("<?php echo 'before'; undefined_function(); echo 'after';")
                               << QByteArray("before");
  QTest::newRow("uncaught exception") << QByteArray("<?php echo 'x'; throw new Exception('boom');") << QByteArray("x");
  // set_time_limit(1) is below php.ini's 2 seconds.
  QTest::newRow("time limit") << QByteArray("<?php set_time_limit(1); echo 't'; while (true) {}") << QByteArray("t");
  // Not buffered by this php.ini: printed before the limit was reached.
  QTest::newRow("memory limit") << QByteArray("<?php echo 'm'; $a = str_repeat('x', 1 << 30);") << QByteArray("m");
  QTest::newRow("recursion through a built-in")
      << QByteArray("<?php function f($n) { return array_map('f', [$n + 1]); } echo 'r'; f(0);") << QByteArray("r");
  QTest::newRow("recursion through a magic method")
      << QByteArray("<?php echo 's'; class S { function __toString(): string { return (string)$this; } } echo new S;")
      << QByteArray("s");
  // Written a megabyte at a time, so the cap falls between two writes; with
  // no time limit, so that only the cap ends it on a slow machine.
  QTest::newRow("output cap") << QByteArray("<?php set_time_limit(0); while (true) echo str_repeat('o', 1 << 20);")
                              << QByteArray(64 << 20, 'o');
}

void TestHttpSrv::failedPages() {
  QFETCH(QByteArray, source);
  QFETCH(QByteArray, body);
  QVERIFY(PhpEngine::running());
  // Each row overwrites script/failed.php with its own source.
  writeFile(app_ + "script/failed.php", source);
  // On a slow machine the time limit may end a page before its memory
  // limit does: the answer is the same.
  const httptest::Reply r = getSlowly("/failed.php?a=1");
  QCOMPARE(r.statusLine, QByteArray("HTTP/1.1 500 Internal Server Error"));
  QCOMPARE(r.header("Content-Type"), QByteArray("text/html"));
  // Content-Length counts only what the page printed before it failed, so the headers are set
  // after the page has ended.
  QCOMPARE(r.header("Content-Length").toLongLong(), body.size());
  QVERIFY(r.body == body);
  // Logged once, by path, without the query.
  QCOMPARE(lines_.size(), 1);
  QVERIFY(lines_[0].endsWith("] : HTTP/1.1 GET /failed.php"));
  // The server and the engine go on.
  QCOMPARE(get("/index").body, QByteArray("INDEX||[]"));
}

// A raw '#' in a target starts a fragment, so names holding it are asked for with %23. Copies are
// refused by their ending (.bak, .old, numbered endings, '~' with digits, swap files and the like)
// in any letter case and after escapes are decoded; '#' around a name marks an editor's copy.
// Names that merely contain such words are served.
void TestHttpSrv::sourcesAndCopiesAreNotSent_data() {
  QTest::addColumn<QByteArray>("name"); // in script/, as on the disk
  QTest::addColumn<QByteArray>("target");
  QTest::addColumn<int>("status");
  const auto row = [](const char *name, const QByteArray &target, int status) {
    QTest::newRow(name) << QByteArray(name) << target << status;
  };
  row("#p.php#", "/script/%23p.php%23", 404);
  for (const char *name : {"p.php.save", "p.php.old", "p.php.1", "p.php.tmp", "p.php.dist", "p.inc", "p.phps",
                           "p.php.bk", "p.php.swo", "p.php.swx", "p.php.txt", "p.php_", "p.pht", "p.phpt",
                           "P.PHP.SAVE", "p.INC", "p.inc.txt", "style.css.bak", "notes.txt.orig", "notes.txt.12",
                           "p.kate-swp", "clip.flv.tmp"})
    row(name, "/script/" + QByteArray(name), 404);
  row("#notes.txt#", "/script/%23notes.txt%23", 404);
  // Copies by their ending in any case, the path in any encoding.
  for (const char *name : {"p.bk", "style.css.bk", "notes.txt.bk", "style.css.BK", "style.css.backup",
                           "notes.txt.Backup", "notes.txt.copy", "style.css.COPY", "style.css.swp", "notes.txt.SWP",
                           "notes.txt~1", "style.css~12"})
    row(name, "/script/" + QByteArray(name), 404);
  QTest::newRow("style.css.bk, escaped dot") << QByteArray("style.css.bk") << QByteArray("/script/style.css%2ebk") << 404;
  QTest::newRow("notes.txt.bk, escaped letters") << QByteArray("notes.txt.bk") << QByteArray("/script/notes.txt.%62%6b")
                                                 << 404;
  QTest::newRow("notes.txt~1, escaped") << QByteArray("notes.txt~1") << QByteArray("/script/notes.txt%7E1") << 404;
  // Names that only look a little like those are served.
  for (const char *name : {"style.css", "clip.flv", "notes.txt", "v1.2.flv", "1.jpg", "photo.jpg", "incoming.txt",
                           "a#b.txt", "swap.txt", "x.sw", "bk.txt", "backup.css", "copy.txt", "a~b.txt",
                           "v~2.flv"})
    row(name, "/script/" + QByteArray(name).replace("#", "%23"), 200);
}

void TestHttpSrv::sourcesAndCopiesAreNotSent() {
  QFETCH(QByteArray, name);
  QFETCH(QByteArray, target);
  QFETCH(int, status);
  // The file is written with the marker text and removed right after the request, so no row leaves
  // a file behind.
  const QString file = app_ + "script/" + QFile::decodeName(name);
  writeFile(file, "<?php /* PHP-SOURCE-MARKER */");
  const httptest::Reply r = get(target);
  QFile::remove(file);
  QCOMPARE(r.status, status);
  // A served file's body is the marker text itself, so it appears exactly in the 200 rows.
  QCOMPARE(r.raw.contains("PHP-SOURCE-MARKER"), status == 200);
  // Logged like any other request.
  QCOMPARE(lines_.size(), 1);
  // The log shows the target as sent, escapes kept.
  QVERIFY2(lines_[0].endsWith("] : HTTP/1.1 GET " + QString::fromLatin1(target)), qPrintable(lines_[0]));
}

void TestHttpSrv::absoluteFormIsLoggedByPath() {
  // An absolute-form target runs the page and serves the file as a path would; only the path goes
  // into the log.
  const httptest::Reply r = httptest::exchange(
      port_, "GET http://127.0.0.1/show.php?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QVERIFY(PhpEngine::running());
  QCOMPARE(r.status, 200);
  QCOMPARE(r.body, QByteArray("SHOW|a=1|{\"a\":\"1\"}"));
  QCOMPARE(httptest::exchange(port_, "GET http://127.0.0.1/video/a.flv HTTP/1.1\r\nHost: x\r\n"
                                     "Connection: close\r\n\r\n")
               .body,
           video_);
  QCOMPARE(lines_.size(), 2);
  QVERIFY2(lines_[0].endsWith("] : HTTP/1.1 GET /show.php"), qPrintable(lines_[0]));
  QVERIFY2(lines_[1].endsWith("] : HTTP/1.1 GET /video/a.flv"), qPrintable(lines_[1]));
}

// Pages that misbehave end as failed pages within their time limit (wall
// time), and the server goes on: nothing a page does ends or freezes the
// program. "@PORT@" stands for a port that accepts connections and never
// answers, "@LOCK@" for a file the test holds locked, "@FIFO@" for a named
// pipe nobody writes to.
void TestHttpSrv::misbehavingPages_data() {
  // The @ placeholders are filled in by misbehavingPages; body is all the page printed before it
  // was ended.
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("body");

  // Runs into php.ini's 2-second limit.
  QTest::newRow("time limit of php.ini, busy") << QByteArray("<?php echo 'c'; while (true) {}") << 500
                                               << QByteArray("c");
  // The limit is wall time, so sleep is cut at 2 seconds, long before 100.
  QTest::newRow("sleep") << QByteArray("<?php echo 's'; sleep(100); echo 'late';") << 500 << QByteArray("s");
  QTest::newRow("socket that never answers")
      << QByteArray("<?php echo 'n'; file_get_contents('http://127.0.0.1:@PORT@/'); echo 'late';") << 500
      << QByteArray("n");
  QTest::newRow("socket read without a time-out")
      << QByteArray("<?php $s = stream_socket_client('tcp://127.0.0.1:@PORT@'); stream_set_timeout($s, 86400);"
                    " echo 'k'; fread($s, 10); echo 'late';")
      << 500 << QByteArray("k");
  QTest::newRow("lock held elsewhere")
      << QByteArray("<?php $f = fopen('@LOCK@', 'r'); echo 'l'; flock($f, LOCK_EX); echo 'late';") << 500
      << QByteArray("l");
  QTest::newRow("pipe nobody writes to") << QByteArray("<?php echo 'p'; $f = fopen('@FIFO@', 'r'); echo 'late';")
                                         << 500 << QByteArray("p");
  // The shutdown function runs after the limit and is cut short too: "late" never appears.
  QTest::newRow("shutdown function past the time")
      << QByteArray("<?php register_shutdown_function(function () { sleep(100); echo 'late'; });"
                    " echo 'f'; while (true) {}")
      << 500 << QByteArray("f");
  // The runtime's own timer would end the process 2 s after the limit.
  QTest::newRow("one built-in past the limit")
      << QByteArray("<?php set_time_limit(1); echo 'h'; hash_pbkdf2('sha256', 'p', 's', 3000000); echo 'late';")
      << 500 << QByteArray("h");
  // Past twice the memory limit inside one built-in the runtime would end
  // the process.
  QTest::newRow("hard memory limit")
      << QByteArray("<?php set_time_limit(0); echo 'v'; $a = []; for ($i = 0; $i < 300000; $i++) $a = [$a];"
                    " var_export($a); echo 'late';")
      << 500 << QByteArray("v");
  // Sleeps 3 seconds, past php.ini's 2, after the limit was lifted.
  QTest::newRow("set_time_limit(0) lifts the limit")
      << "<?php set_time_limit(0); sleep(" + QByteArray::number(kTimeLimit + 1) + "); echo 'done';" << 200
      << QByteArray("done");
  // set_time_limit after 1 second starts a fresh 4-second limit, so the next 2 seconds of sleep
  // end in time although 3 pass in all.
  QTest::newRow("set_time_limit starts the limit anew")
      << "<?php sleep(1); set_time_limit(" + QByteArray::number(kTimeLimit + 2) + "); sleep(" +
             QByteArray::number(kTimeLimit) + "); echo 'done';"
      << 200 << QByteArray("done");
  // The copy would share the program's threads and descriptors.
  QTest::newRow("fork") << QByteArray("<?php echo 'p'; pcntl_fork(); echo 'late';") << 500 << QByteArray("p");
  // Prints the name of each of these functions that exists, so "ok" alone shows that none does.
  QTest::newRow("process control that cannot work here is off")
      << QByteArray("<?php foreach (['pcntl_fork', 'pcntl_exec', 'pcntl_signal', 'pcntl_signal_dispatch',"
                    " 'pcntl_async_signals', 'pcntl_sigprocmask', 'pcntl_sigwaitinfo', 'pcntl_sigtimedwait',"
                    " 'pcntl_alarm', 'pcntl_wait', 'pcntl_waitpid', 'pcntl_unshare', 'pcntl_setpriority',"
                    " 'posix_setrlimit', 'proc_nice', 'posix_setsid', 'posix_setpgid', 'posix_setuid',"
                    " 'posix_setgid', 'posix_seteuid', 'posix_setegid', 'posix_initgroups', 'posix_kill',"
                    " 'chroot'] as $f)"
                    " if (function_exists($f)) echo $f, ' '; echo 'ok';")
      << 200 << QByteArray("ok");
  // What would change the program's process for good is off; what can be
  // put back is, after the page (misbehavingPages compares).
  QTest::newRow("processor time limit") << QByteArray("<?php echo 'r'; posix_setrlimit(POSIX_RLIMIT_CPU, 86400, 86400);"
                                                      " echo 'late';")
                                        << 500 << QByteArray("r");
  // posix_setrlimit, proc_nice, posix_setsid, posix_setpgid, posix_seteuid and posix_kill are
  // among the functions the row above finds missing, so each call is a fatal error after the first
  // output: 500.
  QTest::newRow("descriptor limit") << QByteArray("<?php echo 'r'; posix_setrlimit(POSIX_RLIMIT_NOFILE, 1000, 1000);"
                                                  " echo 'late';")
                                    << 500 << QByteArray("r");
  QTest::newRow("nice value") << QByteArray("<?php echo 'n'; proc_nice(15); echo 'late';") << 500 << QByteArray("n");
  QTest::newRow("new session") << QByteArray("<?php echo 's'; posix_setsid(); echo 'late';") << 500 << QByteArray("s");
  QTest::newRow("process group") << QByteArray("<?php echo 'g'; posix_setpgid(0, 0); echo 'late';") << 500
                                 << QByteArray("g");
  QTest::newRow("effective user") << QByteArray("<?php echo 'u'; posix_seteuid(65534); echo 'late';") << 500
                                  << QByteArray("u");
  QTest::newRow("signal to the program itself")
      << QByteArray("<?php echo 'k'; posix_kill(posix_getpid(), SIGKILL); echo 'late';") << 500 << QByteArray("k");
  // These change process state that can be put back: the page succeeds, and misbehavingPages then
  // checks that the state is as before.
  QTest::newRow("locale") << QByteArray("<?php setlocale(LC_ALL, 'C'); echo 'ok';") << 200 << QByteArray("ok");
  QTest::newRow("umask") << QByteArray("<?php umask(0); echo 'ok';") << 200 << QByteArray("ok");
  QTest::newRow("standard output without blocking")
      << QByteArray("<?php stream_set_blocking(fopen('php://stdout', 'w'), false); echo 'ok';") << 200
      << QByteArray("ok");
  // Past what the clock can count to: no limit.
  QTest::newRow("the longest time limit")
      << QByteArray("<?php set_time_limit(PHP_INT_MAX); usleep(500000); echo 'done';") << 200 << QByteArray("done");
  QTest::newRow("a time limit past the clock's, as a setting")
      << QByteArray("<?php ini_set('max_execution_time', '9300000000'); usleep(500000); echo 'done';") << 200
      << QByteArray("done");
  // Fibers run on stacks of their own.
  const QByteArray recursion = "function r($n) { return array_map('r', [$n + 1]); } ";
  // Serialising it takes a while: with no time limit, so that a slow machine
  // does not end the page first.
  const QByteArray nested = "set_time_limit(0); $a = []; for ($i = 0; $i < 20000; $i++) $a = [$a]; ";
  // Deep recursion in a fiber, which runs on a stack of its own, fails the page while the server
  // goes on.
  QTest::newRow("recursion in a fiber")
      << "<?php " + recursion + "$f = new Fiber(function () { r(0); }); echo 'f'; $f->start(); echo 'late';" << 500
      << QByteArray("f");
  QTest::newRow("recursion in a fiber with a small stack")
      << "<?php ini_set('fiber.stack_size', '64K'); " + recursion +
             "$f = new Fiber(function () { r(0); }); echo 'f'; $f->start(); echo 'late';"
      << 500 << QByteArray("f");
  QTest::newRow("nested data serialised in a fiber")
      << "<?php " + nested + "$f = new Fiber(function () use ($a) { echo strlen(serialize($a)); }); $f->start();"
      << 200 << QByteArray("200006");
  QTest::newRow("nested data serialised in a fiber with a small stack")
      << "<?php ini_set('fiber.stack_size', '64K'); " + nested +
             "$f = new Fiber(function () use ($a) { echo strlen(serialize($a)); }); $f->start();"
      << 200 << QByteArray("200006");
  // Past a raised memory limit, and with no time limit, only the stack
  // guard ends these.
  QTest::newRow("recursion through a magic method, memory limit raised")
      << QByteArray("<?php set_time_limit(0); ini_set('memory_limit', '512M'); class S { function __get($n) { return $this->{$n + 1}; } }"
                    " echo 'g'; echo (new S)->{0};")
      << 500 << QByteArray("g");
  QTest::newRow("recursion through a destructor, no memory limit")
      << QByteArray("<?php set_time_limit(0); ini_set('memory_limit', '-1'); class D { function __destruct() { new D; } }"
                    " echo 'd'; new D;")
      << 500 << QByteArray("d");
  // Programs a page starts, and waits that start again when interrupted.
  QTest::newRow("exec of a slow program") << QByteArray("<?php echo 'e'; exec('sleep 100'); echo 'late';") << 500
                                          << QByteArray("e");
  QTest::newRow("shell_exec of a slow pipeline")
      << QByteArray("<?php echo 'e'; shell_exec('sleep 100 | cat'); echo 'late';") << 500 << QByteArray("e");
  QTest::newRow("proc_close of a slow program")
      << QByteArray("<?php echo 'o'; $p = proc_open(['sleep', '100'], [], $pipes); proc_close($p); echo 'late';")
      << 500 << QByteArray("o");
  QTest::newRow("popen closed at the end of the page")
      << QByteArray("<?php echo 'o'; $p = popen('sleep 100', 'r');") << 500 << QByteArray("o");
  // The page ends in time with its program still running; misbehavingPages then finds no child
  // left, so the program does not outlive the page.
  QTest::newRow("program left running by a page that ends in time")
      << QByteArray("<?php $p = proc_open(['sleep', '100'], [], $pipes); echo 'left';") << 200 << QByteArray("left");
  QTest::newRow("time_sleep_until")
      << QByteArray("<?php echo 'u'; time_sleep_until(time() + 100); echo 'late';") << 500 << QByteArray("u");
  // @KEY@ is the test's process number; the semaphore allows one holder, so the second sem_acquire
  // waits with no end of its own.
  QTest::newRow("semaphore taken twice")
      << QByteArray("<?php $s = sem_get(@KEY@, 1, 0600, true); sem_acquire($s); echo 's'; sem_acquire($s);"
                    " echo 'late';")
      << 500 << QByteArray("s");
  // @CWD@ is the program's working folder: the page must see it, and its chdir('/') must not last.
  QTest::newRow("working folder changed")
      << QByteArray("<?php echo getcwd() === '@CWD@' ? 'same' : 'moved'; chdir('/');") << 200
      << QByteArray("same");
}

void TestHttpSrv::misbehavingPages() {
  QFETCH(QByteArray, source);
  QFETCH(int, status);
  QFETCH(QByteArray, body);
  QVERIFY(PhpEngine::running());

  httptest::Occupier silent; // listens, never accepts
  QVERIFY(silent.port != 0);
  const QString lockName = tmp_.path() + "/locked.txt";
  writeFile(lockName, "x");
  // O_CLOEXEC keeps this descriptor out of programs started by exec; the exclusive lock makes the
  // page's flock wait.
  const int lock = ::open(QFile::encodeName(lockName).constData(), O_RDONLY | O_CLOEXEC);
  QVERIFY(lock >= 0);
  QVERIFY(::flock(lock, LOCK_EX) == 0);
  const QString fifo = tmp_.path() + "/fifo";
  // A FIFO left by an earlier row is removed, since mkfifo fails on an existing name.
  QFile::remove(fifo);
  QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

  const QString folder = QDir::currentPath();
  // Fills in the row's placeholders.
  source.replace("@PORT@", QByteArray::number(silent.port))
      .replace("@LOCK@", QFile::encodeName(lockName))
      .replace("@FIFO@", QFile::encodeName(fifo))
      .replace("@KEY@", QByteArray::number(::getpid()))
      .replace("@CWD@", QFile::encodeName(folder));
  writeFile(app_ + "script/misbehaving.php", source);
  // The program's own choices, which pages must leave as they are.
  QVERIFY(testing::makeProgramChoices());
  // Snapshots of process state before and after the page, compared by stateChanges.
  const QByteArray before = testing::processState();
  const httptest::Reply r = getSlowly("/misbehaving.php");
  const QByteArray after = testing::processState();
  ::close(lock);
  // The semaphore a row may have made, keyed by this process number, is removed so the next row
  // starts without it.
  const int semaphores = ::semget(::getpid(), 1, 0);
  if (semaphores >= 0)
    ::semctl(semaphores, 0, IPC_RMID);
  const QByteArrayList changed = testing::stateChanges(before, after);
  QVERIFY2(changed.isEmpty(), changed.join("; ").constData());
  QCOMPARE(r.status, status);
  QCOMPARE(r.body, body);
  QCOMPARE(r.header("Content-Length").toLongLong(), body.size());
  // The server and the engine go on.
  QCOMPARE(get("/index").body, QByteArray("INDEX||[]"));
  QCOMPARE(get("/show.php?a=1").body, QByteArray("SHOW|a=1|{\"a\":\"1\"}"));
  // Where they left the program: in its own folder, with no program a page
  // started still running or left unreaped.
  QCOMPARE(QDir::currentPath(), folder);
  // Empty: no program a page started is still running or unreaped.
  QCOMPARE(childProcesses(), QByteArray());
}

// Counts at and past 1000 pairs.
void TestHttpSrv::everyQueryPairReachesThePage_data() {
  QTest::addColumn<int>("pairs");
  QTest::newRow("1000") << 1000;
  QTest::newRow("1001") << 1001;
  QTest::newRow("1500") << 1500;
  QTest::newRow("1630, a full request line") << 1630;
}

void TestHttpSrv::everyQueryPairReachesThePage() {
  QFETCH(int, pairs);
  // count.php prints the number of $_GET items, the first key, and the last key with its value.
  writeFile(app_ + "script/count.php", "<?php echo count($_GET), '|', array_key_first($_GET), '|', "
                                       "array_key_last($_GET), '=', end($_GET);");
  // Two-character names, all different, and one-digit values.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QByteArrayList items;
  // Name letters[i / 62] then letters[i % 62], value the last digit of i: i = 63 gives "bb=3". The
  // largest i, 1629, uses letters[26], within the 62-letter table, so every name differs.
  for (int i = 0; i < pairs; ++i)
    items << QByteArray(1, letters[i / 62]) + letters[i % 62] + '=' + char('0' + i % 10);
  const QByteArray target = "/count.php?" + items.join('&');
  // The request line is the target plus 13 bytes ("GET " and " HTTP/1.1"). 1630 pairs make an 11 +
  // 1630 * 4 + 1629 = 8160-byte target, so an 8173-byte line.
  QVERIFY(target.size() + 13 <= platform::http::HttpListener::kMaxLineLength);
  const httptest::Reply r = get(target);
  QCOMPARE(r.status, 200);
  // For 1000 pairs the last item is i = 999, "qh=9", so the body is "1000|aa|qh=9".
  QCOMPARE(r.body, QByteArray::number(pairs) + "|aa|" + items.last());
}

// The server must survive writes to closed connections, but a program a page
// starts must not inherit a SIGPIPE that is ignored (a shell pipeline would
// then see EPIPE errors instead of ending quietly).
void TestHttpSrv::programsAPageStartsHaveDefaultSignals() {
  // shell_exec runs grep through a shell; grep reads its own /proc/self/status, whose SigIgn line
  // is the mask of ignored signals it inherited.
  writeFile(app_ + "script/child.php", "<?php echo shell_exec('grep ^SigIgn: /proc/self/status');");
  const httptest::Reply r = get("/child.php");
  QCOMPARE(r.status, 200);
  QVERIFY2(r.body.startsWith("SigIgn:"), r.body.constData());
  // Skips the 7 characters of "SigIgn:" and reads the hex mask, where signal n is bit n - 1.
  const quint64 ignored = r.body.mid(7).trimmed().toULongLong(nullptr, 16);
  QCOMPARE(ignored & (quint64(1) << (SIGPIPE - 1)), quint64(0));
}

// Request lines refused for their shape: each logged once, as read, every
// part taken from the request escaped as the path is, and no page runs.
void TestHttpSrv::refusedLinesAreLoggedSafely_data() {
  // Each line is refused with 400 and logged as version, method, path. After a CR the whole rest
  // is logged as the path, with blanks, CR and tabs escaped and the version taken as HTTP/1.0;
  // control bytes in the version are escaped too. A VT, doubled blanks, tabs or a leading blank
  // are logged as single blanks.
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("logged");
  QTest::newRow("an entry forged after a CR") << QByteArray("GET /y http/1.1\r[00:00:00\t6.6.6.6]\t:\tHTTP/1.1\tGET\t/forged")
                                              << QString("HTTP/1.0 GET /y%20http/1.1%0D[00:00:00%096.6.6.6]%09:%09"
                                                         "HTTP/1.1%09GET%09/forged");
  QTest::newRow("ESC in the version") << QByteArray("GET /y http/1.1\x1b[2J") << QString("HTTP/1.1%1B[2J GET /y");
  QTest::newRow("DEL in the version") << QByteArray("GET /y HTTP/1.1\x7f") << QString("HTTP/1.1%7F GET /y");
  QTest::newRow("VT between the words") << QByteArray("GET /y\x0bHTTP/1.1") << QString("HTTP/1.1 GET /y");
  QTest::newRow("two blanks before the version") << QByteArray("GET /index  HTTP/1.1") << QString("HTTP/1.1 GET /index");
  QTest::newRow("two blanks after the method") << QByteArray("GET  /index HTTP/1.1") << QString("HTTP/1.1 GET /index");
  QTest::newRow("tabs between the words") << QByteArray("GET\t/index\tHTTP/1.1") << QString("HTTP/1.1 GET /index");
  QTest::newRow("a blank before the method") << QByteArray(" HEAD /index HTTP/1.1") << QString("HTTP/1.1 HEAD /index");
}

void TestHttpSrv::refusedLinesAreLoggedSafely() {
  QFETCH(QByteArray, line);
  QFETCH(QString, logged);
  // The row's line is followed by a Host header and the blank line.
  const httptest::Reply r = httptest::exchange(port_, line + "\r\nHost: x\r\n\r\n");
  QCOMPARE(r.status, 400);
  // No page output in the reply.
  QVERIFY(!r.body.contains("INDEX"));
  QCOMPARE(lines_.size(), 1);
  QCOMPARE(withoutTime(lines_.first()), "[TIME 127.0.0.1] : " + logged);
  // The server is destroyed before the file is read.
  destroyServer();
  const QByteArray file = readFile(app_ + "velmora.log");
  // The file's last line carries the same escaped text.
  QVERIFY(file.endsWith("] : " + platform::toAnsi(logged) + "\r\n"));
}

// A slow page that asks its own server for another page and gives up on it
// (as a page fetching its own address does when its time runs out): that
// request is not run once the page ends, and is logged as dropped.
void TestHttpSrv::requestOfAGoneClientIsNotRun() {
  // self.php connects to its own server, sends a GET for show.php, closes at once and sleeps 50 ms
  // before printing.
  writeFile(app_ + "script/self.php", "<?php $s = fsockopen('127.0.0.1', " + QByteArray::number(port_) +
                                          "); fwrite($s, \"GET /show.php?gone=1 HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n\"); "
                                          "fclose($s); usleep(50000); echo 'asked';");
  QCOMPARE(get("/self.php").body, QByteArray("asked"));
  // QTRY_COMPARE waits for the second line, which may come after the reply to self.php.
  QTRY_COMPARE(lines_.size(), 2);
  QCOMPARE(withoutTime(lines_.at(0)), QString("[TIME 127.0.0.1] : HTTP/1.1 GET /self.php"));
  QCOMPARE(withoutTime(lines_.at(1)),
           QString("[TIME 127.0.0.1] : HTTP/1.1 GET /show.php (dropped: the client had gone)"));
  // The server still runs pages afterwards.
  QCOMPARE(get("/index").body, QByteArray("INDEX||[]"));
}

// QTEST_GUILESS_MAIN builds a core application, with no widgets, and runs the slots.
QTEST_GUILESS_MAIN(TestHttpSrv)
#include "tst_httpsrv.moc"
