// The frame decoder library, loaded from the program folder the way the
// program loads it.
#include "Sanitizer.h"
#include "decoder_api.h"
#include "testvideos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

// Every Library loads the module from this one path in the program folder.
const QString kLibrary = QStringLiteral(VELMORA_DIST_DIR "/decoder.so");

// The seven entry points of one loaded module.
struct Library {
  // Stays null when dlopen failed, and all the entry points then stay null too.
  void *handle = nullptr;
  // Each pointer is typed from its declaration in decoder_api.h, so calls through it use the
  // header's signature. The module is matched by name only.
  decltype(&::openFile) openFile = nullptr;
  decltype(&::getFileInfo) getFileInfo = nullptr;
  decltype(&::getFrameInfo) getFrameInfo = nullptr;
  decltype(&::getNextFrame) getNextFrame = nullptr;
  decltype(&::seek) seek = nullptr;
  decltype(&::getFrame) getFrame = nullptr;
  decltype(&::convert) convert = nullptr;
  decltype(&::cancel) cancel = nullptr;

  explicit Library(const QString &path = kLibrary) {
    // RTLD_NOW resolves everything at load time, so a missing dependency fails here. RTLD_LOCAL
    // keeps the module's symbols out of the global scope.
    handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
      return;
    openFile = reinterpret_cast<decltype(openFile)>(dlsym(handle, "openFile"));
    getFileInfo = reinterpret_cast<decltype(getFileInfo)>(dlsym(handle, "getFileInfo"));
    getFrameInfo = reinterpret_cast<decltype(getFrameInfo)>(dlsym(handle, "getFrameInfo"));
    getNextFrame = reinterpret_cast<decltype(getNextFrame)>(dlsym(handle, "getNextFrame"));
    seek = reinterpret_cast<decltype(seek)>(dlsym(handle, "seek"));
    getFrame = reinterpret_cast<decltype(getFrame)>(dlsym(handle, "getFrame"));
    convert = reinterpret_cast<decltype(convert)>(dlsym(handle, "convert"));
    cancel = reinterpret_cast<decltype(cancel)>(dlsym(handle, "cancel"));
  }
  // Drops this handle's reference. loadsAndUnloadsThousandsOfTimes checks that the last close
  // really unloads the module, with the video still open.
  ~Library() {
    if (handle)
      dlclose(handle);
  }
  // True only when the module loaded and all eight symbols were found. Most tests call through the
  // pointers without asking.
  bool ok() const { return handle && openFile && getFileInfo && getFrameInfo && getNextFrame && seek && getFrame && convert && cancel;
  }
};

// Uses the frame's own width as the row stride, so it works for any delivered frame size.
int numberOf(const TDecoderFrame *f) { return testvideos::frameNumber(f->Pixels, f->Width); }

long residentKiB() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  const QList<QByteArray> fields = f.readAll().split(' ');
  // The second field of statm is the resident size in pages; with 4096-byte pages, 1000 pages give
  // 4000 KiB. Returns -1 when the file can't be read or has fewer than two fields.
  return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// The videos the tests decode.
