/*
 * Qt Test suite for platform::MediaGraph that drives each graph with the "fakesink" audio sink and
 * plays files that initTestCase makes with ffmpeg in a temporary folder. A test creates a graph
 * and calls renderFile, which only starts the opening. It then runs the event loop until nextEvent
 * yields Opened or OpenFailed; open() and waitOpened bundle these steps. Commands such as run,
 * pause, seek, step and stop are then checked through position reads made at once, and through
 * reports polled from nextEvent or caught with QSignalSpy. The picture tests compare takeFrame's
 * output, pixel by pixel, with what gst-launch-1.0 writes through GStreamer's own elements.
 */
#include "media/MediaGraph.h"

#include "MediaFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using platform::MediaEvent;
using platform::MediaGraph;

namespace {
// Positions and durations are in nanoseconds, so milliseconds are multiplied by this: 1000 * kMs
// is one second and 40 * kMs is one picture at the 25 frames a second that the test sources use.
constexpr int64_t kMs = 1000000; // ns

// Runs the event loop until the opening under way ends; true when the file
// opened. The other reports that came meanwhile are added to `seen`.
bool waitOpened(MediaGraph *graph, QList<MediaEvent::Kind> *seen = nullptr) {
  // Thirty seconds with neither Opened nor OpenFailed counts as a failed opening.
  QDeadlineTimer deadline(30000);
  while (!deadline.hasExpired()) {
    MediaEvent e;
    // Each pass empties the queue up to the first Opened or OpenFailed, which ends the wait; any
    // reports behind it stay queued for the caller.
    while (graph->nextEvent(&e)) {
      if (e.kind == MediaEvent::Opened || e.kind == MediaEvent::OpenFailed)
        return e.kind == MediaEvent::Opened;
      if (seen)
        *seen << e.kind;
    }
    // qWait spins the event loop, which the opening needs in order to go on, and it polls again
    // every 5 ms.
    QTest::qWait(5);
  }
  return false;
}
} // namespace

// QtTest runs the private slots in the order they are declared, feeding each one the rows of its
// _data slot. Every test relies on the files that initTestCase puts in dir_.
class TestMediaGraph : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void renderFile_data();
  void renderFile();
  void commandsWhileOpening_data();
  void commandsWhileOpening();
  void seekSettles_data();
  void seekSettles();
  void stepAdvancesOneFrame_data();
  void stepAdvancesOneFrame();
  void stepAtTheEnd_data();
  void stepAtTheEnd();
  void stopGoesBackToStartAndStaysSeekable();
  void stopLetsGoOfTheFileAndPlaysAgain();
  void endOfStreamIsReported_data();
  void endOfStreamIsReported();
  void framesReachTheMainThread();
  void picturesAsVideoconvertMakesThem_data();
  void picturesAsVideoconvertMakesThem();
  void scaledAsVideoscaleMakesThem_data();
  void scaledAsVideoscaleMakesThem();
  void convertInto_data();
  void convertInto();
  void unknownAudioSinkGivesNoGraph();
  void closedGraphRefusesEverything();

private:
  // Gives a graph whose file has finished opening and is not playing, or null when creation,
  // renderFile or the opening fails.
  std::unique_ptr<MediaGraph> open(const QString &name);
  // Reference picture from gst-launch-1.0, used by the two picture-comparison tests.
  QByteArray launchFirstPicture(const QString &name, const QString &convert, qint64 bytes);
  QString path(const QString &name) const { return dir_.filePath(name); }
  // Holds every generated file for the whole run; QTemporaryDir removes it when the test object is
  // destroyed.
  QTemporaryDir dir_;
};

