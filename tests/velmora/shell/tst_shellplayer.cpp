// The playback commands of velmora's main window on real videos made with
// ffmpeg during the run: which commands and buttons each player state enables.
#include "_consts.h"
#include "listManager.h"
#include "treeManager.h"
#include "mainForm.h"
#include "uiManager.h"

#include "MediaFiles.h"
#include "modalDriver.h"
#include "TestFiles.h"
#include "imagebutton.h"
#include "sliderbar.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using controls::TImageButton;

namespace {

// Each value selects one action in run(); the data rows store them as ints in a QList<int> and
// cast them back.
enum Step { Open, OpenBroken, Play, Pause, Stop, StepFrame, Click, Complete };

// Texts of the unsupported-format boxes, filled by the presenter installed in initTestCase instead
// of a real box, and cleared in init so each row counts only its own.
QStringList gBoxes;

} // namespace

// Registers QList<int> as a metatype so it can be a QTest data column.
Q_DECLARE_METATYPE(QList<int>)

class TestShellPlayer : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  // The presenter replaced in initTestCase, put back in cleanupTestCase.
  EUnsupportedMediaFormat::TPresenter previous_;

  QString video() const { return dir_.filePath("clip.flv"); }

  // Maps one Step to the action a user would take; Pause goes through the control bar button's
  // Click signal, the others through menu actions or the manager's handlers.
  void run(Step step) {
    switch (step) {
    case Open:
    case OpenBroken: {
      // As a user waits for the picture: until the opening has ended.
      bool opening = false;
      // The handler reports true when opening begins and false when it ends, so the wait below
      // ends after the last false, or fails after 20 s.
      gUIManager->Player()->OnGraphOpeningFile = [&](QObject *, bool now) { opening = now; };
      gUIManager->OpenFile(step == Open ? video() : dir_.filePath("notes.flv"));
      QTRY_VERIFY_WITH_TIMEOUT(!opening, 20000);
      // The handler refers to the local `opening` by reference, so it must be cleared before that
      // variable goes out of scope.
      gUIManager->Player()->OnGraphOpeningFile = nullptr;
      break;
    }
    case Play:
      mainDlg->tmiPlay->trigger();
      break;
    case Pause:
      emit mainDlg->lpControl->btnPause->Click();
      break;
    case Stop:
      mainDlg->tmiStop->trigger();
      break;
    case StepFrame:
      mainDlg->tmiStep->trigger();
      break;
    case Click:
      gUIManager->PlayerClick();
      break;
    case Complete:
      gUIManager->PlayerGraphComplete();
      break;
    }
  }