const testvideos::Recipe kFlv1{{"-c:v", "flv1"}, "25", "320x240", 3, {}};
// One key frame only: every seek decodes forward from the start.
const testvideos::Recipe kFlv1Sparse{{"-c:v", "flv1", "-g", "1000"}, "25", "320x240", 3, {}};
// A rate of 30000/1001 is 29.970..., which facts expects as "29.97".
const testvideos::Recipe kH264{{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "30000/1001", "320x240", 3, {}};
// B-frames: showing order differs from decoding order and the first frame is
// shown after the stream's first decoding time stamp.
const testvideos::Recipe kH264Sparse{{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "1000", "-bf", "3"},
                                   "30000/1001", "320x240", 3, {}};
// setsar=4/3 marks each pixel as 4:3 wide, so the shown width is 320*4/3 = 426.67, which facts
// expects as 427.
const testvideos::Recipe kH264Wide{{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-vf", "setsar=4/3"},
                                 "25", "320x240", 2, {}};
// Larger than any picture is shown: frames come scaled down.
const testvideos::Recipe kH264Uhd{{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                "25", "3840x2160", 1, {}};
// Small and one second long, so that 2000 rounds of loading stay quick.
const testvideos::Recipe kSmall{{"-c:v", "flv1"}, "25", "160x120", 1, {}};
// The raw stream recipes differ only in codec; the file extension given to video() picks the raw
// format.
const testvideos::Recipe kRawH264{{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "25", "320x240", 3, {}};
const testvideos::Recipe kRawMpeg2{{"-c:v", "mpeg2video"}, "25", "320x240", 3, {}};
const testvideos::Recipe kRawHevc{{"-c:v", "libx265", "-pix_fmt", "yuv420p"}, "25", "320x240", 3, {}};

} // namespace

// Each test reaches the module through its own Library, which is closed again when the test ends.
class TestDecoderLibrary : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void facts_data();
  void facts();
  void pixelsAreBlueGreenRedFourth();
  void seeksGiveTheFrameShown_data();
  void seeksGiveTheFrameShown();
  void playsToTheEndAndStays_data();
  void playsToTheEndAndStays();
  void getFrameAndConvert();
  void opens_data();
  void opens();
  void loadsAndUnloadsThousandsOfTimes();
  void damagedDataLeavesStandardErrorAlone();
  void cancelStopsReading_data();
  void cancelStopsReading();

private:
  // Makes each named file at most once in a run. The name is the key, so rows that ask for
  // "flv1.flv" share one file whatever recipe they pass.
  QString video(const char *name, const testvideos::Recipe &recipe);
  QTemporaryDir dir_;
  QHash<QString, QString> made_;
};

QString TestDecoderLibrary::video(const char *name, const testvideos::Recipe &recipe) {
  const QString key = QString::fromLatin1(name);
  if (!made_.contains(key)) {
    const QString path = dir_.filePath(key);
    // A failed make is cached as an empty path, so it is not retried; the tests then fail on
    // isEmpty.
    made_[key] = testvideos::make(path, recipe) ? path : QString();
  }
  return made_[key];
}

void TestDecoderLibrary::initTestCase() {
  QVERIFY(dir_.isValid());
  if (!testvideos::run(QStringLiteral("ffmpeg"), {QStringLiteral("-version")}))
    QSKIP("the ffmpeg program is needed to make test videos");
  Library lib;
  // dlerror gives the last loader error, saying why the module or a symbol did not load.
  QVERIFY2(lib.ok(), dlerror());
}

// frame is the size of delivered frames, shown is the picture's own size, rate has two decimals,
// duration is hh:mm:ss, and lengthMs is approximate.
void TestDecoderLibrary::facts_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QSize>("frame");
  QTest::addColumn<QSize>("shown");
  QTest::addColumn<QString>("rate");
  QTest::addColumn<QString>("duration");
  QTest::addColumn<int>("lengthMs");

  QTest::newRow("flv1 25 fps") << video("flv1.flv", kFlv1) << QSize(320, 240) << QSize(320, 240)
                               << "25.00" << "00:00:03" << 3000;
  QTest::newRow("h264 30000/1001") << video("h264.flv", kH264) << QSize(320, 240) << QSize(320, 240)
                                   << "29.97" << "00:00:03" << 3000;
  // Non-square pixels: frames come as the picture is shown.
  QTest::newRow("h264 pixel aspect 4:3") << video("wide.flv", kH264Wide) << QSize(427, 240) << QSize(427, 240)
                                         << "25.00" << "00:00:02" << 2000;
  // Same recipe as h264.flv; only the mp4 extension changes the container.
  QTest::newRow("mp4") << video("h264.mp4", kH264) << QSize(320, 240) << QSize(320, 240) << "29.97"
                       << "00:00:03" << 3000;
  // Raw streams carry no duration: it is found by reading them through.
  QTest::newRow("raw h264") << video("raw.h264", kRawH264) << QSize(320, 240) << QSize(320, 240) << "25.00"
                            << "00:00:03" << 3000;
  // Like raw h264, no stored duration: the expected 3000 ms must come from reading the stream
  // through.
  QTest::newRow("raw mpeg-2 video") << video("raw.m2v", kRawMpeg2) << QSize(320, 240) << QSize(320, 240)
                                    << "25.00" << "00:00:03" << 3000;
  // The libx265 encoder is needed for this row's file.
  QTest::newRow("raw hevc") << video("raw.hevc", kRawHevc) << QSize(320, 240) << QSize(320, 240) << "25.00"
                            << "00:00:03" << 3000;
  // Frames of at most 1920 x 1080 pixels' worth, the picture's shape kept.
  QTest::newRow("h264 3840x2160") << video("uhd.flv", kH264Uhd) << QSize(1920, 1080) << QSize(3840, 2160)
                                  << "25.00" << "00:00:01" << 1000;
}

void TestDecoderLibrary::facts() {
  QFETCH(QString, file);
  QFETCH(QSize, frame);
  QFETCH(QSize, shown);
  QFETCH(QString, rate);
  QFETCH(QString, duration);
  QFETCH(int, lengthMs);
  QVERIFY(!file.isEmpty());
  Library lib;
  QCOMPARE(lib.openFile(QFile::encodeName(file).constData(), 0, 0), 0);
  const TDecoderFileInfo *info = lib.getFileInfo();
  QVERIFY(info);
  QCOMPARE(QSize(info->FrameWidth, info->FrameHeight), frame);
  QCOMPARE(QSize(info->VideoWidth, info->VideoHeight), shown);
  // Two decimals make 30000/1001 compare as "29.97" rather than fail on a long fraction.
  QCOMPARE(QString::asprintf("%.2f", info->FrameRate), rate);
  // Zero-padded fields, so 3000 ms becomes 00:00:03.
  QCOMPARE(QString::asprintf("%02d:%02d:%02d", info->Hours, info->Minutes, info->Seconds), duration);
  // Containers round the duration to their own clock; within a few frames.
  QVERIFY2(qAbs(info->Length - lengthMs) <= 100, qPrintable(QString::number(info->Length)));
  // Exactly Length times 1000, so with Length 3000 it is 3000000, with no rounding of its own.
  QCOMPARE(info->Duration, int64_t(info->Length) * 1000);

  const TDecoderFrame *first = lib.getNextFrame();
  QVERIFY(first && first->Pixels);
  QCOMPARE(QSize(first->Width, first->Height), frame);
  // The first frame delivered after opening is frame 0, not one after a skip.
  QCOMPARE(numberOf(first), 0);
  // The fourth byte is 255, fully opaque.
  QCOMPARE(first->Pixels[3], uint8_t(255));
  // getFrameInfo reports the position of the last delivered frame: 0 for the first.
  QCOMPARE(lib.getFrameInfo(), 0);
  // The record stays put and unchanged while frames are decoded.
  const TDecoderFileInfo before = *info;
  // The seek and decode must neither move the record nor change any byte of it; the pointer and a
  // memcmp against the copy check both.
  lib.seek(info->Length / 2);
  lib.getNextFrame();
  QCOMPARE(lib.getFileInfo(), info);
  QVERIFY(memcmp(&before, info, sizeof before) == 0);
}

void TestDecoderLibrary::pixelsAreBlueGreenRedFourth() {
  // Red 0x20, green 0x40, blue 0xc0 all over.
  const QString file = dir_.filePath(QStringLiteral("colour.flv"));
  QVERIFY(testvideos::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                     "color=c=0x2040c0:size=64x48:rate=25", "-t", "1", "-c:v",
                                                     "flv1", "-q:v", "2", file}));
  Library lib;
  QCOMPARE(lib.openFile(QFile::encodeName(file).constData(), 0, 0), 0);
  const TDecoderFrame *f = lib.getNextFrame();
  QVERIFY(f);
  // The centre pixel of the 64x48 picture: row 24, column 32, at byte (24*64+32)*4 = 6272.
  const uint8_t *px = f->Pixels + (24 * 64 + 32) * 4;
  // In memory order blue, green, red, fourth. The tolerance of 8 below absorbs colour conversion
  // and flv1 loss.
  const int expected[4] = {0xc0, 0x40, 0x20, 0xff};
  for (int i = 0; i < 4; ++i)
    QVERIFY2(qAbs(px[i] - expected[i]) <= 8, qPrintable(QStringLiteral("byte %1 is %2").arg(i).arg(px[i])));
}

