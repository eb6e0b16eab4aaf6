// CPU time for playing ten seconds of video through the player panel, beside
// gst-launch-1.0 playing the same file to the same kind of sinks: pictures
// converted to 32-bit RGB for a clock-synchronised sink, sound to a silent
// synchronised sink. Two videos, 25 frames a second: 640 x 480 FLV (flv1 +
// mp3) and 1280 x 720 H.264 + AAC in FLV (the converter's preset). Goal: the
// panel's CPU time at most 1.1 times gst-launch's.
//
// Each round starts both players cold, as processes of their own: the panel
// by this program started again with "--panel FILE". The panel's figure runs
// from Open to the end of the media (media framework start-up and plugin
// loading included, as in gst-launch's figure); the whole process, with the
// toolkit's own start-up, is printed beside it.
// Runs on Qt's offscreen platform unless told otherwise.
#include "dsPanel.h"
#include "sliderbar.h"

#include "MediaFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Plays the file in a panel of the picture's size with the main window's
// seek bar; prints the CPU seconds from Open to the end and the paints.
int playInPanel(const QString &file, const QSize &size) {
  QWidget window;
  window.resize(size.width(), size.height() + 20);
  auto *panel = new TdsPanel(&window);
  panel->setGeometry(0, 0, size.width(), size.height());
  panel->AudioSink = QStringLiteral("fakesink");
  auto *slider = new TSliderBar(&window);
  slider->setGeometry(10, size.height() + 5, 591, 11);
  LoadSeekBarSkin(slider);
  panel->FSlider = slider;
  window.show();

  bool complete = false;
  QEventLoop loop;
  panel->OnGraphComplete = [&](QObject *, HRESULT, TGraphObject) {
    complete = true;
    loop.quit();
  };
  panel->OnGraphErrorAbort = [&](QObject *, HRESULT) { loop.quit(); };
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);

  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      paints += e->type() == QEvent::Paint;
      return false;
    }
  } counter;
  panel->installEventFilter(&counter);

  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  try {
    if (panel->Open(file) && panel->Play())
      loop.exec();
  } catch (const EUnsupportedMediaFormat &) {
  }
  std::printf("%.3f %d\n", cpuSeconds(RUSAGE_SELF) - cpu0, counter.paints);
  return complete ? 0 : 2;
}

struct Run {
  bool ok = false;
  double processCpu = 0; // the whole process
  double playCpu = 0;    // the panel: Open to the end
  int paints = 0;
};

Run runProcess(const QString &program, const QStringList &args) {
  Run run;
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  run.ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  run.processCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
  const QStringList out = QString::fromLatin1(p.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
  run.playCpu = out.value(0).toDouble();
  run.paints = out.value(1).toInt();
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr double kGoal = 1.1;

// Alternating rounds of the panel and gst-launch on one video, compared by
// their medians: other work on the machine moves single runs by 20 % and more.
// Returns panel / gst-launch (Open to end), or a negative number on failure.
double compare(const QString &title, const QString &file, const QSize &size) {
  const QString launcher = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
  const QString uri = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
  const QStringList launchArgs = {"-q", "playbin", "uri=" + uri,
                                  "video-sink=videoconvert ! video/x-raw,format=BGRx ! fakesink sync=true",
                                  "audio-sink=fakesink sync=true"};
  const QStringList panelArgs = {"--panel", file, QStringLiteral("%1x%2").arg(size.width()).arg(size.height())};
  const int rounds = 5;
  const int frames = 250;
  std::vector<double> panelPlay, panelProcess, launch;
  std::printf("%s, silent audio; CPU seconds\n", qPrintable(title));
  std::printf("  round  panel (Open to end)  panel process  gst-launch-1.0\n");
  for (int round = 1; round <= rounds; ++round) {
    const Run ours = runProcess(QCoreApplication::applicationFilePath(), panelArgs);
    const Run theirs = runProcess(launcher, launchArgs);
    std::printf("  %5d  %19.2f  %13.2f  %14.2f%s%s\n", round, ours.playCpu, ours.processCpu, theirs.processCpu,
                ours.ok ? "" : "  panel did not play to the end", theirs.ok ? "" : "  gst-launch failed");
    if (!ours.ok || !theirs.ok)
      return -1;
    if (ours.paints < frames * 4 / 5)
      std::printf("         only %d paints\n", ours.paints);
    panelPlay.push_back(ours.playCpu);
    panelProcess.push_back(ours.processCpu);
    launch.push_back(theirs.processCpu);
  }
  const double play = median(panelPlay), process = median(panelProcess), reference = median(launch);
  std::printf("  median %19.2f  %13.2f  %14.2f\n", play, process, reference);
  std::printf("  ratio, panel (Open to end) / gst-launch: %.2f (goal: at most %.2f) %s\n", play / reference, kGoal,
              play / reference <= kGoal ? "met" : "NOT MET");
  std::printf("  ratio, panel process / gst-launch:       %.2f\n\n", process / reference);
  return play / reference;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == QStringLiteral("--panel")) {
    const QStringList wh = args[3].split('x');
    return playInPanel(args[2], QSize(wh.value(0).toInt(), wh.value(1).toInt()));
  }

  if (QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty()) {
    std::fprintf(stderr, "gst-launch-1.0 not found\n");
    return 1;
  }
  QTemporaryDir dir;
  struct Video {
    const char *title;
    const char *name;
    QSize size;
    QStringList codecs;
  };
  const QList<Video> videos = {
      {"10 s of 640x480 FLV (flv1 + mp3)", "flv1.flv", QSize(640, 480),
       {"-c:v", "flv1", "-q:v", "4", "-c:a", "libmp3lame"}},
      {"10 s of 1280x720 H.264 + AAC in FLV", "h264.flv", QSize(1280, 720), mediafiles::h264Aac()},
  };
  QStringList summary;
  for (const Video &video : videos) {
    const QString file = dir.filePath(video.name);
    const QString size = QStringLiteral("%1x%2").arg(video.size.width()).arg(video.size.height());
    QString error;
    if (!mediafiles::make(file, mediafiles::testPattern(size, 10) + mediafiles::sine(10) + video.codecs, &error)) {
      std::fprintf(stderr, "could not make the test file: %s\n", qPrintable(error));
      return 1;
    }
    const double ratio = compare(video.title, file, video.size);
    if (ratio < 0)
      return 2;
    summary << QStringLiteral("%1: %2").arg(video.title).arg(ratio, 0, 'f', 2);
  }
  std::printf("panel / gst-launch (goal: at most %.2f):\n  %s\n", kGoal, qPrintable(summary.join("\n  ")));
  return 0;
}
