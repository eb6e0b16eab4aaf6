// Every preset shipped in the program folder's "command" converts a short
// clip with the system's real encoder, which reads and writes only the files
// the runner opened for it, whatever their names.
#include "_consts.h"
#include "command.h"
#include "commandManager.h"
#include "itemList.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Both data-driven tests share what initTestCase sets up once: a temporary program folder holding
// the shipped presets and an encoder link, one short clip, and a preset manager installed as
// gCommandManager. The test case is skipped unless ffmpeg and ffprobe are both on the search path.
class TestRealPresets : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void preset_data();
  void preset();
  void encoderTakesNoNameForAnother_data();
  void encoderTakesNoNameForAnother();

private:
  // "codec_type:codec_name" of every stream of a file, sorted.
  QStringList streams(const QString &file);
  // Converts one file with the preset index into the folder; its end state.
  int convert(const QString &input, int index, const QString &folder,
              const std::function<void(const TCommand &)> &meanwhile = {});

  // Holds the program folder, the clip under "in/" and one "outN/" folder per preset row, and is
  // removed together with the test object.
  QTemporaryDir dir_;
  QString clip_;
  QString ffprobe_;
  // Owned here while gCommandManager points into it, so cleanupTestCase clears that pointer before
  // the manager is destroyed.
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
  // The app folder is set before the manager is built, because the manager's constructor reads
  // "command" from that folder.
  trevind::setAppFolder(dir_.path());
  presets_ = std::make_unique<TCommandManager>();
  QVERIFY(presets_->LoadError().isEmpty());
  gCommandManager = presets_.get();

  // The blank in the clip's name carries into every output name, for example "test clip.flv",
  // which preset checks for.
  clip_ = dir_.filePath("in/test clip.avi");
  QDir().mkpath(dir_.filePath("in"));
  QProcess make;
  make.setProcessChannelMode(QProcess::MergedChannels);
  // One second of a 320x240 test pattern at 25 frames a second and a 440 Hz tone, stored as MPEG-4
  // video and PCM audio in AVI; -shortest ends the file with the shorter stream, and -nostdin
  // keeps ffmpeg from reading the console.
  make.start(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                      "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                      "-shortest", clip_});
  // Merged channels let a failing run's own messages show in the QVERIFY2 text.
  QVERIFY(make.waitForFinished(60000));
  QVERIFY2(make.exitCode() == 0, make.readAll().constData());
}

void TestRealPresets::cleanupTestCase() { gCommandManager = nullptr; }

// With csv=p=0 ffprobe prints one "name,type" line per stream, which is turned round, so
// "aac,audio" becomes "audio:aac"; a line without exactly one comma is kept as it is. Sorting puts
// audio before video, matching the expected lists.
QStringList TestRealPresets::streams(const QString &file) {
  QProcess probe;
  probe.start(ffprobe_, {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", file});
  // The wait's result is not checked; after a timeout only what was already printed is used.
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
  // Row indexes follow the order of the presets in the shipped "command" file, which preset checks
  // through its count and extension.
  QTest::newRow("FLV 320") << 0 << "flv" << QStringList{"audio:mp3", "video:flv1"};
  QTest::newRow("FLV 640") << 1 << "flv" << QStringList{"audio:mp3", "video:flv1"};
  QTest::newRow("H.264 in FLV") << 2 << "flv" << QStringList{"audio:aac", "video:h264"};
  QTest::newRow("MP4") << 3 << "mp4" << QStringList{"audio:aac", "video:h264"};
  QTest::newRow("MP3") << 4 << "mp3" << QStringList{"audio:mp3"};
}

// Runs one TCommand over a one-item list and spins the event loop until OnFinished fires.
// meanwhile runs right after Start, while the encoder is still working. It returns -1 after 120 s
// without a finish, otherwise the item's State.
int TestRealPresets::convert(const QString &input, int index, const QString &folder,
                             const std::function<void(const TCommand &)> &meanwhile) {
  TItemList list;
  TItemData d;
  d.FileName = input;
  d.Format = index;
  d.Path = folder;
  list.AddNode(d);
  TCommand command(&list);
  QList<bool> finished;
  // Only whether the callback has fired is used; the stopped flag is recorded but never read.
  command.OnFinished = [&](QObject *, bool stopped) { finished.append(stopped); };
  command.Start();
  if (meanwhile)
    meanwhile(command);
  if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 120000))
    return -1;
  return list.Node(0)->State;
}

void TestRealPresets::preset() {
  QFETCH(int, index);
  QFETCH(QString, ext);
  QFETCH(QStringList, expected);
  // A count of five ties these rows to the shipped file, so an added or removed preset fails here
  // first.
  QCOMPARE(presets_->Count(), 5);
  QVERIFY(presets_->IsValid(index));
  QCOMPARE(presets_->GetExt(index), ext);

  // The trailing '/' matters because the result name is joined to it by plain string
  // concatenation.
  const QString out = dir_.filePath(QStringLiteral("out%1/").arg(index));
  QDir().mkpath(out);
  QCOMPARE(convert(clip_, index, out), int(isDone));
  const QString result = out + "test clip." + ext;
  QVERIFY(QFileInfo(result).size() > 0);
  QCOMPARE(streams(result), expected);
}

