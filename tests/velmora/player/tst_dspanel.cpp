/*
 * Tests TdsPanel, the player's video panel, against real media files. initTestCase makes a set of
 * short files in a temporary folder and redirects the unsupported-format presenter into gBoxes;
 * init empties gBoxes before each test, and cleanupTestCase restores the earlier presenter. Most
 * tests build a Player, which puts the panel and, by default, a seek bar into a shown window and
 * records every OnTimer report. They then drive Open, Play, Pause, Stop, StepFrame and SetPosition
 * and compare state, reports, the seek bar and grabbed pixels. Other tests check the static
 * LetterBoxRect, route raw event codes through DispatchGraphEvent to the matching OnGraph
 * handlers, and feed synthetic mouse gestures into OnClick and OnDblClick.
 */
#include "dsPanel.h"
#include "sliderbar.h"

#include "MediaFiles.h"
#include "PlayerTestKit.h"

#include <QBackingStore>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace playertest;

namespace {

// One call of the presenter: the window it was given, the caption and the message.
struct Box {
  QWidget *owner;
  QString caption;
  QString text;
};
QList<Box> gBoxes; // what the unsupported-format presenter was asked to show

// True only when every pixel is exactly black; an empty image counts as black.
bool allBlack(const QImage &image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != qRgb(0, 0, 0))
        return false;
  return true;
}

// Whether the media framework's plugins that every file needs are loaded.
bool frameworkLoaded() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly))
    return false;
  const QByteArray loaded = maps.readAll();
  return loaded.contains("libgstplayback.so") && loaded.contains("libgstapp.so") &&
         loaded.contains("libgstcoreelements.so");
}

// Loose thresholds, so compressed or scaled red still counts.
bool isRed(const QColor &c) { return c.red() > 200 && c.green() < 50 && c.blue() < 50; }

// A panel with the main window's seek bar, silent, shown.
struct Player {
  QWidget window;
  TdsPanel *panel;
  TSliderBar *slider = nullptr;
  QList<QPair<qint64, qint64>> reports; // OnTimer: position, duration (ms)

  // The panel sits at the window's top-left, and the seek bar lies along the bottom at 591 x 11.
  // Sound goes to a fakesink so nothing is heard. The bar starts with a maximum of 100 until the
  // panel sets its own.
  explicit Player(QSize panelSize = QSize(320, 240), bool withSlider = true) {
    window.resize(700, 500);
    panel = new TdsPanel(&window);
    panel->setGeometry(0, 0, panelSize.width(), panelSize.height());
    panel->AudioSink = QStringLiteral("fakesink");
    if (withSlider) {
      slider = new TSliderBar(&window);
      slider->setGeometry(10, 480, 591, 11);
      LoadSeekBarSkin(slider);
      slider->SetMax(100);
      panel->FSlider = slider;
    }
    // Each report is kept with its position and duration; the QCOMPARE inside checks that the
    // panel names itself as sender.
    panel->OnTimer = [this](QObject *sender, int64_t position, int64_t duration) {
      QCOMPARE(sender, panel);
      reports << qMakePair(qint64(position), qint64(duration));
    };
    // Tracks whether an opening is under way, as the panel reports it.
    panel->OnGraphOpeningFile = [this](QObject *, bool now) { opening = now; };
    panel->OnGraphErrorAbort = [this](QObject *, HRESULT) { ++errorAborts; };
    window.show();
  }
  // Opens the file and waits, as a user waits for the picture, until the
  // opening has ended: opened or refused.
  bool open(const QString &file) {
    // A refused Open returns false without waiting.
    if (!panel->Open(file))
      return false;
    // Waits at most 30 s. If the panel never reported an opening, opening is already false and the
    // loop ends at once. The result is false when time ran out with the opening still going.
    QDeadlineTimer deadline(30000);
    while (opening && !deadline.hasExpired())
      QTest::qWait(5);
    return !opening;
  }
  bool opening = false; // OnGraphOpeningFile
  // Counts error aborts reported by the panel.
  int errorAborts = 0;
  // Looks up the panel's child QTimer named FTimer, which must exist.
  bool timerOn() const { return panel->findChild<QTimer *>(QStringLiteral("FTimer"))->isActive(); }
  // The panel as it paints itself, not as the screen shows it.
  QImage shot() const { return panel->grab().toImage(); }
  // The seek bar's pointer, as the user sees it.
  QPoint pointerCentre() {
    // The bar is painted first, and its pointer rectangle is read afterwards.
    slider->grab();
    return slider->PointerRect().center();
  }
};

} // namespace

// QTest runs these slots in declaration order, so stateTable comes first, before any other test
// opens a file.
class TestDsPanel : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();
  void stateTable_data();
  void stateTable();
  void unsupportedFiles_data();
  void unsupportedFiles();
  void timerDrivesTheSeekBar();
  void noSeekBarNoReports();
  void reportsGoOn_data();
  void reportsGoOn();
  void seekByDraggingTheBar_data();
  void seekByDraggingTheBar();
  void shortClipDoesNotSeek();
  void stepAdvancesOneFrame_data();
  void stepAdvancesOneFrame();
  void stepAtTheEnd_data();
  void stepAtTheEnd();
  void stopGoesBackToTheStart();
  void endOfMediaReachesOnGraphComplete_data();
  void endOfMediaReachesOnGraphComplete();
  void letterBox_data();
  void letterBox();
  void samePictureEverywhere_data();
  void samePictureEverywhere();
  void picturesWhilePlaying_data();
  void picturesWhilePlaying();
  void dispatch_data();
  void dispatch();
  void clicks_data();
  void clicks();

private:
  // Files made by initTestCase live in the temporary folder, which is removed with the test
  // object.
  QString path(const QString &name) const { return dir_.filePath(name); }
  // Runs one named step of a state-table row.
  QString run(Player &p, const QString &op);
  QTemporaryDir dir_;
  // The presenter in place before initTestCase, restored at the end.
  EUnsupportedMediaFormat::TPresenter previousPresenter_;
};

