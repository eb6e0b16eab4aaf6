// Screenshots of the converter on a real X display (run under xvfb-run):
// the main window during a run, the Add Files dialog and a row's balloon
// hint. They land in the test folder's "renderings" for a person to look at.
#include "_consts.h"
#include "addForm.h"
#include "command.h"
#include "itemManager.h"
#include "mainForm.h"
#include "treeManager.h"

#include "FlatEditUnit.h"
#include "MyListBox.h"
#include "imagebutton.h"

#include "standInEncoder.h"

#include "TestFiles.h"
#include "TestPictures.h"

#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What the display shows of a window, frame aside.
QImage onScreen(QWidget *window) {
  QApplication::processEvents();
  return window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage();
}

} // namespace

class TestTrevindScreenshot : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void mainWindowDuringRun();
  void addFilesDialog();
  void balloonHintOfARow();

private:
  QTemporaryDir dir_;
};

void TestTrevindScreenshot::initTestCase() {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    QSKIP("needs an X display (run under xvfb-run)");
  QVERIFY(dir_.isValid());
  trevind::setAppFolder(dir_.path());
  QVERIFY(standInEncoder::install(dir_.path()));
  QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/resources/dist/command"), dir_.filePath("command"));
}

void TestTrevindScreenshot::mainWindowDuringRun() {
  TmainDlg window;
  mainDlg = &window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QStringList files;
  for (const char *name : {"holiday at the sea.avi", "birthday fail.mpg", "garden hold.mov", "concert.wmv",
                           "school play.vob"}) {
    files << dir_.filePath(QStringLiteral("videos/") + QString::fromLatin1(name));
    testing::writeAll(files.last(), "video");
  }
  for (int i = 0; i < files.size(); ++i)
    gItemManager->Add(files[i], i % 3, QString());
  gFileTreeManager->AddFiles(files);

  QTest::mouseClick(window.btnConvert, Qt::LeftButton, {}, QPoint(20, 20));
  QTRY_COMPARE_WITH_TIMEOUT(window.VirtualStringTree1->List()->Node(2)->State, int(isConverting), 15000);
  QTRY_VERIFY_WITH_TIMEOUT(window.VirtualStringTree1->List()->Node(2)->ItemData.Marker >= 2, 10000);
  // The pointer rests on the Stop caption: its button shows its hover look.
  QTest::mouseMove(window.lbStop, QPoint(5, 5));
  QTest::qWait(300);
  const QImage shot = onScreen(&window);
  testing::saveRendering(shot, "trevind-main-running");
  QCOMPARE(shot.size(), QSize(861, 529));

  gCommand->Stop();
  mainDlg = nullptr;
}

void TestTrevindScreenshot::addFilesDialog() {
  TmainDlg window;
  mainDlg = &window;
  TaddDlg dialog(&window);
  dialog.FFiles = QStringList{"/home/user/videos/holiday at the sea.avi", "/home/user/videos/concert.wmv"};
  dialog.MyListBox1->setItems(dialog.FFiles);
  dialog.etDirectory->setText("/home/user/converted/");
  dialog.AddInformationLines();
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(200);
  testing::saveRendering(onScreen(&dialog), "trevind-add-files");
  dialog.close();
  mainDlg = nullptr;
}

void TestTrevindScreenshot::balloonHintOfARow() {
  TmainDlg window;
  mainDlg = &window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  gItemManager->Add("/home/user/videos/holiday at the sea.avi", 1, "/home/user/converted/");
  gFileTreeManager->AddFiles({"/home/user/videos/holiday at the sea.avi"});
  QWidget *rows = window.VirtualStringTree1->viewport();
  const QPoint onRow = window.VirtualStringTree1->CellRect(0, 0).center() - QPoint(200, 0);
  QTest::mouseMove(rows, onRow - QPoint(10, 0));
  QTest::mouseMove(rows, onRow);
  QTest::mouseMove(rows, onRow + QPoint(4, 0));
  QTest::qWait(1200);
  const QRect area = window.geometry().adjusted(0, 0, 0, 120);
  const QImage shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  testing::saveRendering(shot, "trevind-list-hint");
  mainDlg = nullptr;
}

int main(int argc, char **argv) {
  trevind::TApplication app(argc, argv);
  TestTrevindScreenshot test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_trevindscreenshot.moc"
