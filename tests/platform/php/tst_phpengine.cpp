// The PHP engine and script runner with real scripts. The runtime starts once
// per process, so the tests run in order: before the start, running, after
// the shutdown.

#include "php/PhpEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace platform::php;

// Registering these types lets them be used as data columns through QTest::addColumn and read back
// with QFETCH.
Q_DECLARE_METATYPE(QList<TPHPVariable>)
Q_DECLARE_METATYPE(platform::php::RunStatus)

namespace {
// The test's cap on a page's output, far below the shipped one.
constexpr qsizetype kOutputLimit = 4 * 1024 * 1024;
} // namespace

// Slots run in the order they are declared, and the engine starts only once per process. So
// nothingRunsBeforeStart and missingRuntimeModule must come before starts, and shutdownIsFinal
// must come last. The temporary directory, and the log file in it, live for the whole run, so
// later tests can see files left by earlier ones.
class TestPhpEngine : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  // Directory holding the php.ini that initTestCase builds; it is passed to PhpEngine::start as
  // the settings location.
  QString settings_;
  // Every test script is written here, so relative includes such as 'inc.php' and 'broken.php'
  // resolve beside the running script.
  QString scripts_;
  // Named as error_log in php.ini; errorsGoToTheLogNotThePage reads it after earlier tests have
  // written to it.
  QString errorLog_;

  // Truncates any earlier file of the same name, so tests can reuse names such as after.php and
  // changed.php. A failed write ends the whole process through qFatal, because the helper has no
  // test result to fail.
  QString script(const QString &name, const QByteArray &source) {
    const QString path = scripts_ + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(source) != source.size())
      qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  // A script last changed long enough ago for the opcode cache to keep it.
  QString settledScript(const QString &name, const QByteArray &source, int secondsAgo) {
    const QString path = script(name, source);
    // setFileTime works only on an open file, so the file is opened again after script() has
    // closed it.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) ||
        !f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime))
      qFatal("cannot date %s", qPrintable(path));
    return path;
  }
  // Each call uses a fresh TScriptRunner, so nothing on the runner side carries over from one run
  // to the next. The variables reach the page as the query string built by JoinVariables.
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
  void outputCap();
  void deepPageGivesMemoryBack();
  void refusedMemoryEndsThePageOnly_data();
  void refusedMemoryEndsThePageOnly();
  void pagesComeFromTheOpcodeCache();
  void changedScriptIsPickedUp();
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
  // The shipped settings, then the test's own, which win.
  QFile shipped(VELMORA_DIST_DIR "/php/php.ini");
  QVERIFY(shipped.open(QIODevice::ReadOnly));
  QFile ini(settings_ + "/php.ini");
  QVERIFY(ini.open(QIODevice::WriteOnly));
  // The log path is converted with encodeName to the local file-name encoding and quoted, so a
  // temporary path containing spaces still parses.
  const QByteArray settings = shipped.readAll() +
                              "\n[PHP]\n"
                              "memory_limit = 77M\n"
                              "velmora.output_limit = " + QByteArray::number(kOutputLimit) + "\n"
                              "display_errors = Off\n"
                              "log_errors = On\n"
                              "error_log = \"" + QFile::encodeName(errorLog_) + "\"\n";
  // A short write would leave a php.ini holding only part of these settings, so the byte count is
  // checked.
  QCOMPARE(ini.write(settings), settings.size());
}

// Pairs are joined as name=value with '&', with no encoding and with empty items kept. For
// example, {"id","5"},{"",""},{"name",""} gives "id=5&=&name=", and "1%20b" stays as written.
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

// Before start, a run refuses at once: the status is EngineNotRunning and nothing is printed.
void TestPhpEngine::nothingRunsBeforeStart() {
  QVERIFY(!PhpEngine::running());
  const RunResult r = run(script("early.php", "<?php echo 'ran';"));
  QCOMPARE(r.Status, RunStatus::EngineNotRunning);
  QVERIFY(r.Output.isEmpty());
}