void TestDsPanel::initTestCase() {
  QVERIFY(dir_.isValid());
  struct Make {
    const char *name;
    QStringList args;
  };
  // Three-second test patterns with sound in flv1 + mp3 and H.264 + AAC, a two-second flv1 + AAC
  // file, a sound-only file, one-second solid red at 320x240 and at two extreme shapes, a clip of
  // two frames, and pictures shorter than their sound.
  const QList<Make> files = {
      {"av.flv", mediafiles::testPattern("320x240", 3) + mediafiles::sine(3) +
                     QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"av_aac.flv", mediafiles::testPattern("320x240", 2) + mediafiles::sine(2) +
                         QStringList{"-c:v", "flv1", "-c:a", "aac"}},
      {"h264.flv", mediafiles::testPattern("320x240", 3) + mediafiles::sine(3) + mediafiles::h264Aac()},
      {"audio.flv", mediafiles::sine(2) + QStringList{"-c:a", "libmp3lame"}},
      {"red.flv", mediafiles::solidColour("red", "320x240", 1) + QStringList{"-c:v", "flv1", "-q:v", "2"}},
      {"wide-red.flv", mediafiles::solidColour("red", "3840x2", 1) + mediafiles::h264Aac()},
      {"tall-red.flv", mediafiles::solidColour("red", "2x3840", 1) + mediafiles::h264Aac()},
      {"short.flv", mediafiles::testPattern("320x240", 1) + QStringList{"-frames:v", "2", "-c:v", "flv1"}},
      // One second of pictures under three of sound.
      {"sound_on.flv", QStringList{"-f", "lavfi", "-t", "1", "-i", "testsrc=size=320x240:rate=25"} +
                           mediafiles::sine(3) + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
  };
  // Each file is made from its arguments; the error text is shown if making fails.
  for (const Make &m : files) {
    QString error;
    QVERIFY2(mediafiles::make(path(m.name), m.args, &error), qPrintable(error));
  }
  // A text file named like a video, for the not-a-video rows.
  QFile text(path("notes.flv"));
  QVERIFY(text.open(QIODevice::WriteOnly));
  text.write("this is not a video\n");
  // SetPresenter returns the presenter it replaces, which is kept for cleanupTestCase; from here
  // on, boxes are recorded instead of shown.
  previousPresenter_ = EUnsupportedMediaFormat::SetPresenter(
      [](QWidget *owner, const QString &caption, const QString &text) { gBoxes << Box{owner, caption, text}; });
}

// Runs before each test function and each of its data rows, so gBoxes holds only the current row's
// boxes.
void TestDsPanel::init() { gBoxes.clear(); }

void TestDsPanel::cleanupTestCase() { EUnsupportedMediaFormat::SetPresenter(previousPresenter_); }

// One step of a state-table row; returns "T", "F" or "X" (raised the error).
QString TestDsPanel::run(Player &p, const QString &op) {
  // Opens a file by name and waits; an EUnsupportedMediaFormat thrown by Open gives "X".
  const auto open = [&](const QString &name) {
    try {
      return QString(p.open(path(name)) ? "T" : "F");
    } catch (const EUnsupportedMediaFormat &) {
      return QStringLiteral("X");
    }
  };
  if (op == "open")
    return open("av.flv");
  if (op == "opening") // not waiting for it to end
    return p.panel->Open(path("av.flv")) ? "T" : "F";
  if (op == "aac")
    return open("av_aac.flv");
  if (op == "h264")
    return open("h264.flv");
  if (op == "audio")
    return open("audio.flv");
  if (op == "missing")
    return open("no such file.flv");
  if (op == "junk")
    return open("notes.flv");
  // An audio sink that does not exist keeps the graph from being built; the working sink is put
  // back afterwards, even though the open failed.
  if (op == "nograph") {
    p.panel->AudioSink = QStringLiteral("no-such-sink");
    const QString r = open("av.flv");
    p.panel->AudioSink = QStringLiteral("fakesink");
    return r;
  }
  if (op == "play")
    return p.panel->Play() ? "T" : "F";
  if (op == "pause")
    return p.panel->Pause() ? "T" : "F";
  if (op == "stop")
    return p.panel->Stop() ? "T" : "F";
  if (op == "step")
    return p.panel->StepFrame() ? "T" : "F";
  if (op == "ready") { // loaded without an Open, while the window goes on
    // Polls every 20 ms for up to 20 s while the event loop keeps running.
    QDeadlineTimer deadline(20000);
    while (!frameworkLoaded() && !deadline.hasExpired())
      QTest::qWait(20);
    return frameworkLoaded() ? "T" : "F";
  }
  if (op == "wait") {
    // Lets playback run 300 ms before the next command.
    QTest::qWait(300);
    return "T";
  }
  // An unknown op gives "?", which never matches an expected result, so the row fails.
  return "?";
}

// Each row gives space-separated op:result pairs, the state expected at the end as a ps value, and
// whether the panel's timer should be running.
void TestDsPanel::stateTable_data() {
  QTest::addColumn<QString>("ops"); // op:result ...
  QTest::addColumn<int>("state");
  QTest::addColumn<bool>("timer");

  // First in the process: no file has been opened yet.
  QTest::newRow("before the first open: the framework is ready") << "ready:T" << int(psNone) << false;
  QTest::newRow("nothing open: play") << "play:F" << int(psNone) << false;
  QTest::newRow("nothing open: pause") << "pause:F" << int(psNone) << false;
  QTest::newRow("nothing open: stop") << "stop:F" << int(psNone) << false;
  QTest::newRow("nothing open: step") << "step:F" << int(psNone) << false;
  QTest::newRow("open") << "open:T" << int(psOpened) << false;
  QTest::newRow("open flv1 + aac") << "aac:T" << int(psOpened) << false;
  QTest::newRow("open H.264 + aac") << "h264:T" << int(psOpened) << false;
  // A step from playing pauses, and the play after it resumes and restarts the timer.
  QTest::newRow("H.264: play, step, play") << "h264:T play:T wait:T step:T play:T" << int(psPlaying) << true;
  QTest::newRow("opened: play") << "open:T play:T" << int(psPlaying) << true;
  QTest::newRow("opened: pause") << "open:T pause:T" << int(psPaused) << false;
  QTest::newRow("opened: stop") << "open:T stop:T" << int(psStopped) << false;
  QTest::newRow("opened: step refused") << "open:T step:F" << int(psOpened) << false;
  QTest::newRow("playing: pause") << "open:T play:T wait:T pause:T" << int(psPaused) << false;
  QTest::newRow("playing: stop") << "open:T play:T wait:T stop:T" << int(psStopped) << false;
  QTest::newRow("playing: step pauses") << "open:T play:T wait:T step:T" << int(psPaused) << false;
  QTest::newRow("paused: step") << "open:T pause:T step:T step:T" << int(psPaused) << false;
  QTest::newRow("paused: play") << "open:T pause:T play:T" << int(psPlaying) << true;
  QTest::newRow("stopped: step refused") << "open:T stop:T step:F" << int(psStopped) << false;
  QTest::newRow("stopped: play") << "open:T play:T stop:T play:T" << int(psPlaying) << true;
  QTest::newRow("playing: open another") << "open:T play:T wait:T aac:T" << int(psOpened) << false;
  // Found to have no picture once open: refused then.
  QTest::newRow("playing: open audio only") << "open:T play:T audio:T" << int(psNone) << false;
  QTest::newRow("missing file") << "missing:X" << int(psNone) << false;
  // The junk file opens (T) yet leaves state psNone, like the audio-only file; of these rows, only
  // the missing file raises.
  QTest::newRow("not a video") << "junk:T" << int(psNone) << false;
  QTest::newRow("failed open leaves no graph") << "audio:T play:F" << int(psNone) << false;
  // Commands while the file opens are taken, and carried out once it is
  // open.
  QTest::newRow("opening: play") << "opening:T play:T" << int(psPlaying) << true;
  QTest::newRow("opening: pause") << "opening:T pause:T" << int(psPaused) << false;
  QTest::newRow("opening: stop") << "opening:T stop:T" << int(psStopped) << false;
  QTest::newRow("opening: play, step") << "opening:T play:T step:T" << int(psPaused) << false;
  QTest::newRow("opening: open another") << "opening:T h264:T" << int(psOpened) << false;
  // The previous file is stopped and let go before the graph is built.
  QTest::newRow("playing: graph cannot be built") << "open:T play:T nograph:F" << int(psStopped) << false;
  // After a failed graph the previous file is gone: play, pause and step are refused while the
  // state stays psStopped.
  QTest::newRow("no graph: commands refused") << "open:T nograph:F play:F pause:F step:F" << int(psStopped)
                                              << false;
}

// Runs each op, notes the result it actually gave and compares the whole line with the row, so a
// failure shows which op differed.
void TestDsPanel::stateTable() {
  QFETCH(QString, ops);
  QFETCH(int, state);
  QFETCH(bool, timer);

  Player p;
  QStringList done;
  for (const QString &op : ops.split(' ')) {
    const QStringList parts = op.split(':');
    const QString result = run(p, parts[0]);
    done << parts[0] + ":" + result;
  }
  QCOMPARE(done.join(' '), ops);
  QCOMPARE(int(p.panel->State()), state);
  // In these rows the timer runs only while playing.
  QCOMPARE(p.timerOn(), timer);
  // The picture shows while a file is open and not stopped; black otherwise.
  const bool picture = state == psOpened || state == psPlaying || state == psPaused;
  // Retried, since the picture reaches the panel through the event loop after the state changes.
  QTRY_COMPARE(!allBlack(p.shot()), picture);
}

void TestDsPanel::unsupportedFiles_data() {
  QTest::addColumn<QString>("name");
  // raised: Open throws EUnsupportedMediaFormat; otherwise the open completes and the panel
  // refuses the file afterwards.
  QTest::addColumn<bool>("raised"); // by Open; else refused once open
  QTest::newRow("audio only") << "audio.flv" << false;
  QTest::newRow("missing file") << "no such file.flv" << true;
  QTest::newRow("not a video") << "notes.flv" << false;
}

void TestDsPanel::unsupportedFiles() {
  QFETCH(QString, name);
  QFETCH(bool, raised);
  Player p;
  try {
    // p.open waits for the opening to end; a throw from Open jumps to the catch.
    QVERIFY(p.open(path(name)));
    QVERIFY(!raised);
    // The panel shows the box itself and tells its owner.
    QCOMPARE(p.errorAborts, 1);
  } catch (const EUnsupportedMediaFormat &e) {
    QVERIFY(raised);
    // Raising shows nothing; whoever catches it does.
    QVERIFY(gBoxes.isEmpty());
    e.Show();
  }
  // Either way exactly one box was presented, owned by the panel and captioned "Exception".
  QCOMPARE(gBoxes.size(), 1);
  QCOMPARE(gBoxes[0].owner, p.panel);
  QCOMPARE(gBoxes[0].caption, QStringLiteral("Exception"));
  // The message starts with the help text and CodecHelpURL, and does not name DirectX.
  QVERIFY(gBoxes[0].text.startsWith("unknown media format,\n\rplease visit\n\n" + CodecHelpURL + "\n\n"));
  QVERIFY(!gBoxes[0].text.contains("DirectX"));
  // The panel falls back to psNone and shows black.
  QCOMPARE(p.panel->State(), psNone);
  QVERIFY(allBlack(p.shot()));
}

void TestDsPanel::timerDrivesTheSeekBar() {
  Player p;
  QVERIFY(p.open(path("av.flv")));
  QVERIFY(p.panel->Play());
  // At least four reports, so the timer has run several times.
  QTRY_VERIFY(p.reports.size() >= 4);
  const auto [position, duration] = p.reports.last();
  // av.flv lasts three seconds; 2900 to 3100 ms allows for container rounding.
  QVERIFY2(duration >= 2900 && duration <= 3100, qPrintable(QString::number(duration)));
  QVERIFY(position > 0 && position < duration);
  // The bar counts tenths of a second.
  QCOMPARE(p.slider->Max(), duration / 100);
  // With a duration of 3000 ms the maximum is 30, and a position of 1234 ms puts the pointer at
  // 12.
  QCOMPARE(p.slider->Position(), position / 100);
  // Positions never go back, and the duration never changes between reports.
  for (int i = 1; i < p.reports.size(); ++i) {
    QVERIFY(p.reports[i].first >= p.reports[i - 1].first);
    QCOMPARE(p.reports[i].second, duration);
  }
  // Paused: nothing is polled; the graph reports the pause.
  QList<HRESULT> paused;
  p.panel->OnGraphPaused = [&](QObject *, HRESULT result) { paused << result; };
  QVERIFY(p.panel->Pause());
  QTRY_COMPARE(paused, QList<HRESULT>{S_OK});
  const int reports = p.reports.size();
  // 350 ms without a new report shows the timer stopped with the pause.
  QTest::qWait(350);
  QCOMPARE(p.reports.size(), reports);
}

void TestDsPanel::reportsGoOn_data() {
  QTest::addColumn<QString>("name");
  // A position in ms the reports must get to. sound_on.flv has one second of pictures under three
  // of sound, so 2000 ms lies after its last picture.
  QTest::addColumn<qint64>("reaches"); // ms
  QTest::newRow("pictures all along") << "av.flv" << qint64(2000);
  QTest::newRow("sound after the last picture") << "sound_on.flv" << qint64(2000);
}

// While playing, the bar and the time follow the position whether or not
// pictures keep coming.
void TestDsPanel::reportsGoOn() {
  QFETCH(QString, name);
  QFETCH(qint64, reaches);
  Player p;
  // Open without waiting: Play is accepted during the opening, as the state table shows.
  QVERIFY(p.panel->Open(path(name)));
  QVERIFY(p.panel->Play());
  // Up to 10 s for the reports to pass the mark.
  QTRY_VERIFY_WITH_TIMEOUT(!p.reports.isEmpty() && p.reports.last().first >= reaches, 10000);
  QCOMPARE(p.slider->Position(), p.reports.last().first / 100);
  for (int i = 1; i < p.reports.size(); ++i)
    QVERIFY(p.reports[i].first >= p.reports[i - 1].first);
}

// Without a seek bar the panel sends no reports, neither while playing nor on a step.
void TestDsPanel::noSeekBarNoReports() {
  Player p(QSize(320, 240), false);
  QVERIFY(p.open(path("av.flv")));
  QVERIFY(p.panel->Play());
  QTest::qWait(350);
  QVERIFY(p.panel->Pause());
  QVERIFY(p.panel->StepFrame());
  QVERIFY(p.reports.isEmpty());
}

void TestDsPanel::seekByDraggingTheBar_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("playing");
  QTest::newRow("while playing") << "av.flv" << true;
  QTest::newRow("while paused") << "av.flv" << false;
  QTest::newRow("H.264 + AAC, while playing") << "h264.flv" << true;
  QTest::newRow("H.264 + AAC, while paused") << "h264.flv" << false;
}