void TestDecoderLibrary::seeksGiveTheFrameShown_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("flv1") << video("flv1.flv", kFlv1);
  QTest::newRow("flv1 one key frame") << video("flv1-sparse.flv", kFlv1Sparse);
  QTest::newRow("h264") << video("h264.flv", kH264);
  QTest::newRow("h264 one key frame, b-frames") << video("h264-sparse.flv", kH264Sparse);
}

void TestDecoderLibrary::seeksGiveTheFrameShown() {
  QFETCH(QString, file);
  QVERIFY(!file.isEmpty());
  // ffprobe's times are the reference each seek is checked against.
  const QList<double> times = testvideos::frameTimes(file);
  // 3 seconds at 25 or 29.97 frames a second gives about 75 or 90 frames.
  QVERIFY(times.size() > 60);
  Library lib;
  QCOMPARE(lib.openFile(QFile::encodeName(file).constData(), 0, 0), 0);
  const int length = lib.getFileInfo()->Length;
  // For a length of 3000, step is 500, the spacing of the six thumbnail positions.
  const int step = length / 6;

  // The six thumbnail positions, visited out of order so that seeks go back
  // as well as forward, then the edges.
  QList<int> positions;
  // The order 0, 5, 1, 4, 2, 3 alternates jumps backward and forward.
  for (int i : {0, 5, 1, 4, 2, 3})
    positions << i * step;
  // The edges are 1 ms, just past the first step, the last millisecond, the length itself, far
  // past the end, and before the start.
  positions << 1 << step + 1 << length - 1 << length << length + 10000 << -500;
  QSet<int> thumbnails;
  for (int p : positions) {
    // Positions are clamped to 0..length, so -500 expects frame 0 and length+10000 expects the
    // frame shown at length. At 25 fps, step+1 = 501 expects frame 12, shown at 480 ms.
    const int expected = testvideos::frameShownAt(times, qMax(0, qMin(p, length)));
    lib.seek(p);
    const TDecoderFrame *f = lib.getNextFrame();
    QVERIFY(f && f->Pixels);
    QCOMPARE(numberOf(f), expected);
    // The position is ffprobe's time rounded to whole milliseconds; at 29.97 fps frame 1 is at
    // 33.37 ms, so 33.
    QCOMPARE(f->Position, qRound(times[expected]));
    QCOMPARE(lib.getFrameInfo(), f->Position);
    // Only the six thumbnail seeks are gathered, and they must land on six different frames.
    if (thumbnails.size() < 6)
      thumbnails << numberOf(f);
    // Playing on from there goes frame by frame.
    if (expected + 1 < times.size()) {
      const TDecoderFrame *next = lib.getNextFrame();
      QVERIFY(next);
      QCOMPARE(numberOf(next), expected + 1);
    }
  }
  QCOMPARE(thumbnails.size(), 6);
}

