/*
 * Exercises platform::ConsoleProcess and platform::startDetached by running small shell scripts
 * written into one temporary folder. Each test sets a program and its arguments, calls execute(),
 * and waits for the terminated, newLine and startFailed signals, through QSignalSpy or lambdas,
 * while the event loop runs. The scripts report back through files whose paths they get as
 * arguments, or through output lines. After stop(), kill() or destruction, the test checks through
 * processProbe's reading of /proc whether the processes a script started are still alive. A file a
 * test reads is removed first, so anything left by an earlier row cannot pass for this run's
 * result.
 */
#include "process/ChildProcess.h"
#include "process/ConsoleProcess.h"
#include "processProbe.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using platform::ConsoleProcess;

namespace {

// Writes body as an executable script named name in dir and returns its full path, or an empty
// string when it could not be written; processProbe::writeScript puts "#!/bin/sh" first when the
// body has no "#!" line.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body) {
  const QString path = dir.filePath(name);
  return processProbe::writeScript(path, body) ? path : QString();
}

} // namespace

// Qt Test runs each slot's _data companion first and then runs the slot once for each row added
// there.
class TestConsoleProcess : public QObject {
  Q_OBJECT
private slots:
  // Every test writes its scripts and results into dir_, so a folder that could not be made stops
  // the whole run here.
  void initTestCase() { QVERIFY(dir_.isValid()); }
  void argumentsArriveExactly_data();
  void argumentsArriveExactly();
  void splitCommand_data();
  void splitCommand();
  void outputLines_data();
  void outputLines();
  void exitCodes_data();
  void exitCodes();
  void standardInputIsEmpty();
  void stopEndsTheWholeGroup_data();
  void stopEndsTheWholeGroup();
  void stopWithoutProcessReportsNothing();
  void programThatCannotStart_data();
  void programThatCannotStart();
  void stopBeforeStartFailureIsReported();
  void nextProgramStartsFromEndReport();
  void destructorEndsProcessSilently_data();
  void destructorEndsProcessSilently();
  void deletedFromItsEndReport_data();
  void deletedFromItsEndReport();
  void childrenStartWithDefaultSignals_data();
  void childrenStartWithDefaultSignals();
  void detachedProgramThatCannotStart();

private:
  // One folder for the whole run, removed with the test object; tests reuse names in it, so a
  // script is written again before each use.
  QTemporaryDir dir_;
};

// The rows hold text a shell would split, expand or run: blanks, quotes, command substitution,
// globs, separators, empty strings, dashes, a line break and non-ASCII letters.
void TestConsoleProcess::argumentsArriveExactly_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::newRow("plain") << QStringList{"-i", "/tmp/in.avi", "out.flv"};
  QTest::newRow("quotes and blanks") << QStringList{"a \"quoted\" name.avi", "it's here", "  "};
  QTest::newRow("shell syntax") << QStringList{"$(touch /tmp/pwned)", "`id`", "a;b|c&d>e", "*"};
  QTest::newRow("leading dash and empty") << QStringList{"-", "-y", "", "--"};
  QTest::newRow("line break and accents") << QStringList{"line\nbreak", QStringLiteral("caf\u00e9 \u65e5\u672c")};
}

void TestConsoleProcess::argumentsArriveExactly() {
  QFETCH(QStringList, arguments);
  const QString out = dir_.filePath("args.bin");
  // Removed so that a file left by an earlier row cannot pass for this row's output.
  QFile::remove(out);
  // The script takes its first argument as the output file and writes each remaining argument
  // followed by a NUL byte, so the exact bytes arrive intact, including empty arguments and line
  // breaks.
  const QString script = writeScript(dir_, "args.sh", "out=\"$1\"; shift; printf '%s\\0' \"$@\" > \"$out\"\n");
  ConsoleProcess runner;
  QSignalSpy ended(&runner, &ConsoleProcess::terminated);
  runner.setProgram(script, QStringList{out} + arguments);
  runner.execute();
  QVERIFY(ended.wait(10000));
  // terminated carries the exit code as its first argument; 0 means printf wrote the file.
  QCOMPARE(ended.first().first().value<quint32>(), 0u);
  QFile f(out);
  QVERIFY(f.open(QIODevice::ReadOnly));
  // Each argument as UTF-8 plus a NUL, e.g. {"-", ""} gives the three bytes "-", NUL, NUL.
  QByteArray expected;
  for (const QString &a : arguments)
    expected += a.toUtf8() + '\0';
  QCOMPARE(f.readAll(), expected);
  // Had the shell-syntax row been run as shell commands, this file would exist.
  QVERIFY(!QFile::exists("/tmp/pwned"));
}

