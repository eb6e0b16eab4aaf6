// The player panel with videos of every kind the library accepts, including
// ones that the media framework handles badly: each call returns without
// freezing the window, and after every seek, step and at the end the panel
// shows the picture that ffmpeg decodes at the bar's position.

#include "dsPanel.h"
#include "sliderbar.h"

#include "MediaFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <limits>

#include <sys/stat.h>

namespace {

constexpr int kFrameMs = 40; // 25 frames a second
const QSize kPicture(320, 240);
// A call that took this long waited for the framework to give up: a freeze.
constexpr qint64 kCallLimitMs = 3000;

int gBoxes = 0; // codec boxes shown
// Mean difference of two pictures' colour values that still counts as the
// same picture: the converters' rounding, never a different picture.
constexpr double kSameDifference = 12;

// Copies an FLV file, letting edit change each tag: its type (8 sound, 9
// picture, 18 script data), its time in ms, and its data.
bool rewriteFlv(const QString &from, const QString &to,
                const std::function<void(int type, qint64 &ms, char *data, qsizetype size)> &edit) {
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly))
    return false;
  QByteArray d = in.readAll();
  if (d.size() < 13 || !d.startsWith("FLV"))
    return false;
  qsizetype at = qsizetype(quint8(d[5]) << 24 | quint8(d[6]) << 16 | quint8(d[7]) << 8 | quint8(d[8])) + 4;
  while (at + 11 <= d.size()) {
    const int type = d[at] & 0x1f;
    const qsizetype size = quint8(d[at + 1]) << 16 | quint8(d[at + 2]) << 8 | quint8(d[at + 3]);
    if (at + 11 + size > d.size())
      return false;
    qint64 ms = qint64(quint8(d[at + 7])) << 24 | quint8(d[at + 4]) << 16 | quint8(d[at + 5]) << 8 | quint8(d[at + 6]);
    edit(type, ms, d.data() + at + 11, size);
    ms = std::max<qint64>(ms, 0);
    d[at + 4] = char(ms >> 16);
    d[at + 5] = char(ms >> 8);
    d[at + 6] = char(ms);
    d[at + 7] = char(ms >> 24);
    at += 11 + size + 4;
  }
  QFile out(to);
  return out.open(QIODevice::WriteOnly) && out.write(d) == d.size();
}

// Marks every audio tag of an FLV file with a sound format that no decoder
// takes (9 and 15 are reserved).
bool spoilAudio(const QString &from, const QString &to, int format) {
  return rewriteFlv(from, to, [format](int type, qint64 &, char *data, qsizetype size) {
    if (type == 8 && size > 0)
      data[0] = char((quint8(data[0]) & 0x0f) | format << 4);
  });
}

// Sets the length that an FLV file's metadata gives.
bool claimLength(const QString &from, const QString &to, double seconds) {
  bool found = false;
  const bool copied = rewriteFlv(from, to, [&](int type, qint64 &, char *data, qsizetype size) {
    const QByteArray name("\x00\x08" "duration" "\x00", 11); // a property name, then a number
    const qsizetype at = type == 18 ? QByteArray::fromRawData(data, size).indexOf(name) : -1;
    if (at < 0 || at + 11 + 8 > size)
      return;
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, 8);
    for (int i = 0; i < 8; ++i)
      data[at + 11 + i] = char(bits >> (56 - 8 * i));
    found = true;
  });
  return copied && found;
}

// Pictures are compared over a grid of every third pixel: a picture is kept
// as that grid alone, so that a minute of pictures fits in a few dozen MB.
constexpr int kGrid = 3;
QImage onGrid(const QImage &picture) {
  QImage grid((kPicture.width() + kGrid - 1) / kGrid, (kPicture.height() + kGrid - 1) / kGrid, QImage::Format_RGB32);
  for (int y = 0; y < grid.height(); ++y)
    for (int x = 0; x < grid.width(); ++x)
      grid.setPixel(x, y, picture.pixel(x * kGrid, y * kGrid));
  return grid;
}