// Every later test reads these files, so one failed ffmpeg run fails the whole case and shows
// ffmpeg's merged output.
void TestMediaGraph::initTestCase() {
  QVERIFY(dir_.isValid());
  // An output name and the ffmpeg arguments that go between "-y" and that name.
  struct Make {
    const char *name;
    QStringList args;
  };
  // The av_*.flv, audio.flv and h264_aac.flv files last two seconds, and the rest last one.
  // mpeg2.mxf, red.flv and hd.flv vary the picture: mpeg2.mxf and red.flv have no sound, red.flv
  // is 160x120, and hd.flv is 1280x720.
  const QList<Make> files = {
      {"av_mp3.flv", mediafiles::testPattern("320x240", 2) + mediafiles::sine(2) +
                         QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"av_aac.flv", mediafiles::testPattern("320x240", 2) + mediafiles::sine(2) +
                         QStringList{"-c:v", "flv1", "-c:a", "aac"}},
      {"audio.flv", mediafiles::sine(2) + QStringList{"-c:a", "libmp3lame"}},
      {"red.flv", mediafiles::solidColour("red", "160x120", 1) + QStringList{"-c:v", "flv1", "-q:v", "2"}},
      // The converter's H.264 presets, in FLV and in MP4.
      {"h264_aac.flv", mediafiles::testPattern("320x240", 2) + mediafiles::sine(2) + mediafiles::h264Aac()},
      {"h264_aac.mp4", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) + mediafiles::h264Aac()},
      {"h264_mp3.flv", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) +
                           QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"}},
      // Other containers that the library's frame decoder takes.
      {"mpeg2.ts", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) +
                       QStringList{"-c:v", "mpeg2video", "-c:a", "mp2"}},
      {"mpeg2.mpg", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) +
                        QStringList{"-c:v", "mpeg2video", "-c:a", "mp2"}},
      {"mpeg4.avi", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) +
                        QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
      {"vp8.mkv", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) +
                      QStringList{"-c:v", "libvpx", "-c:a", "libvorbis"}},
      {"wmv.asf", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) +
                      QStringList{"-c:v", "wmv2", "-c:a", "wmav2"}},
      {"theora.ogg", mediafiles::testPattern("320x240", 1) + mediafiles::sine(1) +
                         QStringList{"-c:v", "libtheora", "-c:a", "libvorbis"}},
      {"mpeg2.mxf", mediafiles::testPattern("320x240", 1) + QStringList{"-c:v", "mpeg2video"}},
      {"hd.flv", mediafiles::testPattern("1280x720", 1) + mediafiles::sine(1) + mediafiles::h264Aac()},
  };
  // The files are made one after another because each ffmpeg call blocks for up to two minutes.
  for (const Make &m : files) {
    QString error;
    QVERIFY2(mediafiles::make(path(m.name), m.args, &error), qPrintable(error));
  }
  // The same video under a name with '#', '?', '%20', quotes and a non-ASCII letter, so that the
  // graph's conversion from path to URI is exercised.
  QVERIFY(QFile::copy(path("av_mp3.flv"), path(QString::fromUtf8("a #1 ?%20 \xc3\xbc!'\".flv"))));
  // Text under a video's extension: opening must fail on the content, not on the name.
  QFile text(path("notes.flv"));
  QVERIFY(text.open(QIODevice::WriteOnly));
  text.write("this is not a video\n");
}

// Passing null through when create fails keeps the callers to a single QVERIFY(graph).
std::unique_ptr<MediaGraph> TestMediaGraph::open(const QString &name) {
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 10000});
  if (graph && (!graph->renderFile(path(name)) || !waitOpened(graph.get())))
    return nullptr;
  return graph;
}

// One row per file: whether it should open, and the picture size it should report.
void TestMediaGraph::renderFile_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("renders");
  // A default-constructed QSize is invalid, which marks a file without a picture.
  QTest::addColumn<QSize>("picture"); // invalid: no picture

  QTest::newRow("flv1 + mp3") << "av_mp3.flv" << true << QSize(320, 240);
  QTest::newRow("flv1 + aac") << "av_aac.flv" << true << QSize(320, 240);
  QTest::newRow("video only") << "red.flv" << true << QSize(160, 120);
  QTest::newRow("H.264 + AAC in FLV") << "h264_aac.flv" << true << QSize(320, 240);
  QTest::newRow("H.264 + MP3 in FLV") << "h264_mp3.flv" << true << QSize(320, 240);
  QTest::newRow("H.264 + AAC in MP4") << "h264_aac.mp4" << true << QSize(320, 240);
  QTest::newRow("MPEG-2 in MPEG-TS") << "mpeg2.ts" << true << QSize(320, 240);
  QTest::newRow("MPEG-2 in MPEG-PS") << "mpeg2.mpg" << true << QSize(320, 240);
  QTest::newRow("MPEG-2 in MXF") << "mpeg2.mxf" << true << QSize(320, 240);
  QTest::newRow("MPEG-4 in AVI") << "mpeg4.avi" << true << QSize(320, 240);
  QTest::newRow("VP8 + Vorbis in Matroska") << "vp8.mkv" << true << QSize(320, 240);
  QTest::newRow("WMV in ASF") << "wmv.asf" << true << QSize(320, 240);
  QTest::newRow("Theora + Vorbis in Ogg") << "theora.ogg" << true << QSize(320, 240);
  QTest::newRow("audio only") << "audio.flv" << true << QSize();
  QTest::newRow("URI characters in the name") << QString::fromUtf8("a #1 ?%20 \xc3\xbc!'\".flv") << true
                                              << QSize(320, 240);
  // Here renderFile may refuse at once or start and then fail; the test accepts both.
  QTest::newRow("missing file") << "nothing here.flv" << false << QSize();
  QTest::newRow("not a video") << "notes.flv" << false << QSize();
  // "." resolves to the temporary folder itself.
  QTest::newRow("a folder") << "." << false << QSize();
}