// Raw strings: every backslash and quote below is one character of the text.
void TestConsoleProcess::splitCommand_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("arguments");
  // The examples the C runtime's documentation gives.
  QTest::newRow("quoted blanks") << R"("a b c" d e)" << QStringList{"a b c", "d", "e"};
  QTest::newRow("escaped quote, quoted backslash pair") << R"("ab\"c" "\\" d)" << QStringList{R"(ab"c)", R"(\)", "d"};
  QTest::newRow("backslashes not before a quote") << R"(a\\\b d"e f"g h)" << QStringList{R"(a\\\b)", "de fg", "h"};
  // Three backslashes, then a quote: the pair gives one backslash, and the third makes the quote
  // literal, so the result is a\"b.
  QTest::newRow("odd run before a quote") << R"(a\\\"b c d)" << QStringList{R"(a\"b)", "c", "d"};
  // Four backslashes, then a quote: the two pairs give two backslashes, and the quote opens a
  // quoted part that runs to the quote after c.
  QTest::newRow("even run before a quote") << R"(a\\\\"b c" d e)" << QStringList{R"(a\\b c)", "d", "e"};
  // Inside quotes, "" gives one literal quote and the quoting goes on, so the rest of the text
  // stays in a single argument.
  QTest::newRow("doubled quote inside quotes") << R"(a"b"" c d)" << QStringList{R"(ab" c d)"};
  // What presets hold.
  QTest::newRow("escaped quotes in a quoted value")
      << R"(-metadata title="a \"quoted\" word")" << QStringList{"-metadata", R"(title=a "quoted" word)"};
  // Only double quotes group words, so single-quoted text still splits at its blank.
  QTest::newRow("single quotes are ordinary") << "-metadata title='a b'" << QStringList{"-metadata", "title='a", "b'"};
  QTest::newRow("plain parameters") << "-c:v flv -vf scale=320:-2 -b:v 400k"
                                    << QStringList{"-c:v", "flv", "-vf", "scale=320:-2", "-b:v", "400k"};
  // Inside the quotes, the backslash pair before the closing quote gives one backslash; unquoted,
  // a lone backslash before a blank is kept as it is.
  QTest::newRow("folder with a trailing backslash") << R"("C:\dir\\" x C:\dir\ y)"
                                                    << QStringList{R"(C:\dir\)", "x", R"(C:\dir\)", "y"};
  QTest::newRow("empty quoted arguments") << R"(a "" b "")" << QStringList{"a", "", "b", ""};
  QTest::newRow("blanks and tabs separate") << " \ta \t b\t" << QStringList{"a", "b"};
  QTest::newRow("line break is ordinary") << "a\nb c" << QStringList{"a\nb", "c"};
  // An unclosed quote is no error: the quoted part runs to the end of the text.
  QTest::newRow("open quote runs to the end") << R"(x "a b)" << QStringList{"x", "a b"};
  // An empty text, like one of blanks only, gives no arguments at all rather than one empty
  // argument.
  QTest::newRow("empty") << "" << QStringList{};
  QTest::newRow("blanks only") << "   " << QStringList{};
}

void TestConsoleProcess::splitCommand() {
  QFETCH(QString, text);
  QFETCH(QStringList, arguments);
  QCOMPARE(ConsoleProcess::splitCommand(text), arguments);
}

void TestConsoleProcess::outputLines_data() {
  // The printed text goes inside printf's single-quoted format, so "\\n" here reaches printf as
  // backslash-n, and printf turns that into a line break.
  QTest::addColumn<QByteArray>("printed");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("line feeds") << QByteArray("a\\nb\\n") << QStringList{"a", "b"};
  // CR followed by LF ends one line, with no empty line between.
  QTest::newRow("CR LF is one break") << QByteArray("a\\r\\nb\\r\\n") << QStringList{"a", "b"};
  // A lone CR also ends a line, so each progress update arrives as a line of its own.
  QTest::newRow("progress carriage returns") << QByteArray("frame=1\\rframe=2\\rdone\\n")
                                             << QStringList{"frame=1", "frame=2", "done"};
  QTest::newRow("empty lines kept") << QByteArray("\\n\\nx\\n") << QStringList{"", "", "x"};
  QTest::newRow("last line without break") << QByteArray("a\\nrest") << QStringList{"a", "rest"};
  // This row closes the script's quote and starts a second printf aimed at standard error; both
  // streams come through newLine.
  QTest::newRow("standard error too") << QByteArray("out\\n' >&2; printf 'err\\n") << QStringList{"out", "err"};
}