void TestDsPanel::seekByDraggingTheBar() {
  QFETCH(QString, name);
  QFETCH(bool, playing);
  Player p;
  QVERIFY(p.open(path(name)));
  // Play or pause, as the row says.
  QVERIFY(playing ? p.panel->Play() : p.panel->Pause());
  if (playing) {
    QTRY_VERIFY(p.reports.size() >= 2);
  } else {
    p.panel->StepFrame(); // one report: the bar learns its maximum
  }
  const qint64 max = p.slider->Max();
  const qint64 duration = p.reports.last().second;
  // Three seconds gives a maximum of about 30 tenths.
  QVERIFY(max >= 29);

  // The drag starts at the pointer's centre, where a user would grab it.
  const QPoint grab = p.pointerCentre();
  press(p.slider, Qt::LeftButton, grab);
  // Drag the pointer's left edge to 2/3 of the track.
  const int track = p.slider->width() - p.slider->BarPointer().width();
  const int dx = track * 2 / 3 - p.slider->PointerRect().left();
  move(p.slider, Qt::LeftButton, grab + QPoint(dx, 0));
  // The bar follows the drag at once.
  const qint64 dragged = p.slider->Position();
  QVERIFY(dragged > 0 && dragged < max);
  // The timer leaves the bar alone during the drag.
  QTest::qWait(350);
  QCOMPARE(p.slider->Position(), dragged);

  // Cleared so the first report after release is the one the seek produced.
  p.reports.clear();
  release(p.slider, Qt::LeftButton, grab + QPoint(dx, 0));
  // The report follows at once and shows the new position.
  QVERIFY(!p.reports.isEmpty());
  // Converts bar units back to ms: with a duration of 3000, a max of 30 and dragged at 20, the
  // target is 3000 * 20 / 30 = 2000 ms. The shown position may be one 40 ms frame early or up to
  // 150 ms late.
  const qint64 target = duration * dragged / max;
  const qint64 shown = p.reports.first().first;
  QVERIFY2(shown >= target - 40 && shown < target + 150,
           qPrintable(QStringLiteral("target %1, shown %2").arg(target).arg(shown)));
  QCOMPARE(p.slider->Position(), shown / 100);
}

