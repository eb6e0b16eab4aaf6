// Screenshots of velmora's main window on a real X display (run under
// xvfb-run): started, with a running server and a video opened, and the
// splash. They land in the test folder's "renderings" for a person to look at.
#include "_consts.h"
#include "configManager.h"
#include "mainForm.h"
#include "splashForm.h"
#include "uiManager.h"

#include "MediaFiles.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QImage onScreen(QWidget *window) {
  QApplication::processEvents();
  const QRect frame = window->frameGeometry();
  return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

} // namespace

class TestShellScreenshot : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs an X display (run under xvfb-run)");
    QVERIFY(dir_.isValid());
    setAppFolder(dir_.path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    TConfigManager config;
    config.FConfig.Port = "18473";
    config.FConfig.AutoStart = true;
    QVERIFY(config.SaveToFile(TConfigManager::FileName()));
  }

  void mainWindow() {
    new TmainDlg;
    mainDlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainDlg));
    QString error;
    if (mediafiles::make(dir_.filePath("clip.flv"),
                         mediafiles::testPattern("320x240", 2) + QStringList{"-c:v", "flv1"}, &error)) {
      gUIManager->Player()->AudioSink = QStringLiteral("fakesink");
      gUIManager->OpenFile(dir_.filePath("clip.flv"));
      gUIManager->PlayPlayer();
      gUIManager->PausePlayer();
    }
    gUIManager->AddLog(QStringLiteral("[127.0.0.1] GET /index"));
    QTest::qWait(300);
    const QImage shot = onScreen(mainDlg);
    testing::saveRendering(shot, QStringLiteral("velmora-main-window"));
    // The player fills the view above its control bar.
    QCOMPARE(gUIManager->Player()->geometry(),
             QRect(0, 0, mainDlg->lpView->width(), mainDlg->lpView->height() - mainDlg->lpControl->height()));
    QVERIFY(shot.width() >= 900 && shot.height() >= 600);
    // The window's own grey shows, not a blank surface.
    QCOMPARE(mainDlg->grab().toImage().pixelColor(mainDlg->width() - 2, mainDlg->height() / 2).rgb() & 0xFFFFFF,
             QColor(0x53, 0x53, 0x53).rgb() & 0xFFFFFF);
    delete mainDlg;
  }

  void splash() {
    TsplashDlg splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QTest::qWait(100);
    testing::saveRendering(splash.grab().toImage(), QStringLiteral("velmora-splash"));
    QCOMPARE(splash.size(), QSize(306, 471));
  }

private:
  QTemporaryDir dir_;
};

QTEST_MAIN(TestShellScreenshot)
#include "tst_shellscreenshot.moc"
