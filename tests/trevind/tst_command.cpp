#include "_consts.h"
#include "command.h"
#include "commandManager.h"
#include "itemList.h"
#include "overwriteManager.h"
#include "processProbe.h"
#include "standInEncoder.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Every signal this program sends through the C library (the runner's or
// the toolkit's) to an id that is not that of an unreaped child of its own,
// or of the group one leads: once reaped, the system may have given the id to
// another process.
static QList<int> gLateSignals;

extern "C" int kill(pid_t pid, int sig) {
  siginfo_t info{};
  const pid_t target = pid < 0 ? -pid : pid;
  if (sig != 0 && target > 0 && ::waitid(P_PID, id_t(target), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0)
    gLateSignals.append(pid);
  return int(::syscall(SYS_kill, pid, sig));
}

namespace {

// The stand-in encoder. Every run leaves its arguments, NUL-separated, in
// calls/<n>, a file given open ("/proc/self/fd/N") as "open:" and its path,
// a file named in a folder given open ("/proc/self/fd/N/name") as "in:" and
// the folder's path with the name. Like the real one it refuses to replace an existing output file
// unless told "-y". What it does depends on the input's name: "fail" exits 1,
// "slow" writes part of the output, starts a child and waits (for a stop),
// "hold" waits for the file "go", "broken" writes part of the output and
// exits 1, "chatty" writes a hundred lines and exits 1, "long" writes one
// long error line and exits 1, "beside" says a file beside the input
// could not be read and exits 1, "banner" writes what
// the real encoder writes before its error and exits 1, "wait" waits for the
// file "go" and exits 1, "silent" exits 0 without writing, "stats" writes
// an error and then, as the real one does, its encoders' closing statistics
// (each line tagged with its level, as the runner asks) and exits 1. Like the
// real one it reads a picture's name holding "%d" as a numbered pattern: an
// input of such a name is the file numbered 1, whose contents it writes into
// the output; an output of such a name is written under the number 1. Anything else writes
// the output file and exits 0.
const QByteArray kFakeEncoder = R"SH(#!/bin/sh
dir=$(dirname "$0")
mkdir -p "$dir/calls"
n=$(ls "$dir/calls" | wc -l)
for a; do
  case "$a" in
    /proc/self/fd/*)
      case ${a#/proc/self/fd/} in
        *?/?*) printf 'in:%s/%s\0' "$(readlink "$(dirname "$a")")" "$(basename "$a")" ;;
        *) printf 'open:%s\0' "$(readlink "$a")" ;;
      esac ;;
    *) printf '%s\0' "$a" ;;
  esac
done > "$dir/calls/$n"
)SH" + standInEncoder::kArguments + R"SH(case "$last" in *%d*.jpg) last=$(printf '%s' "$last" | sed 's/%d/1/') ;; esac
case "$in" in
  *%d*.jpg) cat "$(printf '%s' "$given" | sed 's/%d/1/')" > "$last"; exit 0 ;;
  *stats*)
    echo "[libx264 @ 0x5581] [info] using cpu capabilities: MMX2 SSE2Fast" >&2
    echo "[mp4 @ 0x5582] [error] Error writing trailer of $last: No space left on device" >&2
    echo "[libx264 @ 0x5581] [info] frame I:1     Avg QP:21.81  size:  2069" >&2
    echo "[libx264 @ 0x5581] [info] kb/s:274.42" >&2
    echo "[aac @ 0x5583] [info] Qavg: 128.950" >&2
    echo "[info] Conversion failed!" >&2
    exit 1 ;;
  *fail*) echo "cannot read input" >&2; exit 1 ;;
  *beside*) echo "[hls @ 0x5584] [error] Error when loading first segment '$(dirname "$given")/part0.ts'" >&2; exit 1 ;;
  *slow*) echo partial > "$last"; sleep 60 & echo $! > "$dir/pids"; echo $$ >> "$dir/pids"; echo started; wait; exit 0 ;;
  *broken*) echo partial > "$last"; echo "Error while encoding" >&2; exit 1 ;;
  *chatty*) i=0; while [ $i -lt 100 ]; do echo "line $i"; i=$((i+1)); done; exit 1 ;;
  *silent*) exit 0 ;;
  *long*) echo "$(printf '/a folder with a long name%.0s' 1 2 3 4 5 6 7 8 9 10)/in.flv: Invalid data found" >&2; exit 1 ;;
  *banner*)
    echo "ffmpeg version 5.1 Copyright (c) 2000-2022 the FFmpeg developers"
    echo "  built with gcc 12"
    echo "  configuration: --prefix=/usr"
    echo "  libavutil      57. 28.100 / 57. 28.100"
    echo "Input #0, flv, from '$in':"
    echo "  Metadata:"
    echo "    encoder         : Lavf59.27.100"
    echo "  Duration: 00:00:01.00, start: 0.000000, bitrate: 1 kb/s"
    echo "  Stream #0:0: Video: flv1, yuv420p, 320x240, 200 kb/s, 25 fps"
    echo "Stream mapping:"
    echo "  Stream #0:0 -> #0:0 (flv1 (flv) -> flv1 (flv))"
    echo "Press [q] to stop, [?] for help"
    printf 'frame=   10 fps=0.0 q=2.0 size=       1kB\r'
    echo "[flv @ 0x5581] Packet mismatch 1 11 2" >&2
    echo "$last: Invalid argument" >&2
    exit 1 ;;
  *wait*) while [ ! -e "$dir/go" ]; do sleep 0.05; done; echo "Conversion failed!" >&2; exit 1 ;;
  *hold*) echo holding; while [ ! -e "$dir/go" ]; do sleep 0.05; done ;;
esac
printf 'frame=1\rframe=2\rdone\n'
echo converted > "$last" 2>/dev/null
exit 0
)SH";

const QByteArray kPresets =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<command>\r\n"
    "  <preset><format>Web</format><params>-vf \"scale=320:-2\" -metadata title=\"a b\"</params><ext>flv</ext></preset>\r\n"
    "  <preset><format>Bare</format><params/><ext>mp4</ext></preset>\r\n"
    "  <preset><format>No extension</format><params>-b 1</params></preset>\r\n"
    "  <preset><format>Tagged</format><params>-metadata title=\"a \\\"quoted\\\" word\" -metadata comment='x y'</params><ext>mkv</ext></preset>\r\n"
    "  <preset><format>Picture</format><params>-frames:v 1</params><ext>jpg</ext></preset>\r\n"
    "</command>\r\n";

// A name under "/in/" stands for that file in the program folder's "in",
// made for the test.
TItemData item(const QString &fileName, int format = 0, const QString &path = {}) {
  TItemData d;
  d.FileName = fileName;
  if (fileName.startsWith("/in/")) {
    d.FileName = trevind::gAppFolder + fileName.mid(1);
    QDir().mkpath(QFileInfo(d.FileName).path());
    testing::writeAll(d.FileName, "the named input\n");
  }
  d.Format = format;
  d.Path = path;
  return d;
}

// Everything a run reports, in order.
struct Recorder {
  QList<int> progress;
  QList<bool> finished;
  QStringList events; // "progress N", "finished S"
  QList<qint64> ticks;
  int lines = 0;

  void bind(TCommand &command) {
    command.OnProgress = [this](QObject *, int percent) {
      progress.append(percent);
      events.append(QStringLiteral("progress %1").arg(percent));
    };
    command.OnFinished = [this](QObject *, bool stopped) {
      finished.append(stopped);
      events.append(QStringLiteral("finished %1").arg(stopped));
    };
    command.OnTick = [this, &command](QObject *) { ticks.append(command.FElapsed); };
    command.OnLine = [this](QObject *, int value) {
      QCOMPARE(value, 0);
      ++lines;
    };
  }
};

} // namespace

class TestCommand : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void argumentLists_data();
  void argumentLists();
  void threeFilesOneFailing();
  void stop_data();
  void stop();
  void missingEncoder_data();
  void missingEncoder();
  void failedFileKeepsItsReason_data();
  void failedFileKeepsItsReason();
  void secondRunTakesFreeNames();
  void twoRunnersShareOneFolder_data();
  void twoRunnersShareOneFolder();
  void fileDroppedOnTheTakenNameIsKept();
  void outputGoesOnlyIntoTheClaimedFile_data();
  void outputGoesOnlyIntoTheClaimedFile();
  void defaultFolderCannotBeMade_data();
  void defaultFolderCannotBeMade();
  void elapsedTicksAndMarker();
  void presetIndexNamingNoPreset();
  void stopWhileNoPresetFailurePending();
  void destroyDuringRunEndsEncoderSilently();

private:
  QString app(const QString &name = {}) const { return dir_->path() + '/' + name; }
  // How the stand-in records a file of the program folder given to it open.
  QString opened(const QString &name) const {
    return "open:" + QFileInfo(dir_->path()).canonicalFilePath() + '/' + name;
  }
  void installEncoder();
  QStringList call(int n) const;
  int callCount() const { return QDir(app("calls")).entryList(QDir::Files).size(); }
  QList<qint64> startedPids() const;

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TCommandManager> presets_;
  QString oldCurrent_;
};

void TestCommand::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  trevind::setAppFolder(dir_->path());
  DefaultOutputFolder.clear();
  QFile f(app("command"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(kPresets);
  f.close();
  installEncoder();
  gLateSignals.clear();
  presets_ = std::make_unique<TCommandManager>();
  QCOMPARE(presets_->Count(), 5);
  gCommandManager = presets_.get();
  oldCurrent_ = QDir::currentPath();
  QDir().mkpath(app("cwd"));
  QDir::setCurrent(app("cwd"));
}

void TestCommand::cleanup() {
  // Whether a stop or the end of the runner signalled an encoder it had
  // already reaped.
  QCOMPARE(gLateSignals, QList<int>{});
  QDir::setCurrent(oldCurrent_);
  gCommandManager = nullptr;
  presets_.reset();
  DefaultOutputFolder.clear();
}

void TestCommand::installEncoder() { QVERIFY(processProbe::writeScript(app("ffmpeg"), kFakeEncoder)); }

QStringList TestCommand::call(int n) const {
  QFile f(app(QStringLiteral("calls/%1").arg(n)));
  if (!f.open(QIODevice::ReadOnly))
    return {"<no call>"};
  QStringList args;
  const QList<QByteArray> parts = f.readAll().split('\0');
  for (int i = 0; i + 1 < parts.size(); ++i) // the last part follows the last NUL
    args.append(QString::fromUtf8(parts[i]));
  return args;
}

QList<qint64> TestCommand::startedPids() const { return processProbe::readPids(app("pids")); }

void TestCommand::argumentLists_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<int>("format");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("global");
  // After "-loglevel +level -y -i"; "<" stands for a file given open, by its
  // path in the program folder, "^" for a file named in its folder given
  // open; "@" for the program folder.
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("commandLine");
  QTest::newRow("blanks, default folder")
      << "/in/a b.avi" << 0 << "" << ""
      << QStringList{"^in/a b.avi", "-f", "flv", "-vf", "scale=320:-2", "-metadata", "title=a b", "<convert/a b.flv"}
      << "\"@ffmpeg\" -y -i \"@in/a b.avi\" -vf \"scale=320:-2\" -metadata title=\"a b\" \"@convert/a b.flv\"";
  QTest::newRow("empty parameters")
      << "/in/clip.part.mov" << 1 << "@out/" << ""
      << QStringList{"^in/clip.part.mov", "-f", "mp4", "<out/clip.part.mp4"}
      << "\"@ffmpeg\" -y -i \"@in/clip.part.mov\"  \"@out/clip.part.mp4\"";
  QTest::newRow("quotes and shell syntax")
      << "/in/it's \"x\" $(touch pwned) `id`;.avi" << 1 << "@o/" << ""
      << QStringList{"^in/it's \"x\" $(touch pwned) `id`;.avi", "-f", "mp4", "<o/it's \"x\" $(touch pwned) `id`;.mp4"}
      << "\"@ffmpeg\" -y -i \"@in/it's \"x\" $(touch pwned) `id`;.avi\"  \"@o/it's \"x\" $(touch pwned) `id`;.mp4\"";
  QTest::newRow("leading dash is no option")
      << "-y.avi" << 1 << "-out/" << ""
      << QStringList{"^cwd/-y.avi", "-f", "mp4", "<cwd/-out/-y.mp4"}
      << "\"@ffmpeg\" -y -i \"-y.avi\"  \"-out/-y.mp4\"";
  QTest::newRow("quotes escaped as a command line escapes them")
      << "/in/t.avi" << 3 << "@o/" << ""
      << QStringList{"^in/t.avi", "-f", "matroska", "-metadata", "title=a \"quoted\" word", "-metadata", "comment='x", "y'", "<o/t.mkv"}
      << "\"@ffmpeg\" -y -i \"@in/t.avi\" -metadata title=\"a \\\"quoted\\\" word\" -metadata comment='x y' \"@o/t.mkv\"";
  QTest::newRow("global output folder")
      << "/in/g.avi" << 1 << "" << "@global/"
      << QStringList{"^in/g.avi", "-f", "mp4", "<global/g.mp4"}
      << "\"@ffmpeg\" -y -i \"@in/g.avi\"  \"@global/g.mp4\"";
  // Names that the encoder would read as a numbered pattern reach it only as
  // the files opened for it.
  QTest::newRow("pattern in the names")
      << "/in/pct%d.avi" << 4 << "@o/" << ""
      << QStringList{"<in/pct%d.avi", "-f", "image2", "-frames:v", "1", "<o/pct%d.jpg"}
      << "\"@ffmpeg\" -y -i \"@in/pct%d.avi\" -frames:v 1 \"@o/pct%d.jpg\"";
}

void TestCommand::argumentLists() {
  QFETCH(QString, input);
  QFETCH(int, format);
  QFETCH(QString, path);
  QFETCH(QString, global);
  QFETCH(QStringList, arguments);
  QFETCH(QString, commandLine);
  const QString cwd = QDir::currentPath() + '/';
  arguments = QStringList{"-loglevel", "+level", "-y", "-i"} + arguments;
  for (QString &a : arguments)
    if (a.startsWith('<'))
      a = opened(a.mid(1));
    else if (a.startsWith('^'))
      a = "in:" + opened(a.mid(1)).mid(5);
  commandLine.replace('@', app());
  if (!input.startsWith('/'))
    testing::writeAll(cwd + input, "the named input\n");
  path.replace('@', app());
  global.replace('@', app());
  DefaultOutputFolder = global;
  for (const QString &folder : {path, global})
    if (!folder.isEmpty())
      QDir().mkpath(folder);

  TItemList list;
  list.AddNode(item(input, format, path));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  QVERIFY(!command.FIdle);
  QCOMPARE(command.FCommandLine, commandLine);
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  QCOMPARE(call(0), arguments);
  QCOMPARE(list.Node(0)->State, int(isDone));
  QCOMPARE(testing::readAll(command.FOutputPath), QByteArray("converted\n"));
  // The default folder "convert" exists once a file has needed it.
  QCOMPARE(QFileInfo(app("convert")).isDir(), path.isEmpty() && global.isEmpty());
  QVERIFY(!QFileInfo::exists(cwd + "pwned") && !QFileInfo::exists(app("pwned")));
}

void TestCommand::threeFilesOneFailing() {
  TItemList list;
  list.AddNode(item("/in/a.avi", 0, app()));
  list.AddNode(item("/in/fail.avi", 0, app()));
  list.AddNode(item("/in/c.avi", 1, app()));
  QList<int> selected;
  connect(&list, &TItemList::selectRequested, this, [&](int row) { selected.append(row); });
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  QList<bool> busyAtEnd;
  command.OnProgress = [&](QObject *, int percent) {
    r.progress.append(percent);
    busyAtEnd.append(list.Node(command.FIndex)->ItemData.Busy);
    // The running file is the only busy one.
    for (int i = 0; i < list.Count(); ++i)
      QCOMPARE(list.Node(i)->ItemData.Busy, i == command.FIndex);
  };
  command.Start();
  QCOMPARE(list.Node(0)->State, int(isConverting));
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 15000);
  QCOMPARE(r.finished.first(), false);
  QCOMPARE(r.progress, (QList<int>{33, 66, 100}));
  QCOMPARE(list.Node(0)->State, int(isDone));
  QCOMPARE(list.Node(1)->State, int(isFailed));
  QCOMPARE(list.Node(2)->State, int(isDone));
  QCOMPARE(selected, (QList<int>{0, 1, 2}));
  QCOMPARE(callCount(), 3);
  QVERIFY(QFileInfo::exists(app("a.flv")) && QFileInfo::exists(app("c.mp4")));
  QVERIFY(r.lines >= 3);
  QVERIFY(command.FIdle);
  QCOMPARE(command.FIndex, 0);
  QCOMPARE(command.FElapsed, 0);
  for (int i = 0; i < list.Count(); ++i) {
    QVERIFY(!list.Node(i)->ItemData.Busy);
    QCOMPARE(list.Node(i)->ItemData.Marker, 0);
  }
}

void TestCommand::stop_data() {
  QTest::addColumn<int>("slowRow");
  QTest::addColumn<QList<int>>("progress");
  QTest::addColumn<QList<int>>("states");
  QTest::newRow("second of three") << 1 << QList<int>{33, 66} << QList<int>{isDone, isFailed, isDone};
  QTest::newRow("last of three") << 2 << QList<int>{33, 66, 100} << QList<int>{isDone, isDone, isFailed};
}

void TestCommand::stop() {
  QFETCH(int, slowRow);
  QFETCH(QList<int>, progress);
  QFETCH(QList<int>, states);
  TItemList list;
  for (int i = 0; i < 3; ++i)
    list.AddNode(item(i == slowRow ? "/in/slow.avi" : QStringLiteral("/in/%1.avi").arg(i), 0, app()));
  // A file the stopped run does not reach keeps the state of the run before.
  list.Node(2)->State = isDone;
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  QTRY_VERIFY_WITH_TIMEOUT(startedPids().size() == 2, 10000);
  const QList<qint64> pids = startedPids();
  QCOMPARE(command.FIndex, slowRow);

  command.Stop();
  // Stop returns after the stopped file and the run have been handled.
  QCOMPARE(r.finished, QList<bool>{true});
  QCOMPARE(r.progress, progress);
  QCOMPARE(r.events.last(), QString("finished 1"));
  QList<int> got;
  for (int i = 0; i < 3; ++i)
    got.append(list.Node(i)->State);
  QCOMPARE(got, states);
  QVERIFY(command.FIdle);
  QVERIFY(!list.Node(slowRow)->ItemData.Busy);
  // No encoder process, nor what it started, is left.
  for (qint64 pid : pids)
    QTRY_VERIFY_WITH_TIMEOUT(!processProbe::alive(pid), 5000);
  QTest::qWait(200);
  QCOMPARE(r.finished.size(), 1);
  QCOMPARE(callCount(), slowRow + 1);
}

void TestCommand::missingEncoder_data() {
  QTest::addColumn<QByteArray>("encoder"); // empty: none at all
  QTest::addColumn<QString>("why");
  QTest::newRow("missing") << QByteArray() << "there is no such file";
  QTest::newRow("not executable") << QByteArray("plain text") << "it is not executable";
}

void TestCommand::missingEncoder() {
  QFETCH(QByteArray, encoder);
  QFETCH(QString, why);
  QVERIFY(QFile::remove(app("ffmpeg")));
  if (!encoder.isEmpty()) {
    QFile f(app("ffmpeg"));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(encoder) == encoder.size());
  }
  TItemList list;
  for (int i = 0; i < 50; ++i)
    list.AddNode(item(QStringLiteral("/in/%1.avi").arg(i), 0, app()));
  list.Node(1)->State = isDone; // from an earlier run
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  // The run ends at the first file, which fails with the reason; the others
  // stay as they were, for a later run.
  QCOMPARE(r.events, (QStringList{"progress 2", "finished 0"}));
  const QString reason = "the encoder \"" + app("ffmpeg") + "\" could not be started: " + why;
  QCOMPARE(command.FStartError, reason);
  QCOMPARE(list.Node(0)->State, int(isFailed));
  QCOMPARE(list.Node(0)->ItemData.Reason, reason);
  QCOMPARE(list.Node(1)->State, int(isDone));
  for (int i = 2; i < list.Count(); ++i)
    QCOMPARE(list.Node(i)->State, int(isWaiting));
  QVERIFY(command.FIdle);
  QCOMPARE(command.FFailedCount, 1);
  QTest::qWait(200);
  QCOMPARE(r.finished.size(), 1);

  // Once the encoder is in place, the next run starts afresh.
  installEncoder();
  command.Start();
  QVERIFY(command.FStartError.isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 2, 60000);
  QCOMPARE(command.FDoneCount, 50);
  QVERIFY(list.Node(0)->ItemData.Reason.isEmpty());
}

void TestCommand::failedFileKeepsItsReason_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<int>("format");
  QTest::addColumn<bool>("stop");
  QTest::addColumn<QString>("reason");
  QTest::newRow("encoder error")
      << "/in/fail.avi" << 0 << false << "the encoder ended with exit code 1:\ncannot read input";
  QTest::newRow("partial output, then an error")
      << "/in/broken.avi" << 0 << false << "the encoder ended with exit code 1:\nError while encoding";
  QTest::newRow("only the last lines are kept")
      << "/in/chatty.avi" << 0 << false
      << "the encoder ended with exit code 1:\nline 97\nline 98\nline 99";
  const QString longLine = QString("/a folder with a long name").repeated(10) + "/in.flv: Invalid data found";
  QTest::newRow("a long line keeps its end")
      << "/in/long.avi" << 0 << false
      << "the encoder ended with exit code 1:\n" + longLine.left(40) + "..." + longLine.right(77);
  QTest::newRow("banner and stream listing are no reason")
      << "/in/banner.avi" << 0 << false
      << "the encoder ended with exit code 1:\n[flv @ 0x5581] Packet mismatch 1 11 2\n@out/banner_2.flv: Invalid argument";
  QTest::newRow("success without an output file")
      << "/in/silent.avi" << 0 << false
      << "the encoder ended with exit code 0, but the output file \"@out/silent_2.flv\" is missing or empty";
  QTest::newRow("statistics after the error")
      << "/in/stats.avi" << 0 << false
      << "the encoder ended with exit code 1:\n[mp4 @ 0x5582] Error writing trailer of @out/stats_2.flv: No space left on device";
  QTest::newRow("a file beside the input")
      << "/in/beside.m3u8" << 0 << false
      << "the encoder ended with exit code 1:\n[hls @ 0x5584] Error when loading first segment '@in/part0.ts'";
  QTest::newRow("stopped with partial output") << "/in/slow.avi" << 0 << true << "stopped before the end";
  QTest::newRow("no such preset") << "/in/a.avi" << 7 << false << "the preset index 7 names no usable preset";
}

void TestCommand::failedFileKeepsItsReason() {
  QFETCH(QString, input);
  QFETCH(int, format);
  QFETCH(bool, stop);
  QFETCH(QString, reason);
  reason.replace("@out/", app("out/")).replace("@in/", app("in/"));
  QDir().mkpath(app("out"));
  // An earlier output under the failed file's name stays; this run writes "_2".
  const QString earlierName = app("out/") + QFileInfo(input).completeBaseName() + ".flv";
  QFile earlier(earlierName);
  QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
  earlier.close();
  TItemList list;
  list.AddNode(item("/in/ok.avi", 0, app("out/")));
  list.AddNode(item(input, format, app("out/")));
  list.AddNode(item("/in/z.avi", 0, app("out/")));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  QString outputOfFailed;
  command.OnProgress = [&](QObject *, int) {
    if (command.FIndex == 1)
      outputOfFailed = command.FOutputPath;
  };
  command.Start();
  if (stop) {
    QTRY_VERIFY_WITH_TIMEOUT(startedPids().size() == 2, 10000);
    QVERIFY(QFileInfo::exists(command.FOutputPath));
    command.Stop();
  }
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  QCOMPARE(list.Node(1)->State, int(isFailed));
  QCOMPARE(list.Node(1)->ItemData.Reason, reason);
  QCOMPARE(command.FFailedCount, 1);
  QCOMPARE(command.FDoneCount, stop ? 1 : 2);
  // What this run wrote for the failed file is gone; everything else stays.
  if (!outputOfFailed.isEmpty())
    QVERIFY2(!QFileInfo::exists(outputOfFailed), qPrintable(outputOfFailed));
  QVERIFY(QFileInfo::exists(app("out/ok.flv")));
  QFile kept(earlierName);
  QVERIFY(kept.open(QIODevice::ReadOnly));
  QCOMPARE(kept.readAll(), QByteArray("earlier"));
  QCOMPARE(QFileInfo::exists(app("out/z.flv")), !stop);
  // A file that then converts loses its old reason.
  if (!stop && format == 0) {
    installEncoder();
    list.Node(1)->ItemData.FileName = item("/in/good.avi").FileName;
    command.Start();
    QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 2, 10000);
    QCOMPARE(list.Node(1)->State, int(isDone));
    QVERIFY(list.Node(1)->ItemData.Reason.isEmpty());
  }
}

void TestCommand::secondRunTakesFreeNames() {
  TItemList list;
  list.AddNode(item("/in/x.avi", 0, app("out/")));
  list.AddNode(item("/in/y.avi", 0, app("out/")));
  QDir().mkpath(app("out"));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  for (int run = 1; run <= 3; ++run) {
    command.Start();
    QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), run, 10000);
  }
  QCOMPARE(call(0).last(), opened("out/x.flv"));
  QCOMPARE(call(1).last(), opened("out/y.flv"));
  QCOMPARE(call(2).last(), opened("out/x_2.flv"));
  QCOMPARE(call(3).last(), opened("out/y_2.flv"));
  QCOMPARE(call(4).last(), opened("out/x_2_2.flv"));
  QCOMPARE(command.FOutputName, QString("y.flv"));
  QCOMPARE(command.FOutputFolder, app("out/"));
}

void TestCommand::twoRunnersShareOneFolder_data() {
  QTest::addColumn<QString>("secondInput");
  QTest::addColumn<bool>("secondDone");
  QTest::newRow("both convert") << "/in/b/x.avi" << true;
  QTest::newRow("the second fails") << "/in/fail/x.avi" << false;
}

void TestCommand::twoRunnersShareOneFolder() {
  QFETCH(QString, secondInput);
  QFETCH(bool, secondDone);
  // Two converters with a file of one output name, into one folder; the
  // first one's encoder has not written anything yet when the second starts.
  QDir().mkpath(app("out"));
  TItemList first, second;
  first.AddNode(item("/in/hold/x.avi", 0, app("out/")));
  second.AddNode(item(secondInput, 0, app("out/")));
  TCommand a(&first), b(&second);
  Recorder ra, rb;
  ra.bind(a);
  rb.bind(b);
  a.Start();
  b.Start();
  QCOMPARE(a.FOutputPath, app("out/x.flv"));
  QCOMPARE(b.FOutputPath, app("out/x_2.flv"));
  QTRY_COMPARE_WITH_TIMEOUT(rb.finished.size(), 1, 10000);
  QCOMPARE(second.Node(0)->State, int(secondDone ? isDone : isFailed));
  testing::writeAll(app("go"), {});
  QTRY_COMPARE_WITH_TIMEOUT(ra.finished.size(), 1, 10000);
  QCOMPARE(first.Node(0)->State, int(isDone));
  // Each keeps what it wrote; a failed one removes only its own file.
  QCOMPARE(testing::readAll(app("out/x.flv")), QByteArray("converted\n"));
  QCOMPARE(QFileInfo::exists(app("out/x_2.flv")), secondDone);
}

void TestCommand::fileDroppedOnTheTakenNameIsKept() {
  QDir().mkpath(app("out"));
  TItemList list;
  list.AddNode(item("/in/wait/x.avi", 0, app("out/")));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  QCOMPARE(command.FOutputPath, app("out/x.flv"));
  // While the encoder starts, someone saves a file of their own under that
  // name (written aside, then put in place), and the encoder then fails.
  testing::writeAll(app("dropped"), "mine");
  QVERIFY(::rename(QFile::encodeName(app("dropped")).constData(), QFile::encodeName(app("out/x.flv")).constData()) == 0);
  testing::writeAll(app("go"), {});
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  QCOMPARE(list.Node(0)->State, int(isFailed));
  QCOMPARE(testing::readAll(app("out/x.flv")), QByteArray("mine"));
  QCOMPARE(list.Node(0)->ItemData.Reason, "the encoder ended with exit code 1:\nConversion failed!\nthe file now at \"" +
                                              app("out/x.flv") + "\" was not made by this run and was left as it is");
}

void TestCommand::outputGoesOnlyIntoTheClaimedFile_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<int>("format");
  // What is put on the claimed name while the encoder runs: "link" a link to
  // a file elsewhere, "file" a file of its own; "input" a file of its own
  // on the input's name; empty: nothing.
  QTest::addColumn<QString>("meanwhile");
  QTest::addColumn<QString>("output"); // in "out/"
  QTest::addColumn<QByteArray>("contents"); // of the output afterwards
  QTest::addColumn<QString>("reason");      // empty: done
  const QString replaced = "the encoder ended with exit code 0, but the output file \"@out/hold.flv\" was removed or "
                           "replaced during the run: what the encoder wrote is not there\nthe file now at "
                           "\"@out/hold.flv\" was not made by this run and was left as it is";
  QTest::newRow("link put on the claimed name") << "/in/hold.avi" << 0 << "link" << "hold.flv"
                                                << QByteArray("elsewhere") << replaced;
  QTest::newRow("file moved onto the claimed name") << "/in/hold.avi" << 0 << "file" << "hold.flv"
                                                    << QByteArray("moved here") << replaced;
  QTest::newRow("file moved onto the input's name")
      << "/in/hold.avi" << 0 << "input" << "hold.flv" << QByteArray("<missing>")
      << "the encoder ended with exit code 0, but the input file \"@in/hold.avi\" was removed or replaced during the "
         "run: what it converted may be another file";
  QTest::newRow("output name with a pattern") << "/in/pct%d.avi" << 4 << "" << "pct%d.jpg"
                                              << QByteArray("converted\n") << "";
  QTest::newRow("input name with a pattern") << "/in/photo%d.jpg" << 0 << "" << "photo%d.flv"
                                             << QByteArray("the named input\n") << "";
}

void TestCommand::outputGoesOnlyIntoTheClaimedFile() {
  QFETCH(QString, input);
  QFETCH(int, format);
  QFETCH(QString, meanwhile);
  QFETCH(QString, output);
  QFETCH(QByteArray, contents);
  QFETCH(QString, reason);
  reason.replace("@out/", app("out/")).replace("@in/", app("in/"));
  QDir().mkpath(app("out"));
  // Files of others that a misread name would reach; none may change.
  const QMap<QString, QByteArray> others{{"elsewhere", "elsewhere"},
                                         {"out/pct1.jpg", "a picture of the user's"},
                                         {"in/photo1.jpg", "another picture"}};
  QDir().mkpath(app("in"));
  for (auto it = others.begin(); it != others.end(); ++it)
    testing::writeAll(app(it.key()), it.value());
  TItemList list;
  list.AddNode(item(input, format, app("out/")));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  QCOMPARE(command.FOutputPath, app("out/" + output));
  const QByteArray claimed = QFile::encodeName(command.FOutputPath);
  if (meanwhile == "link") {
    QVERIFY(::unlink(claimed.constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(app("elsewhere")).constData(), claimed.constData()) == 0);
  } else if (meanwhile == "file" || meanwhile == "input") {
    testing::writeAll(app("aside"), "moved here");
    const QByteArray onto = meanwhile == "file" ? claimed : QFile::encodeName(list.Node(0)->ItemData.FileName);
    QVERIFY(::rename(QFile::encodeName(app("aside")).constData(), onto.constData()) == 0);
  }
  testing::writeAll(app("go"), {});
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  QCOMPARE(list.Node(0)->ItemData.Reason, reason);
  QCOMPARE(list.Node(0)->State, int(reason.isEmpty() ? isDone : isFailed));
  QCOMPARE(testing::readAll(app("out/" + output)), contents);
  QCOMPARE(QFileInfo(app("out/" + output)).isSymLink(), meanwhile == "link");
  for (auto it = others.begin(); it != others.end(); ++it)
    QCOMPARE(testing::readAll(app(it.key())), it.value());
}

void TestCommand::defaultFolderCannotBeMade_data() {
  QTest::addColumn<bool>("readOnly"); // else a file is in the way
  QTest::addColumn<int>("error");
  QTest::newRow("a file named convert") << false << int(ENOTDIR);
  QTest::newRow("read-only program folder") << true << int(EACCES);
}

void TestCommand::defaultFolderCannotBeMade() {
  QFETCH(bool, readOnly);
  QFETCH(int, error);
  if (readOnly && ::geteuid() == 0)
    QSKIP("the superuser writes into any folder");
  const QFileDevice::Permissions permissions = QFile::permissions(app());
  struct Restore {
    QString folder;
    QFileDevice::Permissions permissions;
    ~Restore() { QFile::setPermissions(folder, permissions); }
  } restore{app(), permissions};
  if (readOnly) {
    QVERIFY(QFile::setPermissions(app(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  } else {
    testing::writeAll(app("convert"), "a file where the folder would be");
  }
  TItemList list;
  for (int i = 0; i < 3; ++i)
    list.AddNode(item(QStringLiteral("/in/%1.avi").arg(i)));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  // The run ends at the first file, with the folder and the system's reason.
  const QString reason = "the output folder \"" + app("convert/") + "\" could not be made: " +
                         QString::fromLocal8Bit(strerror(error));
  QCOMPARE(r.events, (QStringList{"progress 33", "finished 0"}));
  QCOMPARE(command.FStartError, reason);
  QCOMPARE(list.Node(0)->State, int(isFailed));
  QCOMPARE(list.Node(0)->ItemData.Reason, reason);
  QCOMPARE(list.Node(1)->State, int(isWaiting));
  QCOMPARE(list.Node(2)->State, int(isWaiting));
  QCOMPARE(callCount(), 0);
}

void TestCommand::elapsedTicksAndMarker() {
  TItemList list;
  list.AddNode(item("/in/hold.avi", 0, app()));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  QList<int> markers;
  command.OnTick = [&](QObject *sender) {
    QVERIFY(sender);
    r.ticks.append(command.FElapsed);
    markers.append(list.Node(0)->ItemData.Marker);
  };
  command.Start();
  QTRY_COMPARE_WITH_TIMEOUT(r.ticks.size(), 2, 10000);
  // The first tick of a run reports one second.
  QCOMPARE(r.ticks, (QList<qint64>{1, 2}));
  QCOMPARE(markers, (QList<int>{1, 2}));
  // A file running longer than 75 seconds starts its block again at 0.
  for (int i = 0; i < 72; ++i)
    command.TimerTick();
  QCOMPARE(list.Node(0)->ItemData.Marker, 74);
  command.TimerTick();
  QCOMPARE(list.Node(0)->ItemData.Marker, 0);
  QCOMPARE(command.FElapsed, 75);

  QFile go(app("go"));
  QVERIFY(go.open(QIODevice::WriteOnly));
  go.close();
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  QCOMPARE(list.Node(0)->State, int(isDone));
  // Reset at the end of the run, not at its start.
  QCOMPARE(command.FElapsed, 0);
  QCOMPARE(list.Node(0)->ItemData.Marker, 0);
  const int ticks = r.ticks.size();
  QTest::qWait(1200);
  QCOMPARE(r.ticks.size(), ticks); // the timer is off while idle
}

void TestCommand::presetIndexNamingNoPreset() {
  TItemList list;
  list.AddNode(item("/in/a.avi", -1, app()));
  list.AddNode(item("/in/b.avi", 0, app()));
  list.AddNode(item("/in/c.avi", 99, app()));
  list.AddNode(item("/in/d.avi", 2, app())); // a preset without extension
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 1, 10000);
  QCOMPARE(r.progress, (QList<int>{25, 50, 75, 100}));
  QCOMPARE(list.Node(0)->State, int(isFailed));
  QCOMPARE(list.Node(1)->State, int(isDone));
  QCOMPARE(list.Node(2)->State, int(isFailed));
  QCOMPARE(list.Node(3)->State, int(isFailed));
  QCOMPARE(callCount(), 1); // no encoder for a file without a preset
  QCOMPARE(r.finished.first(), false);
  QVERIFY(command.FIdle);

  // Without any presets every file fails the same way.
  gCommandManager = nullptr;
  command.Start();
  QTRY_COMPARE_WITH_TIMEOUT(r.finished.size(), 2, 10000);
  QCOMPARE(list.Node(1)->State, int(isFailed));
  QCOMPARE(callCount(), 1);
}

void TestCommand::stopWhileNoPresetFailurePending() {
  TItemList list;
  list.AddNode(item("/in/a.avi", 7, app()));
  list.AddNode(item("/in/b.avi", 0, app()));
  TCommand command(&list);
  Recorder r;
  r.bind(command);
  command.Start();
  command.Stop();
  QCOMPARE(r.finished, QList<bool>{true});
  QCOMPARE(r.progress, QList<int>{50});
  QCOMPARE(list.Node(0)->State, int(isFailed));
  QCOMPARE(list.Node(1)->State, int(isWaiting));
  QTest::qWait(100);
  QCOMPARE(r.finished.size(), 1);
  QCOMPARE(callCount(), 0);
}

void TestCommand::destroyDuringRunEndsEncoderSilently() {
  TItemList list;
  list.AddNode(item("/in/slow.avi", 0, app()));
  Recorder r;
  QList<qint64> pids;
  {
    TCommand command(&list);
    r.bind(command);
    command.Start();
    QTRY_VERIFY_WITH_TIMEOUT(startedPids().size() == 2, 10000);
    pids = startedPids();
  }
  QVERIFY(r.events.isEmpty());
  for (qint64 pid : pids)
    QTRY_VERIFY_WITH_TIMEOUT(!processProbe::alive(pid), 5000);
  // Its cut output goes with it.
  QVERIFY(!QFileInfo::exists(app("slow.flv")));
}

QTEST_GUILESS_MAIN(TestCommand)
#include "tst_command.moc"
