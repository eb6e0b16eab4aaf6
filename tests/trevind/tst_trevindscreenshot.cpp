// Screenshots of the converter on a real X display (run under xvfb-run):
// the main window during a run, the Add Files dialog, a row's balloon hint,
// and a run with a failed file: its completion box and the failed row's hint. They land in the test folder's "renderings" for a person to look at.
#include "_consts.h"
#include "addForm.h"
#include "command.h"
#include "itemManager.h"
#include "mainForm.h"
#include "treeManager.h"

#include "FlatEditUnit.h"
#include "MyListBox.h"
#include "MyFlatHintUnit.h"
#include "imagebutton.h"

#include "standInEncoder.h"

#include "TestFiles.h"
#include "TestPictures.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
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
  void failedRun();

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

// Rests the mouse on a row until its balloon hint shows, and photographs the
// window with the hint below it.
static void photographRowHint(TmainDlg &window, int row, int below, const char *name) {
  QWidget *rows = window.VirtualStringTree1->viewport();
  const QPoint onRow = window.VirtualStringTree1->CellRect(row, 0).center() - QPoint(200, 0);
  QTest::mouseMove(rows, onRow - QPoint(10, 0));
  QTest::mouseMove(rows, onRow);
  QTest::mouseMove(rows, onRow + QPoint(4, 0));
  QTRY_VERIFY_WITH_TIMEOUT(controls::THintApplication::HintWindow() && controls::THintApplication::HintWindow()->isVisible(), 10000);
  QVERIFY(QTest::qWaitForWindowExposed(controls::THintApplication::HintWindow()));
  const QRect area = window.geometry().adjusted(0, 0, 0, below);
  testing::saveRendering(window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
                         name);
}

void TestTrevindScreenshot::balloonHintOfARow() {
  TmainDlg window;
  mainDlg = &window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  gItemManager->Add("/home/user/videos/holiday at the sea.avi", 1, "/home/user/converted/");
  gFileTreeManager->AddFiles({"/home/user/videos/holiday at the sea.avi"});
  photographRowHint(window, 0, 120, "trevind-list-hint");
  mainDlg = nullptr;
}

void TestTrevindScreenshot::failedRun() {
  TmainDlg window;
  mainDlg = &window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QStringList files;
  for (const char *name : {"holiday at the sea.avi", "birthday fail.mpg", "concert.wmv"}) {
    files << dir_.filePath(QStringLiteral("more videos/") + QString::fromLatin1(name));
    testing::writeAll(files.last(), "video");
  }
  for (const QString &file : std::as_const(files))
    gItemManager->Add(file, 2, QString());
  gFileTreeManager->AddFiles(files);

  // The completion box is photographed over the window and closed from a
  // timer: it runs its own event loop.
  QString boxText;
  QTimer watch;
  connect(&watch, &QTimer::timeout, this, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || !boxText.isEmpty())
      return;
    boxText = box->text();
    QTest::qWait(300);
    QApplication::processEvents();
    const QRect area = window.frameGeometry().united(box->frameGeometry());
    testing::saveRendering(window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
                           "trevind-failed-run");
    box->accept();
  });
  watch.start(50);
  QTest::mouseClick(window.btnConvert, Qt::LeftButton, {}, QPoint(20, 20));
  QTRY_VERIFY_WITH_TIMEOUT(!boxText.isEmpty(), 15000);
  watch.stop();
  QCOMPARE(boxText, QString("2 of 3 files converted, 1 failed."));

  // The failed row's balloon hint, with the reason.
  photographRowHint(window, 1, 160, "trevind-failed-hint");
  mainDlg = nullptr;
}

int main(int argc, char **argv) {
  trevind::TApplication app(argc, argv);
  TestTrevindScreenshot test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_trevindscreenshot.moc"
