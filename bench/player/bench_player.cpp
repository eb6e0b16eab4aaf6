// CPU of the whole velmora playing a video in its player on an X display,
// beside gst-launch-1.0 playbin showing the same picture size through
// ximagesink. Two videos, 25 frames a second: 640 x 480 FLV (flv1 + mp3) and
// 1280 x 720 H.264 + AAC in FLV (the converter's preset), each shown at its
// own size and letter-boxed in the default window's 611 x 302 panel. Goal:
// velmora's CPU at most 1.2 times gst-launch's.
//
// Run it on an X display large enough for a 1280 x 720 panel, e.g.
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/player/bench_player
// Options: --rounds N (5), --dist FOLDER (another build's program folder),
// --compare FOLDER (also an earlier build's program folder, in the same
// rounds, so that before and after share the machine's load), --only flv1 or
// --only h264 (one video), --panel own or --panel default (one panel size).
// It needs xdotool: velmora is driven as a user drives it, by keys (Playback >
// Open, the file name in the file dialog, Playback > Play), from a copy of
// the program folder, with a resize of the main window where the panel is
// to show the picture at its own size.
//
// Each round starts both programs cold and measures the CPU time of the
// process (all its threads, from /proc) over 8 s of steady playback, from
// 2 s after the play key (velmora) or the start (gst-launch). The two
// programs take turns and are compared by their medians: other work on the
// machine moves single runs by 20 % and more.
#include "dsPanel.h"

#include "MediaFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kGoal = 1.2;
constexpr int kLeadInMs = 2000;
constexpr int kMeasureMs = 8000;
constexpr int kVideoSeconds = 14;
// velmoraRound's answer when the program ended before its window showed,
// e.g. when its connection to the display was refused: that round is run
// again, at most kRetries times, instead of failing the case.
constexpr double kNoWindow = -2;
constexpr int kRetries = 2;
// The default window's panel: the window is enlarged by what a panel of
// another size needs beyond it. (Builds whose toolbar dock was 25 high had a
// panel of 611 x 303: their "own size" panel comes out one row taller, which
// still shows the picture unscaled.)
const QSize kDefaultPanel(611, 302);

QString gXdotool;

void sleepMs(int ms) { QThread::msleep(ulong(ms)); }

// Runs xdotool; its standard output, or a null string when it failed.
QString xdo(const QStringList &args) {
  QProcess p;
  p.start(gXdotool, args);
  if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return {};
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  return out.isNull() ? QStringLiteral("") : out;
}

// CPU seconds the process has used so far, all its threads; negative once
// it is gone.
double cpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray line = stat.readAll();
  // The fields after the command name, which may hold spaces.
  const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (f.size() < 13)
    return -1;
  // utime and stime: fields 14 and 15 of the line, 12 and 13 here.
  return double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds over the measured stretch, from kLeadInMs on; negative when
// the process ended before its end.
double measure(QProcess &p) {
  sleepMs(kLeadInMs);
  const double start = cpuSeconds(p.processId());
  sleepMs(kMeasureMs);
  const double end = cpuSeconds(p.processId());
  if (start < 0 || end < 0 || p.state() != QProcess::Running)
    return -1;
  return end - start;
}

void finish(QProcess &p) {
  if (p.state() == QProcess::NotRunning)
    return;
  p.kill();
  p.waitForFinished(10000);
}

// A copy of the program folder that starts without its first-run offer and
// without the web server.
bool makeProgramFolder(const QString &dist, const QString &folder) {
  if (!QDir().mkpath(folder + "php") || !QDir().mkpath(folder + "script"))
    return false;
  for (const QString &name : {"velmora", "libvelmora_php.so", "decoder.so"})
    if (!QFile::copy(dist + name, folder + name))
      return false;
  QFile(folder + "velmora").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  for (const QString &sub : {"php", "script"})
    for (const QFileInfo &f : QDir(dist + sub).entryInfoList(QDir::Files))
      QFile::copy(f.filePath(), folder + sub + "/" + f.fileName());
  QFile runonce(folder + "runonce");
  QFile config(folder + "config");
  if (!runonce.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly))
    return false;
  config.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config><port>8089</port>"
               "<autostart>false</autostart></config>\r\n");
  return true;
}

// The main window of the process: its largest visible window.
QString findMainWindow(qint64 pid) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 30000) {
    const QStringList ids =
        xdo({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts);
    QString best;
    int bestArea = 0;
    for (const QString &id : ids) {
      const QString geometry = xdo({"getwindowgeometry", id});
      const qsizetype at = geometry.indexOf(QStringLiteral("Geometry: "));
      const QStringList wh = geometry.mid(at + 10).section('\n', 0, 0).split('x');
      const int area = wh.value(0).toInt() * wh.value(1).toInt();
      if (at >= 0 && area > bestArea) {
        bestArea = area;
        best = id;
      }
    }
    // The splash is smaller than the main window and goes first.
    if (!best.isEmpty() && bestArea >= 800 * 500)
      return best;
    sleepMs(200);
  }
  return {};
}