void TestDecoderLibrary::playsToTheEndAndStays_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("flv1") << video("flv1.flv", kFlv1);
  QTest::newRow("h264 b-frames") << video("h264-sparse.flv", kH264Sparse);
}

void TestDecoderLibrary::playsToTheEndAndStays() {
  QFETCH(QString, file);
  // ffprobe's frame count is the number of frames to expect.
  const int count = int(testvideos::frameTimes(file).size());
  QVERIFY(count > 0);
  Library lib;
  QCOMPARE(lib.openFile(QFile::encodeName(file).constData(), 0, 0), 0);
  // Every frame must come in showing order, including in the b-frame file, where decoding order
  // differs.
  for (int i = 0; i < count; ++i) {
    const TDecoderFrame *f = lib.getNextFrame();
    QVERIFY(f);
    QCOMPARE(numberOf(f), i);
  }
  // Past the end the last frame keeps coming back rather than null.
  for (int i = 0; i < 3; ++i) {
    const TDecoderFrame *f = lib.getNextFrame();
    QVERIFY2(f && f->Pixels, "the last frame again after the end");
    QCOMPARE(numberOf(f), count - 1);
  }
  // A seek after the end starts decoding again.
  QCOMPARE(lib.seek(0), 0);
  QCOMPARE(numberOf(lib.getNextFrame()), 0);
}

