// velmora's web server where the system will not have the PHP runtime's
// calls taken over: the owner is told once, in the log, a page's time limit
// still ends its socket waits, and pages still leave the program's process as
// they found it.

#include "HttpTestClient.h"
#include "ProcessState.h"

#include "_consts.h"
#include "configManager.h"
#include "httpsrv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using platform::php::PhpEngine;

using httptest::writeFile;

// The engine starts once with redirection refused and runs for the whole test case. Each test
// starts its own server, and every server log line is collected into lines_.
class TestUnredirected : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  QString app_;
  QStringList lines_;

  // gHttpSrv points at the new server before it starts. It is cleared only in cleanupTestCase, not
  // when the returned server is destroyed.
  std::unique_ptr<THttpSrv> startServer() {
    auto srv = std::make_unique<THttpSrv>();
    gHttpSrv = srv.get();
    srv->StartOn(0);
    return srv;
  }

private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    app_ = tmp_.path() + "/app/";
    setAppFolder(app_);
    QFile shipped(VELMORA_DIST_DIR "/php/php.ini");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // The settings appended after the shipped file: errors go to a log instead of the page, output
    // is not buffered so 'k' is sent before the wait, and the time limit is two seconds.
    writeFile(app_ + "php/php.ini", shipped.readAll() + "\n[PHP]\nerror_log = \"" + QFile::encodeName(tmp_.path()) +
                                        "/php-errors.log\"\nlog_errors = On\ndisplay_errors = Off\n"
                                        "output_buffering = 0\nmax_execution_time = 2\n");
    writeFile(app_ + "script/index.php", "<?php echo 'INDEX';");
    gConfigManager = new TConfigManager;
    gHttpSrvLog = [this](const QString &line) { lines_.append(line); };
    QString error;
    // Started as on a system that refuses to have the PHP runtime's calls taken over.
    QVERIFY2(PhpEngine::start(app_ + "php", VELMORA_DIST_DIR "/" + PhpEngine::moduleFileName(), &error,
                              PhpEngine::Redirection::Refused),
             qPrintable(error));
  }
  void cleanupTestCase() {
    gHttpSrv = nullptr;
    gHttpSrvLog = nullptr;
    delete gConfigManager;
    gConfigManager = nullptr;
    PhpEngine::shutdown();
  }

  void ownerIsToldOnce() {
    auto srv = startServer();
    const QStringList told = lines_.filter("PHP pages run without part of their protection on this system");
    // The first server start writes the notice once, and it must name socket waits.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains("socket waits"), qPrintable(told[0]));
    lines_.clear();
    srv.reset();
    srv = startServer();
    // A second start in the same process logs nothing at all.
    QCOMPARE(lines_, QStringList());
  }

  // The rows are pages whose socket wait has no end of its own, begun a
  // second into the page, so that it runs past the time limit.
  void socketWaitsEnd_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::newRow("read with a day's time-out")
        << QByteArray("<?php $s = stream_socket_client('tcp://127.0.0.1:@PORT@'); stream_set_timeout($s, 86400);"
                      " echo 'k'; sleep(1); fread($s, 10); echo 'late';");
    QTest::newRow("read with a day's default time-out")
        << QByteArray("<?php ini_set('default_socket_timeout', 86400); $s = stream_socket_client("
                      "'tcp://127.0.0.1:@PORT@'); echo 'k'; sleep(1); fread($s, 10); echo 'late';");
  }
  void socketWaitsEnd() {
    QFETCH(QByteArray, source);
    auto srv = startServer();
    const quint16 port = srv->ListeningPort();
    httptest::Occupier silent; // listens, never accepts
    QVERIFY(silent.port != 0);
    // The page connects to a port that listens but never answers, so fread waits until the time
    // limit stops the page.
    writeFile(app_ + "script/socket.php", source.replace("@PORT@", QByteArray::number(silent.port)));
    const httptest::Reply r = httptest::exchange(
        port, "GET /socket.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 120000);
    // A 500 with only 'k' in the body means the page was stopped after its first output and before
    // 'late'.
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QByteArray("k"));
    // The server and the engine go on.
    QCOMPARE(httptest::request(port, "GET", "/index").body, QByteArray("INDEX"));
    QCOMPARE(httptest::request(port, "GET", "/index").body, QByteArray("INDEX"));
  }

  void pagesLeaveTheProcessAsTheyFoundIt_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::newRow("locale") << QByteArray("<?php setlocale(LC_ALL, 'C'); echo 'ok';");
    QTest::newRow("standard output without blocking")
        << QByteArray("<?php stream_set_blocking(fopen('php://stdout', 'w'), false); echo 'ok';");
    QTest::newRow("time limit") << QByteArray("<?php set_time_limit(5); echo 'ok';");
  }
  void pagesLeaveTheProcessAsTheyFoundIt() {
    QFETCH(QByteArray, source);
    auto srv = startServer();
    writeFile(app_ + "script/state.php", source);
    QVERIFY(testing::makeProgramChoices());
    // The process state is recorded just before one request and compared with the state just after
    // it.
    const QByteArray before = testing::processState();
    const httptest::Reply r = httptest::request(srv->ListeningPort(), "GET", "/state.php");
    const QByteArrayList changed = testing::stateChanges(before, testing::processState());
    QVERIFY2(changed.isEmpty(), changed.join("; ").constData());
    // Each page must also succeed, so no change is hidden by a failed page.
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("ok"));
  }
};

QTEST_GUILESS_MAIN(TestUnredirected)
#include "tst_unredirected.moc"