void TestDsPanel::shortClipDoesNotSeek() {
  Player p;
  QVERIFY(p.open(path("short.flv")));
  QVERIFY(p.panel->Pause());
  QVERIFY(p.panel->StepFrame());
  QVERIFY(!p.reports.isEmpty());
  QCOMPARE(p.slider->Max(), 0); // 80 ms: less than a tenth
  const qint64 before = p.reports.last().first;
  const QPoint grab = p.pointerCentre();
  press(p.slider, Qt::LeftButton, grab);
  // A press and release on the pointer without motion; with a maximum of 0 no seek follows.
  release(p.slider, Qt::LeftButton, grab);
  // No new report, and the panel stays paused.
  QCOMPARE(p.reports.last().first, before);
  QCOMPARE(p.panel->State(), psPaused);
}

void TestDsPanel::stepAdvancesOneFrame_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("playing");
  QTest::newRow("from paused") << "av.flv" << false;
  QTest::newRow("from playing") << "av.flv" << true;
  QTest::newRow("H.264 + AAC, from paused") << "h264.flv" << false;
  QTest::newRow("H.264 + AAC, from playing") << "h264.flv" << true;
}

void TestDsPanel::stepAdvancesOneFrame() {
  QFETCH(QString, name);
  QFETCH(bool, playing);
  Player p;
  int stepEvents = 0;
  // Counts step-complete events, which come later through the event loop.
  p.panel->OnGraphStepComplete = [&](void *) { ++stepEvents; };
  QVERIFY(p.open(path(name)));
  QVERIFY(playing ? p.panel->Play() : p.panel->Pause());
  // When playing, waits until at least 300 ms in before stepping.
  if (playing)
    QTRY_VERIFY_WITH_TIMEOUT(!p.reports.isEmpty() && p.reports.last().first >= 300, 10000);
  p.reports.clear();
  QVERIFY(p.panel->StepFrame());
  QCOMPARE(p.panel->State(), psPaused);
  // Each step gives exactly one report, synchronously.
  QCOMPARE(p.reports.size(), 1);
  // Retried until the stepped picture has been painted.
  QTRY_VERIFY(!allBlack(p.shot()));
  const QImage first = p.shot();
  QVERIFY(p.panel->StepFrame());
  QCOMPARE(p.reports.size(), 2);
  // 25 frames a second; the report already shows the new frame.
  QCOMPARE(p.reports[1].first - p.reports[0].first, 40);
  // The bar follows the second report.
  QCOMPARE(p.slider->Position(), p.reports[1].first / 100);
  // The second step must change the picture.
  QTRY_VERIFY(p.shot() != first);
  // Both steps' events arrive eventually.
  QTRY_COMPARE(stepEvents, 2);
}

void TestDsPanel::stepAtTheEnd_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("playing"); // still playing when the end came, or paused there
  QTest::newRow("flv1 + mp3, playing") << "av.flv" << true;
  QTest::newRow("flv1 + mp3, paused") << "av.flv" << false;
  QTest::newRow("H.264 + AAC, playing") << "h264.flv" << true;
  QTest::newRow("H.264 + AAC, paused") << "h264.flv" << false;
}

// Played to the end and left there (no one answers the end): a step has no
// picture to go to and returns at once, paused on the last picture.
void TestDsPanel::stepAtTheEnd() {
  QFETCH(QString, name);
  QFETCH(bool, playing);
  Player p;
  // A step that waited for the graph to settle would outlast the test's own limit.
  p.panel->SettleTimeoutMs = 3600 * 1000;
  bool complete = false;
  int stepEvents = 0;
  // OnGraphComplete only notes the end; nothing stops or rewinds, so the panel stays at the end.
  p.panel->OnGraphComplete = [&](QObject *, HRESULT, TGraphObject) { complete = true; };
  p.panel->OnGraphStepComplete = [&](void *) { ++stepEvents; };
  QVERIFY(p.open(path(name)));
  QVERIFY(p.panel->Play());
  // Up to 10 s for the three-second file to finish.
  QTRY_VERIFY_WITH_TIMEOUT(complete, 10000);
  // The paused rows pause there first; the playing rows step straight from the end.
  if (!playing)
    QVERIFY(p.panel->Pause());
  const QImage last = p.shot();
  QVERIFY(!allBlack(last));
  p.reports.clear();
  // Two refused steps in a row: the second must behave like the first.
  QVERIFY(!p.panel->StepFrame());
  QVERIFY(!p.panel->StepFrame());
  QCOMPARE(p.panel->State(), psPaused);
  // No report, the same picture, and after 100 ms still no step event.
  QVERIFY(p.reports.isEmpty());
  QCOMPARE(p.shot(), last);
  QTest::qWait(100);
  QCOMPARE(stepEvents, 0);
  // From the start again, it steps as before.
  QVERIFY(p.panel->SetPosition(0));
  QVERIFY(p.panel->StepFrame());
  QCOMPARE(p.reports.size(), 1);
  QVERIFY2(p.reports[0].first <= 120, qPrintable(QString::number(p.reports[0].first)));
}

void TestDsPanel::stopGoesBackToTheStart() {
  Player p;
  QVERIFY(p.open(path("av.flv")));
  QVERIFY(p.panel->Play());
  // Plays past 400 ms, so the stop has something to rewind.
  QTRY_VERIFY(!p.reports.isEmpty() && p.reports.last().first >= 400);
  QVERIFY(p.panel->Stop());
  // Stopped shows black.
  QVERIFY(allBlack(p.shot()));
  // Still seekable, from the start: pause and step show the second frame.
  QVERIFY(p.panel->Pause());
  p.reports.clear();
  QVERIFY(p.panel->StepFrame());
  // Within two 40 ms frames of the start.
  QVERIFY2(p.reports.last().first <= 80, qPrintable(QString::number(p.reports.last().first)));
  // SetPosition takes 100 ns units: 20 000 000 × 100 ns = 2 s.
  QVERIFY(p.panel->SetPosition(20000000)); // 2 s
  QVERIFY(p.panel->StepFrame());
  // The step lands after 2000 ms and within two frames, at most 2080 ms.
  QVERIFY(p.reports.last().first > 2000 && p.reports.last().first <= 2080);
}

void TestDsPanel::endOfMediaReachesOnGraphComplete_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("flv1, no sound") << "red.flv";
  QTest::newRow("H.264 + AAC") << "h264.flv";
}

