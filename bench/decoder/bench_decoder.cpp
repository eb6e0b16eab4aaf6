// Six evenly spaced frames of a 10-minute FLV (320x240, 640x480, 1280x720), as the new-video
// dialog takes its thumbnails: through our decoder library, and through the
// ffmpeg program seeking to the same six positions. Prints both times and
// their ratio. Goal: ours takes at most half the time of the ffmpeg program.
//
// The videos are made once and kept beside the benchmark (first run: a
// minute or two).
#include "decoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

bool run(const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QStringLiteral("ffmpeg"), args);
  return p.waitForStarted() && p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString makeVideo(const char *size, const QString &codec, const QStringList &options) {
  const QString path = QStringLiteral(BENCH_DIR "/bench-%1-%2-10min.flv").arg(codec, QLatin1String(size));
  if (QFileInfo::exists(path))
    return path;
  std::printf("making %s ...\n", qPrintable(path));
  std::fflush(stdout);
  QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=%1:rate=25").arg(QLatin1String(size)),
                   QStringLiteral("-t"), QStringLiteral("600")};
  args << QStringLiteral("-c:v") << codec << options << QStringLiteral("-f") << QStringLiteral("flv") << path + QStringLiteral(".part");
  if (!run(args) || !QFile::rename(path + QStringLiteral(".part"), path))
    return {};
  return path;
}

// Seconds for the six frames through the decoder library, which are kept in
// frames; positions in ms.
double throughLibrary(const QString &folder, const QString &file, QList<int> *positions, QList<QByteArray> *frames) {
  QElapsedTimer timer;
  timer.start();
  TDecoder decoder(folder);
  decoder.Open(file, 0, 0);
  const int step = decoder.FileInfo()->Length / 6;
  const qsizetype bytes = qsizetype(decoder.FrameWidth()) * decoder.FrameHeight() * 4;
  positions->clear();
  frames->clear();
  for (int i = 0; i < 6; ++i) {
    decoder.Seek(i * step);
    *frames << QByteArray(reinterpret_cast<const char *>(decoder.NextFrame()->Pixels), bytes);
    *positions << i * step;
  }
  return timer.nsecsElapsed() / 1e9;
}

// The largest mean difference per byte between our frames and the ffmpeg
// program's. At a frame's own time both deliver that frame; between two
// frame times the program takes the later one, we the one being shown.
double largestDifference(const QList<QByteArray> &ours, const QString &out) {
  double largest = 0;
  for (int i = 0; i < ours.size(); ++i) {
    QFile f(QStringLiteral("%1/one%2.raw").arg(out).arg(i));
    if (!f.open(QIODevice::ReadOnly))
      return -1;
    const QByteArray theirs = f.readAll();
    if (theirs.size() != ours[i].size())
      return -1;
    double sum = 0;
    for (qsizetype k = 0; k < theirs.size(); k += 4)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(uint8_t(theirs[k + c])) - int(uint8_t(ours[i][k + c])));
    largest = std::max(largest, sum / (theirs.size() / 4 * 3));
  }
  return largest;
}

// Seconds for the ffmpeg program to write the same six frames as 32-bit
// pictures, one run per frame as a user would extract them.
double throughProgram(const QString &file, const QList<int> &positions, const QString &out) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < positions.size(); ++i) {
    if (!run({QStringLiteral("-v"), QStringLiteral("fatal"), QStringLiteral("-y"), QStringLiteral("-ss"),
              QString::number(positions[i] / 1000.0, 'f', 3), QStringLiteral("-i"), file, QStringLiteral("-frames:v"),
              QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
              QStringLiteral("bgra"), QStringLiteral("%1/frame%2.raw").arg(out).arg(i)}))
      return -1;
  }
  return timer.nsecsElapsed() / 1e9;
}