// Two different failures are checked: a path that cannot be loaded, and a library that loads but
// is not the module. Neither leaves the engine running, so starts remains the first real start.
void TestPhpEngine::missingRuntimeModule() {
  QString error;
  QVERIFY(!PhpEngine::start(settings_, tmp_.path() + "/no-such-module.so", &error));
  QVERIFY(error.contains("Unable to load the PHP runtime"));
  // A library that is not our module.
  QVERIFY(!PhpEngine::start(settings_, "libz.so.1", &error));
  QVERIFY(error.contains("is not a PHP runtime module"));
  QVERIFY(!PhpEngine::running());
}

// The second start succeeds even with a bogus module path: once the engine is running, start
// returns true and does not load that path.
void TestPhpEngine::starts() {
  QString error;
  QVERIFY2(PhpEngine::start(settings_, VELMORA_DIST_DIR "/" + PhpEngine::moduleFileName(), &error),
           qPrintable(error));
  QVERIFY(PhpEngine::running());
  QVERIFY(PhpEngine::start(settings_, "/ignored/once/running.so"));
}

// Each row's source becomes test.php; the expected output is compared byte for byte.
void TestPhpEngine::scripts_data() {
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<QList<TPHPVariable>>("variables");
  QTest::addColumn<RunStatus>("status");
  QTest::addColumn<QByteArray>("output");

  const QList<TPHPVariable> none;
  const RunStatus ok = RunStatus::Ok;
  const RunStatus aborted = RunStatus::Aborted;
  // Prints the raw query string, '|', then $_GET sorted by key as JSON. In the next row the pair
  // with an empty name appears in the query but not in $_GET, and an empty $_GET prints as [].
  const QByteArray showGet = "<?php echo $_SERVER['QUERY_STRING'], '|'; ksort($_GET); echo json_encode($_GET);";
  QTest::newRow("echo") << QByteArray("<?php echo 'hello';") << none << ok << QByteArray("hello");
  QTest::newRow("text around code") << QByteArray("a<?php echo 1 + 1; ?>b\n") << none << ok << QByteArray("a2b\n");
  QTest::newRow("GET variables") << showGet << QList<TPHPVariable>{{"id", "5"}, {"", ""}, {"name", ""}} << ok
                                 << QByteArray("id=5&=&name=|{\"id\":\"5\",\"name\":\"\"}");
  QTest::newRow("PHP decodes the query") << showGet << QList<TPHPVariable>{{"a", "1%20b"}} << ok
                                         << QByteArray("a=1%20b|{\"a\":\"1 b\"}");
  QTest::newRow("no variables") << showGet << none << ok << QByteArray("|[]");
  QTest::newRow("includes beside the script") << QByteArray("<?php include 'inc.php'; echo '|', basename(__FILE__);")
                                             << none << ok << QByteArray("included|test.php");
  QTest::newRow("settings from our php.ini") << QByteArray("<?php echo ini_get('memory_limit');") << none << ok
                                             << QByteArray("77M");
  // exit still counts as Ok. The string passed to exit is printed, and later code does not run.
  QTest::newRow("exit ends the run") << QByteArray("<?php echo 'a'; exit('b'); echo 'c';") << none << ok
                                     << QByteArray("ab");
  // A numeric exit status prints nothing and does not change the run's status.
  QTest::newRow("exit with a status") << QByteArray("<?php echo 'a'; exit(3);") << none << ok << QByteArray("a");
  // Headers and response codes never reach Output and do not make the run fail.
  QTest::newRow("headers dropped silently")
      << QByteArray("<?php header('X-Test: 1'); http_response_code(500); echo 'ok';") << none << ok
      << QByteArray("ok");
  // A buffer the page left open is still flushed into Output when the run ends.
  QTest::newRow("open buffer flushed") << QByteArray("<?php ob_start(); echo 'buffered';") << none << ok
                                       << QByteArray("buffered");
  // The handler returns true, so the E_USER_ERROR is taken as handled and the page goes on.
  QTest::newRow("error handled by the page")
      << QByteArray("<?php set_error_handler(fn() => true); trigger_error('x', E_USER_ERROR); echo 'on';") << none
      << ok << QByteArray("on");

  // Failed pages: what they printed until they were ended.
  QTest::newRow("fatal error") << QByteArray("<?php echo 'before'; undefined_function(); echo 'after';") << none
                               << aborted << QByteArray("before");
  // An uncaught exception ends the run as Aborted, but the output printed before it is kept.
  QTest::newRow("uncaught exception") << QByteArray("<?php echo 'x'; throw new Exception('boom');") << none
                                      << aborted << QByteArray("x");
  QTest::newRow("error raised by the page")
      << QByteArray("<?php echo 'u'; trigger_error('stop', E_USER_ERROR); echo 'v';") << none << aborted
      << QByteArray("u");
  // Nothing runs, so nothing is printed.
  QTest::newRow("parse error") << QByteArray("<?php echo 'p' 'q';") << none << aborted << QByteArray();
  // Runs in the middle of the page: 'i' is printed before broken.php fails to parse, and 'j' never
  // is.
  QTest::newRow("parse error in an included file")
      << QByteArray("<?php echo 'i'; include 'broken.php'; echo 'j';") << none << aborted << QByteArray("i");
  // The busy loop lasts about one second before the time limit ends it.
  QTest::newRow("time limit") << QByteArray("<?php set_time_limit(1); echo 't'; while (true) {}") << none << aborted
                              << QByteArray("t");
  // PHP itself drops the buffered page when memory ran out.
  QTest::newRow("memory limit") << QByteArray("<?php echo 'm'; $a = str_repeat('x', 200 * 1024 * 1024);") << none
                                << aborted << QByteArray("");
  // The main part finished and printed 's'; a fatal error in a shutdown function still makes the
  // run Aborted.
  QTest::newRow("fatal error in a shutdown function")
      << QByteArray("<?php register_shutdown_function(function () { undefined_function(); }); echo 's';") << none
      << aborted << QByteArray("s");
  // Each level nests C frames inside the built-in, more than a thread's
  // usual stack holds before the memory limit is reached; without a memory
  // limit only the stack guard ends it (and keeps the buffered page).
  const QByteArray recursion = "function f($n) { return array_map('f', [$n + 1]); } echo 'r'; f(0);";
  // Under the 77M limit this recursion reaches the memory limit, so, as in the memory-limit row,
  // the buffered 'r' is dropped.
  QTest::newRow("recursion through a built-in") << "<?php " + recursion << none << aborted << QByteArray();
  QTest::newRow("recursion without a memory limit")
      << "<?php ini_set('memory_limit', '-1'); " + recursion << none << aborted << QByteArray("r");
  // No built-in between the levels, but a call the runtime makes from C:
  // the stack guard comes first too.
  QTest::newRow("recursion through a magic method")
      << QByteArray("<?php echo 'm'; class S { function __toString(): string { return (string)$this; } } echo new S;")
      << none << aborted << QByteArray("m");
  // 3 MiB of 'a' fits under the 4 MiB cap, but adding the 2 MiB of 'b' would make 5 MiB. The
  // expected output is exactly the 'a's: the second echo is refused whole, not cut off at the cap.
  QTest::newRow("output cap") << QByteArray("<?php echo str_repeat('a', 3 << 20); echo str_repeat('b', 2 << 20);")
                              << none << aborted << QByteArray(3 << 20, 'a');
}