// Checks that opening starts and ends cleanly, and that the picture size, the aspect and the
// duration match what was generated.
void TestMediaGraph::renderFile() {
  QFETCH(QString, name);
  QFETCH(bool, renders);
  QFETCH(QSize, picture);
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 10000});
  QVERIFY(graph);
  // Opening goes on from the event loop: the call only starts it.
  const bool started = graph->renderFile(path(name));
  // isOpening is true exactly when renderFile returned true, since the opening goes on afterwards.
  QCOMPARE(graph->isOpening(), started);
  // A refused start skips the wait, so a failure is reported either way without hanging.
  QCOMPARE(started && waitOpened(graph.get()), renders);
  // After Opened or OpenFailed the graph is no longer opening.
  QVERIFY(!graph->isOpening());
  QSize size, aspect;
  // nativeVideoSize succeeds only for files with a picture: it fails for the audio-only file and
  // for the files that did not open.
  QCOMPARE(graph->nativeVideoSize(&size, &aspect), picture.isValid());
  if (picture.isValid()) {
    QCOMPARE(size, picture);
    // 320x240 and 160x120 both reduce to 4:3 with square pixels, and the 4:3 expectation also
    // covers the file with URI characters.
    QCOMPARE(aspect, QSize(4, 3));
    int64_t duration = 0;
    QVERIFY(graph->duration(&duration));
    // Every file with a picture lasts at least one second; the 900 ms bound leaves room for
    // containers that report a little less.
    QVERIFY2(duration > 900 * kMs, qPrintable(QString::number(duration)));
  }
}

// atMs traces the queued commands. A seek goes to 1000 ms, and a step from the start moves one
// picture to 40 ms. A step after the seek gives 1000 + 40 = 1040 ms. A seek issued after a step
// replaces it, so the graph stays at 1000 ms.
void TestMediaGraph::commandsWhileOpening_data() {
  QTest::addColumn<QString>("commands");
  QTest::addColumn<QString>("after"); // what the graph does once open
  QTest::addColumn<int>("atMs");      // where it is meanwhile, and after unless it plays
  QTest::newRow("play") << "play" << "plays" << 0;
  QTest::newRow("pause") << "pause" << "paused" << 0;
  QTest::newRow("play, then pause") << "play pause" << "paused" << 0;
  QTest::newRow("seek") << "seek" << "still" << 1000;
  QTest::newRow("seek, then play") << "seek play" << "plays" << 1000;
  QTest::newRow("step") << "step" << "still" << 40;
  // "step2" stands for a second step that must be refused while the first one is still pending.
  QTest::newRow("two steps: the second waits its turn") << "step step2" << "still" << 40;
  QTest::newRow("step, then seek: the seek wins") << "step seek" << "still" << 1000;
  QTest::newRow("seek, then step") << "seek step" << "still" << 1040;
  QTest::newRow("stop") << "stop" << "stopped" << 0;
  QTest::newRow("stop, then play") << "stop play" << "plays" << 0;
}

// What is asked while the file opens is carried out once it is open, in
// order.
void TestMediaGraph::commandsWhileOpening() {
  // Every command is given while isOpening is true, before the graph has run the event loop even
  // once.
  QFETCH(QString, commands);
  QFETCH(QString, after);
  QFETCH(int, atMs);
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 10000});
  QVERIFY(graph);
  QVERIFY(graph->renderFile(path("av_mp3.flv")));
  int64_t position = -1, duration = -1;
  QVERIFY(graph->isOpening());
  // The second word of a row is carried out after the first, so the order of the split list
  // matters.
  for (const QString &command : commands.split(' ')) {
    if (command == "play")
      QVERIFY(graph->run());
    else if (command == "pause")
      QVERIFY(graph->pause());
    else if (command == "seek")
      QVERIFY(graph->seek(1000 * kMs));
    else if (command == "step")
      QVERIFY(graph->step());
    else if (command == "step2")
      QVERIFY(!graph->step());
    else if (command == "stop")
      QVERIFY(graph->stop());
  }
  // The duration may still be unknown; if it is known, the opening has already ended.
  QVERIFY(!graph->duration(&duration) || !graph->isOpening());
  QVERIFY(graph->position(&position));
  // The position reports the target of the queued commands at once, before the file has opened.
  QCOMPARE(position, atMs * kMs);
  QList<MediaEvent::Kind> seen;
  // Stop while opening drops the opening, so no Opened or OpenFailed may come even after 300 ms of
  // event loop.
  if (after == "stopped") {
    // Nothing goes on: the file is let go until the next command.
    QVERIFY(!graph->isOpening());
    QTest::qWait(300);
    MediaEvent e;
    while (graph->nextEvent(&e))
      seen << e.kind;
    QVERIFY(!seen.contains(MediaEvent::Opened) && !seen.contains(MediaEvent::OpenFailed));
    return;
  }
  // Reports that come before Opened are kept in `seen`, so a Paused report from a queued pause is
  // not lost.
  QVERIFY(waitOpened(graph.get(), &seen));
  QVERIFY(graph->duration(&duration));
  if (after == "plays") {
    // From 0 ms or from 1000 ms, playing must pass 1200 ms of the two-second file, within
    // QTRY_VERIFY's default five seconds.
    QTRY_VERIFY(graph->position(&position) && position > 1200 * kMs);
  } else {
    // Paused: the report comes. Still: no report comes, and it stays put a while.
    const auto pauseReported = [&] {
      MediaEvent e;
      while (graph->nextEvent(&e))
        seen << e.kind;
      return seen.contains(MediaEvent::Paused);
    };
    if (after == "paused")
      QTRY_VERIFY_WITH_TIMEOUT(pauseReported(), 10000);
    else
      QTest::qWait(300);
    QVERIFY(graph->position(&position));
    // Paused or still, the position must be exactly where the queued commands put it.
    QCOMPARE(position, atMs * kMs);
    MediaEvent e;
    while (graph->nextEvent(&e))
      seen << e.kind;
    // Only a pause command gives a Paused report; seeks and steps by themselves leave the graph
    // still and silent.
    QCOMPARE(seen.contains(MediaEvent::Paused), after == "paused");
  }
  QVERIFY(!seen.contains(MediaEvent::Error));
  // Once open and not playing, the graph takes a step; a playing graph is allowed to refuse it.
  QVERIFY(graph->step() || after == "plays");
}