// Every picture of the file's video as ffmpeg decodes it, in showing order,
// fitted into the panel as the panel shows it, on the grid.
QList<QImage> referenceFrames(const QString &file) {
  const QString fit = QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2")
                          .arg(kPicture.width())
                          .arg(kPicture.height());
  QProcess p;
  p.start(QStandardPaths::findExecutable("ffmpeg"),
          {"-hide_banner", "-loglevel", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", fit,
           "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  const qsizetype frameBytes = qsizetype(kPicture.width()) * kPicture.height() * 4;
  QList<QImage> frames;
  QByteArray raw;
  const auto take = [&] {
    raw += p.readAllStandardOutput();
    qsizetype at = 0;
    for (; at + frameBytes <= raw.size(); at += frameBytes)
      frames << onGrid(QImage(reinterpret_cast<const uchar *>(raw.constData() + at), kPicture.width(),
                              kPicture.height(), QImage::Format_RGB32));
    raw.remove(0, at);
  };
  while (p.state() != QProcess::NotRunning)
    if (p.waitForReadyRead(120000))
      take();
    else if (p.state() != QProcess::NotRunning)
      return {};
  take();
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return {};
  return frames;
}

// Mean difference of the two pictures' colour values on the grid.
double difference(const QImage &a, const QImage &b) {
  qint64 sum = 0, n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
      ++n;
    }
  return double(sum) / double(n);
}

// The number of the reference picture most like the shown one.
int closest(const QList<QImage> &frames, const QImage &shown) {
  int best = -1;
  double bestDifference = 0;
  for (int i = 0; i < frames.size(); ++i) {
    const double d = difference(frames[i], shown);
    if (best < 0 || d < bestDifference) {
      best = i;
      bestDifference = d;
    }
  }
  return best;
}

} // namespace

class TestPlayerFiles : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void files_data();
  void files();

private:
  QString path(const QString &name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
  QHash<QString, QList<QImage>> frames_;
  // Files whose pictures are another's with their times changed: that
  // file's pictures, in its order, are the reference.
  QHash<QString, QString> referenceOf_;
  EUnsupportedMediaFormat::TPresenter previousPresenter_;
};