// broken.php is written again for each row before the page runs, so the include row always finds
// it.
void TestPhpEngine::scripts() {
  QFETCH(QByteArray, source);
  QFETCH(QList<TPHPVariable>, variables);
  QFETCH(RunStatus, status);
  QFETCH(QByteArray, output);
  script("broken.php", "<?php echo 'k' 'l';");
  const RunResult r = run(script("test.php", source), variables);
  QCOMPARE(r.Status, status);
  QCOMPARE(r.Output, output);
  // The engine goes on after whatever the script did.
  QCOMPARE(run(script("after.php", "<?php echo 'still here';")).Output, QByteArray("still here"));
}

// If functions or constants survived from the previous run, the output would start with "f " or "C
// ". Instead the counts follow each run's own variables: 3, then 1, then 0. The 10 × 300000 =
// 3,000,000-byte page also shows that output below the cap comes back whole.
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

// The expected size lies between 4194304 − 65536 = 4128768 and 4194304 bytes, so output stops
// within 64 KiB of the cap. The all-'x' check shows that nothing from the shutdown function's 'y'
// loop got through.
void TestPhpEngine::outputCap() {
  // Past the cap the run ends, even when the page ignores aborts and keeps
  // printing from a shutdown function.
  const RunResult r = run(script("endless.php", "<?php ignore_user_abort(true);"
                                                "register_shutdown_function(function () { while (true) echo 'y'; });"
                                                "while (true) echo 'xxxxxxxxxx';"));
  QCOMPARE(r.Status, RunStatus::Aborted);
  QVERIFY(r.Output.size() <= kOutputLimit);
  QVERIFY(r.Output.size() > kOutputLimit - 65536);
  QCOMPARE(r.Output.count('x'), r.Output.size());
  // The cap is per page.
  QCOMPARE(run(script("after.php", "<?php echo str_repeat('z', 3 << 20);")).Output.size(), 3 << 20);
}