QSize windowSize(const QString &id) {
  const QString geometry = xdo({"getwindowgeometry", id});
  const QStringList wh = geometry.mid(geometry.indexOf(QStringLiteral("Geometry: ")) + 10).section('\n', 0, 0).split('x');
  return QSize(wh.value(0).toInt(), wh.value(1).toInt());
}

bool keys(const QStringList &names) {
  for (const QString &name : names) {
    if (xdo({"key", "--clearmodifiers", name}).isNull())
      return false;
    sleepMs(400);
  }
  return true;
}

// One round of velmora: started, its panel sized, the file opened and
// played by keys; CPU seconds over the measured stretch, negative on failure.
double velmoraRound(const QString &folder, const QString &file, const QSize &panel) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(folder + "velmora", {});
  if (!p.waitForStarted(10000))
    return -1;
  double cpu = -1;
  const QString window = findMainWindow(p.processId());
  if (window.isEmpty() && p.waitForFinished(0))
    return kNoWindow;
  if (!window.isEmpty()) {
    sleepMs(1000); // the window settles: layout, first paints
    if (panel != kDefaultPanel) {
      // At the screen's corner: a window that would stick out is kept
      // smaller than asked.
      xdo({"windowmove", "--sync", window, "0", "0"});
      const QSize outer = windowSize(window) + panel - kDefaultPanel;
      xdo({"windowsize", "--sync", window, QString::number(outer.width()), QString::number(outer.height())});
      sleepMs(500);
      if (windowSize(window) != outer) {
        std::printf("  the window could not take %dx%d\n", outer.width(), outer.height());
        finish(p);
        return -1;
      }
    }
    xdo({"windowfocus", "--sync", window});
    // Playback > Open; the file dialog takes the name; Playback > Play.
    if (keys({"alt+p", "Return"})) {
      sleepMs(1500);
      xdo({"type", "--delay", "5", file});
      if (keys({"Return"})) {
        sleepMs(1500);
        xdo({"windowfocus", "--sync", window});
        if (keys({"alt+p", "Down", "Return"}))
          cpu = measure(p);
      }
    }
  }
  finish(p);
  return cpu;
}

double launchRound(const QString &file, const QSize &shown, const QSize &picture) {
  const QString uri = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
  QString sink = QStringLiteral("ximagesink");
  if (shown != picture)
    sink = QStringLiteral("capsfilter caps=video/x-raw,width=%1,height=%2 ! ximagesink")
               .arg(shown.width())
               .arg(shown.height());
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")),
          {"-q", "playbin", "uri=" + uri, "video-sink=" + sink});
  if (!p.waitForStarted(10000))
    return -1;
  const double cpu = measure(p);
  finish(p);
  return cpu;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Returns velmora / gst-launch by medians, or a negative number on failure.