void TestRealPresets::encoderTakesNoNameForAnother_data() {
  // A copy of the clip; with ".jpg" a picture of it; with ".m3u8" a playlist
  // of it cut into segments beside it; with ".ffconcat" a list naming two
  // copies of it beside it.
  QTest::addColumn<QString>("input");
  QTest::addColumn<bool>("picture");  // the picture preset; else the first shipped one
  QTest::addColumn<bool>("link");     // a link to another file is put on the claimed name at once
  QTest::addColumn<QString>("output");
  QTest::addColumn<QStringList>("codecs"); // of the output; empty: the row fails, the name taken
  // The streams of the first shipped preset, the one used when picture is false.
  const QStringList clip{"audio:mp3", "video:flv1"};
  // With "%d" read as a frame-number pattern, the image muxer or demuxer would reach pct1.jpg or
  // photo1.jpg, which are filled with other contents below and must stay unchanged.
  QTest::newRow("pattern in the output name") << "pct%d.avi" << true << false << "pct%d.jpg" << QStringList{"video:mjpeg"};
  QTest::newRow("pattern in the input name") << "photo%d.jpg" << false << false << "photo%d.flv" << QStringList{"video:flv1"};
  QTest::newRow("link put on the claimed name") << "clip.avi" << false << true << "clip.flv" << QStringList{};
  // The name holds a blank followed by text shaped like an encoder option; the row expects an
  // ordinary conversion of the playlist.
  QTest::newRow("playlist with its segments beside it") << "live -y.m3u8" << false << false << "live -y.flv" << clip;
  QTest::newRow("list of clips beside it") << "joined.ffconcat" << false << false << "joined.flv" << clip;
}

void TestRealPresets::encoderTakesNoNameForAnother() {
  QFETCH(QString, input);
  QFETCH(bool, picture);
  QFETCH(bool, link);
  QFETCH(QString, output);
  QFETCH(QStringList, codecs);
  QTemporaryDir work;
  QVERIFY(work.isValid());
  const QString in = work.filePath("in/"), out = work.filePath("out/");
  QDir().mkpath(in);
  QDir().mkpath(out);
  // What a name read as a pattern would reach; neither may change.
  const QMap<QString, QByteArray> others{
      {in + "photo1.jpg", "not a picture"}, {out + "pct1.jpg", "the user's"}, {work.filePath("elsewhere"), "elsewhere"}};
  for (auto it = others.begin(); it != others.end(); ++it)
    testing::writeAll(it.key(), it.value());
  QStringList made;
  if (input.endsWith(".jpg"))
    made = {"-frames:v", "1", "-f", "image2", "-update", "1", in + input};
  else if (input.endsWith(".m3u8"))
    made = {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "hls", "-hls_time", "0.4", "-hls_list_size", "0",
            "-hls_segment_filename", in + "part%d.ts", in + input};
  if (!made.isEmpty()) {
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStandardPaths::findExecutable("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-i", clip_} + made);
    QVERIFY(make.waitForFinished(60000));
    QVERIFY2(make.exitCode() == 0, make.readAll().constData());
  } else if (input.endsWith(".ffconcat")) {
    // The ffconcat list names both copies relative to its own folder.
    QVERIFY(QFile::copy(clip_, in + "first.avi") && QFile::copy(clip_, in + "second.avi"));
    testing::writeAll(in + input, "ffconcat version 1.0\nfile first.avi\nfile second.avi\n");
  } else {
    QVERIFY(QFile::copy(clip_, in + input));
  }
  // convert always asks for index 0, which names the picture preset only while gCommandManager
  // points here.
  TCommandManager pictures;
  testing::writeAll(work.filePath("command"), "<command><preset><format>Picture</format><params>-frames:v 1</params>"
                                              "<ext>jpg</ext></preset></command>");
  pictures.LoadFromFile(work.filePath("command"));
  if (picture)
    gCommandManager = &pictures;
  // When link is set, the file at the output path the command has claimed is replaced, while the
  // encoder runs, by a link to "elsewhere". The row then expects the item to fail and "elsewhere"
  // to keep its contents.
  const int state = convert(in + input, 0, out, [&](const TCommand &command) {
    if (!link)
      return;
    const QByteArray claimed = QFile::encodeName(command.FOutputPath);
    QVERIFY(::unlink(claimed.constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(work.filePath("elsewhere")).constData(), claimed.constData()) == 0);
  });
  // The shared manager is put back before any comparison, since a failing QCOMPARE returns at
  // once.
  gCommandManager = presets_.get();
  QCOMPARE(state, int(codecs.isEmpty() ? isFailed : isDone));
  if (!codecs.isEmpty())
    QCOMPARE(streams(out + output), codecs);
  for (auto it = others.begin(); it != others.end(); ++it)
    QCOMPARE(testing::readAll(it.key()), it.value());
}

QTEST_GUILESS_MAIN(TestRealPresets)
#include "tst_realpresets.moc"
