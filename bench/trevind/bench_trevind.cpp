// Twenty short clips converted through the conversion runner, and the same
// twenty by the encoder called from a shell loop with the same arguments.
// Prints both times and their ratio; the runner should add under 5%.
//
//   bench_trevind [rounds] [preset index]

#include "_consts.h"
#include "command.h"
#include "commandManager.h"
#include "itemList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Times the same batch of conversions two ways: through TCommand working a TItemList of twenty
// clips, and through a /bin/sh loop that calls the encoder with the preset's extension and
// parameters from TCommandManager. main builds a temporary program folder holding the presets file
// and a link to the installed ffmpeg, then makes it the app folder and sets gCommandManager before
// any preset is read. Each round writes into fresh output folders, and the medians of the round
// times give the printed ratio.
constexpr int kClips = 20;

// Waits with no time limit. Standard input comes from the null device, so the child cannot block
// on input, and its merged output is printed on failure; returns false when the process does not
// finish or exits nonzero.
bool run(const QString &program, const QStringList &arguments) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(program, arguments);
  if (!p.waitForFinished(-1) || p.exitCode() != 0) {
    std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program), p.readAll().constData());
    return false;
  }
  return true;
}

// Takes the list by value, so sorting leaves the caller's list alone. With an even count it
// returns the upper middle value: four rounds sorted {1, 2, 3, 4} give v[2] = 3. An empty list
// gives 0.
double median(QList<double> v) {
  std::sort(v.begin(), v.end());
  return v.isEmpty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // A missing argument means three rounds; 0 or text that atoi reads as 0 still means one.
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const int preset = argc > 2 ? atoi(argv[2]) : 0;
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty()) {
    std::fprintf(stderr, "ffmpeg is not installed\n");
    return 1;
  }
  QTemporaryDir dir;
  // The presets file and the encoder link must be in the folder before it becomes the app folder
  // and the TCommandManager is built.
  QFile::copy(VELMORA_SOURCE_DIR "/resources/dist/command", dir.filePath("command"));
  QFile::link(ffmpeg, dir.filePath("ffmpeg"));
  trevind::setAppFolder(dir.path());
  TCommandManager presets;
  gCommandManager = &presets;
  if (!presets.IsValid(preset)) {
    std::fprintf(stderr, "no preset %d in the presets file\n", preset);
    return 1;
  }
  std::printf("preset %d: %s\n", preset, qPrintable(presets.FFormats[preset]));

  // The clips: one made by the encoder, copied under twenty names.
  QDir().mkpath(dir.filePath("in"));
  const QString first = dir.filePath("in/clip00.avi");
  // Generates one second of test picture and a 440 Hz tone; every copy is identical, so both
  // methods convert the same input.
  if (!run(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi",
                    "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest", first}))
    return 1;
  QStringList clips{first};
  for (int i = 1; i < kClips; ++i) {
    clips.append(dir.filePath(QStringLiteral("in/clip%1.avi").arg(i, 2, 10, QLatin1Char('0'))));
    QFile::copy(first, clips.last());
  }

  QList<double> runnerTimes, shellTimes;
  for (int round = 0; round < rounds; ++round) {
    // Through the runner.
    const QString outRunner = dir.filePath(QStringLiteral("runner%1/").arg(round));
    QDir().mkpath(outRunner);
    TItemList list;
    for (const QString &clip : clips) {
      TItemData d;
      d.FileName = clip;
      d.Format = preset;
      d.Path = outRunner;
      list.AddNode(d);
    }
    TCommand command(&list);
    QEventLoop loop;
    // The timing covers Start and the local loop, and OnFinished ends that loop.
    command.OnFinished = [&](QObject *, bool) { loop.quit(); };
    QElapsedTimer t;
    t.start();
    command.Start();
    loop.exec();
    runnerTimes.append(t.nsecsElapsed() / 1e9);
    int done = 0;
    // A round counts only if every clip reached isDone; otherwise a partly failed run would look
    // faster.
    for (int i = 0; i < list.Count(); ++i)
      done += list.Node(i)->State == isDone;
    if (done != kClips) {
      std::fprintf(stderr, "only %d of %d clips converted\n", done, kClips);
      return 1;
    }

    // The same conversions from a shell loop.
    const QString outShell = dir.filePath(QStringLiteral("shell%1/").arg(round));
    QDir().mkpath(outShell);
    // $1 to $4 are encoder, output folder, extension and parameters, which are shifted off before
    // the loop. Each clip is written as folder + base name without extension + "." + extension,
    // and the loop stops at the first failure. params is left unquoted so its words become
    // separate arguments.
    const QString script = QStringLiteral(
        "enc=$1; out=$2; ext=$3; params=$4; shift 4\n"
        "for f in \"$@\"; do b=${f##*/}; \"$enc\" -i \"$f\" $params \"$out${b%.*}.$ext\" </dev/null >/dev/null 2>&1 || exit 1; done\n");
    t.start();
    // "sh" fills $0 and the four values fill $1 to $4, so the clips are appended last.
    if (!run("/bin/sh", QStringList{"-c", script, "sh", dir.filePath("ffmpeg"), outShell, presets.GetExt(preset),
                                    presets.GetParams(preset)} + clips))
      return 1;
    shellTimes.append(t.nsecsElapsed() / 1e9);
    std::printf("round %d: runner %.3f s, shell loop %.3f s\n", round + 1, runnerTimes.last(), shellTimes.last());
  }
  // Medians keep one slow round from skewing the result; runner 1.05 s against shell 1.00 s prints
  // ratio 1.050 (+5.0%).
  const double r = median(runnerTimes), s = median(shellTimes);
  std::printf("median of %d rounds, %d clips: runner %.3f s, shell loop %.3f s, ratio %.3f (%+.1f%%)\n", rounds,
              kClips, r, s, r / s, (r / s - 1) * 100);
  // gCommandManager points at a local, so it is cleared before presets goes out of scope.
  gCommandManager = nullptr;
  return 0;
}