// At 25 frames a second, 1020 ms lies between the pictures at 1000 ms and 1040 ms.
void TestMediaGraph::seekSettles_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("playing");
  QTest::addColumn<int>("targetMs");
  QTest::newRow("paused, forward") << "av_mp3.flv" << false << 1000;
  QTest::newRow("paused, between frames") << "av_mp3.flv" << false << 1020;
  QTest::newRow("paused, back to start") << "av_mp3.flv" << false << 0;
  QTest::newRow("playing, forward") << "av_mp3.flv" << true << 1500;
  QTest::newRow("playing, back") << "av_mp3.flv" << true << 200;
  QTest::newRow("H.264 + AAC in FLV, paused, between frames") << "h264_aac.flv" << false << 1020;
  QTest::newRow("H.264 + AAC in FLV, playing, forward") << "h264_aac.flv" << true << 1500;
  QTest::newRow("H.264 + AAC in FLV, playing, back") << "h264_aac.flv" << true << 200;
}

// Opens the file, optionally lets it play, then seeks and checks the position read straight
// afterwards.
void TestMediaGraph::seekSettles() {
  QFETCH(QString, name);
  QFETCH(bool, playing);
  QFETCH(int, targetMs);
  auto graph = open(name);
  QVERIFY(graph);
  if (playing) {
    QVERIFY(graph->run());
    int64_t played = -1;
    // Playback reaches 300 ms first, so the seek interrupts a running graph rather than one that
    // has just opened.
    QTRY_VERIFY_WITH_TIMEOUT(graph->position(&played) && played >= 300 * kMs, 10000);
  }
  QVERIFY(graph->seek(targetMs * kMs));
  // Read at once: the new position must already be in place.
  int64_t position = -1;
  QVERIFY(graph->position(&position));
  // The position must never lie before the target and may lie up to 150 ms past it; a seek to 1020
  // ms that lands on the picture at 1040 ms passes.
  QVERIFY2(position >= targetMs * kMs && position < (targetMs + 150) * kMs,
           qPrintable(QString::number(position / kMs)));
}

// frameMs lies on one of each file's picture times, so the seek lands on it exactly.
void TestMediaGraph::stepAdvancesOneFrame_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("frameMs"); // a picture's time
  // Positions count from the first picture, whatever delay the encoder gave
  // it (25 ms for flv1 + mp3, 80 ms for reordered H.264 pictures).
  QTest::newRow("flv1 + mp3") << "av_mp3.flv" << 400;
  QTest::newRow("H.264 + AAC in FLV") << "h264_aac.flv" << 920;
}

// Two steps after a settled seek must move the position by exactly one picture time each.
void TestMediaGraph::stepAdvancesOneFrame() {
  QFETCH(QString, name);
  QFETCH(int, frameMs);
  auto graph = open(name);
  QVERIFY(graph);
  QVERIFY(graph->canStep());
  QVERIFY(graph->seek(frameMs * kMs));
  int64_t before = -1, after = -1;
  QVERIFY(graph->position(&before));
  // Exact equality holds because frameMs is a picture time.
  QCOMPARE(before, frameMs * kMs);
  // Steps behind a seek are taken one at a time: both go from its picture.
  QTRY_VERIFY_WITH_TIMEOUT(!graph->isSeeking(), 10000);
  QVERIFY(graph->step());
  QVERIFY(graph->position(&after));
  // At 25 pictures a second each picture lasts 40 ms, so one step adds 40 * kMs and two add 80 *
  // kMs.
  QCOMPARE(after - before, 40 * kMs); // 25 frames a second
  QVERIFY(graph->step());
  QVERIFY(graph->position(&after));
  QCOMPARE(after - before, 80 * kMs);
  // The step is reported too, on this thread.
  bool reported = false;
  // StepDone comes through nextEvent on the test's thread; earlier reports are read past until it
  // shows up.
  QTRY_VERIFY([&] {
    MediaEvent e;
    while (graph->nextEvent(&e))
      reported = reported || e.kind == MediaEvent::StepDone;
    return reported;
  }());
}