// The same six frames in one run of the ffmpeg program: one input per
// position, which saves five start-ups.
double throughOneProgramRun(const QString &file, const QList<int> &positions, const QString &out) {
  QStringList args{QStringLiteral("-v"), QStringLiteral("fatal"), QStringLiteral("-y")};
  for (int p : positions)
    args << QStringLiteral("-ss") << QString::number(p / 1000.0, 'f', 3) << QStringLiteral("-i") << file;
  for (int i = 0; i < positions.size(); ++i)
    args << QStringLiteral("-map") << QStringLiteral("%1:v").arg(i) << QStringLiteral("-frames:v")
         << QStringLiteral("1") << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
         << QStringLiteral("bgra") << QStringLiteral("%1/one%2.raw").arg(out).arg(i);
  QElapsedTimer timer;
  timer.start();
  if (!run(args))
    return -1;
  return timer.nsecsElapsed() / 1e9;
}

} // namespace

// With --compare FOLDER, the decoder.so of another build (its program
// folder) runs the same rounds, taking turns with ours.
int main(int argc, char **argv) {
  const QString ourFolder = QStringLiteral(VELMORA_DIST_DIR);
  QString otherFolder;
  if (argc == 3 && QByteArray(argv[1]) == "--compare") {
    otherFolder = QString::fromLocal8Bit(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--compare PROGRAM_FOLDER]\n", argv[0]);
    return 2;
  }
  QDir().mkpath(QStringLiteral(BENCH_DIR));
  const QStringList flv1{QStringLiteral("-q:v"), QStringLiteral("5"), QStringLiteral("-g"), QStringLiteral("120")};
  const QStringList h264{QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-g"),
                         QStringLiteral("300"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
  const struct {
    const char *label;
    QString file;
  } videos[] = {
      // Key frame intervals that do not divide the distance between the
      // positions, so that every seek decodes forward from a key frame.
      {"flv1 320x240, key frame every 120", makeVideo("320x240", QStringLiteral("flv1"), flv1)},
      {"flv1 640x480, key frame every 120", makeVideo("640x480", QStringLiteral("flv1"), flv1)},
      {"flv1 1280x720, key frame every 120", makeVideo("1280x720", QStringLiteral("flv1"), flv1)},
      {"h264 320x240, key frame every 300", makeVideo("320x240", QStringLiteral("libx264"), h264)},
      {"h264 640x480, key frame every 300", makeVideo("640x480", QStringLiteral("libx264"), h264)},
      {"h264 1280x720, key frame every 300", makeVideo("1280x720", QStringLiteral("libx264"), h264)},
  };
  QTemporaryDir out;
  int failures = 0;
  for (const auto &video : videos) {
    if (video.file.isEmpty()) {
      std::printf("%s: could not make the video\n", video.label);
      ++failures;
      continue;
    }
    // Best of three: the first round also warms the file cache.
    double ours = 1e9, other = 1e9, program = 1e9, oneRun = 1e9;
    QList<int> positions;
    QList<QByteArray> frames, otherFrames;
    for (int round = 0; round < 3; ++round) {
      ours = std::min(ours, throughLibrary(ourFolder, video.file, &positions, &frames));
      if (!otherFolder.isEmpty())
        other = std::min(other, throughLibrary(otherFolder, video.file, &positions, &otherFrames));
      program = std::min(program, throughProgram(video.file, positions, out.path()));
      oneRun = std::min(oneRun, throughOneProgramRun(video.file, positions, out.path()));
    }
    if (program < 0 || oneRun < 0) {
      std::printf("%s: the ffmpeg program failed\n", video.label);
      ++failures;
      continue;
    }
    QStringList at;
    for (int p : positions)
      at << QString::number(p / 1000.0, 'f', 1);
    std::printf("%s, frames at %s s (mean difference to ffmpeg's frames at most %.2f of 255)\n"
                "  decoder.so %6.3f s | ffmpeg, six runs %6.3f s, ratio %.2f | ffmpeg, one run %6.3f s, "
                "ratio %.2f | goal: ratio <= 0.50\n",
                video.label, qPrintable(at.join(QStringLiteral(", "))), largestDifference(frames, out.path()), ours,
                program, ours / program, oneRun, ours / oneRun);
    if (!otherFolder.isEmpty())
      std::printf("  compared: its decoder.so %6.3f s, ours/its %.3f, same frames: %s\n", other, ours / other,
                  frames == otherFrames ? "yes" : "no");
  }
  return failures ? 1 : 0;
}
