// Damaged videos through the frame decoder library built with
// AddressSanitizer: cut short, bytes flipped, runs overwritten. Opening may
// fail; whatever opens must decode, seek and end without a fault.
#include "decoder_api.h"
#include "testvideos.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

namespace {

volatile uint32_t gSink;

// Reads every byte of a delivered frame, so that a short buffer shows.
void touch(const TDecoderFrame *f) {
  const TDecoderFileInfo *info = getFileInfo();
  uint32_t sum = 0;
  const size_t bytes = size_t(info->FrameWidth) * size_t(info->FrameHeight) * 4;
  for (size_t i = 0; i < bytes; ++i)
    sum += f->Pixels[i];
  gSink = sum;
}

// Everything the program does with a video, and a little more.
void exercise() {
  const TDecoderFileInfo *info = getFileInfo();
  QVERIFY(info);
  QVERIFY(info->FrameWidth > 0 && info->FrameHeight > 0);
  QVERIFY(info->Length >= 0);
  for (int i = 0; i < 4; ++i) {
    const TDecoderFrame *f = getNextFrame();
    QVERIFY(f);
    touch(f);
  }
  const int step = info->Length / 6;
  for (int i : {0, 5, 2, 4, 1, 3}) {
    seek(i * step);
    if (const TDecoderFrame *f = getNextFrame())
      touch(f);
  }
  seek(info->Length + 1000);
  for (int i = 0; i < 3; ++i)
    if (const TDecoderFrame *f = getNextFrame())
      touch(f);
  QByteArray small(40 * 30 * 4, '\0');
  convert(reinterpret_cast<uint8_t *>(small.data()), 40, 30);
  getFrameInfo();
}

} // namespace

class TestDamagedVideos : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void damagedVideos_data();
  void damagedVideos();
  void cleanupTestCase();

private:
  QTemporaryDir dir_;
  int opened_ = 0;
  int refused_ = 0;
};

void TestDamagedVideos::initTestCase() {
  QVERIFY(dir_.isValid());
  if (!testvideos::run(QStringLiteral("ffmpeg"), {QStringLiteral("-version")}))
    QSKIP("the ffmpeg program is needed to make test videos");
}

void TestDamagedVideos::damagedVideos_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<int>("threads");
  QTest::addColumn<bool>("intact");
  const struct {
    const char *name;
    testvideos::Recipe recipe;
  } bases[] = {
      {"flv1", {{"-c:v", "flv1", "-g", "10"}, "25", "160x120", 2, {}}},
      {"h264", {{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12", "-bf", "2"}, "25", "160x120", 2, {}}},
      {"h264+audio", {{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "adpcm_swf", "-ar", "22050"},
                      "25", "160x120", 2, {}, {"-f", "lavfi", "-i", "sine"}}},
  };
  QList<QPair<QString, QString>> files; // name, path
  for (const auto &base : bases) {
    const QString path = dir_.filePath(QString::fromLatin1(base.name) + QStringLiteral(".flv"));
    QVERIFY2(testvideos::make(path, base.recipe), base.name);
    files.append({QString::fromLatin1(base.name), path});
  }
  // A picture size that changes midway: frames keep the size of the first.
  const QString big = dir_.filePath(QStringLiteral("big.flv"));
  QVERIFY(testvideos::make(big, {{"-c:v", "flv1"}, "25", "320x240", 1, {}}));
  const QString list = dir_.filePath(QStringLiteral("parts.txt"));
  QFile parts(list);
  QVERIFY(parts.open(QIODevice::WriteOnly));
  parts.write("file '" + QFile::encodeName(big) + "'\nfile '" + QFile::encodeName(files[0].second) + "'\n");
  parts.close();
  const QString resized = dir_.filePath(QStringLiteral("resized.flv"));
  QVERIFY(testvideos::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list,
                                                     "-c", "copy", resized}));
  files.append({QStringLiteral("flv1 resized"), resized});

  std::mt19937 rng(20240611);
  // Most on one thread, which is quicker under the sanitizer; some on the
  // machine's many, whose frame threads take other paths through a damage.
  int row = 0;
  const auto threads = [&row] { return row++ % 8 == 0 ? 0 : 1; };
  const auto below = [&rng](qsizetype n) { return qsizetype(rng() % quint32(qMax<qsizetype>(n, 1))); };
  for (const auto &[name, path] : files) {
    const QByteArray base = name.toLatin1();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    const qsizetype n = good.size();
    QTest::addRow("%s as made", base.constData()) << good << 0 << true;
    for (int i = 0; i < 30; ++i) {
      // Cut short anywhere, more often near the start where the headers are.
      const qsizetype at = i < 15 ? below(qMin<qsizetype>(n, 4096)) : below(n);
      QTest::addRow("%s cut at %lld", base.constData(), qlonglong(at)) << good.left(at) << threads() << false;
    }
    for (int i = 0; i < 30; ++i) {
      QByteArray bad = good;
      const int flips = 1 + int(below(64));
      for (int k = 0; k < flips; ++k)
        bad[below(n)] ^= char(1 + below(255));
      QTest::addRow("%s %d bytes flipped #%d", base.constData(), flips, i) << bad << threads() << false;
    }
    for (int i = 0; i < 15; ++i) {
      // Tag headers and stream metadata live in the first bytes.
      QByteArray bad = good;
      for (int k = 0; k < 4; ++k)
        bad[below(qMin<qsizetype>(n, 1024))] = char(rng());
      QTest::addRow("%s header bytes #%d", base.constData(), i) << bad << threads() << false;
    }
    for (int i = 0; i < 15; ++i) {
      QByteArray bad = good;
      const qsizetype at = below(n);
      const qsizetype len = qMin<qsizetype>(1 + below(2048), n - at);
      for (qsizetype k = 0; k < len; ++k)
        bad[at + k] = (i % 2) ? char(rng()) : '\0';
      QTest::addRow("%s run of %lld bytes overwritten at %lld", base.constData(), qlonglong(len), qlonglong(at)) << bad << threads() << false;
    }
  }
}

void TestDamagedVideos::damagedVideos() {
  QFETCH(QByteArray, bytes);
  QFETCH(int, threads);
  QFETCH(bool, intact);
  const QString path = dir_.filePath(QStringLiteral("damaged.flv"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  f.close();
  const TDecoderFileInfo *before = getFileInfo();
  if (openFile(QFile::encodeName(path).constData(), threads, 0) != 0) {
    QVERIFY(!intact);
    ++refused_;
    QCOMPARE(getFileInfo(), before);
    return;
  }
  ++opened_;
  exercise();
}

void TestDamagedVideos::cleanupTestCase() {
  qInfo("%d damaged videos opened, %d refused", opened_, refused_);
  // Both outcomes must occur, or the damage says nothing.
  QVERIFY(opened_ > 0);
  QVERIFY(refused_ > 0);
}

QTEST_GUILESS_MAIN(TestDamagedVideos)
#include "tst_damaged.moc"