// Two files times three ways to the end gives six rows.
void TestMediaGraph::stepAtTheEnd_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("how"); // how the end is reached
  for (const char *name : {"av_mp3.flv", "h264_aac.flv"})
    for (const char *how : {"played", "stepped", "sought"})
      QTest::addRow("%s, %s to the end", name, how) << QString(name) << QString(how);
}

// At the end there is no next picture: the step fails at once, without
// waiting for the settle time, and the graph stays usable.
void TestMediaGraph::stepAtTheEnd() {
  QFETCH(QString, name);
  QFETCH(QString, how);
  // A step that waited for this long would outlast the test's own limit.
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 3600 * 1000});
  QVERIFY(graph);
  QVERIFY(graph->renderFile(path(name)));
  QVERIFY(waitOpened(graph.get()));
  int64_t duration = 0;
  QVERIFY(graph->duration(&duration));
  // Empties the event queue and returns what it held.
  const auto drain = [&] {
    QList<MediaEvent::Kind> kinds;
    MediaEvent e;
    while (graph->nextEvent(&e))
      kinds << e.kind;
    return kinds;
  };
  // Played until EndOfStream is reported, then paused so the graph sits at the end.
  if (how == "played") {
    QVERIFY(graph->run());
    QList<MediaEvent::Kind> kinds;
    // drain() empties the queue on each poll, so `kinds` gathers every report across the polls.
    QTRY_VERIFY_WITH_TIMEOUT((kinds << drain()).contains(MediaEvent::EndOfStream), 10000);
    QVERIFY(graph->pause());
  } else if (how == "stepped") {
    // Every picture of the file in turn, to the last. A step is refused
    // while another waits behind a seek (on a busy machine a seek outlasts
    // a picture's time): that one is let land first.
    int steps = 0;
    // Steps until one is refused while no seek is pending. The 200-step cap stops a graph that
    // never reaches the end, since a two-second file has about 50 pictures.
    for (;;) {
      if (graph->step()) {
        QVERIFY(++steps < 200);
        continue;
      }
      // A refusal with no seek in flight means the last picture has been reached.
      if (!graph->isSeeking())
        break;
      QTRY_VERIFY_WITH_TIMEOUT(!graph->isSeeking(), 10000);
    }
    // The steps must cover all but the last 200 ms. For a two-second file, steps * 40 ms > 1800 ms
    // needs at least 46 steps.
    QVERIFY2(steps * 40 * kMs > duration - 200 * kMs, qPrintable(QString::number(steps)));
  } else {
    // A target 500 ms past the reported duration.
    QVERIFY(graph->seek(duration + 500 * kMs));
    // Where the containers' ends differ from the last picture's, the graph
    // steps there from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!graph->isSeeking(), 10000);
  }
  // Clears the reports that reaching the end produced, so only the refused steps' reports are
  // checked below.
  QCoreApplication::processEvents();
  drain();
  int64_t before = -1, after = -1;
  QVERIFY(graph->position(&before));
  // The second refusal shows that the first one left the graph in a state that refuses again.
  QVERIFY(!graph->step());
  QVERIFY(!graph->step());
  QVERIFY(graph->position(&after));
  // The refused steps may move the position by less than a millisecond.
  QVERIFY2(qAbs(after - before) < kMs, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
  QCoreApplication::processEvents();
  // A refused step gives no StepDone report.
  QVERIFY(!drain().contains(MediaEvent::StepDone));
  // Back from the start, stepping works again.
  QVERIFY(graph->seek(0));
  QVERIFY(graph->step());
  QVERIFY(graph->position(&after));
  // One step from the start may land up to 120 ms in: the first picture's encoder delay, at most
  // 80 ms, plus one 40 ms picture.
  QVERIFY2(after > 0 && after <= 120 * kMs, qPrintable(QString::number(after)));
}

// Stop moves the position back to 0 at once, and a seek right after the stop still lands exactly.
void TestMediaGraph::stopGoesBackToStartAndStaysSeekable() {
  auto graph = open("av_mp3.flv");
  QVERIFY(graph);
  QVERIFY(graph->run());
  int64_t played = -1;
  QTRY_VERIFY_WITH_TIMEOUT(graph->position(&played) && played >= 400 * kMs, 10000);
  QVERIFY(graph->stop());
  int64_t position = -1;
  QVERIFY(graph->position(&position));
  QCOMPARE(position, 0);
  QVERIFY(graph->seek(800 * kMs));
  QVERIFY(graph->position(&position));
  QCOMPARE(position, 800 * kMs);
}

namespace {
// Whether this process has the file open.
bool isOpen(const QString &file) {
  const QString target = QFileInfo(file).canonicalFilePath();
  for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
    if (fd.symLinkTarget() == target)
      return true;
  return false;
}
} // namespace