// With an earlier program folder, that velmora takes its turn in each round.
double compare(const QString &title, const QString &folder, const QString &earlier, const QString &file,
               const QSize &picture, const QSize &panel, int rounds) {
  const QSize shown = TdsPanel::LetterBoxRect(panel, picture).size();
  std::printf("%s in a %dx%d panel (picture %dx%d); CPU seconds over %d s\n", qPrintable(title), panel.width(),
              panel.height(), shown.width(), shown.height(), kMeasureMs / 1000);
  std::printf("  round  velmora  gst-launch-1.0%s\n", earlier.isEmpty() ? "" : "  earlier velmora");
  std::vector<double> ours, theirs, before;
  for (int round = 1; round <= rounds; ++round) {
    const auto velmora = [&](const QString &programFolder) {
      double cpu = velmoraRound(programFolder, file, panel);
      for (int retry = 0; cpu == kNoWindow && retry < kRetries; ++retry) {
        std::printf("  velmora ended before its window showed: that round again\n");
        cpu = velmoraRound(programFolder, file, panel);
      }
      return cpu;
    };
    const double v = velmora(folder);
    const double g = launchRound(file, shown, picture);
    const double e = earlier.isEmpty() ? 0 : velmora(earlier);
    std::printf("  %5d  %7.2f  %14.2f", round, v, g);
    if (!earlier.isEmpty())
      std::printf("  %15.2f", e);
    std::printf("\n");
    std::fflush(stdout);
    if (v < 0 || g <= 0 || e < 0) {
      std::printf("  %s did not play\n", v < 0 ? "velmora" : g <= 0 ? "gst-launch-1.0" : "the earlier velmora");
      return -1;
    }
    // Far below the peer: the keys did not reach the player.
    if (v < g * 0.3 || (!earlier.isEmpty() && e < g * 0.3)) {
      std::printf("  velmora used too little to have played\n");
      return -1;
    }
    ours.push_back(v);
    theirs.push_back(g);
    before.push_back(e);
  }
  const double a = median(ours), b = median(theirs);
  std::printf("  median %6.2f  %14.2f", a, b);
  if (!earlier.isEmpty())
    std::printf("  %15.2f", median(before));
  std::printf("\n  ratio velmora / gst-launch: %.2f (goal: at most %.2f) %s\n", a / b, kGoal,
              a / b <= kGoal ? "met" : "NOT MET");
  if (!earlier.isEmpty())
    std::printf("  ratio earlier velmora / gst-launch: %.2f\n", median(before) / b);
  std::printf("\n");
  std::fflush(stdout);
  return a / b;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  int rounds = 5;
  if (const qsizetype at = args.indexOf(QStringLiteral("--rounds")); at > 0)
    rounds = std::max(1, args.value(at + 1).toInt());
  // Another build's program folder, e.g. to measure an earlier state.
  QString dist = QStringLiteral(VELMORA_DIST_DIR);
  if (const qsizetype at = args.indexOf(QStringLiteral("--dist")); at > 0)
    dist = args.value(at + 1);
  dist = QDir(dist).absolutePath() + QLatin1Char('/');
  QString earlierDist;
  if (const qsizetype at = args.indexOf(QStringLiteral("--compare")); at > 0)
    earlierDist = QDir(args.value(at + 1)).absolutePath() + QLatin1Char('/');
  gXdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (qEnvironmentVariableIsEmpty("DISPLAY") || gXdotool.isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty()) {
    std::fprintf(stderr, "needs an X display (DISPLAY), xdotool and gst-launch-1.0; e.g.\n"
                         "  xvfb-run -a -s \"-screen 0 1920x1200x24\" %s\n",
                 argv[0]);
    return 1;
  }
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("app/"));
  if (!makeProgramFolder(dist, folder)) {
    std::fprintf(stderr, "could not copy the program folder from %s\n", qPrintable(dist));
    return 1;
  }
  const QString earlier = earlierDist.isEmpty() ? QString() : dir.filePath(QStringLiteral("earlier/"));
  if (!earlier.isEmpty() && !makeProgramFolder(earlierDist, earlier)) {
    std::fprintf(stderr, "could not copy the program folder from %s\n", qPrintable(earlierDist));
    return 1;
  }
  struct Video {
    const char *title;
    const char *name;
    QSize size;
    QStringList codecs;
  };
  const QList<Video> videos = {
      {"640x480 FLV (flv1 + mp3)", "flv1.flv", QSize(640, 480), {"-c:v", "flv1", "-q:v", "4", "-c:a", "libmp3lame"}},
      {"1280x720 H.264 + AAC in FLV", "h264.flv", QSize(1280, 720), mediafiles::h264Aac()},
  };
  const QString only = args.indexOf(QStringLiteral("--only")) > 0
                           ? args.value(args.indexOf(QStringLiteral("--only")) + 1)
                           : QString();
  const QString panelChoice = args.indexOf(QStringLiteral("--panel")) > 0
                                  ? args.value(args.indexOf(QStringLiteral("--panel")) + 1)
                                  : QString();
  QStringList summary;
  int failed = 0;
  for (const Video &video : videos) {
    if (!only.isEmpty() && !QString::fromLatin1(video.name).startsWith(only))
      continue;
    const QString file = dir.filePath(video.name);
    const QString size = QStringLiteral("%1x%2").arg(video.size.width()).arg(video.size.height());
    QString error;
    if (!mediafiles::make(file, mediafiles::testPattern(size, kVideoSeconds) + mediafiles::sine(kVideoSeconds) +
                                    video.codecs,
                          &error)) {
      std::fprintf(stderr, "could not make the test file: %s\n", qPrintable(error));
      return 1;
    }
    for (const QSize &panel : {video.size, kDefaultPanel}) {
      if ((panelChoice == QLatin1String("own") && panel != video.size) ||
          (panelChoice == QLatin1String("default") && panel != kDefaultPanel))
        continue;
      const double ratio = compare(video.title, folder, earlier, file, video.size, panel, rounds);
      failed += ratio < 0;
      summary << QStringLiteral("%1, %2x%3 panel: %4")
                     .arg(video.title)
                     .arg(panel.width())
                     .arg(panel.height())
                     .arg(ratio < 0 ? QStringLiteral("failed") : QString::number(ratio, 'f', 2));
    }
  }
  std::printf("velmora / gst-launch-1.0 with ximagesink (goal: at most %.2f; medians of %d rounds):\n  %s\n", kGoal,
              rounds, qPrintable(summary.join("\n  ")));
  return failed ? 2 : 0;
}