void TestDecoderLibrary::getFrameAndConvert() {
  const QString file = video("flv1.flv", kFlv1);
  const QList<double> times = testvideos::frameTimes(file);
  Library lib;
  // convert refuses a null buffer before anything is open.
  QVERIFY(lib.convert(nullptr, 10, 10) != 0);
  QCOMPARE(lib.openFile(QFile::encodeName(file).constData(), 0, 0), 0);
  QByteArray small(160 * 120 * 4, '\0');
  // Refused after opening too, until a frame has been delivered.
  QVERIFY2(lib.convert(reinterpret_cast<uint8_t *>(small.data()), 160, 120) != 0, "nothing delivered yet");

  // Fetches the frame shown at 1000 ms: at 25 fps, frame 25.
  const TDecoderFrame *f = lib.getFrame(1000);
  QVERIFY(f);
  QCOMPARE(numberOf(f), testvideos::frameShownAt(times, 1000));
  // Half size: the blocks of the frame number are 8 pixels now.
  QCOMPARE(lib.convert(reinterpret_cast<uint8_t *>(small.data()), 160, 120), 0);
  int n = 0;
  for (int b = 0; b < 10; ++b)
    if (uint8_t(small[(4 * 160 + b * 8 + 4) * 4 + 1]) > 128)
      n |= 1 << b;
  QCOMPARE(n, numberOf(f));
  // A zero width is refused.
  QVERIFY(lib.convert(reinterpret_cast<uint8_t *>(small.data()), 0, 120) != 0);
}