void TestDsPanel::endOfMediaReachesOnGraphComplete() {
  QFETCH(QString, name);
  Player p;
  QList<int32_t> codes;
  bool offThread = false;
  // Records every event code, and whether any handler call ran off the main thread.
  p.panel->OnGraphEvent = [&](QObject *, int32_t code, intptr_t, intptr_t) {
    codes << code;
    offThread = offThread || QThread::currentThread() != qApp->thread();
  };
  int completes = 0;
  // What the shell does at the end: back to the start, stopped.
  p.panel->OnGraphComplete = [&](QObject *sender, HRESULT result, TGraphObject) {
    QCOMPARE(sender, p.panel);
    QCOMPARE(result, S_OK);
    ++completes;
    // Seeks and stops from inside the handler, so the panel must take commands during its own
    // callback.
    p.panel->SetPosition(0);
    p.panel->Stop();
  };
  QVERIFY(p.open(path(name)));
  QVERIFY(p.panel->Play());
  QTRY_COMPARE_WITH_TIMEOUT(completes, 1, 10000);
  QCOMPARE(p.panel->State(), psStopped);
  QVERIFY(!p.timerOn());
  QVERIFY(allBlack(p.shot()));
  // EC_COMPLETE also passes through the generic event handler.
  QVERIFY(codes.contains(EC_COMPLETE));
  QVERIFY(codes.contains(EC_CLOCK_CHANGED)); // a clock is chosen when playing starts
  // Every event was delivered on the main thread.
  QVERIFY(!offThread);
  // Playing again runs from the start to the end once more.
  QVERIFY(p.panel->Play());
  QTRY_COMPARE_WITH_TIMEOUT(completes, 2, 10000);
}

// Each row gives the file, its picture's aspect ratio as width : height, the panel size, and the
// rectangle where the picture must land.
void TestDsPanel::letterBox_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QSize>("aspect"); // the file's picture, width : height
  QTest::addColumn<QSize>("panel");
  QTest::addColumn<QRect>("picture"); // where the picture lands

  // 4:3 in 400 x 100: a height of 100 gives a width of 400 / 3 = 133, and (400 - 133) / 2 = 133.5
  // puts it at x 133.
  QTest::newRow("wide panel: bars left and right") << "red.flv" << QSize(4, 3) << QSize(400, 100)
                                                   << QRect(133, 0, 133, 100);
  // 4:3 in 100 x 400: a width of 100 gives a height of 75, and (400 - 75) / 2 = 162.5 puts it at y
  // 162.
  QTest::newRow("tall panel: bars above and below") << "red.flv" << QSize(4, 3) << QSize(100, 400)
                                                    << QRect(0, 162, 100, 75);
  QTest::newRow("the picture's own size") << "red.flv" << QSize(4, 3) << QSize(320, 240) << QRect(0, 0, 320, 240);
  QTest::newRow("larger, same shape") << "red.flv" << QSize(4, 3) << QSize(640, 480) << QRect(0, 0, 640, 480);
  // Less than half a pixel high, or wide, at the panel's size: a line.
  QTest::newRow("3840 x 2 picture: one line across") << "wide-red.flv" << QSize(1920, 1) << QSize(609, 277)
                                                     << QRect(0, 138, 609, 1);
  QTest::newRow("2 x 3840 picture: one column down") << "tall-red.flv" << QSize(1, 1920) << QSize(277, 609)
                                                     << QRect(138, 0, 1, 609);
}

void TestDsPanel::letterBox() {
  QFETCH(QString, file);
  QFETCH(QSize, aspect);
  QFETCH(QSize, panel);
  QFETCH(QRect, picture);
  // The rectangle is first checked through the static LetterBoxRect alone.
  QCOMPARE(TdsPanel::LetterBoxRect(panel, aspect), picture);

  // Opened in another shape first: resizing keeps the picture letter-boxed.
  Player p(QSize(panel.height(), panel.width()));
  QVERIFY(p.open(path(file)));
  // Resized after opening to the row's shape.
  p.panel->resize(panel);
  // Retried until a picture has been painted.
  QTRY_VERIFY(!allBlack(p.shot()));
  const QImage shot = p.shot();
  QVERIFY(shot.save(outputPath(QStringLiteral("letterbox-%1x%2.png").arg(panel.width()).arg(panel.height()))));
  QCOMPARE(shot.size(), panel);
  QVERIFY2(isRed(shot.pixelColor(picture.center())), qPrintable(shot.pixelColor(picture.center()).name()));
  const QRect inner = picture.adjusted(2, 2, -2, -2); // edges may blend
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      // Outside the rectangle every pixel must be exactly black; inside, away from the blended
      // edges, red.
      if (!picture.contains(x, y))
        QVERIFY2(c == Qt::black, qPrintable(QStringLiteral("bar at %1,%2 is %3").arg(x).arg(y).arg(c.name())));
      else if (inner.contains(x, y))
        QVERIFY2(isRed(c), qPrintable(QStringLiteral("picture at %1,%2 is %3").arg(x).arg(y).arg(c.name())));
    }
}

void TestDsPanel::samePictureEverywhere_data() {
  QTest::addColumn<QString>("name");
  // The panel's geometry in the window; covered is a sibling raised over it, or empty for none.
  QTest::addColumn<QRect>("panel");   // in the window
  QTest::addColumn<QRect>("covered"); // by a sibling above the panel, in the window; empty: none
  QTest::newRow("flv1, the picture's size") << "av.flv" << QRect(0, 0, 320, 240) << QRect();
  QTest::newRow("H.264, the picture's size, moved") << "h264.flv" << QRect(13, 7, 320, 240) << QRect();
  QTest::newRow("H.264, bars left and right") << "h264.flv" << QRect(5, 9, 400, 240) << QRect();
  QTest::newRow("H.264, scaled") << "h264.flv" << QRect(0, 0, 300, 200) << QRect();
  QTest::newRow("flv1, partly covered") << "av.flv" << QRect(0, 0, 320, 240) << QRect(100, 50, 60, 40);
}

