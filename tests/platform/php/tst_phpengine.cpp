// The PHP engine and script runner with real scripts. The runtime starts once
// per process, so the tests run in order: before the start, running, after
// the shutdown.

#include "php/PhpEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace platform::php;

Q_DECLARE_METATYPE(QList<TPHPVariable>)

class TestPhpEngine : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  QString settings_;
  QString scripts_;
  QString errorLog_;

  QString script(const QString &name, const QByteArray &source) {
    const QString path = scripts_ + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(source);
    return path;
  }
  RunResult run(const QString &file, const QList<TPHPVariable> &variables = {}) {
    TScriptRunner runner;
    runner.FileName = file;
    runner.Variables = variables;
    return runner.Execute();
  }

private slots:
  void initTestCase();

  void joinVariables_data();
  void joinVariables();
  void nothingRunsBeforeStart();
  void missingRuntimeModule();
  void starts();
  void scripts_data();
  void scripts();
  void eachRunIsItsOwnRequest();
  void missingScripts();
  void errorsGoToTheLogNotThePage();
  void shutdownIsFinal();
};

void TestPhpEngine::initTestCase() {
  QVERIFY(tmp_.isValid());
  settings_ = tmp_.path() + "/php";
  scripts_ = tmp_.path() + "/script";
  errorLog_ = tmp_.path() + "/php-errors.log";
  QDir().mkpath(settings_);
  QDir().mkpath(scripts_);
  script("inc.php", "<?php echo 'included';");
  QFile ini(settings_ + "/php.ini");
  QVERIFY(ini.open(QIODevice::WriteOnly));
  ini.write("memory_limit = 77M\n"
            "display_errors = Off\n"
            "log_errors = On\n"
            "error_log = \"" + QFile::encodeName(errorLog_) + "\"\n"
            "variables_order = \"GPCS\"\n"
            "output_buffering = 4096\n");
}

void TestPhpEngine::joinVariables_data() {
  QTest::addColumn<QList<TPHPVariable>>("variables");
  QTest::addColumn<QByteArray>("query");
  QTest::newRow("none") << QList<TPHPVariable>{} << QByteArray("");
  QTest::newRow("one") << QList<TPHPVariable>{{"x", "1"}} << QByteArray("x=1");
  QTest::newRow("empty items kept") << QList<TPHPVariable>{{"id", "5"}, {"", ""}, {"name", ""}}
                                    << QByteArray("id=5&=&name=");
  QTest::newRow("taken as they are") << QList<TPHPVariable>{{"a", "1%20b"}, {"c", "d=e"}}
                                     << QByteArray("a=1%20b&c=d=e");
}

void TestPhpEngine::joinVariables() {
  QFETCH(QList<TPHPVariable>, variables);
  QFETCH(QByteArray, query);
  QCOMPARE(TScriptRunner::JoinVariables(variables), query);
}

void TestPhpEngine::nothingRunsBeforeStart() {
  QVERIFY(!PhpEngine::running());
  const RunResult r = run(script("early.php", "<?php echo 'ran';"));
  QCOMPARE(r.Status, RunStatus::EngineNotRunning);
  QVERIFY(r.Output.isEmpty());
}

void TestPhpEngine::missingRuntimeModule() {
  QString error;
  QVERIFY(!PhpEngine::start(settings_, tmp_.path() + "/no-such-module.so", &error));
  QVERIFY(error.contains("Unable to load the PHP runtime"));
  // A library that is not our module.
  QVERIFY(!PhpEngine::start(settings_, "libz.so.1", &error));
  QVERIFY(error.contains("is not a PHP runtime module"));
  QVERIFY(!PhpEngine::running());
}

void TestPhpEngine::starts() {
  QString error;
  QVERIFY2(PhpEngine::start(settings_, VELMORA_DIST_DIR "/" + PhpEngine::moduleFileName(), &error),
           qPrintable(error));
  QVERIFY(PhpEngine::running());
  QVERIFY(PhpEngine::start(settings_, "/ignored/once/running.so"));
}