void TestDecoderLibrary::opens_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("accepted");

  const QString valid = video("flv1.flv", kFlv1);
  // Returns the file name even when the file could not be written, so the row still names the
  // intended path.
  const auto write = [this](const QString &name, const QByteArray &bytes) {
    QFile f(dir_.filePath(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write(bytes);
    return f.fileName();
  };
  QFile in(valid);
  in.open(QIODevice::ReadOnly);
  const QByteArray flv = in.readAll();

  QTest::newRow("missing") << dir_.filePath(QStringLiteral("missing.flv")) << false;
  QTest::newRow("empty") << write(QStringLiteral("empty.flv"), {}) << false;
  QTest::newRow("header only") << write(QStringLiteral("header.flv"), flv.left(13)) << false;
  // Cut at 600 bytes, which the row name places inside the first picture.
  QTest::newRow("cut in the first picture") << write(QStringLiteral("cut.flv"), flv.left(600)) << false;
  std::mt19937 rng(7);
  // 64 KiB from mt19937 seeded with 7, so the same bytes every run.
  QByteArray noise(64 * 1024, '\0');
  for (char &c : noise)
    c = char(rng());
  QTest::newRow("random bytes") << write(QStringLiteral("noise.flv"), noise) << false;

  const QString audio = dir_.filePath(QStringLiteral("audio.flv"));
  testvideos::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=2", "-c:a",
                                             "adpcm_swf", "-ar", "22050", audio});
  QTest::newRow("audio only") << audio << false;
  const QString png = dir_.filePath(QStringLiteral("picture.flv"));
  // The image2 muxer writes a png under a .flv name, so the content, not the extension, must be
  // refused.
  testvideos::run(QStringLiteral("ffmpeg"),
                  {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc", "-frames:v", "1", "-f", "image2", "-c:v",
                   "png", png});
  QTest::newRow("png picture") << png << false;
  const QString jpeg = dir_.filePath(QStringLiteral("picture.jpg"));
  testvideos::run(QStringLiteral("ffmpeg"),
                  {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc", "-frames:v", "1", jpeg});
  QTest::newRow("jpeg picture") << jpeg << false;

  // Lists that would make the library open other files.
  QTest::newRow("hls playlist") << write(QStringLiteral("list.m3u8"),
                                         "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" + QFile::encodeName(valid) +
                                             "\n#EXT-X-ENDLIST\n")
                                << false;
  // Like the playlist, a list naming a valid video; opening it would read another file.
  QTest::newRow("concat script") << write(QStringLiteral("list.ffconcat"),
                                          "ffconcat version 1.0\nfile '" + QFile::encodeName(valid) + "'\n")
                                 << false;
  // A directory path must be refused, not read.
  QTest::newRow("directory") << dir_.path() << false;
  const QString fifo = dir_.filePath(QStringLiteral("pipe.flv"));
  // Nothing ever opens the fifo for writing; opening it for reading without O_NONBLOCK would wait
  // for a writer, and the row expects a refusal.
  mkfifo(QFile::encodeName(fifo).constData(), 0600);
  QTest::newRow("fifo") << fifo << false;
  // File names are names, never URLs.
  QTest::newRow("file: url of a video") << QStringLiteral("file:") + valid << false;
  // A real file with "file:" in its own name must open, as any name does.
  QFile::copy(valid, dir_.filePath(QStringLiteral("file:named.flv")));
  QTest::newRow("name with a colon") << dir_.filePath(QStringLiteral("file:named.flv")) << true;
  QTest::newRow("video") << valid << true;
}

void TestDecoderLibrary::opens() {
  QFETCH(QString, path);
  QFETCH(bool, accepted);
  const QByteArray name = QFile::encodeName(path);
  Library lib;
  const int result = lib.openFile(name.constData(), 0, 0);
  if (accepted) {
    QCOMPARE(result, 0);
    QVERIFY(lib.getFileInfo());
    QVERIFY(lib.getNextFrame());
    return;
  }
  // A refused open leaves nothing behind: no record, no frame, seek refused, and position -1.
  QVERIFY(result != 0);
  QVERIFY(!lib.getFileInfo());
  QVERIFY(!lib.getNextFrame());
  QVERIFY(!lib.getFrame(0));
  QVERIFY(lib.seek(0) != 0);
  QCOMPARE(lib.getFrameInfo(), -1);

  // A video open before stays open, its record where it was.
  QCOMPARE(lib.openFile(QFile::encodeName(video("flv1.flv", kFlv1)).constData(), 0, 0), 0);
  const TDecoderFileInfo *info = lib.getFileInfo();
  QCOMPARE(numberOf(lib.getNextFrame()), 0);
  QVERIFY(lib.openFile(name.constData(), 0, 0) != 0);
  QCOMPARE(lib.getFileInfo(), info);
  QCOMPARE(info->FrameWidth, 320);
  QCOMPARE(numberOf(lib.getNextFrame()), 1);
}

void TestDecoderLibrary::loadsAndUnloadsThousandsOfTimes() {
  // kAddressSanitizer comes from Sanitizer.h.
  if (testing::kAddressSanitizer)
    QSKIP("AddressSanitizer holds freed memory back and maps shadow memory for every load: the resident size "
          "tells nothing of a leak under it");
  const QString file = video("small.flv", kSmall);
  const QByteArray name = QFile::encodeName(kLibrary);
  long baseline = 0;
  // Round 200 sets the baseline, so 1800 rounds are measured after the early allocations settle.
  const int rounds = 2000;
  for (int i = 0; i < rounds; ++i) {
    {
      Library lib;
      QVERIFY(lib.ok());
      QCOMPARE(lib.openFile(QFile::encodeName(file).constData(), 0, 0), 0);
      QVERIFY(lib.getNextFrame());
      lib.seek(500);
      QVERIFY(lib.getNextFrame());
      // The video is still open: unloading the module closes it.
    }
    if (i % 100 == 0) {
      // RTLD_NOLOAD returns a handle only if the module is still loaded, without loading it.
      void *still = dlopen(name.constData(), RTLD_NOW | RTLD_NOLOAD);
      QVERIFY2(!still, "the module stays loaded after its last dlclose");
    }
    if (i == 200)
      baseline = residentKiB();
  }
  const long growth = residentKiB() - baseline;
  // Growth over the measured rounds must stay under 4096 KiB.
  QVERIFY2(growth < 4096, qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(growth)));
}

