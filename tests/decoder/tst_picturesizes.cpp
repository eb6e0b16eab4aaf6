// Pictures of every size through the decoder library: none makes it write
// past a buffer, its own or the caller's, and the frames hold the picture.
#include "Sanitizer.h"
#include "decoder_api.h"
#include "testvideos.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

namespace {

const QString kLibrary = QStringLiteral(VELMORA_DIST_DIR "/decoder.so");

// glibc's checking allocator: a block written past its end stops the
// program when it is freed. It is given to the probe alone, which loads
// nothing but the decoder library and FFmpeg.
const QString kCheckingAllocator = QStringLiteral("libc_malloc_debug.so.0");

// Sizes the probe converts each frame to: a point, an odd one, the new video
// dialog's previews, larger than most frames.
const QStringList kTargets{QStringLiteral("1x1"), QStringLiteral("17x9"), QStringLiteral("65x49"),
                           QStringLiteral("312x195"), QStringLiteral("1001x7")};

// Runs the probe, under the given program when there is one; true when it
// ran and succeeded.
bool runProbe(const QProcessEnvironment &env, QStringList command, const QStringList &args, QByteArray *output) {
  command << QStringLiteral(PICTURE_PROBE) << args;
  QProcess probe;
  probe.setProcessEnvironment(env);
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start(command.takeFirst(), command);
  const bool ran = probe.waitForStarted() && probe.waitForFinished(600000);
  *output = probe.readAll();
  return ran && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace

class TestPictureSizes : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void staysWithinEveryBuffer_data();
  void staysWithinEveryBuffer();

private:
  QTemporaryDir dir_;
};

void TestPictureSizes::initTestCase() {
  QVERIFY(dir_.isValid());
  if (!testvideos::run(QStringLiteral("ffmpeg"), {QStringLiteral("-version")}))
    QSKIP("the ffmpeg program is needed to make test videos");
  QVERIFY(QFile::exists(kLibrary));
  if (!testing::kAddressSanitizer && QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
    qInfo("without valgrind, reads past the end of a buffer go unseen");
}

void TestPictureSizes::staysWithinEveryBuffer_data() {
  QTest::addColumn<QString>("codec");
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<double>("seconds");
  QTest::addColumn<QSize>("frame"); // as delivered

  struct Size {
    QSize picture;
    double seconds;
    QSize frame;
  };
  // Rows that are not a whole number of 8, 16 or 32 pixels; tiny ones;
  // pictures above the largest delivered size, which come scaled down.
  const QList<Size> sizes{
      {{1, 1}, 2, {1, 1}},          {{2, 2}, 2, {2, 2}},
      {{15, 15}, 2, {15, 15}},      {{17, 9}, 2, {17, 9}},
      {{200, 200}, 2, {200, 200}},  {{1000, 100}, 2, {1000, 100}},
      {{100, 1000}, 2, {100, 1000}}, {{321, 241}, 2, {321, 241}},
      {{1921, 1081}, 1, {1919, 1080}}, {{6000, 1000}, 0.4, {3527, 587}},
  };
  for (const QString codec : {QStringLiteral("flv1"), QStringLiteral("h264")})
    for (const Size &s : sizes)
      QTest::addRow("%s %dx%d", qPrintable(codec), s.picture.width(), s.picture.height())
          << codec << s.picture << s.seconds << s.frame;
}

void TestPictureSizes::staysWithinEveryBuffer() {
  QFETCH(QString, codec);
  QFETCH(QSize, picture);
  QFETCH(double, seconds);
  QFETCH(QSize, frame);

  const QString size = QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height());
  testvideos::Recipe recipe{{"-c:v", "flv1"}, "25", size, seconds, {}, {}};
  // The H.264 encoder takes odd sizes only without chroma subsampling.
  if (codec == QLatin1String("h264"))
    recipe.codec = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                    picture.width() % 2 || picture.height() % 2 ? "yuv444p" : "yuv420p"};
  const QString file = dir_.filePath(QStringLiteral("%1-%2.flv").arg(codec, size));
  QVERIFY(testvideos::make(file, recipe));

  // Under AddressSanitizer its allocator stands in for the checking one.
  QProcessEnvironment checked = QProcessEnvironment::systemEnvironment();
  QStringList checkedArgs{kLibrary, file};
  if (!testing::kAddressSanitizer) {
    checked.insert(QStringLiteral("LD_PRELOAD"), kCheckingAllocator);
    checked.insert(QStringLiteral("MALLOC_CHECK_"), QStringLiteral("3"));
    checkedArgs << QStringLiteral("--checked");
  }
  QByteArray output;
  QVERIFY2(runProbe(checked, {}, checkedArgs << kTargets, &output), output.constData());
  QVERIFY2(output.startsWith(QStringLiteral("frame %1x%2 ").arg(frame.width()).arg(frame.height()).toLatin1()),
           output.constData());
  // The allocator sees what was written past a block, not what was read
  // there; memcheck sees both, also inside FFmpeg's own code.
  const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
  if (!testing::kAddressSanitizer && !valgrind.isEmpty())
    QVERIFY2(runProbe(QProcessEnvironment::systemEnvironment(),
                      {valgrind, QStringLiteral("-q"), QStringLiteral("--undef-value-errors=no"),
                       QStringLiteral("--error-exitcode=99")},
                      QStringList{kLibrary, file} << kTargets, &output),
             output.constData());

  // The frames hold the picture: its frame number in the top rows, where
  // the picture is wide enough to carry it and is not scaled.
  if (frame != picture || picture.width() < 160 || picture.height() < 16)
    return;
  void *lib = dlopen(QFile::encodeName(kLibrary).constData(), RTLD_NOW | RTLD_LOCAL);
  QVERIFY2(lib, dlerror());
  const auto openFile = reinterpret_cast<decltype(&::openFile)>(dlsym(lib, "openFile"));
  const auto getFrame = reinterpret_cast<decltype(&::getFrame)>(dlsym(lib, "getFrame"));
  QVERIFY(openFile && getFrame);
  const QList<double> times = testvideos::frameTimes(file);
  bool ok = openFile(QFile::encodeName(file).constData(), 0, 0) == 0;
  const TDecoderFrame *f = ok ? getFrame(500) : nullptr;
  const int number = f ? testvideos::frameNumber(f->Pixels, f->Width) : -1;
  dlclose(lib);
  QVERIFY(ok && f);
  QCOMPARE(number, testvideos::frameShownAt(times, 500));
}

QTEST_GUILESS_MAIN(TestPictureSizes)
#include "tst_picturesizes.moc"