void TestPhpEngine::deepPageGivesMemoryBack() {
  // Reads the VmRSS line, for example "VmRSS:  204800 kB", takes the kB figure and divides it by
  // 1024, giving 200 MB. It returns -1 if the file cannot be read or the line is missing.
  const auto residentMb = [] {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
      return qint64(-1);
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:"))
        return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    return qint64(-1);
  };
  const qint64 before = residentMb();
  QVERIFY(before > 0);
  // Hundreds of megabytes of stack before the memory limit ends it.
  const RunResult r =
      run(script("deep.php", "<?php class S { function __toString(): string { return (string)$this; } } echo new S;"));
  QCOMPARE(r.Status, RunStatus::Aborted);
  const qint64 after = residentMb();
  // A growth of up to 150 MB is allowed; anything more means the deep page's stack or heap was not
  // given back.
  QVERIFY2(after < before + 150, qPrintable(QString("%1 MB resident before, %2 MB after").arg(before).arg(after)));
}

// The system refuses memory before the page's own limit is reached (here an
// address-space limit): the runtime would end the process. Some releases
// report the failure as a fatal error, which allocates again (with error_log
// naming a file, for the log line's time stamp too); others write it to
// standard error and end the process.
void TestPhpEngine::refusedMemoryEndsThePageOnly_data() {
  // The pages either grow through many 1 MiB strings or ask for one 1 GiB block. Each way is tried
  // with error_log naming a file and with it cleared.
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<bool>("logFile");
  const QByteArray chunks = "$a = []; for (;;) $a[] = str_repeat('x', 1 << 20);";
  const QByteArray block = "$a = str_repeat('x', 1 << 30);";
  QTest::newRow("allocator's chunks, log file") << chunks << true;
  QTest::newRow("allocator's chunks, no log file") << chunks << false;
  QTest::newRow("one large block, log file") << block << true;
  QTest::newRow("one large block, no log file") << block << false;
}

void TestPhpEngine::refusedMemoryEndsThePageOnly() {
  QFETCH(QByteArray, source);
  QFETCH(bool, logFile);
  // Lifting memory_limit leaves the address-space limit as the only thing that stops the page; 'g'
  // is printed first.
  const QString page = script("greedy.php", "<?php ini_set('memory_limit', '-1');" +
                                                QByteArray(logFile ? "" : " ini_set('error_log', '');") +
                                                " echo 'g'; " + source);
  QFile status("/proc/self/status");
  QVERIFY(status.open(QIODevice::ReadOnly));
  qint64 size = 0;
  // VmSize is reported in kB and multiplied by 1024 here to give bytes of current address space.
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmSize:"))
      size = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
  QVERIFY(size > 0);
  rlimit old{};
  QVERIFY(::getrlimit(RLIMIT_AS, &old) == 0);
  // The limit is the current size plus 256 MiB, so the 1 GiB block can never fit and the chunk
  // loop hits the limit within a few hundred MiB. The old limit is restored straight after the
  // run, so later runs and the test library are not held to it.
  const auto runTight = [&] {
    rlimit tight = old;
    tight.rlim_cur = rlim_t(size + (256 << 20));
    if (::setrlimit(RLIMIT_AS, &tight) != 0)
      qFatal("cannot limit the address space");
    const RunResult r = run(page);
    ::setrlimit(RLIMIT_AS, &old);
    return r;
  };
  // Twice: what was kept back for the report is there again.
  for (int i = 0; i < 2; ++i) {
    QCOMPARE(runTight().Status, RunStatus::Aborted);
    QCOMPARE(run(script("after.php", "<?php echo 'still here';")).Output, QByteArray("still here"));
  }
}