// FFmpeg's complaints about damaged data stay out of the program's standard
// error; the caller learns of failures from the results.
void TestDecoderLibrary::damagedDataLeavesStandardErrorAlone() {
  const QString good = video("flv1.flv", kFlv1);
  QVERIFY(!good.isEmpty());
  QFile in(good);
  QVERIFY(in.open(QIODevice::ReadOnly));
  QByteArray data = in.readAll();
  std::mt19937 random(7);
  // From byte 2000, every 3000 bytes, 48 random bytes are overwritten. For 10000 bytes that is at
  // 2000, 5000 and 8000; the +64 keeps each run inside the file.
  for (qsizetype at = 2000; at + 64 < data.size(); at += 3000)
    for (int i = 0; i < 48; ++i)
      data[at + i] = char(random());
  const QString damaged = dir_.filePath(QStringLiteral("damaged-quiet.flv"));
  QFile out(damaged);
  QVERIFY(out.open(QIODevice::WriteOnly) && out.write(data) == data.size());
  out.close();

  QTemporaryFile captured;
  QVERIFY(captured.open());
  // Flushing first makes earlier buffered output go to the real standard error, not into the
  // captured file.
  fflush(stderr);
  const int saved = dup(2);
  QVERIFY(saved >= 0);
  // From here descriptor 2 points at the temporary file, so anything the module writes to it is
  // caught.
  dup2(captured.handle(), 2);
  {
    Library lib;
    if (lib.openFile(QFile::encodeName(damaged).constData(), 0, 0) == 0) {
      for (int i = 0; i < 100; ++i)
        lib.getNextFrame();
      lib.seek(1500);
      lib.getNextFrame();
    }
  }
  // Flushes before restoring, so nothing buffered during capture leaks out afterwards.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Any byte written to standard error fails the test.
  QCOMPARE(QFileInfo(captured.fileName()).size(), 0);
}

// After cancel nothing more is read: seeks and opens fail, the record of the
// open video stays as it was, and a module loaded afresh reads again.
void TestDecoderLibrary::cancelStopsReading_data() {
  QTest::addColumn<bool>("openFirst");
  QTest::newRow("the open video") << true;
  QTest::newRow("nothing open yet") << false;
}

void TestDecoderLibrary::cancelStopsReading() {
  QFETCH(bool, openFirst);
  const QString file = video("flv1.flv", kFlv1);
  {
    Library lib;
    const QByteArray path = QFile::encodeName(file);
    if (openFirst) {
      QCOMPARE(lib.openFile(path.constData(), 0, 0), 0);
      // A copy of the record taken before cancel, to compare fields against after it.
      const TDecoderFileInfo before = *lib.getFileInfo();
      // After cancel, seek, getFrame and openFile all fail, while the open video's record stays
      // readable.
      lib.cancel();
      QVERIFY(lib.seek(2000) != 0);
      QVERIFY(lib.getFrame(1000) == nullptr);
      QVERIFY(lib.openFile(path.constData(), 0, 0) != 0);
      QCOMPARE(lib.getFileInfo()->Length, before.Length);
      QCOMPARE(lib.getFileInfo()->FrameWidth, before.FrameWidth);
    } else {
      // Without an open video, the open after cancel fails and leaves no record.
      lib.cancel();
      QVERIFY(lib.openFile(path.constData(), 0, 0) != 0);
      QVERIFY(lib.getFileInfo() == nullptr);
    }
    // The cancel was for the work then in hand: the same module, never
    // unloaded in between, opens and decodes the next video.
    QCOMPARE(lib.openFile(path.constData(), 0, 0), 0);
    // A frame can be fetched from the video opened after the refused one.
    QVERIFY(lib.getFrame(1000));
  }
  // Created after the first Library is closed, so the module is loaded again and must read
  // normally.
  Library fresh;
  QCOMPARE(fresh.openFile(QFile::encodeName(file).constData(), 0, 0), 0);
  QVERIFY(fresh.getFrame(1000));
}

QTEST_GUILESS_MAIN(TestDecoderLibrary)
#include "tst_decoderlib.moc"