void TestConsoleProcess::outputLines() {
  QFETCH(QByteArray, printed);
  QFETCH(QStringList, lines);
  const QString script = writeScript(dir_, "lines.sh", "printf '" + printed + "'\n");
  ConsoleProcess runner;
  QStringList got;
  bool endSeen = false;
  bool lineAfterEnd = false;
  // Collects the lines and notes any that arrives after terminated: every output line must be
  // delivered before the end is reported.
  connect(&runner, &ConsoleProcess::newLine, this, [&](const QString &l) {
    got.append(l);
    lineAfterEnd = lineAfterEnd || endSeen;
  });
  connect(&runner, &ConsoleProcess::terminated, this, [&] { endSeen = true; });
  runner.setProgram(script, {});
  runner.execute();
  // Polls while running the event loop, which delivers the queued newLine and terminated signals.
  QTRY_VERIFY_WITH_TIMEOUT(endSeen, 10000);
  QCOMPARE(got, lines);
  QVERIFY(!lineAfterEnd);
}

void TestConsoleProcess::exitCodes_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<quint32>("code");
  QTest::newRow("success") << QByteArray("exit 0") << 0u;
  QTest::newRow("failure") << QByteArray("exit 1") << 1u;
  QTest::newRow("high code") << QByteArray("exit 255") << 255u;
  // A process killed by a signal is reported as 128 plus the signal number.
  QTest::newRow("crash") << QByteArray("kill -SEGV $$") << 128u + SIGSEGV;
}

void TestConsoleProcess::exitCodes() {
  QFETCH(QByteArray, body);
  QFETCH(quint32, code);
  const QString script = writeScript(dir_, "code.sh", body + "\n");
  ConsoleProcess runner;
  QSignalSpy ended(&runner, &ConsoleProcess::terminated);
  QSignalSpy failed(&runner, &ConsoleProcess::startFailed);
  runner.setProgram(script, {});
  runner.execute();
  // isRunning is already true when execute() returns, before any event has been handled.
  QVERIFY(runner.isRunning());
  QVERIFY(ended.wait(10000));
  // One end report per run, and startFailed stays silent for a program that did start.
  QCOMPARE(ended.size(), 1);
  QCOMPARE(ended.first().first().value<quint32>(), code);
  QVERIFY(!runner.isRunning());
  QCOMPARE(failed.size(), 0);
}

void TestConsoleProcess::standardInputIsEmpty() {
  // cat copies its input to its output: with an empty input it ends at once.
  const QString script = writeScript(dir_, "stdin.sh", "cat; if read x; then exit 9; fi; echo eof\n");
  ConsoleProcess runner;
  QStringList got;
  connect(&runner, &ConsoleProcess::newLine, this, [&](const QString &l) { got.append(l); });
  QSignalSpy ended(&runner, &ConsoleProcess::terminated);
  runner.setProgram(script, {});
  runner.execute();
  QVERIFY(ended.wait(10000));
  // Exit code 0 and the single line "eof" show that read also met the end of input; a line read
  // there would have ended the script with 9.
  QCOMPARE(ended.first().first().value<quint32>(), 0u);
  QCOMPARE(got, QStringList{"eof"});
}

void TestConsoleProcess::stopEndsTheWholeGroup_data() {
  QTest::addColumn<QByteArray>("prelude");
  QTest::newRow("ends on request") << QByteArray();
  // In this row the script's shell ignores SIGTERM, so the group must still end when the polite
  // request is ignored.
  QTest::newRow("ignores SIGTERM") << QByteArray("trap '' TERM\n");
}