void TestPlayerFiles::initTestCase() {
  QVERIFY(dir_.isValid());
  struct Make {
    const char *name;
    QStringList args;
  };
  const QStringList pattern3 = mediafiles::testPattern("320x240", 3);
  const auto lateVideo = [](int lead) {
    return QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-itsoffset",
                       QString::number(lead), "-f", "lavfi", "-t", "3", "-i", "testsrc=size=320x240:rate=25",
                       "-t", QString::number(lead + 3)};
  };
  // 20 s of sound with pictures from 10 s to 18 s.
  const QStringList lateShortVideo{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-itsoffset", "10",
                                   "-f", "lavfi", "-t", "8", "-i", "testsrc=size=320x240:rate=25", "-t", "20"};
  // Pictures that end long before the sound: 20 s of pictures, 30 s of sound.
  const QStringList longSound{"-f", "lavfi", "-t", "20", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                              "-t", "30", "-i", "sine=frequency=440:sample_rate=44100"};
  const QList<Make> files = {
      {"av.flv", pattern3 + mediafiles::sine(3) + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"h264.flv", pattern3 + mediafiles::sine(3) + mediafiles::h264Aac()},
      {"mpeg2.mpg", pattern3 + mediafiles::sine(3) + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2"}},
      {"mpeg2.ts", pattern3 + mediafiles::sine(3) + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2"}},
      {"mpeg4.nut", pattern3 + mediafiles::sine(3) + QStringList{"-c:v", "mpeg4", "-c:a", "libvorbis"}},
      {"rv20.rm", pattern3 + mediafiles::sine(3) + QStringList{"-c:v", "rv20", "-c:a", "ac3"}},
      // Two seconds of pictures with four of sound.
      {"short-video.flv", QStringList{"-f", "lavfi", "-t", "2", "-i", "testsrc=size=320x240:rate=25", "-f",
                                      "lavfi", "-t", "4", "-i", "sine=frequency=440:sample_rate=44100"} +
                              mediafiles::h264Aac()},
      // Pictures that start long after the sound: 8 s (flv1) and 12 s (H.264).
      {"late-video.flv", lateVideo(8) + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"late-h264.flv", lateVideo(12) + mediafiles::h264Aac()},
      {"long-sound.flv", longSound + mediafiles::h264Aac()},
      // Sound from half a second on, after the first pictures.
      {"late-sound.flv", pattern3 + QStringList{"-itsoffset", "0.5"} + mediafiles::sine(3) +
                             QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"five-seconds.flv", mediafiles::testPattern("320x240", 5) + mediafiles::sine(5) +
                               QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"minute.flv", mediafiles::testPattern("320x240", 60) + mediafiles::sine(60) +
                         QStringList{"-c:v", "flv1", "-g", "25", "-c:a", "libmp3lame"}},
      {"mpeg4-pcm.nut", pattern3 + mediafiles::sine(3) + QStringList{"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
      {"late-short-video.flv", lateShortVideo + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"late-short-h264.flv", lateShortVideo + mediafiles::h264Aac()},
      {"long-sound-flv1.flv", longSound + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      // 3 s of pictures under 15 s of sound: the decoder still holds the last
      // pictures when the sound has seconds to run.
      {"brief-h264.flv", QStringList{"-f", "lavfi", "-t", "3", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                                     "-t", "15", "-i", "sine=frequency=440:sample_rate=44100"} +
                             mediafiles::h264Aac()},
      // A bare MPEG-2 stream with B-pictures and 15-picture GOPs, as on a DVD.
      {"mpeg2.m2v", mediafiles::testPattern("320x240", 10) +
                        QStringList{"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-f", "mpeg2video"}},
      {"bare.h264", mediafiles::testPattern("320x240", 10) + mediafiles::h264Aac() + QStringList{"-f", "h264"}},
      // Big pictures after a single key frame: a seek far into it decodes
      // every picture before its target. Marked as HD, as the framework
      // takes an unmarked big picture to be.
      {"one-key-frame.flv", mediafiles::testPattern("2560x1600", 20) + mediafiles::sine(20) + mediafiles::h264Aac() +
                                QStringList{"-x264-params", "keyint=infinite", "-colorspace", "bt709",
                                            "-color_primaries", "bt709", "-color_trc", "bt709"}},
  };
  for (const Make &m : files) {
    QString error;
    QVERIFY2(mediafiles::make(path(m.name), m.args, &error), qPrintable(error));
  }
  QVERIFY(spoilAudio(path("av.flv"), path("no-sound-codec.flv"), 9));
  QVERIFY(spoilAudio(path("late-sound.flv"), path("late-no-sound-codec.flv"), 9));
  QVERIFY(claimLength(path("five-seconds.flv"), path("claims-ten-hours.flv"), 36000));
  // A minute whose times go back: every other picture from 20 s to 40 s 7 s
  // early; every tag from 30 s on 20 s early.
  int pictures = 0;
  QVERIFY(rewriteFlv(path("minute.flv"), path("back-and-forth.flv"), [&](int type, qint64 &ms, char *, qsizetype) {
    if (type == 9 && ms >= 20000 && ms < 40000 && ++pictures % 2 == 0)
      ms -= 7000;
  }));
  QVERIFY(rewriteFlv(path("minute.flv"), path("jumps-back.flv"), [](int type, qint64 &ms, char *, qsizetype) {
    if ((type == 8 || type == 9) && ms >= 30000)
      ms -= 20000;
  }));
  for (const char *name : {"back-and-forth.flv", "jumps-back.flv"})
    referenceOf_.insert(name, "minute.flv");
  QVERIFY(spoilAudio(path("h264.flv"), path("no-sound-codec-h264.flv"), 15));
  for (const char *name : {"deleted.flv", "renamed.flv"})
    QVERIFY(QFile::copy(path("av.flv"), path(name)));
  QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.flv")).constData(), 0600), 0);
  previousPresenter_ =
      EUnsupportedMediaFormat::SetPresenter([](QWidget *, const QString &, const QString &) { ++gBoxes; });
}

void TestPlayerFiles::cleanupTestCase() { EUnsupportedMediaFormat::SetPresenter(previousPresenter_); }

void TestPlayerFiles::files_data() {
  // Steps: "open <file> <T|X>" (X: refused with the codec box, at once or
  // once it turns out unplayable; the step waits for the opening to end),
  // "opening <file>" (not waiting), "play", "play X" (refused: the codec box
  // and no state), "pause", "seek <ms>", "step", "end" (played to its end),
  // "full" (the last report is at the bar's end, give or take the timer's
  // ticks), "length <ms>" (the last report's length is that, give or take
  // the timer's ticks), "stop" (back to the start and stopped, as at the end), "delete
  // <file>", "rename <file>", "wait <ms>". After "seek", "step", "end" and a
  // pause while playing the picture must be the one at the bar.
  QTest::addColumn<QString>("steps");
  QTest::newRow("flv1: seek paused, to the end, back") << "open av.flv T; pause; seek 1000; seek 2020; step; "
                                                          "seek 99999; seek 0; step";
  QTest::newRow("flv1: seek playing, step") << "open av.flv T; play; wait 200; seek 1500; step; step";
  QTest::newRow("flv1: plays to its last picture") << "open av.flv T; play; end";
  QTest::newRow("H.264: seek paused between key frames") << "open h264.flv T; pause; seek 1360; step; seek 99999";
  QTest::newRow("flv1: paused while playing, the bar says the picture shown")
      << "open av.flv T; play; wait 700; pause; play; wait 300; pause";
  QTest::newRow("H.264: paused while playing, the bar says the picture shown")
      << "open h264.flv T; play; wait 900; pause";
  QTest::newRow("H.264: seek playing, step") << "open h264.flv T; play; wait 200; seek 2200; step";
  QTest::newRow("H.264: paused and sought while it opens") << "opening h264.flv; pause; seek 1360; step";
  QTest::newRow("flv1: played while it opens") << "opening av.flv; play; end";
  QTest::newRow("MPEG-PS: seek lands on the target, not the next key frame")
      << "open mpeg2.mpg T; pause; seek 1000; seek 2000; step; seek 99999; seek 520";
  QTest::newRow("MPEG-PS: plays to its last picture") << "open mpeg2.mpg T; play; end";
  for (const char *file : {"mpeg2.m2v", "bare.h264"})
    QTest::addRow("%s, a bare stream: seeks land on the target, far into it too, and after it played", file)
        << QStringLiteral("open %1 T; pause; seek 3700; seek 9000; step; seek 6600; step; seek 99999; seek 1000; "
                          "play; end; full; stop; pause; seek 9500")
               .arg(file);
  QTest::newRow("MPEG-TS: the first picture at 0") << "open mpeg2.ts T; pause; step; seek 1400; seek 99999";
  QTest::newRow("MPEG-TS: plays to its last picture") << "open mpeg2.ts T; play; end";
  QTest::newRow("shorter video than sound: plays to its last picture") << "open short-video.flv T; play; end";
  QTest::newRow("video long after the sound: plays from its first picture to its last")
      << "open late-video.flv T; pause; seek 1000; step; seek 99999; seek 0; play; end";
  QTest::newRow("H.264 long after the sound: plays to its last picture, and again after the end")
      << "open late-h264.flv T; pause; seek 1360; step; play; end; pause; seek 1000";
  QTest::newRow("pictures from 10 s to 18 s of 20 s of sound: the bar spans them")
      << "open late-short-video.flv T; pause; seek 7000; seek 9000; seek 99999; seek 1000; play; end; full";
  QTest::newRow("H.264 from 10 s to 18 s of 20 s of sound: the bar spans them")
      << "open late-short-h264.flv T; pause; seek 7000; seek 9000; seek 1000; play; end; full";
  QTest::newRow("H.264 with a single key frame: sought to the end while playing, its last picture and the end")
      << "open one-key-frame.flv T; play; wait 1000; seek 99999; end; pause; seek 15000";
  QTest::newRow("H.264 ending 10 s before its sound: sought to the end and past its pictures")
      << "open long-sound.flv T; pause; seek 99999; seek 25000; seek 1000; play; wait 200; seek 99999; end";
  QTest::newRow("flv1 ending 10 s before its sound: sought to the end and past its pictures, and again meanwhile")
      << "open long-sound-flv1.flv T; pause; seek 99999; seek 25000; seek 1000; play; wait 200; seek 99999; "
         "seek 18000; end";
  QTest::newRow("H.264 of 3 s under 15 s of sound: past its pictures, paused and playing, the last shows")
      << "open brief-h264.flv T; play; wait 700; seek 6700; pause; seek 5500; seek 99999; seek 1000; seek 2930; "
         "step; seek 0; play; end";
  QTest::newRow("H.264 of 3 s under 15 s of sound: paused while playing near its end, steps reach its last pictures")
      << "open brief-h264.flv T; play; wait 2500; pause; step; step; step; step; step; step; step; step";
  QTest::newRow("NUT: plays to its last picture") << "open mpeg4.nut T; play; end; full";
  QTest::newRow("NUT with PCM sound: sought to the end and near it, its last pictures show; played from there, the end")
      << "open mpeg4-pcm.nut T; pause; seek 1000; seek 99999; seek 2850; step; step; seek 99999; play; end";
  QTest::newRow("NUT with PCM sound: sought to the end while playing, the end with its last picture")
      << "open mpeg4-pcm.nut T; play; wait 300; seek 2900; end; pause; seek 2000; play; end; full";
  QTest::newRow("sound format 9 from after the first picture: its pictures play without sound")
      << "open late-no-sound-codec.flv T; pause; seek 1000; step; seek 99999; seek 0; play; end; full";
  QTest::newRow("metadata that claims 10 hours of 5 s: the length is the file's")
      << "open claims-ten-hours.flv T; pause; seek 2500; step; length 5000; seek 99999; seek 3000; play; wait 300; "
         "seek 4000; end; full";
  QTest::newRow("every other picture from 20 s to 40 s 7 s early: seeks land, and it plays on")
      << "open back-and-forth.flv T; pause; seek 25000; step; length 60000; seek 45000; seek 30000; play; wait 1000; "
         "pause; seek 50000; play; wait 500; seek 35000; step; seek 99999; seek 58500; play; end; full";
  QTest::newRow("every tag from 30 s on 20 s early: seeks land past the jump, and it plays on")
      << "open jumps-back.flv T; pause; seek 35000; step; length 60000; seek 20000; play; wait 1000; pause; "
         "seek 50000; step; seek 28000; play; wait 3000; pause; seek 99999; seek 58500; play; end; full";
  QTest::newRow("RealMedia: refused at open") << "open av.flv T; play; open rv20.rm X; open av.flv T; seek 1000";
  QTest::newRow("sound format 9: its picture plays without sound")
      << "open av.flv T; play; open no-sound-codec.flv T; pause; seek 1000; step; seek 99999; seek 0; play; end";
  QTest::newRow("sound format 15 under H.264: its picture plays without sound")
      << "open no-sound-codec-h264.flv T; pause; seek 1360; step; play; end";
  QTest::newRow("played again after its end, the file deleted: refused with the codec box")
      << "open deleted.flv T; play; end; stop; delete deleted.flv; play X; open av.flv T";
  QTest::newRow("played again after its end, the file renamed: refused with the codec box")
      << "open renamed.flv T; play; end; stop; rename renamed.flv; play X";
  QTest::newRow("a pipe named .flv: refused without blocking") << "open pipe.flv X; open av.flv T; pause; step";
}

void TestPlayerFiles::files() {
  QFETCH(QString, steps);
  QWidget window;
  window.resize(400, 300);
  auto *panel = new TdsPanel(&window);
  panel->setGeometry(QRect(QPoint(0, 0), kPicture));
  panel->AudioSink = QStringLiteral("fakesink");
  auto *slider = new TSliderBar(&window);
  slider->setGeometry(0, 280, 400, 11);
  LoadSeekBarSkin(slider);
  panel->FSlider = slider;
  QList<QPair<qint64, qint64>> reports; // position, duration (ms)
  // While it plays, no command given since, the position never goes back.
  qint64 played = -1;
  QString backwards;
  panel->OnTimer = [&](QObject *, int64_t position, int64_t duration) {
    reports << qMakePair(position, duration);
    if (panel->State() != psPlaying)
      return;
    if (position < played && backwards.isEmpty())
      backwards = QStringLiteral("back from %1 to %2 ms of %3").arg(played).arg(position).arg(duration);
    played = position;
  };
  bool ended = false;
  panel->OnGraphComplete = [&](QObject *, HRESULT, TGraphObject) { ended = true; };
  bool opening = false;
  panel->OnGraphOpeningFile = [&](QObject *, bool now) { opening = now; };
  window.show();

  QString file;
  // The picture at ms from the first one, past the end the last one; at the
  // position of the last report while that is negative.
  const auto shows = [&](qint64 ms, const QString &step) {
    QList<QImage> &frames = frames_[file];
    if (frames.isEmpty())
      frames = referenceFrames(path(referenceOf_.value(file, file)));
    QVERIFY2(!frames.isEmpty(), qPrintable(file));
    const bool atReport = ms < 0;
    int expected = -1, shown = -1;
    // Closest is not enough: a black panel is closest to one of them too.
    const auto showing = [&] {
      if (atReport)
        ms = reports.isEmpty() ? -1 : reports.last().first;
      expected = int(std::min<qint64>(ms / kFrameMs, frames.size() - 1));
      const QImage shot = onGrid(panel->grab().toImage());
      shown = closest(frames, shot);
      return shown == expected && difference(frames[shown], shot) < kSameDifference;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(showing(),
                              qPrintable(QStringLiteral("%1: the bar says %2 ms, picture %3, shown %4")
                                             .arg(step)
                                             .arg(ms)
                                             .arg(expected)
                                             .arg(shown)),
                              5000);
  };

  for (const QString &step : steps.split(QStringLiteral("; "))) {
    const QStringList w = step.split(' ');
    if (w[0] != "wait" && w[0] != "end" && w[0] != "full")
      played = -1;
    QElapsedTimer took;
    took.start();
    const auto returned = [&] {
      QVERIFY2(took.elapsed() < kCallLimitMs,
               qPrintable(QStringLiteral("%1 took %2 ms").arg(step).arg(took.elapsed())));
    };
    if (w[0] == "open" || w[0] == "opening") {
      file = w[1];
      QString result;
      const int boxes = gBoxes;
      try {
        result = panel->Open(path(file)) ? "T" : "F";
      } catch (const EUnsupportedMediaFormat &) {
        result = "X";
      }
      returned();
      if (w[0] == "opening") {
        QCOMPARE(result, "T");
        continue;
      }
      // The window goes on meanwhile.
      QTRY_VERIFY_WITH_TIMEOUT(!opening, 20000);
      if (result == "T" && gBoxes > boxes)
        result = "X";
      QVERIFY2(result == w[2], qPrintable(step + ": " + result));
      QCOMPARE(panel->State(), result == "X" ? psNone : psOpened);
    } else if (w[0] == "play") {
      const int boxes = gBoxes;
      const bool played = panel->Play();
      returned();
      if (w.value(1) == "X") {
        QVERIFY(!played);
        QTRY_COMPARE(gBoxes, boxes + 1);
        QCOMPARE(panel->State(), psNone);
      } else {
        QVERIFY(played);
      }
    } else if (w[0] == "stop") {
      QVERIFY(panel->SetPosition(0));
      QVERIFY(panel->Stop());
      QCOMPARE(panel->State(), psStopped);
    } else if (w[0] == "full") {
      // Reported on the timer's ticks, which a busy machine may hold back past the end.
      (void)QTest::qWaitFor([&] { return !reports.isEmpty() && reports.last().first + 300 >= reports.last().second; },
                            10000);
      QVERIFY(!reports.isEmpty());
      const auto [position, duration] = reports.last();
      QVERIFY2(position + 300 >= duration, qPrintable(QStringLiteral("%1 of %2").arg(position).arg(duration)));
    } else if (w[0] == "length") {
      QVERIFY(!reports.isEmpty());
      const qint64 duration = reports.last().second;
      QVERIFY2(qAbs(duration - w[1].toLongLong()) <= 300, qPrintable(QStringLiteral("%1: %2").arg(step).arg(duration)));
    } else if (w[0] == "delete") {
      QVERIFY(QFile::remove(path(w[1])));
    } else if (w[0] == "rename") {
      QVERIFY(QFile::rename(path(w[1]), path(w[1] + ".old")));
    } else if (w[0] == "pause") {
      const bool playing = panel->State() == psPlaying;
      reports.clear();
      QVERIFY(panel->Pause());
      returned();
      // The bar and the time say the picture it stopped on.
      if (playing)
        shows(-1, step);
    } else if (w[0] == "wait") {
      QTest::qWait(w[1].toInt());
    } else if (w[0] == "seek") {
      const qint64 ms = w[1].toLongLong();
      QVERIFY(panel->SetPosition(ms * 10000));
      returned();
      if (panel->State() == psPaused)
        shows(ms, step);
    } else if (w[0] == "step") {
      reports.clear();
      QVERIFY2(panel->StepFrame(), qPrintable(step));
      returned();
      QCOMPARE(panel->State(), psPaused);
      // Reported at once, or once the length is known when it still opens.
      QTRY_VERIFY(!reports.isEmpty());
      QCOMPARE(reports.size(), 1);
      shows(reports[0].first, step);
    } else if (w[0] == "end") {
      QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
      // Left at its end, the last picture shows and the bar is at the end.
      QVERIFY(!reports.isEmpty());
      const auto [position, duration] = reports.last();
      QVERIFY2(position <= duration, qPrintable(QStringLiteral("%1 of %2").arg(position).arg(duration)));
      shows(std::numeric_limits<int>::max(), step);
    } else {
      QFAIL(qPrintable("unknown step " + step));
    }
    QVERIFY2(backwards.isEmpty(), qPrintable(step + ": " + backwards));
  }
}

QTEST_MAIN(TestPlayerFiles)
#include "tst_playerfiles.moc"
