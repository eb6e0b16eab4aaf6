/*
 * Makes test videos by running the ffmpeg program on a generated source whose top row of blocks
 * encodes each frame's number, and reads that number back from decoded pixels. frameTimes asks
 * ffprobe for every frame's showing time, and frameShownAt maps a position in milliseconds to an
 * index in that list. Every external program call goes through run.
 */
#include "testvideos.h"

#include <QProcess>

namespace testvideos {

namespace {
constexpr int kBits = 10;   // frame numbers up to 1023
constexpr int kBlock = 16;  // block edge in pixels: whole macroblocks survive any codec
} // namespace

bool run(const QString &program, const QStringList &args, QByteArray *output) {
  QProcess p;
  // With an output buffer, standard output is kept apart so that messages on standard error cannot
  // mix into the text the caller parses; without one, both channels are merged and thrown away.
  p.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::MergedChannels);
  p.start(program, args);
  // Waits at most 300000 ms, five minutes; a program that fails to start or runs longer counts as
  // a failure.
  if (!p.waitForStarted() || !p.waitForFinished(300000))
    return false;
  if (output)
    *output = p.readAllStandardOutput();
  // A crash counts as a failure even when the exit code happens to read 0.
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// In the top 16 rows and first 160 columns, block b gets luma 235 when bit b of N is set and 16
// otherwise. Chroma is halved both ways in yuv420p, so its region is 8 rows by 80 columns, set to
// neutral 128. Frame 5, binary 101, shows blocks 0 and 2 bright and block 1 dark.
bool make(const QString &path, const Recipe &recipe) {
  // Luma 235/16 blocks for the bits of the frame number N; grey chroma there.
  const QString bits = QStringLiteral(
      "geq=lum='if(lt(Y,%1)*lt(X,%2),if(bitand(N,pow(2,floor(X/%1))),235,16),lum(X,Y))'"
      ":cb='if(lt(Y,%3)*lt(X,%4),128,cb(X,Y))':cr='if(lt(Y,%3)*lt(X,%4),128,cr(X,Y))'")
                           .arg(kBlock)
                           .arg(kBlock * kBits)
                           .arg(kBlock / 2)
                           .arg(kBlock * kBits / 2);
  const QString source =
      QStringLiteral("testsrc=size=%1:rate=%2,format=yuv420p,%3").arg(recipe.size, recipe.rate, bits);
  QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
  // The recipe's inputs follow the lavfi source, so they become further inputs; -t caps the
  // length, and the output path goes last.
  args << recipe.inputs << QStringLiteral("-t") << QString::number(recipe.seconds) << recipe.codec << recipe.extra << path;
  return run(QStringLiteral("ffmpeg"), args);
}

int frameNumber(const uint8_t *pixels, int width) {
  int n = 0;
  for (int b = 0; b < kBits; ++b) {
    // Samples the centre of block b: row 8, column b*16+8, four bytes a pixel, where px[1] is the
    // green byte. For width 320 and b = 2 the offset is (8*320+40)*4 = 10400. The threshold of 128
    // lies between 16 and 235, so codec error does not flip a bit.
    const uint8_t *px = pixels + (static_cast<size_t>(kBlock / 2) * width + b * kBlock + kBlock / 2) * 4;
    if (px[1] > 128)
      n |= 1 << b;
  }
  return n;
}

QList<double> frameTimes(const QString &path) {
  QByteArray out;
  QList<double> times;
  if (!run(QStringLiteral("ffprobe"),
           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"), QStringLiteral("stream=start_time:frame=best_effort_timestamp_time"),
            QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path},
           &out))
    return times;
  double start = 0;
  for (const QByteArray &line : out.split('\n')) {
    const int eq = line.indexOf('=');
    // Lines with no '=' are skipped, such as the empty piece after the final newline.
    if (eq < 0)
      continue;
    const QByteArray key = line.left(eq);
    const double value = line.mid(eq + 1).toDouble() * 1000.0;
    if (key == "start_time")
      start = value;
    else if (key == "best_effort_timestamp_time")
      times << value;
  }
  // Subtracting start_time makes the times count from the stream's start; the sort then puts them
  // in showing order, whatever order ffprobe listed them in.
  for (double &t : times)
    t -= start;
  std::sort(times.begin(), times.end());
  return times;
}

int frameShownAt(const QList<double> &times, double ms) {
  int k = 0;
  for (int i = 0; i < times.size(); ++i)
    if (times[i] <= ms + 1e-6)
      k = i;
  return k;
}

} // namespace testvideos