void TestConsoleProcess::stopEndsTheWholeGroup() {
  QFETCH(QByteArray, prelude);
  const QString pids = dir_.filePath("pids");
  QFile::remove(pids);
  // The script starts sleep in the background, writes its id and then its own to the file named by
  // $1, prints a line and waits.
  const QString script = writeScript(dir_, "group.sh",
      prelude + "sleep 60 & echo $! > \"$1\"; echo $$ >> \"$1\"; echo started; wait\n");
  ConsoleProcess runner;
  QSignalSpy lines(&runner, &ConsoleProcess::newLine);
  QSignalSpy ended(&runner, &ConsoleProcess::terminated);
  runner.setProgram(script, {pids});
  runner.execute();
  // The printed line arrives only after both ids are on file.
  QVERIFY(lines.wait(10000));
  const QList<qint64> started = processProbe::readPids(pids);
  QCOMPARE(started.size(), 2);
  for (qint64 pid : started)
    QVERIFY(processProbe::alive(pid));

  runner.stop();
  // Reported before stop() returned.
  QCOMPARE(ended.size(), 1);
  // A stopped run is reported with kStillActive instead of an exit code.
  QCOMPARE(ended.first().first().value<quint32>(), ConsoleProcess::kStillActive);
  QVERIFY(!runner.isRunning());
  // The background sleep must end too, not only the shell that execute() started.
  for (qint64 pid : started)
    QTRY_VERIFY_WITH_TIMEOUT(!processProbe::alive(pid), 5000);
  // The killed process's own end is not reported again.
  QTest::qWait(100);
  QCOMPARE(ended.size(), 1);
}

// stop() before any run emits nothing, and so does stop() after the run's end has been reported:
// one report in all.
void TestConsoleProcess::stopWithoutProcessReportsNothing() {
  ConsoleProcess runner;
  QSignalSpy ended(&runner, &ConsoleProcess::terminated);
  runner.stop();
  runner.setProgram(writeScript(dir_, "quick.sh", "exit 0\n"), {});
  runner.execute();
  QVERIFY(ended.wait(10000));
  runner.stop();
  QCOMPARE(ended.size(), 1);
}

void TestConsoleProcess::programThatCannotStart_data() {
  QTest::addColumn<QString>("program");
  QTest::newRow("missing") << dir_.filePath("no-such-program");
  // plain.txt exists, made empty by the test, but has no execute permission.
  QTest::newRow("not executable") << dir_.filePath("plain.txt");
}

void TestConsoleProcess::programThatCannotStart() {
  QFETCH(QString, program);
  QFile plain(dir_.filePath("plain.txt"));
  QVERIFY(plain.open(QIODevice::WriteOnly));
  plain.close();

  ConsoleProcess runner;
  QStringList order;
  // Both handlers append to order, so the expected list shows that terminated comes before
  // startFailed.
  connect(&runner, &ConsoleProcess::terminated, this, [&](quint32 code) {
    order.append(QStringLiteral("end %1").arg(code));
    // The reason is there when the end is reported.
    QVERIFY(!runner.startError().isEmpty());
  });
  connect(&runner, &ConsoleProcess::startFailed, this, [&](const QString &line, const QString &reason) {
    order.append("failed " + line);
    QVERIFY(!reason.isEmpty());
  });
  runner.setProgram(program, {"-i", "x"});
  // The command line set here is the text that startFailed reports back unchanged.
  runner.setCommandLine("\"" + program + "\" -i \"x\"");
  runner.execute();
  // Never reported from inside execute().
  QVERIFY(order.isEmpty());
  // Both reports come later from the event loop; the code given for a failed start is kNotStarted.
  QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 10000);
  QCOMPARE(order, (QStringList{QStringLiteral("end %1").arg(ConsoleProcess::kNotStarted),
                               "failed \"" + program + "\" -i \"x\""}));
}

// stop() right after a failed execute(), before the failure has been delivered: the stop is
// reported at once as kStillActive, and no second end report and no startFailed follow.
void TestConsoleProcess::stopBeforeStartFailureIsReported() {
  ConsoleProcess runner;
  QSignalSpy ended(&runner, &ConsoleProcess::terminated);
  QSignalSpy failed(&runner, &ConsoleProcess::startFailed);
  runner.setProgram(dir_.filePath("no-such-program"), {});
  runner.execute();
  runner.stop();
  QCOMPARE(ended.size(), 1);
  QCOMPARE(ended.first().first().value<quint32>(), ConsoleProcess::kStillActive);
  // Gives the event loop time to deliver anything still queued.
  QTest::qWait(200);
  QCOMPARE(ended.size(), 1);
  QCOMPARE(failed.size(), 0);
}