// Stopped, the graph holds nothing of the file but its name (a huge video's
// decoders hold GBs); playing again starts from the start and plays to the end.
void TestMediaGraph::stopLetsGoOfTheFileAndPlaysAgain() {
  // The opened graph must hold the file before the stop, or the later check would prove nothing.
  auto graph = open("h264_aac.flv");
  QVERIFY(graph);
  QVERIFY(isOpen(path("h264_aac.flv")));
  QVERIFY(graph->run());
  int64_t played = -1;
  QTRY_VERIFY_WITH_TIMEOUT(graph->position(&played) && played >= 300 * kMs, 10000);
  QVERIFY(graph->stop());
  // Shut down in the background: the window does not wait for it.
  QTRY_VERIFY(!isOpen(path("h264_aac.flv")));
  int64_t position = -1, duration = -1;
  QVERIFY(graph->position(&position));
  // After stop the position reads 0 even though the file is no longer held.
  QCOMPARE(position, 0);
  // Drops the reports from the first run, so the EndOfStream waited for below belongs to the
  // second.
  MediaEvent e;
  while (graph->nextEvent(&e)) {
  }
  QVERIFY(graph->run());
  bool ended = false;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        while (graph->nextEvent(&e))
          ended = ended || e.kind == MediaEvent::EndOfStream;
        return ended;
      }(),
      20000);
  QVERIFY(graph->duration(&duration));
  QVERIFY(graph->position(&position));
  // Past half the duration at EndOfStream, so the second run has played on toward the end.
  QVERIFY2(position > duration / 2, qPrintable(QString::number(position)));
}

void TestMediaGraph::endOfStreamIsReported_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("flv1, no sound") << "red.flv";
  QTest::newRow("H.264 + AAC in FLV") << "h264_aac.flv";
}

// EndOfStream must be reported for a file without sound as well as for one with it.
void TestMediaGraph::endOfStreamIsReported() {
  QFETCH(QString, name);
  auto graph = open(name);
  QVERIFY(graph);
  // Spying before run catches every eventsPending emitted during playback; the test requires at
  // least one.
  QSignalSpy pending(graph.get(), &MediaGraph::eventsPending);
  QVERIFY(graph->run());
  QList<MediaEvent::Kind> kinds;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        MediaEvent e;
        while (graph->nextEvent(&e))
          kinds << e.kind;
        return kinds.contains(MediaEvent::EndOfStream);
      }(),
      10000);
  QVERIFY(!pending.isEmpty());
  // Reaching the end must not also produce an Error report.
  QVERIFY(!kinds.contains(MediaEvent::Error));
}

// frameReady is caught with QSignalSpy, so the test can wait until a picture has been posted
// before taking it.
void TestMediaGraph::framesReachTheMainThread() {
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 10000});
  QVERIFY(graph);
  QSignalSpy ready(graph.get(), &MediaGraph::frameReady);
  QVERIFY(graph->renderFile(path("red.flv")));
  QVERIFY(waitOpened(graph.get()));
  QTRY_VERIFY(!ready.isEmpty());
  // takeFrame hands over the latest picture.
  const platform::MediaFrame frame = graph->takeFrame();
  QCOMPARE(frame.size(), QSize(160, 120));
  QCOMPARE(frame.aspect(), QSize(4, 3));
  // Taken once: nothing new until the next picture.
  QVERIFY(graph->takeFrame().isNull());
  // The picture outlives the graph, and is converted only when asked.
  graph.reset();
  const QImage image = frame.toImage();
  QCOMPARE(image.size(), QSize(160, 120));
  QCOMPARE(image.format(), QImage::Format_RGB32);
  const QColor c = image.pixelColor(80, 60);
  // The centre pixel of the solid red clip, with room for the flv1 codec's colour loss.
  QVERIFY2(c.red() > 200 && c.green() < 40 && c.blue() < 40, qPrintable(c.name()));
}

void TestMediaGraph::picturesAsVideoconvertMakesThem_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("flv1") << "av_mp3.flv";
  QTest::newRow("H.264, standard definition") << "h264_aac.flv";
  QTest::newRow("H.264, high definition") << "hd.flv";
}

