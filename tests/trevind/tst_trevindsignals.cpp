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
};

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
  QVERIFY(dir.isValid());
  QVERIFY(standInEncoder::install(dir.path()));
  testing::writeAll(dir.filePath("command"), "<command><preset><format>Web video</format><params>-b 400k</params>"
                                             "<ext>flv</ext></preset></command>");
  QDir().mkpath(dir.filePath("out"));
  testing::writeAll(dir.filePath("in/slow.avi"), "video");

  QProcess converter;
  converter.setProcessChannelMode(QProcess::ForwardedChannels);
  QStringList arguments{dir.path(), dir.filePath("in/slow.avi")};
  if (box)
    arguments << "box";
  converter.start(TREVIND_SIGNAL_CHILD, arguments);
  QVERIFY(converter.waitForStarted(10000));
  const auto pid = pid_t(converter.processId());
  QVERIFY(pid > 0);
  // The encoder has written part of its output and runs.
  QTRY_VERIFY_WITH_TIMEOUT(processProbe::readPids(dir.filePath("encoder")).size() == 1, 20000);
  const qint64 encoder = processProbe::readPids(dir.filePath("encoder")).first();
  QVERIFY(QFileInfo::exists(dir.filePath("out/slow.flv")));

  QCOMPARE(converter.state(), QProcess::Running);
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

QTEST_GUILESS_MAIN(TestTrevindSignals)
#include "tst_trevindsignals.moc"
