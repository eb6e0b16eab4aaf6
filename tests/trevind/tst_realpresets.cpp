// Every preset shipped in the program folder's "command" converts a short
// clip with the system's real encoder.
#include "_consts.h"
#include "command.h"
#include "commandManager.h"
#include "itemList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestRealPresets : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void preset_data();
  void preset();

private:
  // "codec_type:codec_name" of every stream of a file, sorted.
  QStringList streams(const QString &file);

  QTemporaryDir dir_;
  QString clip_;
  QString ffprobe_;
  std::unique_ptr<TCommandManager> presets_;
};

void TestRealPresets::initTestCase() {
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  ffprobe_ = QStandardPaths::findExecutable("ffprobe");
  if (ffmpeg.isEmpty() || ffprobe_.isEmpty())
    QSKIP("ffmpeg is not installed");
  QVERIFY(dir_.isValid());
  // The program folder: the shipped presets and a link to the system's encoder.
  QVERIFY(QFile::copy(VELMORA_SOURCE_DIR "/resources/dist/command", dir_.filePath("command")));
  QVERIFY(QFile::link(ffmpeg, dir_.filePath("ffmpeg")));
  trevind::setAppFolder(dir_.path());
  presets_ = std::make_unique<TCommandManager>();
  QVERIFY(presets_->LoadError().isEmpty());
  gCommandManager = presets_.get();

  clip_ = dir_.filePath("in/test clip.avi");
  QDir().mkpath(dir_.filePath("in"));
  QProcess make;
  make.setProcessChannelMode(QProcess::MergedChannels);
  make.start(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                      "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                      "-shortest", clip_});
  QVERIFY(make.waitForFinished(60000));
  QVERIFY2(make.exitCode() == 0, make.readAll().constData());
}

void TestRealPresets::cleanupTestCase() { gCommandManager = nullptr; }

QStringList TestRealPresets::streams(const QString &file) {
  QProcess probe;
  probe.start(ffprobe_, {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", file});
  probe.waitForFinished(30000);
  QStringList out;
  for (const QByteArray &line : probe.readAllStandardOutput().split('\n'))
    if (!line.trimmed().isEmpty()) {
      const QList<QByteArray> parts = line.trimmed().split(',');
      out.append(parts.size() == 2 ? QString(parts[1] + ':' + parts[0]) : QString(line));
    }
  out.sort();
  return out;
}

void TestRealPresets::preset_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("ext");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("FLV 320") << 0 << "flv" << QStringList{"audio:mp3", "video:flv1"};
  QTest::newRow("FLV 640") << 1 << "flv" << QStringList{"audio:mp3", "video:flv1"};
  QTest::newRow("H.264 in FLV") << 2 << "flv" << QStringList{"audio:aac", "video:h264"};
  QTest::newRow("MP4") << 3 << "mp4" << QStringList{"audio:aac", "video:h264"};
  QTest::newRow("MP3") << 4 << "mp3" << QStringList{"audio:mp3"};
}

void TestRealPresets::preset() {
  QFETCH(int, index);
  QFETCH(QString, ext);
  QFETCH(QStringList, expected);
  QCOMPARE(presets_->Count(), 5);
  QVERIFY(presets_->IsValid(index));
  QCOMPARE(presets_->GetExt(index), ext);

  const QString out = dir_.filePath(QStringLiteral("out%1/").arg(index));
  QDir().mkpath(out);
  TItemList list;
  TItemData d;
  d.FileName = clip_;
  d.Format = index;
  d.Path = out;
  list.AddNode(d);
  TCommand command(&list);
  QList<bool> finished;
  command.OnFinished = [&](QObject *, bool stopped) { finished.append(stopped); };
  command.Start();
  QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
  QCOMPARE(list.Node(0)->State, int(isDone));
  const QString result = out + "test clip." + ext;
  QVERIFY(QFileInfo(result).size() > 0);
  QCOMPARE(streams(result), expected);
}

QTEST_GUILESS_MAIN(TestRealPresets)
#include "tst_realpresets.moc"