// The first picture that gst-launch-1.0 writes through the elements given,
// as 32-bit BGRx.
QByteArray TestMediaGraph::launchFirstPicture(const QString &name, const QString &convert, qint64 bytes) {
  const QString launcher = QStandardPaths::findExecutable("gst-launch-1.0");
  if (launcher.isEmpty())
    return {};
  // The hash of the element chain goes into the name, so different chains for the same file write
  // different outputs.
  const QString raw = path(name + QString::number(qHash(convert)) + ".bgrx");
  QProcess p;
  // A fully encoded URI keeps the odd characters of file names intact.
  p.start(launcher, {"-q", "playbin", "uri=" + QUrl::fromLocalFile(path(name)).toString(QUrl::FullyEncoded),
                     "video-sink=" + convert + " ! video/x-raw,format=BGRx ! filesink location=\"" + raw + "\"",
                     "audio-sink=fakesink"});
  if (!p.waitForFinished(60000) || p.exitCode() != 0)
    return {};
  QFile file(raw);
  return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// The pictures look as GStreamer's own converter element makes them: the
// first picture equals the first one that gst-launch-1.0 writes through
// videoconvert.
void TestMediaGraph::picturesAsVideoconvertMakesThem() {
  QFETCH(QString, name);
  auto graph = open(name);
  QVERIFY(graph);
  // The first picture the graph posted, converted at its own size.
  const QImage picture = graph->takeFrame().toImage();
  QVERIFY(!picture.isNull());
  // One BGRx picture of the same size, four bytes a pixel.
  const QByteArray expected = launchFirstPicture(name, "videoconvert", qint64(picture.width()) * picture.height() * 4);
  QCOMPARE(qsizetype(expected.size()), picture.sizeInBytes());
  int differing = 0;
  for (int y = 0; y < picture.height(); ++y) {
    const auto *ours = reinterpret_cast<const quint32 *>(picture.constScanLine(y));
    // Rows in the raw file follow one another at width * 4 bytes, while QImage rows are reached
    // through constScanLine because of its own row stride.
    const auto *theirs = reinterpret_cast<const quint32 *>(expected.constData()) + qsizetype(y) * picture.width();
    for (int x = 0; x < picture.width(); ++x) {
      // RGB32 stores 0xffRRGGBB, so the top byte must be 0xFF.
      QCOMPARE(ours[x] >> 24, 0xFFu); // opaque
      // Only the low 24 bits are compared, because BGRx's fourth byte is undefined. On a
      // little-endian machine BGRx bytes read as a 32-bit word put red, green and blue in the same
      // bits as RGB32.
      differing += (ours[x] & 0xFFFFFF) != (theirs[x] & 0xFFFFFF);
    }
  }
  // Every pixel must match exactly.
  QCOMPARE(differing, 0);
}

// percentOff caps the share of colour values that may differ.
void TestMediaGraph::scaledAsVideoscaleMakesThem_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("percentOff"); // of the colour values, at most
  QTest::newRow("flv1, halved") << "av_mp3.flv" << QSize(160, 120) << 0;
  // Odd sides, going down and going up, check that scaling covers the whole picture without a
  // shift or a border.
  QTest::newRow("flv1, down to odd sides") << "av_mp3.flv" << QSize(135, 101) << 0;
  QTest::newRow("flv1, enlarged to odd sides") << "av_mp3.flv" << QSize(501, 377) << 0;
  // H.264's chroma sits elsewhere; the elements place it a little
  // differently at sharp colour edges.
  QTest::newRow("H.264 HD in the default panel") << "hd.flv" << QSize(539, 303) << 5;
}

// Scaled as they are converted, the pictures look as GStreamer's scaling
// and converting elements make them at that size: the whole picture, in
// place, without a shift or a border.
void TestMediaGraph::scaledAsVideoscaleMakesThem() {
  QFETCH(QString, name);
  QFETCH(QSize, size);
  QFETCH(int, percentOff);
  auto graph = open(name);
  QVERIFY(graph);
  const platform::MediaFrame frame = graph->takeFrame();
  const QImage picture = frame.toImage(size);
  QCOMPARE(picture.size(), size);
  QCOMPARE(picture.format(), QImage::Format_RGB32);
  // Asked again at that size: the same picture, not converted again.
  QCOMPARE(frame.toImage(size).constBits(), picture.constBits());
  const QByteArray expected =
      launchFirstPicture(name, QStringLiteral("videoscale ! video/x-raw,width=%1,height=%2 ! videoconvert")
                                   .arg(size.width())
                                   .arg(size.height()),
                         qint64(size.width()) * size.height() * 4);
  QCOMPARE(qsizetype(expected.size()), picture.sizeInBytes());
  qint64 off = 0;
  for (int y = 0; y < size.height(); ++y) {
    const auto *ours = reinterpret_cast<const quint32 *>(picture.constScanLine(y));
    const auto *theirs = reinterpret_cast<const quint32 *>(expected.constData()) + qsizetype(y) * size.width();
    for (int x = 0; x < size.width(); ++x) {
      QCOMPARE(ours[x] >> 24, 0xFFu);
      // Each of the three colour bytes counts on its own, and it counts as differing only when it
      // is more than 8 out of 255 off.
      for (int shift : {0, 8, 16})
        off += std::abs(int((ours[x] >> shift) & 0xFF) - int((theirs[x] >> shift) & 0xFF)) > 8;
    }
  }
  // For 539x303, 163317 pixels give 489951 values, so 5 % lets at most 24497 of them differ.
  const qint64 values = qint64(size.width()) * size.height() * 3;
  QVERIFY2(off * 100 <= values * percentOff,
           qPrintable(QStringLiteral("%1 of %2 values differ").arg(off).arg(values)));
}

