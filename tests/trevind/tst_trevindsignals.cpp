// The signals that end the converter: it ends in order, as closing its window
// does, and its encoder never outlives it, not even when it is killed.
#include "processProbe.h"
#include "standInEncoder.h"

#include "TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

class TestTrevindSignals : public QObject {
  Q_OBJECT
private slots:
  void signalEndsConverterAndEncoder_data();
  void signalEndsConverterAndEncoder();
  void secondSignalEndsAtOnce_data();
  void secondSignalEndsAtOnce();

private:
  // Starts the converter child over a slow encoder in a new folder; its
  // program folder and the encoder's process id.
  bool startConverting(QProcess &converter, QTemporaryDir &dir, const QString &mode, qint64 *encoder);
};

bool TestTrevindSignals::startConverting(QProcess &converter, QTemporaryDir &dir, const QString &mode,
                                         qint64 *encoder) {
  [&] {
    QVERIFY(dir.isValid());
    QVERIFY(standInEncoder::install(dir.path()));
    testing::writeAll(dir.filePath("command"), "<command><preset><format>Web video</format><params>-b 400k</params>"
                                               "<ext>flv</ext></preset></command>");
    QDir().mkpath(dir.filePath("out"));
    testing::writeAll(dir.filePath("in/slow.avi"), "video");
    converter.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{dir.path(), dir.filePath("in/slow.avi")};
    if (!mode.isEmpty())
      arguments << mode;
    converter.start(TREVIND_SIGNAL_CHILD, arguments);
    QVERIFY(converter.waitForStarted(10000));
    QVERIFY(converter.processId() > 0);
    // The encoder has written part of its output and runs.
    QTRY_VERIFY_WITH_TIMEOUT(processProbe::readPids(dir.filePath("encoder")).size() == 1, 20000);
    *encoder = processProbe::readPids(dir.filePath("encoder")).first();
    QVERIFY(QFileInfo::exists(dir.filePath("out/slow.flv")));
    QCOMPARE(converter.state(), QProcess::Running);
  }();
  return !QTest::currentTestFailed();
}

void TestTrevindSignals::signalEndsConverterAndEncoder_data() {
  QTest::addColumn<int>("sig");
  QTest::addColumn<bool>("box"); // a message box open over the window
  QTest::newRow("SIGTERM") << int(SIGTERM) << false;
  QTest::newRow("SIGHUP") << int(SIGHUP) << false;
  QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << false;
  QTest::newRow("SIGTERM over a message box") << int(SIGTERM) << true;
  QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

void TestTrevindSignals::signalEndsConverterAndEncoder() {
  QFETCH(int, sig);
  QFETCH(bool, box);
  QTemporaryDir dir;
  QProcess converter;
  qint64 encoder = 0;
  if (!startConverting(converter, dir, box ? "box" : "", &encoder))
    return;
  const auto pid = pid_t(converter.processId());
  QVERIFY(::kill(pid, sig) == 0);
  QVERIFY(converter.waitForFinished(20000));
  QTRY_VERIFY_WITH_TIMEOUT(!processProbe::alive(encoder), 10000);
  if (sig == SIGKILL) {
    // Nothing was left to tidy the cut output, nor to end what the stand-in
    // started (its group's id is held by that: not reused yet).
    ::kill(-pid_t(encoder), SIGKILL);
    return;
  }
  // Ended as the close box ends it: the encoder at once, its cut output gone.
  QCOMPARE(converter.exitStatus(), QProcess::NormalExit);
  QCOMPARE(converter.exitCode(), 128 + sig);
  QVERIFY(!QFileInfo::exists(dir.filePath("tidied")));
  QVERIFY(!QFileInfo::exists(dir.filePath("out/slow.flv")));
}

void TestTrevindSignals::secondSignalEndsAtOnce_data() {
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("second");
  QTest::newRow("SIGTERM, then SIGTERM") << int(SIGTERM) << int(SIGTERM);
  QTest::newRow("SIGTERM, then SIGINT") << int(SIGTERM) << int(SIGINT);
  QTest::newRow("SIGTERM, then SIGHUP") << int(SIGTERM) << int(SIGHUP);
  QTest::newRow("SIGINT, then SIGTERM") << int(SIGINT) << int(SIGTERM);
  QTest::newRow("SIGHUP, then SIGINT") << int(SIGHUP) << int(SIGINT);
}

// A second signal, of any of the three kinds, ends the converter at once
// while the first one's shutdown hangs; its encoder goes with it.
void TestTrevindSignals::secondSignalEndsAtOnce() {
  QFETCH(int, first);
  QFETCH(int, second);
  QTemporaryDir dir;
  QProcess converter;
  qint64 encoder = 0;
  if (!startConverting(converter, dir, "hang", &encoder))
    return;
  const auto pid = pid_t(converter.processId());
  QVERIFY(::kill(pid, first) == 0);
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath("ending")), 20000);
  QCOMPARE(converter.state(), QProcess::Running);
  QVERIFY(::kill(pid, second) == 0);
  const bool ended = converter.waitForFinished(20000);
  if (!ended)
    converter.kill();
  QVERIFY2(ended, "the second signal did not end the converter");
  QCOMPARE(converter.exitStatus(), QProcess::CrashExit);
  QCOMPARE(converter.exitCode(), second);
  QTRY_VERIFY_WITH_TIMEOUT(!processProbe::alive(encoder), 10000);
  ::kill(-pid_t(encoder), SIGKILL); // what the stand-in started
}

QTEST_GUILESS_MAIN(TestTrevindSignals)
#include "tst_trevindsignals.moc"