// The panel shows the same picture whatever it paints into: the window on
// the screen (as a new picture comes, and when the window is repainted),
// another picture, a pixmap. A sibling over the panel keeps its own pixels.
void TestDsPanel::samePictureEverywhere() {
  QFETCH(QString, name);
  QFETCH(QRect, panel);
  QFETCH(QRect, covered);
  Player p;
  p.panel->setGeometry(panel);
  QWidget *cover = nullptr;
  // The cover is a green sibling, filled from its palette and raised above the panel.
  if (!covered.isEmpty()) {
    cover = new QWidget(&p.window);
    cover->setGeometry(covered);
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0xC0, 0x40));
    cover->setPalette(palette);
    cover->show();
    cover->raise();
  }
  // The window is on screen before the file opens.
  QVERIFY(QTest::qWaitForWindowExposed(&p.window));
  QVERIFY(p.open(path(name)));
  QVERIFY(p.panel->Pause());
  // The picture right after opening, to tell when the step's picture has arrived.
  const QImage opened = p.shot();
  int steps = 0;
  p.panel->OnGraphStepComplete = [&](void *) { ++steps; };
  QVERIFY(p.panel->StepFrame());
  // The stepped picture arrives through the event loop; the screen shows the
  // panel repainted as paused.
  QTRY_VERIFY_WITH_TIMEOUT(steps == 1 && p.shot() != opened, 10000);
  // The panel's area of a window image, in RGB32 so images from different sources compare pixel by
  // pixel.
  const auto windowPanel = [&](const QImage &window) {
    return window.convertToFormat(QImage::Format_RGB32).copy(panel);
  };
  // Waits until the screen shows, for the panel, what the window paints.
  QTRY_VERIFY_WITH_TIMEOUT(windowPanel(p.window.screen()->grabWindow(p.window.winId()).toImage()) ==
                               windowPanel(p.window.grab().toImage()),
                           10000);
  // The screen before the second step, used to recognise a picture that is late.
  const QImage previous = p.window.screen()->grabWindow(p.window.winId()).toImage().copy(panel);
  const QImage stepped = p.shot();
  QVERIFY(p.panel->StepFrame());
  QTRY_VERIFY_WITH_TIMEOUT(steps == 2 && p.shot() != stepped, 10000); // through the event loop too

  // As the stepped picture came, alone; as the window's backing store keeps
  // it (what the window shows when uncovered); once the whole window is
  // repainted.
  for (const QString when : {QStringLiteral("as it came"), QStringLiteral("kept"), QStringLiteral("repainted")}) {
    if (when == QLatin1String("kept")) {
      QTest::qWait(300);
      // After 300 ms, the backing store's copy of the panel is pushed to the window.
      p.window.backingStore()->flush(QRegion(panel), p.window.windowHandle());
    }
    if (when == QLatin1String("repainted"))
      p.window.repaint();
    const QImage pixmap = p.shot().convertToFormat(QImage::Format_RGB32);
    // Painted with a 10-pixel offset into a white image and then cut back to the panel's size, so
    // render must place the picture at the given offset.
    QImage rendered(panel.size() + QSize(10, 10), QImage::Format_ARGB32_Premultiplied);
    rendered.fill(Qt::white);
    p.panel->render(&rendered, QPoint(10, 10));
    rendered = rendered.convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(10, 10), panel.size()));
    QImage shown;
    // Grabs the screen and returns the first differing pixel, naming the moment, or an empty text
    // when all agree. Covered pixels must show the cover's green and are not compared with the
    // panel.
    const auto difference = [&]() -> QString {
      const QPixmap window = p.window.screen()->grabWindow(p.window.winId());
      shown = window.toImage().convertToFormat(QImage::Format_RGB32).copy(panel);
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
          if (covered.contains(panel.topLeft() + QPoint(x, y))) {
            if (shown.pixelColor(x, y) != QColor(0x20, 0xC0, 0x40))
              return QStringLiteral("%1: %2,%3 of the cover: %4").arg(when).arg(x).arg(y).arg(shown.pixel(x, y), 8, 16);
            continue;
          }
          if (shown.pixel(x, y) != pixmap.pixel(x, y) || shown.pixel(x, y) != rendered.pixel(x, y))
            return QStringLiteral("%1: %2,%3: on screen %4, pixmap %5, picture %6")
                .arg(when)
                .arg(x)
                .arg(y)
                .arg(shown.pixel(x, y), 8, 16)
                .arg(pixmap.pixel(x, y), 8, 16)
                .arg(rendered.pixel(x, y), 8, 16);
        }
      return {};
    };
    // On X a picture may reach the window on a connection of its own, which
    // a busy server may serve after the grab's: while the screen still shows
    // the picture from before the step, it is looked at again. Any other
    // difference counts at once, before the store takes the picture in too.
    QString failure = difference();
    const bool mayBeLate = when == QLatin1String("as it came");
    for (QDeadlineTimer retry(5000); mayBeLate && !failure.isEmpty() && !retry.hasExpired() &&
                                     shown == previous.convertToFormat(QImage::Format_RGB32);
         QTest::qWait(10))
      failure = difference();
    // The screen as compared is saved under the row's tag and the moment, with spaces replaced.
    const QString saved = QStringLiteral("same-%1-%2.png").arg(QTest::currentDataTag(), when);
    QVERIFY(shown.save(outputPath(QString(saved).replace(' ', '_'))));
    // A black panel would pass the comparison without showing anything, so it fails here.
    QVERIFY(!allBlack(shown));
    if (!failure.isEmpty())
      QFAIL(qPrintable(failure));
  }
}

void TestDsPanel::picturesWhilePlaying_data() {
  // What happens while the file plays.
  QTest::addColumn<QString>("change"); // made while playing
  QTest::newRow("none, the window's thread busy") << "busy";
  QTest::newRow("a sibling shown over the panel") << "covered";
  QTest::newRow("the panel moved") << "moved";
  QTest::newRow("the panel made smaller") << "shrunk";
  QTest::newRow("its parent moved") << "parent moved";
}