void TestPhpEngine::scripts_data() {
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<QList<TPHPVariable>>("variables");
  QTest::addColumn<QByteArray>("output");

  const QByteArray showGet = "<?php echo $_SERVER['QUERY_STRING'], '|'; ksort($_GET); echo json_encode($_GET);";
  QTest::newRow("echo") << QByteArray("<?php echo 'hello';") << QList<TPHPVariable>{} << QByteArray("hello");
  QTest::newRow("text around code") << QByteArray("a<?php echo 1 + 1; ?>b\n") << QList<TPHPVariable>{}
                                    << QByteArray("a2b\n");
  QTest::newRow("GET variables") << showGet << QList<TPHPVariable>{{"id", "5"}, {"", ""}, {"name", ""}}
                                 << QByteArray("id=5&=&name=|{\"id\":\"5\",\"name\":\"\"}");
  QTest::newRow("PHP decodes the query") << showGet << QList<TPHPVariable>{{"a", "1%20b"}}
                                         << QByteArray("a=1%20b|{\"a\":\"1 b\"}");
  QTest::newRow("no variables") << showGet << QList<TPHPVariable>{} << QByteArray("|[]");
  QTest::newRow("includes beside the script") << QByteArray("<?php include 'inc.php'; echo '|', basename(__FILE__);")
                                             << QList<TPHPVariable>{} << QByteArray("included|test.php");
  QTest::newRow("settings from our php.ini") << QByteArray("<?php echo ini_get('memory_limit');")
                                             << QList<TPHPVariable>{} << QByteArray("77M");
  QTest::newRow("fatal error ends the run")
      << QByteArray("<?php echo 'before'; undefined_function(); echo 'after';") << QList<TPHPVariable>{}
      << QByteArray("before");
  QTest::newRow("exit ends the run") << QByteArray("<?php echo 'a'; exit('b'); echo 'c';") << QList<TPHPVariable>{}
                                     << QByteArray("ab");
  QTest::newRow("uncaught exception") << QByteArray("<?php echo 'x'; throw new Exception('boom');")
                                      << QList<TPHPVariable>{} << QByteArray("x");
  QTest::newRow("time limit") << QByteArray("<?php set_time_limit(1); echo 't'; while (true) {}")
                              << QList<TPHPVariable>{} << QByteArray("t");
  // PHP itself drops the buffered page when memory ran out.
  QTest::newRow("memory limit") << QByteArray("<?php echo 'm'; $a = str_repeat('x', 200 * 1024 * 1024);")
                                << QList<TPHPVariable>{} << QByteArray("");
  QTest::newRow("headers dropped silently") << QByteArray("<?php header('X-Test: 1'); http_response_code(404); echo 'ok';")
                                            << QList<TPHPVariable>{} << QByteArray("ok");
  QTest::newRow("open buffer flushed") << QByteArray("<?php ob_start(); echo 'buffered';") << QList<TPHPVariable>{}
                                       << QByteArray("buffered");
}

void TestPhpEngine::scripts() {
  QFETCH(QByteArray, source);
  QFETCH(QList<TPHPVariable>, variables);
  QFETCH(QByteArray, output);
  const RunResult r = run(script("test.php", source), variables);
  QCOMPARE(r.Status, RunStatus::Ok);
  QCOMPARE(r.Output, output);
  // The engine goes on after whatever the script did.
  QCOMPARE(run(script("after.php", "<?php echo 'still here';")).Output, QByteArray("still here"));
}

void TestPhpEngine::eachRunIsItsOwnRequest() {
  const QString file = script("state.php", "<?php\n"
                                           "echo function_exists('f') ? 'f ' : '', defined('C') ? 'C ' : '';\n"
                                           "if (true) { function f() {} }\n"
                                           "define('C', 1);\n"
                                           "echo count($_GET);\n");
  QCOMPARE(run(file, {{"a", "1"}, {"b", "2"}, {"c", "3"}}).Output, QByteArray("3"));
  QCOMPARE(run(file, {{"a", "1"}}).Output, QByteArray("1"));
  QCOMPARE(run(file).Output, QByteArray("0"));
  const RunResult big = run(script("big.php", "<?php echo str_repeat('0123456789', 300000);"));
  QCOMPARE(big.Output.size(), 3000000);
}

void TestPhpEngine::missingScripts() {
  QCOMPARE(run(scripts_ + "/nosuch.php").Status, RunStatus::ScriptNotFound);
  QCOMPARE(run(scripts_).Status, RunStatus::ScriptNotFound);
  script("a", "<?php echo 'not this one';");
  QCOMPARE(run(scripts_ + "/a" + QChar(0) + ".php").Status, RunStatus::ScriptNotFound);
}

void TestPhpEngine::errorsGoToTheLogNotThePage() {
  const RunResult r = run(script("warn.php", "<?php echo $undefined_variable, 'page';"));
  QCOMPARE(r.Output, QByteArray("page"));
  QFile log(errorLog_);
  QVERIFY(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  QVERIFY(text.contains("undefined_function"));
  QVERIFY(text.contains("Undefined variable $undefined_variable"));
}

void TestPhpEngine::shutdownIsFinal() {
  PhpEngine::shutdown();
  QVERIFY(!PhpEngine::running());
  QCOMPARE(run(script("late.php", "<?php echo 1;")).Status, RunStatus::EngineNotRunning);
  QString error;
  QVERIFY(!PhpEngine::start(settings_, VELMORA_DIST_DIR "/" + PhpEngine::moduleFileName(), &error));
  QVERIFY(!error.isEmpty());
  PhpEngine::shutdown(); // twice: nothing
}

QTEST_GUILESS_MAIN(TestPhpEngine)
#include "tst_phpengine.moc"