private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QString error;
    QVERIFY2(mediafiles::make(video(), mediafiles::testPattern("320x240", 3) + QStringList{"-c:v", "flv1"}, &error),
             qPrintable(error));
    // Text with a video extension, so opening it fails; OpenBroken opens it.
    testing::writeAll(dir_.filePath("notes.flv"), "this is not a video\n");
    // The folder ends with a slash because other paths, such as gAppFolder + "runonce", are joined
    // to it directly.
    setAppFolder(dir_.path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    // A library: a category with a video, a video at the top level, one
    // whose file is missing and one whose name leads out of the storage.
    TListManager list;
    list.AddCategory({"Holidays", "summer", "c0ffee00"});
    list.AddItem(0, {"In category", 0, {}, "inside", "inside", {}});
    list.AddItem(-1, {"Top level", 0, {}, "top", "top", {}});
    list.AddItem(-1, {"Missing", 0, {}, "gone", "gone", {}});
    list.AddItem(-1, {"Outside", 0, {}, "../clip", "x", {}});
    QVERIFY(list.SaveToFile(TListManager::FileName()));
    // The copies follow the layout video/<category id>/<name>.flv and video/<name>.flv. By that
    // layout "../clip" would reach gAppFolder + "clip.flv", the real video, so psNone for
    // "Outside" shows that the name was refused, not that the file was missing.
    QVERIFY(QDir().mkpath(gAppFolder + "video/c0ffee00"));
    QVERIFY(QFile::copy(video(), gAppFolder + "video/c0ffee00/inside.flv"));
    QVERIFY(QFile::copy(video(), gAppFolder + "video/top.flv"));
    // The information pane reads the focused video with the decoder library.
    QVERIFY(QFile::copy(VELMORA_DIST_DIR "/decoder.so", gAppFolder + "decoder.so"));
    // The presenter only records the text, so no box blocks the test.
    previous_ = EUnsupportedMediaFormat::SetPresenter(
        [](QWidget *, const QString &, const QString &text) { gBoxes << text; });
  }
  void cleanupTestCase() { EUnsupportedMediaFormat::SetPresenter(previous_); }

  void init() {
    gBoxes.clear();
    // The new window becomes mainDlg, which cleanup deletes, so every row starts with a fresh
    // window and player.
    new TmainDlg;
    // With a fake audio sink, playback needs no sound device.
    gUIManager->Player()->AudioSink = QStringLiteral("fakesink");
  }
  void cleanup() { delete mainDlg; }

  void commandsFollowTheState_data() {
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("state");
    QTest::newRow("fresh") << QList<int>{} << int(psNone);
    QTest::newRow("opened") << QList<int>{Open} << int(psOpened);
    // Pause, Stop and StepFrame before any Play leave an opened player opened.
    QTest::newRow("pause before play does nothing") << QList<int>{Open, Pause, Stop, StepFrame} << int(psOpened);
    QTest::newRow("playing") << QList<int>{Open, Play} << int(psPlaying);
    QTest::newRow("paused") << QList<int>{Open, Play, Pause} << int(psPaused);
    QTest::newRow("click pauses") << QList<int>{Open, Play, Click} << int(psPaused);
    QTest::newRow("click resumes") << QList<int>{Open, Play, Click, Click} << int(psPlaying);
    QTest::newRow("click while opened") << QList<int>{Open, Click} << int(psOpened);
    QTest::newRow("step while playing pauses") << QList<int>{Open, Play, StepFrame} << int(psPaused);
    QTest::newRow("stopped") << QList<int>{Open, Play, Stop} << int(psStopped);
    QTest::newRow("end of the media") << QList<int>{Open, Play, Complete} << int(psStopped);
    QTest::newRow("open while playing") << QList<int>{Open, Play, Open} << int(psOpened);
    // A failed open after a good one leaves no media (psNone) and one box.
    QTest::newRow("no picture") << QList<int>{Open, OpenBroken} << int(psNone);
  }
  void commandsFollowTheState() {
    QFETCH(QList<int>, steps);
    QFETCH(int, state);
    for (int step : steps)
      run(Step(step));
    QCOMPARE(int(gUIManager->Player()->State()), state);
    QCOMPARE(gBoxes.size(), steps.contains(OpenBroken) ? 1 : 0);

    // idle covers psNone, psOpened and psStopped. For the "stopped" row, Stop, Step and the slider
    // are disabled, while Play is enabled because the state is not psNone.
    const bool playing = state == psPlaying, paused = state == psPaused, idle = !playing && !paused;
    TmainDlg *f = mainDlg;
    TControlBar *bar = f->lpControl;
    QCOMPARE(f->tmiPlay->isEnabled(), state != psNone && !playing);
    QCOMPARE(f->tmiPause->isEnabled(), playing);
    QCOMPARE(f->tmiStop->isEnabled(), !idle);
    QCOMPARE(f->tmiStep->isEnabled(), !idle);
    // isVisibleTo is used because the window itself is never shown; it checks visibility relative
    // to the window.
    QCOMPARE(bar->btnPlay->isVisibleTo(f), !playing);
    QCOMPARE(bar->btnPause->isVisibleTo(f), playing);
    QCOMPARE(bar->btnPlay->Enabled(), state != psNone && !playing);
    QCOMPARE(bar->btnPause->Enabled(), playing);
    QCOMPARE(bar->btnStop->Enabled(), !idle);
    QCOMPARE(bar->SliderBar1->isEnabled(), !idle);
    // When not playing or paused, the position resets: the slider is at 0 and the label shows the
    // text for zero.
    if (idle) {
      QCOMPARE(bar->SliderBar1->Position(), 0);
      QCOMPARE(bar->lbTimestamp->text(), "timestamp: " + TUIManager::TimeText(0));
    }
  }

  void playItem_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("state");
    QTest::newRow("top node") << "Video Library" << int(psNone);
    QTest::newRow("category") << "Holidays" << int(psNone);
    QTest::newRow("video in a category") << "In category" << int(psPlaying);
    QTest::newRow("video at the top level") << "Top level" << int(psPlaying);
    QTest::newRow("file missing") << "Missing" << int(psNone);
    QTest::newRow("name leading outside the storage") << "Outside" << int(psNone);
  }
  void playItem() {
    QFETCH(QString, node);
    QFETCH(int, state);
    // A recursive exact match finds items nested under categories; the node names must be unique
    // for the count of one to hold.
    const QList<QTreeWidgetItem *> found =
        mainDlg->vstVideo->findItems(node, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(found.size(), 1);
    ModalDriver driver;
    mainDlg->vstVideo->setCurrentItem(found.first());
    mainDlg->pmiPlay->trigger();
    // Any dialog that ModalDriver records as unexpected fails the row, and its texts become the
    // message.
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join('\n')));
    QCOMPARE(int(gUIManager->Player()->State()), state);
    QCOMPARE(mainDlg->tmiPause->isEnabled(), state == psPlaying);
    // Refused or missing items must not go through the unsupported-format presenter.
    QVERIFY(gBoxes.isEmpty());
  }

  void timestamp() {
    // 65000 ms of 200000 ms: 1 minute 5 seconds of 3 minutes 20 seconds, so "01:05/" and "03:20".
    gUIManager->PlayerTimer(65000, 200000);
    const QString text = mainDlg->lpControl->lbTimestamp->text();
    QVERIFY2(text.startsWith("timestamp: ") && text.contains("01:05/") && text.endsWith("03:20"), qPrintable(text));
    // Longer than a day: modulo one day.
    QCOMPARE(TUIManager::TimeText(86400000 + 5000), TUIManager::TimeText(5000));
    // Reports as playing makes them, back again after a seek: the position's
    // text follows it second by second, the length's stays.
    for (const int64_t at : {900, 1000, 1999, 2000, 1000, 65000, 65999, 66000, 0, 199999}) {
      // The positions go back after 65999, as a seek would, to check that the text follows the
      // last report and not the largest one.
      gUIManager->PlayerTimer(at, 200000);
      const QString shown = mainDlg->lpControl->lbTimestamp->text();
      // Expected mm:ss with zero padding. For 65999: 65999/60000 = 1 and 65999/1000 % 60 = 5,
      // giving "01:05/". For 66000 it gives "01:06/", and for 1999 it gives "00:01/".
      const QString position =
          QStringLiteral("%1:%2/").arg(at / 60000, 2, 10, QLatin1Char('0')).arg(at / 1000 % 60, 2, 10, QLatin1Char('0'));
      QVERIFY2(shown.contains(position) && shown.endsWith("03:20"),
               qPrintable(QStringLiteral("%1: %2").arg(at).arg(shown)));
    }
  }
};

// Builds the test executable's main() around TestShellProcess's sibling class TestShellPlayer,
// which needs a QApplication for its widgets.
QTEST_MAIN(TestShellPlayer)
#include "tst_shellplayer.moc"