// The target is 360x270 and the picture is 320x240. At (40, 30) it ends exactly at the bottom
// right, while (41, 0) overruns by a column and (0, -1) starts above the top. Scaled to 360x270 it
// fills the target, and one row lower it overruns by a row.
void TestMediaGraph::convertInto_data() {
  QTest::addColumn<QImage::Format>("format");
  QTest::addColumn<QPoint>("at");
  QTest::addColumn<QSize>("size"); // of the area; the picture's own: unscaled
  QTest::addColumn<bool>("converts");
  const QSize own(320, 240);
  QTest::newRow("RGB32, inside") << QImage::Format_RGB32 << QPoint(7, 5) << own << true;
  QTest::newRow("ARGB32, top left") << QImage::Format_ARGB32 << QPoint(0, 0) << own << true;
  QTest::newRow("premultiplied ARGB32, bottom right") << QImage::Format_ARGB32_Premultiplied << QPoint(40, 30)
                                                      << own << true;
  QTest::newRow("sticks out right") << QImage::Format_RGB32 << QPoint(41, 0) << own << false;
  QTest::newRow("sticks out above") << QImage::Format_RGB32 << QPoint(0, -1) << own << false;
  // Formats other than the 32-bit ones are refused.
  QTest::newRow("24-bit RGB") << QImage::Format_RGB888 << QPoint(0, 0) << own << false;
  QTest::newRow("16-bit RGB") << QImage::Format_RGB16 << QPoint(0, 0) << own << false;
  QTest::newRow("scaled down, inside") << QImage::Format_RGB32 << QPoint(13, 9) << QSize(203, 151) << true;
  QTest::newRow("scaled up to fill") << QImage::Format_RGB32 << QPoint(0, 0) << QSize(360, 270) << true;
  QTest::newRow("scaled up, sticks out below") << QImage::Format_RGB32 << QPoint(0, 1) << QSize(360, 270) << false;
  QTest::newRow("scaled to nothing") << QImage::Format_RGB32 << QPoint(0, 0) << QSize(0, 0) << false;
}

// Straight into a larger picture: the same pixels as toImage(), nothing
// written around them; refused where they would not fit or look the same.
void TestMediaGraph::convertInto() {
  QFETCH(QImage::Format, format);
  QFETCH(QPoint, at);
  QFETCH(QSize, size);
  QFETCH(bool, converts);
  auto graph = open("av_mp3.flv");
  QVERIFY(graph);
  const platform::MediaFrame frame = graph->takeFrame();
  QCOMPARE(frame.size(), QSize(320, 240));

  const QColor background(0x12, 0x34, 0x56);
  QImage target(360, 270, format);
  // A distinctive fill makes any write outside the area show up as a changed pixel.
  target.fill(background);
  const QImage before = target.copy();
  const QRect area(at, size);
  const auto convert = [&] {
    // At the picture's own size the point overload is used, and at any other size the rectangle
    // overload, which scales.
    return size == frame.size() ? frame.convertInto(&target, at) : frame.convertInto(&target, area);
  };
  QCOMPARE(convert(), converts);
  if (!converts) {
    // A refused conversion must leave the target untouched.
    QCOMPARE(target, before);
    return;
  }
  const QImage expected = frame.toImage(size);
  for (int y = 0; y < target.height(); ++y)
    for (int x = 0; x < target.width(); ++x) {
      const QRgb got = target.pixel(x, y);
      // Inside the area each pixel must equal toImage at that size, and outside it must keep the
      // opaque background.
      const QRgb want = area.contains(x, y) ? expected.pixel(x - at.x(), y - at.y()) : background.rgb();
      if (got != want)
        QFAIL(qPrintable(QStringLiteral("%1,%2: %3, not %4").arg(x).arg(y).arg(got, 8, 16).arg(want, 8, 16)));
    }
  // Shared pictures are left alone: writing would detach them.
  const QImage shared = target;
  // The refusal comes right after a successful conversion with the same arguments, so only the
  // sharing differs.
  QVERIFY(!convert());
}

void TestMediaGraph::unknownAudioSinkGivesNoGraph() {
  // An audio sink name that cannot be made gives no graph at all.
  QVERIFY(!MediaGraph::create({QStringLiteral("no-such-sink"), 1000}));
}

// After close every command and query returns false, including nativeVideoSize with null pointers
// and a renderFile of a file that opens elsewhere.
void TestMediaGraph::closedGraphRefusesEverything() {
  auto graph = open("av_mp3.flv");
  QVERIFY(graph);
  graph->close();
  int64_t value = 0;
  QVERIFY(!graph->run());
  QVERIFY(!graph->pause());
  QVERIFY(!graph->stop());
  QVERIFY(!graph->seek(0));
  QVERIFY(!graph->step());
  QVERIFY(!graph->position(&value));
  QVERIFY(!graph->duration(&value));
  QVERIFY(!graph->nativeVideoSize(nullptr, nullptr));
  QVERIFY(!graph->renderFile(path("av_mp3.flv")));
}

// Runs with a QCoreApplication; QImage needs no GUI application. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestMediaGraph)
#include "tst_mediagraph.moc"