// While playing on X, pictures reach the window as they come, also while the
// window's thread is busy; a widget shown over the panel, and a move of the
// panel or of its parent, keep them out of what is no longer the panel's.
// Once paused, the screen shows what the window paints.
void TestDsPanel::picturesWhilePlaying() {
  QFETCH(QString, change);
  // Skipped on other platforms.
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    QSKIP("pictures go past the window's backing store on X only");
  Player p;
  // The panel is put in a frame at 10, 10 inside the window, so the frame can be moved as its
  // parent.
  auto *frame = new QWidget(&p.window);
  frame->setGeometry(10, 10, 420, 300);
  p.panel->setParent(frame);
  p.panel->setGeometry(0, 0, 320, 240);
  frame->show();
  QVERIFY(QTest::qWaitForWindowExposed(&p.window));
  QVERIFY(p.panel->isVisible());
  QVERIFY(p.open(path("av.flv")));
  QVERIFY(p.panel->Play());
  // Plays past 400 ms before the change.
  QTRY_VERIFY_WITH_TIMEOUT(!p.reports.isEmpty() && p.reports.last().first >= 400, 10000);
  const auto screen = [&] {
    return p.window.screen()->grabWindow(p.window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QRect cover(40, 30, 80, 60); // in the window
  const QColor coverColour(0x20, 0xC0, 0x40);
  if (change == QLatin1String("busy")) {
    // The panel's place in window coordinates.
    const QRect place(p.panel->mapTo(&p.window, QPoint(0, 0)), p.panel->size());
    // A few tries: a busy machine may hold the pictures back for a while.
    bool moved = false;
    // Blocks the main thread for 300 ms; if the panel's area changes meanwhile, pictures reach the
    // screen without the event loop. Up to three tries, 200 ms apart.
    for (int i = 0; i < 3 && !moved; ++i, QTest::qWait(200)) {
      const QImage before = screen().copy(place);
      QThread::msleep(300); // no event is handled meanwhile
      moved = screen().copy(place) != before;
    }
    QVERIFY2(moved, "the picture stood still");
  } else if (change == QLatin1String("covered")) {
    // A green widget is shown and raised over part of the panel.
    auto *w = new QWidget(&p.window);
    w->setGeometry(cover);
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, coverColour);
    w->setPalette(palette);
    w->show();
    w->raise();
  } else {
    const QRect before(p.panel->mapTo(&p.window, QPoint(0, 0)), p.panel->size());
    if (change == QLatin1String("moved"))
      p.panel->move(50, 40);
    else if (change == QLatin1String("shrunk"))
      p.panel->resize(200, 150);
    else
      frame->move(60, 50);
    // Where the panel was: once the window has painted it, no picture
    // comes back there.
    const QRegion left = QRegion(before) - QRect(p.panel->mapTo(&p.window, QPoint(0, 0)), p.panel->size());
    // What the window now paints there.
    const QImage painted = p.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto leftAsPainted = [&] {
      const QImage shown = screen();
      for (const QRect &r : left)
        for (int y = r.top(); y <= r.bottom(); ++y)
          for (int x = r.left(); x <= r.right(); ++x)
            if (shown.pixel(x, y) != painted.pixel(x, y))
              return false;
      return true;
    };
    // First waits up to 5 s for that area to match, then watches for 250 ms that no picture comes
    // back.
    QDeadlineTimer deadline(5000);
    while (!leftAsPainted() && !deadline.hasExpired())
      QTest::qWait(5);
    QVERIFY2(leftAsPainted(), "where the panel was is not painted");
    for (QDeadlineTimer watch(250); !watch.hasExpired(); QTest::qWait(5))
      QVERIFY2(leftAsPainted(), "a picture came back where the panel was");
  }
  // Lets pictures go on for 300 ms after the change.
  QTest::qWait(300);
  if (change == QLatin1String("covered")) {
    // Looked at while the pictures go on around it.
    for (int i = 0; i < 8; ++i, QTest::qWait(40)) {
      // Eight looks, 40 ms apart; each pixel of the cover must be its green.
      const QImage shown = screen();
      for (int y = cover.top(); y <= cover.bottom(); ++y)
        for (int x = cover.left(); x <= cover.right(); ++x)
          if (shown.pixelColor(x, y) != coverColour)
            QFAIL(qPrintable(QStringLiteral("%1,%2 of the cover: %3").arg(x).arg(y).arg(shown.pixel(x, y), 8, 16)));
    }
  }
  QVERIFY(p.panel->Pause());
  // Once the pause is done and the window has caught up; the check below says what differs.
  (void)QTest::qWaitFor([&] {
    return p.panel->State() == psPaused &&
           screen().copy(p.window.rect()) == p.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }, 10000);
  // The whole-window screen and painted images must then match pixel for pixel; the screen is
  // saved under the row's tag.
  const QImage shown = screen().copy(p.window.rect());
  const QImage painted = p.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QVERIFY(shown.save(outputPath(QStringLiteral("playing-%1.png").arg(QString(QTest::currentDataTag()).replace(' ', '_')))));
  QCOMPARE(shown.size(), painted.size());
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (shown.pixel(x, y) != painted.pixel(x, y))
        QFAIL(qPrintable(QStringLiteral("%1,%2: on screen %3, painted %4")
                             .arg(x)
                             .arg(y)
                             .arg(shown.pixel(x, y), 8, 16)
                             .arg(painted.pixel(x, y), 8, 16)));
}

// Each row gives an event code, its two parameters, and the line the specific handler must log, or
// empty when only the generic handler should run.
void TestDsPanel::dispatch_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<qint64>("param1");
  QTest::addColumn<qint64>("param2");
  QTest::addColumn<QString>("handled");

  // E_FAIL printed as a signed 32-bit HRESULT is -2147467259; the second parameter is shown in hex
  // as the graph object.
  QTest::newRow("complete") << int(EC_COMPLETE) << qint64(E_FAIL) << qint64(0x1234) << "Complete -2147467259 1234";
  QTest::newRow("user abort") << int(EC_USERABORT) << qint64(0) << qint64(0) << "UserAbort";
  QTest::newRow("error abort") << int(EC_ERRORABORT) << qint64(-5) << qint64(0) << "ErrorAbort -5";
  QTest::newRow("stream error stopped") << int(EC_STREAM_ERROR_STOPPED) << qint64(-7) << qint64(9)
                                        << "StreamErrorStopped -7 9";
  QTest::newRow("stream error still playing") << int(EC_STREAM_ERROR_STILLPLAYING) << qint64(-7) << qint64(9)
                                              << "StreamErrorStillPlaying -7 9";
  QTest::newRow("error still playing") << int(EC_ERROR_STILLPLAYING) << qint64(-3) << qint64(0) << "ErrorStillPlaying -3";
  QTest::newRow("palette changed") << int(EC_PALETTE_CHANGED) << qint64(0) << qint64(0) << "PaletteChanged";
  // The low 16 bits, 0x0140 = 320, are the width; the high ones, 0x00F0 = 240, the height.
  QTest::newRow("video size changed") << int(EC_VIDEO_SIZE_CHANGED) << qint64(0x00F00140) << qint64(0)
                                      << "VideoSizeChanged 320 240";
  QTest::newRow("quality change") << int(EC_QUALITY_CHANGE) << qint64(0) << qint64(0) << "QualityChange";
  QTest::newRow("clock changed") << int(EC_CLOCK_CHANGED) << qint64(0) << qint64(0) << "ClockChanged";
  QTest::newRow("paused") << int(EC_PAUSED) << qint64(0) << qint64(0) << "Paused 0";
  QTest::newRow("opening file") << int(EC_OPENING_FILE) << qint64(1) << qint64(0) << "OpeningFile 1";
  QTest::newRow("opening file done") << int(EC_OPENING_FILE) << qint64(0) << qint64(0) << "OpeningFile 0";
  QTest::newRow("buffering") << int(EC_BUFFERING_DATA) << qint64(1) << qint64(0) << "BufferingData 1";
  // A value of 1 gives BufferingData 1, while 2 gives BufferingData 0.
  QTest::newRow("buffering, other value") << int(EC_BUFFERING_DATA) << qint64(2) << qint64(0) << "BufferingData 0";
  QTest::newRow("fullscreen lost") << int(EC_FULLSCREEN_LOST) << qint64(0) << qint64(0xBEEF) << "FullscreenLost beef";
  // For this code the parameters are replaced by pointers to the two QStrings set up in dispatch.
  QTest::newRow("ole event") << int(EC_OLE_EVENT) << qint64(-1) << qint64(-2) << "OleEvent first second";
  QTest::newRow("stream control stopped") << int(EC_STREAM_CONTROL_STOPPED) << qint64(0xA1) << qint64(77)
                                          << "StreamControlStopped a1 77";
  QTest::newRow("stream control started") << int(EC_STREAM_CONTROL_STARTED) << qint64(0xA1) << qint64(78)
                                          << "StreamControlStarted a1 78";
  // The first parameter is replaced by a pointer to the stream time set up in dispatch,
  // 123456789012.
  QTest::newRow("end of segment") << int(EC_END_OF_SEGMENT) << qint64(-1) << qint64(3) << "EndOfSegment 123456789012 3";
  // A second parameter of 0 is logged as removed (1), and 1 as not removed (0).
  QTest::newRow("device removed") << int(EC_DEVICE_LOST) << qint64(0xD0) << qint64(0) << "DeviceLost d0 1";
  QTest::newRow("device back") << int(EC_DEVICE_LOST) << qint64(0xD0) << qint64(1) << "DeviceLost d0 0";
  QTest::newRow("step complete") << int(EC_STEP_COMPLETE) << qint64(0) << qint64(0) << "StepComplete";
  QTest::newRow("time code") << int(EC_TIMECODE_AVAILABLE) << qint64(0xF1) << qint64(4) << "TimeCodeAvailable f1 4";
  QTest::newRow("device mode") << int(EC_EXTDEVICE_MODE_CHANGE) << qint64(2) << qint64(5) << "EXTDeviceModeChange 2 5";
  QTest::newRow("graph changed") << int(EC_GRAPH_CHANGED) << qint64(0) << qint64(0) << "GraphChanged";
  QTest::newRow("clock unset") << int(EC_CLOCK_UNSET) << qint64(0) << qint64(0) << "ClockUnset";
  // Only the low byte of 0x1202, which is 2, reaches the handler.
  QTest::newRow("render device: low byte") << int(EC_VMR_RENDERDEVICE_SET) << qint64(0x1202) << qint64(0)
                                           << "VMRRenderDevice 2";
  QTest::newRow("sound in error") << int(EC_SNDDEV_IN_ERROR) << qint64(3) << qint64(11) << "SNDDevInError 3 11";
  QTest::newRow("sound out error") << int(EC_SNDDEV_OUT_ERROR) << qint64(4) << qint64(12) << "SNDDevOutError 4 12";
  // A code with no handler of its own reaches only OnGraphEvent.
  QTest::newRow("code without its own event") << 0x55 << qint64(1) << qint64(2) << "";
}