// Each end report starts the next run from inside the terminated handler; the script prints its
// argument and exits with it, so the codes and the lines both read 0, 1, 2.
void TestConsoleProcess::nextProgramStartsFromEndReport() {
  const QString script = writeScript(dir_, "count.sh", "echo \"$1\"; exit \"$1\"\n");
  ConsoleProcess runner;
  QList<quint32> codes;
  QStringList lines;
  connect(&runner, &ConsoleProcess::newLine, this, [&](const QString &l) { lines.append(l); });
  connect(&runner, &ConsoleProcess::terminated, this, [&](quint32 code) {
    codes.append(code);
    // codes.size() is 1 and then 2 for the two restarts and becomes the next argument; the third
    // report starts nothing.
    if (codes.size() < 3) {
      runner.setProgram(script, {QString::number(codes.size())});
      runner.execute();
    }
  });
  runner.setProgram(script, {"0"});
  runner.execute();
  QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 3, 10000);
  QCOMPARE(codes, (QList<quint32>{0, 1, 2}));
  QCOMPARE(lines, (QStringList{"0", "1", "2"}));
}

void TestConsoleProcess::destructorEndsProcessSilently_data() {
  QTest::addColumn<bool>("byKill");
  QTest::newRow("destructor") << false;
  QTest::newRow("kill()") << true;
}

void TestConsoleProcess::destructorEndsProcessSilently() {
  QFETCH(bool, byKill);
  const QString pids = dir_.filePath("pids2");
  const QString cleaned = dir_.filePath("cleaned");
  QFile::remove(pids);
  QFile::remove(cleaned);
  // A program that would tidy up on SIGTERM; ending it at once gives it no chance.
  const QString script = writeScript(dir_, "group2.sh",
      "trap 'touch \"$2\"; exit 1' TERM\n"
      "sleep 60 & echo $! > \"$1\"; echo $$ >> \"$1\"; echo started; wait\n");
  QList<qint64> started;
  int reports = 0;
  {
    ConsoleProcess runner;
    QSignalSpy lines(&runner, &ConsoleProcess::newLine);
    connect(&runner, &ConsoleProcess::terminated, this, [&] { ++reports; });
    runner.setProgram(script, {pids, cleaned});
    runner.execute();
    QVERIFY(lines.wait(10000));
    started = processProbe::readPids(pids);
    if (byKill) {
      runner.kill();
      QVERIFY(!runner.isRunning());
      QCOMPARE(runner.processId(), 0);
      // Lets a late report arrive while the runner still exists, where it would be counted.
      QTest::qWait(100);
    }
  }
  QCOMPARE(reports, 0);
  QVERIFY(!QFile::exists(cleaned));
  QCOMPARE(started.size(), 2);
  for (qint64 pid : started)
    QTRY_VERIFY_WITH_TIMEOUT(!processProbe::alive(pid), 5000);
}

void TestConsoleProcess::deletedFromItsEndReport_data() {
  QTest::addColumn<bool>("startable");
  QTest::newRow("program ended") << true;
  QTest::newRow("program not started") << false;
}

void TestConsoleProcess::deletedFromItsEndReport() {
  QFETCH(bool, startable);
  // Made on the heap because the terminated handler deletes it; the QPointer becomes null once it
  // is gone.
  auto *runner = new ConsoleProcess;
  QPointer<ConsoleProcess> watch(runner);
  int reports = 0;
  connect(runner, &ConsoleProcess::terminated, this, [&] {
    ++reports;
    delete runner;
  });
  // The deletion from the handler must work both for a program that ended and for one that never
  // started.
  runner->setProgram(startable ? writeScript(dir_, "bye.sh", "echo bye\n") : dir_.filePath("no-such-program"), {});
  runner->execute();
  QTRY_VERIFY_WITH_TIMEOUT(!watch, 10000);
  // Waits on after the deletion so that any second report would be counted.
  QTest::qWait(100);
  QCOMPARE(reports, 1);
}