// The script's time stamp is a minute old so the cache keeps it. The first run compiles it and
// reports 0 hits; the next runs are served from the cache and report 1, then 2.
void TestPhpEngine::pagesComeFromTheOpcodeCache() {
  const QString file = settledScript(
      "status.php",
      "<?php $s = opcache_get_status(); echo $s['opcache_enabled'] ? 'on' : 'off', ' ',"
      " $s['scripts'][__FILE__]['hits'] ?? 'not cached';",
      60);
  QCOMPARE(run(file).Output, QByteArray("on 0"));
  QCOMPARE(run(file).Output, QByteArray("on 1"));
  QCOMPARE(run(file).Output, QByteArray("on 2"));
}

// "first", "again" and "third" give sources of equal length, and the edits fall within the same
// second, so neither size nor a newer time stamp alone reveals them. The last version is even
// dated an hour back, older than the cached copy.
void TestPhpEngine::changedScriptIsPickedUp() {
  const QString file = settledScript("changed.php", "<?php echo 'first';", 60);
  QCOMPARE(run(file).Output, QByteArray("first"));
  QCOMPARE(run(file).Output, QByteArray("first"));
  // Edited now, to the same size, and again in the same second.
  script("changed.php", "<?php echo 'again';");
  QCOMPARE(run(file).Output, QByteArray("again"));
  script("changed.php", "<?php echo 'third';");
  QCOMPARE(run(file).Output, QByteArray("third"));
  // A file put in place with an older time stamp of its own.
  settledScript("changed.php", "<?php echo 'older';", 3600);
  QCOMPARE(run(file).Output, QByteArray("older"));
}

// A missing file, a directory, and a name with an embedded NUL are all refused. The file "a"
// exists, so running it through a name cut short at the NUL would print "not this one".
void TestPhpEngine::missingScripts() {
  QCOMPARE(run(scripts_ + "/nosuch.php").Status, RunStatus::ScriptNotFound);
  QCOMPARE(run(scripts_).Status, RunStatus::ScriptNotFound);
  script("a", "<?php echo 'not this one';");
  QCOMPARE(run(scripts_ + "/a" + QChar(0) + ".php").Status, RunStatus::ScriptNotFound);
}

// The log already holds "undefined_function" from the fatal-error rows of scripts, which ran
// earlier in this process. A warning about an undefined variable goes to the log while the page
// still prints.
void TestPhpEngine::errorsGoToTheLogNotThePage() {
  const RunResult r = run(script("warn.php", "<?php echo $undefined_variable, 'page';"));
  QCOMPARE(r.Output, QByteArray("page"));
  QFile log(errorLog_);
  QVERIFY(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  QVERIFY(text.contains("undefined_function"));
  QVERIFY(text.contains("Undefined variable $undefined_variable"));
}

// After shutdown, runs are refused and start fails with a message even with the real module: the
// engine cannot start again in this process. A second shutdown does nothing.
void TestPhpEngine::shutdownIsFinal() {
  PhpEngine::shutdown();
  QVERIFY(!PhpEngine::running());
  QCOMPARE(run(script("late.php", "<?php echo 1;")).Status, RunStatus::EngineNotRunning);
  QString error;
  QVERIFY(!PhpEngine::start(settings_, VELMORA_DIST_DIR "/" + PhpEngine::moduleFileName(), &error));
  QVERIFY(!error.isEmpty());
  PhpEngine::shutdown(); // twice: nothing
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPhpEngine)
#include "tst_phpengine.moc"