void TestDsPanel::dispatch() {
  QFETCH(int, code);
  QFETCH(qint64, param1);
  QFETCH(qint64, param2);
  QFETCH(QString, handled);

  // An unshown panel with no file; DispatchGraphEvent is called on it directly.
  TdsPanel panel;
  QStringList log;
  // Graph objects are logged as their address in hex, so 0xBEEF becomes beef.
  const auto hex = [](TGraphObject o) { return QString::number(reinterpret_cast<quintptr>(o), 16); };
  const auto add = [&](const QString &line) { log << line; };
  // The generic handler logs first for every code; its parameters are not checked.
  panel.OnGraphEvent = [&](QObject *s, int32_t e, intptr_t p1, intptr_t p2) {
    QCOMPARE(s, &panel);
    add(QStringLiteral("Event %1").arg(e));
    Q_UNUSED(p1);
    Q_UNUSED(p2);
  };
  panel.OnGraphComplete = [&](QObject *, HRESULT r, TGraphObject f) { add(QStringLiteral("Complete %1 %2").arg(r).arg(hex(f))); };
  panel.OnGraphUserAbort = [&](void *) { add("UserAbort"); };
  panel.OnGraphErrorAbort = [&](QObject *, HRESULT r) { add(QStringLiteral("ErrorAbort %1").arg(r)); };
  panel.OnGraphStreamErrorStopped = [&](QObject *, HRESULT o, uint32_t v) {
    add(QStringLiteral("StreamErrorStopped %1 %2").arg(o).arg(v));
  };
  panel.OnGraphStreamErrorStillPlaying = [&](QObject *, HRESULT o, uint32_t v) {
    add(QStringLiteral("StreamErrorStillPlaying %1 %2").arg(o).arg(v));
  };
  panel.OnGraphErrorStillPlaying = [&](QObject *, HRESULT r) { add(QStringLiteral("ErrorStillPlaying %1").arg(r)); };
  panel.OnGraphPaletteChanged = [&](void *) { add("PaletteChanged"); };
  panel.OnGraphVideoSizeChanged = [&](QObject *, uint16_t w, uint16_t h) {
    add(QStringLiteral("VideoSizeChanged %1 %2").arg(w).arg(h));
  };
  panel.OnGraphQualityChange = [&](void *) { add("QualityChange"); };
  panel.OnGraphClockChanged = [&](void *) { add("ClockChanged"); };
  panel.OnGraphPaused = [&](QObject *, HRESULT r) { add(QStringLiteral("Paused %1").arg(r)); };
  panel.OnGraphOpeningFile = [&](QObject *, bool o) { add(QStringLiteral("OpeningFile %1").arg(int(o))); };
  panel.OnGraphBufferingData = [&](QObject *, bool b) { add(QStringLiteral("BufferingData %1").arg(int(b))); };
  panel.OnGraphFullscreenLost = [&](QObject *, TGraphObject r) { add("FullscreenLost " + hex(r)); };
  panel.OnGraphOleEvent = [&](QObject *, const QString &a, const QString &b) { add("OleEvent " + a + " " + b); };
  panel.OnGraphStreamControlStopped = [&](QObject *, TGraphObject pin, uint32_t c) {
    add(QStringLiteral("StreamControlStopped %1 %2").arg(hex(pin)).arg(c));
  };
  panel.OnGraphStreamControlStarted = [&](QObject *, TGraphObject pin, uint32_t c) {
    add(QStringLiteral("StreamControlStarted %1 %2").arg(hex(pin)).arg(c));
  };
  panel.OnGraphEndOfSegment = [&](QObject *, int64_t t, uint32_t n) {
    add(QStringLiteral("EndOfSegment %1 %2").arg(t).arg(n));
  };
  panel.OnGraphDeviceLost = [&](QObject *, TGraphObject d, bool removed) {
    add(QStringLiteral("DeviceLost %1 %2").arg(hex(d)).arg(int(removed)));
  };
  panel.OnGraphStepComplete = [&](void *) { add("StepComplete"); };
  panel.OnGraphTimeCodeAvailable = [&](QObject *, TGraphObject f, uint32_t id) {
    add(QStringLiteral("TimeCodeAvailable %1 %2").arg(hex(f)).arg(id));
  };
  panel.OnGraphEXTDeviceModeChange = [&](QObject *, uint32_t m, uint32_t id) {
    add(QStringLiteral("EXTDeviceModeChange %1 %2").arg(m).arg(id));
  };
  panel.OnGraphChanged = [&](void *) { add("GraphChanged"); };
  panel.OnGraphClockUnset = [&](void *) { add("ClockUnset"); };
  panel.OnGraphVMRRenderDevice = [&](QObject *, TVMRRenderDevice d) { add(QStringLiteral("VMRRenderDevice %1").arg(d)); };
  panel.OnGraphSNDDevInError = [&](QObject *, TSndDevError k, uint32_t e) {
    add(QStringLiteral("SNDDevInError %1 %2").arg(k).arg(e));
  };
  panel.OnGraphSNDDevOutError = [&](QObject *, TSndDevError k, uint32_t e) {
    add(QStringLiteral("SNDDevOutError %1 %2").arg(k).arg(e));
  };

  // Parameters that point to data: the stream time and the two texts.
  int64_t streamTime = 123456789012;
  const QString first = QStringLiteral("first"), second = QStringLiteral("second");
  intptr_t p1 = intptr_t(param1), p2 = intptr_t(param2);
  if (code == EC_END_OF_SEGMENT)
    p1 = reinterpret_cast<intptr_t>(&streamTime);
  if (code == EC_OLE_EVENT) {
    p1 = reinterpret_cast<intptr_t>(&first);
    p2 = reinterpret_cast<intptr_t>(&second);
  }
  // The handlers run inside this call, so the log is complete when it returns.
  panel.DispatchGraphEvent(code, p1, p2);
  // Expected: the generic line, then the specific one if the row has one.
  QStringList expected{QStringLiteral("Event %1").arg(code)};
  if (!handled.isEmpty())
    expected << handled;
  QCOMPARE(log, expected);
}

void TestDsPanel::clicks_data() {
  // Each step reads like "pL 50": kind, then button, then x from the fourth character on; y is
  // always 50.
  QTest::addColumn<QString>("gesture"); // p press, r release, d double-click; L/R; x position
  QTest::addColumn<int>("clicks");
  QTest::addColumn<int>("doubleClicks");

  QTest::newRow("left click") << "pL 50, rL 50" << 1 << 0;
  QTest::newRow("right click") << "pR 50, rR 50" << 0 << 0;
  // Released at x 900, outside the 320-pixel panel: no click.
  QTest::newRow("released outside") << "pL 50, rL 900" << 0 << 0;
  // The first press and release count as a click and the double-click event as a double click; the
  // final release adds no click.
  QTest::newRow("double click") << "pL 50, rL 50, dL 50, rL 50" << 1 << 1;
}

void TestDsPanel::clicks() {
  QFETCH(QString, gesture);
  QFETCH(int, clicks);
  QFETCH(int, doubleClicks);
  Player p;
  int c = 0, d = 0;
  p.panel->OnClick = [&](void *) { ++c; };
  p.panel->OnDblClick = [&](void *) { ++d; };
  for (const QString &step : gesture.split(", ")) {
    const QPoint at(step.mid(3).toInt(), 50);
    // Any button letter other than L means the right button.
    const Qt::MouseButton b = step[1] == 'L' ? Qt::LeftButton : Qt::RightButton;
    if (step[0] == 'p')
      press(p.panel, b, at);
    else if (step[0] == 'd')
      doubleClick(p.panel, b, at);
    else
      release(p.panel, b, at);
  }
  QCOMPARE(c, clicks);
  QCOMPARE(d, doubleClicks);
}

// Creates the application, runs TestDsPanel's slots and returns their result.
QTEST_MAIN(TestDsPanel)
#include "tst_dspanel.moc"
