// The playback commands of velmora's main window on real videos made with
// ffmpeg during the run: which commands and buttons each player state enables.
#include "_consts.h"
#include "mainForm.h"
#include "uiManager.h"

#include "MediaFiles.h"
#include "TestFiles.h"
#include "imagebutton.h"
#include "sliderbar.h"

#include <QAction>
#include <QTemporaryDir>
#include <QtTest>

using controls::TImageButton;

namespace {

enum Step { Open, OpenBroken, Play, Pause, Stop, StepFrame, Click, Complete };

QStringList gBoxes;

} // namespace

Q_DECLARE_METATYPE(QList<int>)

class TestShellPlayer : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  EUnsupportedMediaFormat::TPresenter previous_;

  QString video() const { return dir_.filePath("clip.flv"); }

  void run(Step step) {
    switch (step) {
    case Open:
      gUIManager->OpenFile(video());
      break;
    case OpenBroken:
      gUIManager->OpenFile(dir_.filePath("notes.flv"));
      break;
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
    testing::writeAll(dir_.filePath("notes.flv"), "this is not a video\n");
    setAppFolder(dir_.path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    previous_ = EUnsupportedMediaFormat::SetPresenter(
        [](QWidget *, const QString &, const QString &text) { gBoxes << text; });
  }
  void cleanupTestCase() { EUnsupportedMediaFormat::SetPresenter(previous_); }

  void init() {
    gBoxes.clear();
    new TmainDlg;
    gUIManager->Player()->AudioSink = QStringLiteral("fakesink");
  }
  void cleanup() { delete mainDlg; }

  void commandsFollowTheState_data() {
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("state");
    QTest::newRow("fresh") << QList<int>{} << int(psNone);
    QTest::newRow("opened") << QList<int>{Open} << int(psOpened);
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
    QTest::newRow("no picture") << QList<int>{Open, OpenBroken} << int(psNone);
  }
  void commandsFollowTheState() {
    QFETCH(QList<int>, steps);
    QFETCH(int, state);
    for (int step : steps)
      run(Step(step));
    QCOMPARE(int(gUIManager->Player()->State()), state);
    QCOMPARE(gBoxes.size(), steps.contains(OpenBroken) ? 1 : 0);

    const bool playing = state == psPlaying, paused = state == psPaused, idle = !playing && !paused;
    TmainDlg *f = mainDlg;
    TControlBar *bar = f->lpControl;
    QCOMPARE(f->tmiPlay->isEnabled(), state != psNone && !playing);
    QCOMPARE(f->tmiPause->isEnabled(), playing);
    QCOMPARE(f->tmiStop->isEnabled(), !idle);
    QCOMPARE(f->tmiStep->isEnabled(), !idle);
    QCOMPARE(bar->btnPlay->isVisibleTo(f), !playing);
    QCOMPARE(bar->btnPause->isVisibleTo(f), playing);
    QCOMPARE(bar->btnPlay->Enabled(), state != psNone && !playing);
    QCOMPARE(bar->btnPause->Enabled(), playing);
    QCOMPARE(bar->btnStop->Enabled(), !idle);
    QCOMPARE(bar->SliderBar1->isEnabled(), !idle);
    if (idle) {
      QCOMPARE(bar->SliderBar1->Position(), 0);
      QCOMPARE(bar->lbTimestamp->text(), "timestamp: " + TUIManager::TimeText(0));
    }
  }

  void timestamp() {
    gUIManager->PlayerTimer(65000, 200000);
    const QString text = mainDlg->lpControl->lbTimestamp->text();
    QVERIFY2(text.startsWith("timestamp: ") && text.contains("01:05/") && text.endsWith("03:20"), qPrintable(text));
    // Longer than a day: modulo one day.
    QCOMPARE(TUIManager::TimeText(86400000 + 5000), TUIManager::TimeText(5000));
  }
};

QTEST_MAIN(TestShellPlayer)
#include "tst_shellplayer.moc"