void TestConsoleProcess::childrenStartWithDefaultSignals_data() {
  QTest::addColumn<bool>("detached");
  QTest::newRow("console process") << false;
  QTest::newRow("detached program") << true;
}

void TestConsoleProcess::childrenStartWithDefaultSignals() {
  QFETCH(bool, detached);
  // As the web server leaves this process: SIGPIPE and SIGHUP ignored, and
  // signals blocked on the starting thread.
  struct sigaction ignore {}, oldPipe {}, oldHup {};
  ignore.sa_handler = SIG_IGN;
  QVERIFY(::sigaction(SIGPIPE, &ignore, &oldPipe) == 0 && ::sigaction(SIGHUP, &ignore, &oldHup) == 0);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  QVERIFY(::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask) == 0);
  // Puts back SIGPIPE, SIGHUP and this thread's signal mask however the test leaves, so later
  // tests run as before.
  struct Restore {
    struct sigaction pipe, hup;
    sigset_t mask;
    ~Restore() {
      ::sigaction(SIGPIPE, &pipe, nullptr);
      ::sigaction(SIGHUP, &hup, nullptr);
      ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
  } restore{oldPipe, oldHup, oldMask};

  // The child is "cat" showing its own status: what it ignores and blocks.
  QByteArray status;
  if (detached) {
    // It writes to this process's standard output, pointed at a file meanwhile.
    const QString out = dir_.filePath("status.txt");
    QFile::remove(out);
    const int file = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(file >= 0);
    // Keeps the real standard output to put back right after the start; the detached child
    // inherits descriptor 1 pointing at the file.
    const int saved = ::dup(1);
    ::dup2(file, 1);
    QString error;
    const bool started = platform::startDetached("cat", {"/proc/self/status"}, &error);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    QVERIFY2(started, qPrintable(error));
    const auto readStatus = [&out] {
      QFile in(out);
      return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    // The detached child is not waited for, so the file is read again until its SigBlk line shows
    // that cat has finished writing.
    QTRY_VERIFY_WITH_TIMEOUT((status = readStatus()).contains("SigBlk:"), 10000);
  } else {
    ConsoleProcess runner;
    QSignalSpy ended(&runner, &ConsoleProcess::terminated);
    connect(&runner, &ConsoleProcess::newLine, this, [&](const QString &line) { status += line.toUtf8() + '\n'; });
    runner.setProgram("/bin/cat", {"/proc/self/status"});
    runner.execute();
    QVERIFY(ended.wait(10000));
  }
  QByteArray ignored, masked;
  // The SigIgn and SigBlk lines hold hexadecimal masks of the signals the child ignores and
  // blocks; both must be zero.
  for (const QByteArray &line : status.split('\n')) {
    if (line.startsWith("SigIgn:"))
      ignored = line.mid(7).trimmed();
    if (line.startsWith("SigBlk:"))
      masked = line.mid(7).trimmed();
  }
  // Prints the whole status text when either line is missing.
  QVERIFY2(!ignored.isEmpty() && !masked.isEmpty(), status.constData());
  QCOMPARE(ignored.toULongLong(nullptr, 16), 0ull);
  QCOMPARE(masked.toULongLong(nullptr, 16), 0ull);
}

// Each failed start returns false and puts the system's text for the error into error: ENOENT for
// a missing path, EACCES for a file without execute permission, and ENOENT again for a bare name
// found nowhere.
void TestConsoleProcess::detachedProgramThatCannotStart() {
  const QString plain = dir_.filePath("plain.txt");
  QFile f(plain);
  // Four bytes, so the file is not empty; its permissions are those QFile gives it, with no
  // execute bit.
  QVERIFY(f.open(QIODevice::WriteOnly) && f.write("text") == 4);
  f.close();
  QString error;
  QVERIFY(!platform::startDetached(dir_.filePath("missing"), {}, &error));
  QCOMPARE(error, QString::fromLocal8Bit(strerror(ENOENT)));
  QVERIFY(!platform::startDetached(plain, {}, &error));
  QCOMPARE(error, QString::fromLocal8Bit(strerror(EACCES)));
  QVERIFY(!platform::startDetached("no-such-program-anywhere", {}, &error));
  QCOMPARE(error, QString::fromLocal8Bit(strerror(ENOENT)));
}

QTEST_GUILESS_MAIN(TestConsoleProcess)
#include "tst_consoleprocess.moc"
