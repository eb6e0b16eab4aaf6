// The converter as a user drives it: the main window's buttons, captions,
// menu and dialogs, over a stand-in encoder in a temporary program folder.
#include "ItemForm.h"
#include "SplashForm.h"
#include "_consts.h"
#include "addForm.h"
#include "command.h"
#include "commandManager.h"
#include "itemManager.h"
#include "mainForm.h"
#include "saveManager.h"
#include "treeManager.h"
#include "uihook.h"

#include "FSProgressBar.h"
#include "FlatEditUnit.h"
#include "FlatEditUnitCombo.h"
#include "LinePanelUnit.h"
#include "MyButtonEx.h"
#include "MyListBox.h"
#include "imagebutton.h"
#include "menuDraw.h"

#include "modalDriver.h"
#include "standInEncoder.h"

#include "TestFiles.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <stdexcept>

namespace {

// The format line here carries CR-LF line ends and an XML declaration. Index 0, "Web video",
// writes .flv files; these are the outputs that runOfFourFiles checks in convert/.
const QByteArray kPresets = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                            "<command>\r\n"
                            "  <preset><format>Web video</format><params>-b 400k</params><ext>flv</ext></preset>\r\n"
                            "  <preset><format>Phone video</format><params/><ext>mp4</ext></preset>\r\n"
                            "</command>\r\n";

// Takes the web pages the window opens instead of a browser.
class UrlCatcher : public QObject {
  Q_OBJECT
public:
  // Each URL passed to open, in the order it was opened.
  QList<QUrl> urls;
  // Q_INVOKABLE lets QDesktopServices::setUrlHandler call this slot by its name, "open".
  Q_INVOKABLE void open(const QUrl &url) { urls << url; }
};

// User plus system processor time of this process, in milliseconds. For example, 1 s + 200000 µs
// user and 0 s + 400000 µs system gives 1000 + 600 = 1600.
qint64 processorMs() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

// Empty when the window manager has room for a message box's whole caption:
// the caption's text, and beside it the title bar's icon and its three
// buttons, each at least a line high and as wide; else what is missing.
QString CaptionCut(const QMessageBox *box) {
  QFont bold = box->font();
  bold.setBold(true);
  const QFontMetrics title(bold);
  // The caption text in a bold title font, plus four squares one line high: the icon and three
  // buttons. For example, a 200 px title with a 16 px line height needs 264 px.
  const int needed = title.horizontalAdvance(box->windowTitle()) + 4 * title.height();
  // The frame width includes the window manager's borders, so it only has a meaning once the box
  // is shown.
  const int width = box->frameGeometry().width();
  return width >= needed ? QString() : QString("the box is %1 px wide, its caption needs %2").arg(width).arg(needed);
}

} // namespace

class TestTrevindWindow : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();

  void startUpShowsSplashFirstAndSleeps();
  void designLook();
  void brokenPresetsFileIsReported();
  void addFiles_data();
  void addFiles();
  void captionsActAsTheirButtons();
  void runOfFourFiles();
  void stop_data();
  void stop();
  void closingDuringRunEndsTheEncoder();
  void realEncoderWithShippedPresets();
  void realEncoderFailureShowsItsError_data();
  void realEncoderFailureShowsItsError();
  void runEndingFailureIsReported_data();
  void runEndingFailureIsReported();
  void runWithFailures_data();
  void runWithFailures();
  void convertWithEmptyListDoesNothing();
  void exportAndImport_data();
  void exportAndImport();
  void importOfBrokenFileIsReported();
  void properties_data();
  void properties();
  void popupMenu_data();
  void popupMenu();
  void deleteAndClear();
  void hints();
  void watermarkStaysWhileRowsScroll();
  void lineBreakInNameStaysInItsRow();
  void addFilesWithAwkwardNames();
  void timestamp_data();
  void timestamp();
  void webPages();
  void errorInCommandIsShownAndProgramGoesOn();

private:
  // An empty name gives the folder with a trailing slash, which is how "@" is expanded in the
  // message texts.
  QString app(const QString &name = {}) const { return dir_->path() + QLatin1Char('/') + name; }
  QString input(const QString &name) const;
  TItemList *list() const { return w_->VirtualStringTree1->List(); }
  // Clicks 20 px in from the widget's top-left corner, so the widget must be at least that large.
  void click(QWidget *widget);
  // Adds files through the Add button, the file dialog and the Add Files
  // dialog, with the given preset.
  void addThroughWindow(const QStringList &files, int preset = 0);
  QList<int> states() const;
  // The state picture the list shows in a row, told apart by its pixels.
  int shownState(int row) const;
  // The timeout is 15 s, since a row's state changes only as the encoder process moves on.
  void waitForState(int row, int state);
  // All six conditions must hold together: Add and Convert disabled with grey captions, and Stop
  // enabled with a normal caption.
  bool busyLook() const;

  // Each test's folder holds the encoder, the presets, in/ for inputs, and convert/ for the
  // default outputs.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ModalDriver> driver_;
  // Owned by the test. Tests that rebuild the window delete this one and assign the new one, so
  // that cleanup deletes whichever window is current.
  TmainDlg *w_ = nullptr;
};

// Writes the five bytes "video" that properties expects as "file size: 5 Bytes", and returns the
// full path.
QString TestTrevindWindow::input(const QString &name) const {
  const QString path = app("in/") + name;
  testing::writeAll(path, "video");
  return path;
}

// The command file is written before TmainDlg is made, because building the window reads it;
// brokenPresetsFileIsReported shows its error box during construction.
void TestTrevindWindow::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  trevind::setAppFolder(dir_->path());
  QVERIFY(standInEncoder::install(dir_->path()));
  testing::writeAll(app("command"), kPresets);
  driver_ = std::make_unique<ModalDriver>();
  mainDlg = w_ = new TmainDlg;
  w_->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_));
  w_->grab(); // every picture button has drawn its picture once
}

// Deleting the window must come first: the check below requires that its destruction clears
// mainDlg and every manager global.
void TestTrevindWindow::cleanup() {
  delete w_;
  w_ = nullptr;
  QVERIFY(!mainDlg);
  QVERIFY(!gCommand && !gCommandManager && !gItemManager && !gSaveManager && !gFileTreeManager);
  QVERIFY2(driver_->unexpected.isEmpty(), qPrintable(driver_->unexpected.join("; ")));
  QCOMPARE(driver_->pending(), 0);
  driver_.reset();
}

void TestTrevindWindow::click(QWidget *widget) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(20, 20));
}

void TestTrevindWindow::addThroughWindow(const QStringList &files, int preset) {
  driver_->expect<QFileDialog>([files](QFileDialog *d) { ModalDriver::choose(d, files); });
  driver_->expect<TaddDlg>([preset](TaddDlg *d) {
    d->ComboBox1->setCurrentIndex(preset);
    d->btnOkClick();
  });
  click(w_->btnAdd);
  QCOMPARE(driver_->pending(), 0);
}

QList<int> TestTrevindWindow::states() const {
  QList<int> result;
  for (int i = 0; i < list()->Count(); ++i)
    result << list()->Node(i)->State;
  return result;
}

// Compares a 16x16 area, 4 px in from the cell's left and centred vertically, with each picture in
// listImage. For each one it sums the absolute red, green and blue differences over all 256 pixels
// and returns the index with the smallest sum. On a tie the lower index wins, and the result is -1
// only when there are no pictures.
int TestTrevindWindow::shownState(int row) const {
  TFileListView *view = w_->VirtualStringTree1;
  const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRect cell = view->CellRect(row, 0);
  // With a 24 px cell, for example, the area starts 4 px below the cell top.
  const QPoint at(cell.left() + 4, cell.top() + (cell.height() - 16) / 2);
  int best = -1;
  qint64 bestDistance = 0;
  for (int state = 0; state < w_->listImage->Count(); ++state) {
    // The picture over the background the row shows beside it.
    QImage expected(16, 16, QImage::Format_ARGB32);
    // Filling with the pixel just left of the area makes the picture's transparent parts blend as
    // they do on screen.
    expected.fill(shown.pixel(at - QPoint(2, 0)));
    {
      QPainter p(&expected);
      w_->listImage->Draw(p, 0, 0, state);
    }
    qint64 distance = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QColor a(shown.pixel(at + QPoint(x, y))), b(expected.pixel(x, y));
        distance += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
      }
    if (best < 0 || distance < bestDistance) {
      best = state;
      bestDistance = distance;
    }
  }
  return best;
}

void TestTrevindWindow::waitForState(int row, int state) {
  QTRY_COMPARE_WITH_TIMEOUT(list()->Node(row)->State, state, 15000);
}

bool TestTrevindWindow::busyLook() const {
  return !w_->btnAdd->Enabled() && !w_->btnConvert->Enabled() && w_->btnStop->Enabled() &&
         trevind::FontColor(w_->lbAdd) == TUIHook::kDisabledCaption &&
         trevind::FontColor(w_->lbConvert) == TUIHook::kDisabledCaption &&
         trevind::FontColor(w_->lbStop) == TUIHook::kEnabledCaption;
}

// ---- start-up and look

void TestTrevindWindow::startUpShowsSplashFirstAndSleeps() {
  // StartUp builds its own main window, so the fixture's window goes first; the last line hands
  // the new one to cleanup.
  delete w_;
  w_ = nullptr;
  bool splashAlone = false;
  // The timer can fire only while StartUp processes events during its wait. It records whether, at
  // that moment, the splash stood alone with no main window yet.
  QTimer::singleShot(100, [&] { splashAlone = SplashDlg && SplashDlg->isVisible() && !mainDlg; });
  const qint64 before = processorMs();
  trevind::StartUp(1000);
  const qint64 used = processorMs() - before;
  QVERIFY(splashAlone);
  // Gone before the main window shows.
  QVERIFY(!SplashDlg);
  QVERIFY(mainDlg && !mainDlg->isVisible());
  // The second of waiting costs a fraction of a processor's time, not all of it.
  QVERIFY2(used < 500, qPrintable(QStringLiteral("%1 ms of processor time").arg(used)));
  w_ = mainDlg;
}

void TestTrevindWindow::designLook() {
  QCOMPARE(w_->windowTitle(), QString("Tarnwick Morvane for Velmora"));
  QCOMPARE(w_->size(), QSize(861, 529));
  // Equal minimum and maximum sizes fix the window's size.
  QCOMPARE(w_->minimumSize(), w_->maximumSize());
  QVERIFY(!(w_->windowFlags() & Qt::WindowMaximizeButtonHint));
  QCOMPARE(w_->lbCount->text(), QString("0 files finished 0 of 0"));
  QCOMPARE(w_->lbTimer->text(), QString("timestamp: 00:00:00"));
  QCOMPARE(w_->lbAdd->text(), QString("&Add"));
  QCOMPARE(w_->lbSupport->text(), QString("S&upport"));
  QCOMPARE(w_->btnAdd->toolTip(), QString("add video files"));
  QCOMPARE(w_->btnImport->toolTip(), QString("load list from a disk file"));
  QCOMPARE(w_->btnImport->Caption(), QString("&Import"));
  // Idle look: Stop disabled with a grey caption.
  QVERIFY(w_->btnAdd->Enabled() && w_->btnConvert->Enabled() && !w_->btnStop->Enabled());
  QCOMPARE(trevind::FontColor(w_->lbStop), TUIHook::kDisabledCaption);
  QCOMPARE(trevind::FontColor(w_->lbAdd), TUIHook::kEnabledCaption);
  // Only the list page can be reached.
  QVERIFY(w_->VirtualStringTree1->isVisible());
  QVERIFY(!w_->LinePanel2->isVisible() && !w_->btnOption->isVisible() && !w_->lbOption->isVisible());
  click(w_->btnList);
  QVERIFY(w_->VirtualStringTree1->isVisible() && !w_->LinePanel2->isVisible());
  // The watermark sits in the list's bottom-right corner.
  const QSize client = w_->VirtualStringTree1->viewport()->size();
  // The 256 px watermark is placed so its bottom-right corner meets the viewport's. For example, a
  // viewport 580 px wide gives an offset of 324.
  QCOMPARE(w_->VirtualStringTree1->BackgroundOffsetX, client.width() - 256);
  QCOMPARE(w_->VirtualStringTree1->BackgroundOffsetY, client.height() - 256);
  // Resizing must recompute the offsets from the new viewport size.
  w_->VirtualStringTree1->resize(600, 300);
  QCOMPARE(w_->VirtualStringTree1->BackgroundOffsetX, w_->VirtualStringTree1->viewport()->width() - 256);
  QCOMPARE(w_->VirtualStringTree1->BackgroundOffsetY, w_->VirtualStringTree1->viewport()->height() - 256);
  QCOMPARE(w_->PopupMenu1->actions().size(), 4);
  QCOMPARE(controls::gMenuDraw->Menu(), w_->PopupMenu1);
}

void TestTrevindWindow::brokenPresetsFileIsReported() {
  delete w_;
  // The XML ends in the middle of an element, so loading it fails.
  testing::writeAll(app("command"), "<command><preset><format>cut");
  ModalDriver::Message error;
  // The box opens while the window is being constructed, so the expectation must be queued before
  // the new TmainDlg.
  driver_->expect<QMessageBox>([&](QMessageBox *box) {
    error = ModalDriver::read(box);
    box->accept();
  });
  mainDlg = w_ = new TmainDlg;
  QCOMPARE(driver_->pending(), 0);
  QCOMPARE(error.title, QString("Tarnwick Morvane for Velmora"));
  QCOMPARE(error.icon, QMessageBox::Critical);
  QVERIFY2(error.text.contains(app("command")), qPrintable(error.text));
  // The window is wired all the same, with no presets to offer.
  w_->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_));
  w_->grab();
  QCOMPARE(gCommandManager->Count(), 0);
  QStringList lines;
  driver_->expect<QFileDialog>([this](QFileDialog *d) { ModalDriver::choose(d, {input("a.avi")}); });
  driver_->expect<TaddDlg>([&](TaddDlg *d) {
    lines = d->MemoLines();
    d->btnOkClick();
  });
  click(w_->btnAdd);
  QCOMPARE(lines.value(1), QString("format: "));
  // With no presets, an added file's format index is -1.
  QCOMPARE(list()->Node(0)->ItemData.Format, -1);
}

// ---- adding

void TestTrevindWindow::addFiles_data() {
  QTest::addColumn<bool>("chooseFiles");
  QTest::addColumn<bool>("confirm");
  QTest::addColumn<int>("rows");
  QTest::newRow("three files confirmed") << true << true << 3;
  QTest::newRow("add dialog cancelled") << true << false << 0;
  QTest::newRow("file dialog cancelled") << false << false << 0;
}

void TestTrevindWindow::addFiles() {
  QFETCH(bool, chooseFiles);
  QFETCH(bool, confirm);
  QFETCH(int, rows);
  const QStringList files{input("b.avi"), input("a b.mpg"), input("c.mov")};
  // The count caption is set to a bad value first, so the check below proves it is rewritten even
  // when nothing is added.
  w_->lbCount->setText("stale");
  QStringList lines, listed;
  if (chooseFiles) {
    driver_->expect<QFileDialog>([files](QFileDialog *d) { ModalDriver::choose(d, files); });
    driver_->expect<TaddDlg>([&](TaddDlg *d) {
      lines = d->MemoLines();
      listed = d->MyListBox1->Items();
      QCOMPARE(d->windowTitle(), QString("Add Files"));
      QCOMPARE(d->FFiles, files);
      QCOMPARE(d->ComboBox1->currentIndex(), 0);
      // The switch to preset 1 is made before the dialog ends either way; only OK stores it, as
      // Format 1 on every row.
      d->ComboBox1->setCurrentIndex(1);
      if (confirm)
        d->btnOkClick();
      else
        d->btnCancelClick();
    });
  } else {
    driver_->expect<QFileDialog>(&ModalDriver::reject);
  }
  click(w_->btnAdd);
  QCOMPARE(driver_->pending(), 0);
  // addDlg is the global that refers to the Add Files dialog; it must be null again once the
  // dialog has ended.
  QVERIFY(!addDlg);
  QCOMPARE(list()->Count(), rows);
  // The count is written in every case.
  QCOMPARE(w_->lbCount->text(), QString("%1 files, finished 0 of %1").arg(rows));
  // Files added through the window land in the list rows; the item manager stays empty.
  QCOMPARE(gItemManager->Count(), 0);
  if (chooseFiles) {
    QCOMPARE(listed, files);
    QCOMPARE(lines, (QStringList{"file count: 3", "format: Web video", "save to: use global path",
                                 "Ready to go...click OK", "Cancel the operation...click Cancel"}));
  }
  for (int i = 0; i < rows; ++i) {
    QCOMPARE(list()->Node(i)->ItemData.FileName, files[i]);
    QCOMPARE(list()->Node(i)->ItemData.Format, 1);
    // No folder was picked, so the path is empty and the global path applies.
    QCOMPARE(list()->Node(i)->ItemData.Path, QString());
    QCOMPARE(list()->Node(i)->State, int(isWaiting));
    QCOMPARE(shownState(i), int(isWaiting));
  }
}

void TestTrevindWindow::captionsActAsTheirButtons() {
  // Pointing at the caption shows the button's hover look.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w_->lbAdd->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(w_->lbAdd, &enter);
  QVERIFY(w_->btnAdd->MouseOver());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w_->lbAdd, &leave);
  QVERIFY(!w_->btnAdd->MouseOver());
  // A click on the caption is a click on the button.
  driver_->expect<QFileDialog>(&ModalDriver::reject);
  QTest::mouseClick(w_->lbAdd, Qt::LeftButton, {}, QPoint(3, 3));
  QCOMPARE(driver_->pending(), 0);
  // Only the one file dialog opened, so the caption click was passed on exactly once.
  QCOMPARE(driver_->shown, 1);
}

// ---- runs

void TestTrevindWindow::runOfFourFiles() {
  // By the states checked below, "fail" ends as failed with exit code 1, and "hold" keeps
  // converting until the file "go" appears in the program folder.
  addThroughWindow({input("a.avi"), input("fail.avi"), input("hold.avi"), input("d.avi")});
  QCOMPARE(w_->lbCount->text(), QString("4 files, finished 0 of 4"));
  click(w_->btnConvert);
  QVERIFY(busyLook());
  waitForState(2, isConverting);

  // Half way: two files finished, the third running.
  QCOMPARE(w_->ProgressBar1->Position(), 50);
  QCOMPARE(w_->lbCount->text(), QString("4 files, finished 2 of 4"));
  QCOMPARE(states(), (QList<int>{isDone, isFailed, isConverting, isWaiting}));
  for (int row = 0; row < 4; ++row)
    QCOMPARE(shownState(row), states()[row]);
  // The selection follows the file being converted.
  QCOMPARE(w_->VirtualStringTree1->SelectedRow(), 2);
  QTRY_COMPARE_WITH_TIMEOUT(w_->lbTimer->text(), QString("timestamp: 00:00:01"), 5000);

  // Only the running file's row shows the block in its activity frame.
  const QImage shown = w_->VirtualStringTree1->viewport()->grab().toImage();
  for (int row = 0; row < 4; ++row) {
    // The frame is the activity cell inset by 5 px. A pixel 7 px past the row's marker is compared
    // with one near the right edge. With a marker of 10, for example, the first pixel is 17 px in.
    const QRect frame = w_->VirtualStringTree1->CellRect(row, 1).adjusted(5, 5, -5, -5);
    const int marker = list()->Node(row)->ItemData.Marker;
    const QRgb inBlock = shown.pixel(frame.left() + marker + 7, frame.center().y());
    const QRgb inside = shown.pixel(frame.right() - 5, frame.center().y());
    QCOMPARE(inBlock != inside, row == 2);
  }

  // List commands are refused during the run; Add and Convert ignore their
  // pictures and captions.
  w_->pmiClear->trigger();
  w_->pmiDelete->trigger();
  click(w_->btnImport);
  click(w_->btnExport);
  click(w_->btnAdd);
  QTest::mouseClick(w_->lbAdd, Qt::LeftButton, {}, QPoint(3, 3));
  click(w_->btnConvert);
  QCOMPARE(list()->Count(), 4);
  // No new modal window appeared after the two from adding, so each of the clicks above was
  // refused.
  QCOMPARE(driver_->shown, 2); // the file dialog and the Add Files dialog
  const QPoint onRow = w_->VirtualStringTree1->CellRect(0, 0).center();
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, onRow, w_->VirtualStringTree1->viewport()->mapToGlobal(onRow));
  QApplication::sendEvent(w_->VirtualStringTree1->viewport(), &menuEvent);
  QVERIFY(!QApplication::activePopupWidget());

  // The property dialog opens during a run, but stores nothing.
  driver_->expect<TItemDlg>([](TItemDlg *d) {
    d->ComboBox1->setCurrentIndex(1);
    d->btnOkClick();
  });
  QTest::mouseDClick(w_->VirtualStringTree1->viewport(), Qt::LeftButton, {},
                     w_->VirtualStringTree1->CellRect(0, 0).center());
  QCOMPARE(driver_->pending(), 0);
  // Format 0 is the value stored at adding, so confirming with preset 1 during the run changed
  // nothing.
  QCOMPARE(list()->Node(0)->ItemData.Format, 0);

  // The completion notice follows the last file.
  int barAtNotice = -1;
  QString countAtNotice;
  ModalDriver::Message notice;
  driver_->expect<QMessageBox>([&](QMessageBox *box) {
    notice = ModalDriver::read(box);
    barAtNotice = w_->ProgressBar1->Position();
    countAtNotice = w_->lbCount->text();
    box->accept();
  });
  // Writing "go" releases the held file, and the run then goes on to the last one.
  testing::writeAll(app("go"), {});
  QTRY_COMPARE_WITH_TIMEOUT(driver_->pending(), 0, 15000);
  // One file failed: the notice says so, and its row's hint says why.
  QCOMPARE(notice.text, QString("3 of 4 files converted, 1 failed."));
  QCOMPARE(notice.title, QString("Tarnwick Morvane for Velmora"));
  QCOMPARE(notice.icon, QMessageBox::Warning);
  QVERIFY(w_->VirtualStringTree1->HintAt(w_->VirtualStringTree1->CellRect(1, 0).center())
              .endsWith("\n[failed]: the encoder ended with exit code 1:\ncannot read input"));
  // The bar and the count are complete before the notice shows.
  QCOMPARE(barAtNotice, 100);
  QCOMPARE(countAtNotice, QString("4 files, finished 4 of 4"));
  QVERIFY(gCommand->FIdle);
  QCOMPARE(states(), (QList<int>{isDone, isFailed, isDone, isDone}));
  for (int row = 0; row < 4; ++row)
    QCOMPARE(shownState(row), states()[row]);
  QVERIFY(!busyLook());
  QVERIFY(w_->btnAdd->Enabled() && w_->btnConvert->Enabled() && !w_->btnStop->Enabled());
  // Outputs are named after the input with the preset's extension, and they go into convert/ when
  // no path is set.
  QVERIFY(QFileInfo::exists(app("convert/a.flv")) && QFileInfo::exists(app("convert/d.flv")));
}

void TestTrevindWindow::stop_data() {
  QTest::addColumn<bool>("byCaption");
  QTest::addColumn<int>("slowRow");
  QTest::addColumn<QList<int>>("expected");
  // The stopped file ends as failed, files after it stay waiting, and files before it are done.
  QTest::newRow("second of three, stop button") << false << 1 << QList<int>{isDone, isFailed, isWaiting};
  QTest::newRow("last file, stop caption") << true << 2 << QList<int>{isDone, isDone, isFailed};
}

void TestTrevindWindow::stop() {
  QFETCH(bool, byCaption);
  QFETCH(int, slowRow);
  QFETCH(QList<int>, expected);
  QStringList files;
  for (int i = 0; i < 3; ++i)
    files << input(i == slowRow ? QStringLiteral("slow.avi") : QStringLiteral("f%1.avi").arg(i));
  addThroughWindow(files);
  // An earlier output of the stopped file: this run writes slow_2.flv.
  testing::writeAll(app("convert/slow.flv"), "earlier");
  click(w_->btnConvert);
  waitForState(slowRow, isConverting);
  // The _2 suffix appears because convert/slow.flv already exists, so the run must not write over
  // it.
  QTRY_VERIFY(QFileInfo::exists(app("convert/slow_2.flv")));
  if (byCaption)
    QTest::mouseClick(w_->lbStop, Qt::LeftButton, {}, QPoint(3, 3));
  else
    click(w_->btnStop);
  // Everything is over when the click returns, and no notice shows.
  QVERIFY(gCommand->FIdle);
  QCOMPARE(states(), expected);
  QVERIFY(w_->btnAdd->Enabled() && w_->btnConvert->Enabled() && !w_->btnStop->Enabled());
  QCOMPARE(trevind::FontColor(w_->lbStop), TUIHook::kDisabledCaption);
  // The stopped file counts as finished. Slow row 1 gives 2 × 100 / 3 = 66, and slow row 2 gives
  // 100.
  QCOMPARE(w_->ProgressBar1->Position(), (slowRow + 1) * 100 / 3);
  // The cut output is gone; the inputs and the earlier outputs stay.
  QVERIFY(!QFileInfo::exists(app("convert/slow_2.flv")));
  QCOMPARE(testing::readAll(app("convert/slow.flv")), QByteArray("earlier"));
  QVERIFY(QFileInfo::exists(app("convert/f0.flv")));
  for (const QString &file : std::as_const(files))
    QCOMPARE(testing::readAll(file), QByteArray("video"));
  QVERIFY(w_->VirtualStringTree1->HintAt(w_->VirtualStringTree1->CellRect(slowRow, 0).center())
              .endsWith("\n[failed]: stopped before the end"));
  // The wait gives a late notice time to appear; a count still at 2 shows none did.
  QTest::qWait(300);
  QCOMPARE(driver_->shown, 2);
}

void TestTrevindWindow::closingDuringRunEndsTheEncoder() {
  addThroughWindow({input("slow.avi")});
  click(w_->btnConvert);
  waitForState(0, isConverting);
  QTRY_VERIFY(QFileInfo::exists(app("convert/slow.flv")));
  // The process ID of the encoder the run started, taken before the window and its globals are
  // gone.
  const qint64 pid = gCommand->DosCommand().processId();
  QVERIFY(pid > 0);
  // Closing is accepted during a run.
  QVERIFY(w_->close());
  delete w_;
  w_ = nullptr;
  // The encoder is gone, and nothing was reported on the way. It was ended at
  // once, not asked to tidy up and waited for, and its cut output went too.
  QTRY_VERIFY_WITH_TIMEOUT(!processProbe::alive(pid), 5000);
  QVERIFY(!QFileInfo::exists(app("tidied")));
  QVERIFY(!QFileInfo::exists(app("convert/slow.flv")));
  QVERIFY(QFileInfo::exists(app("in/slow.avi")));
  QTest::qWait(200);
  QCOMPARE(driver_->shown, 2);
}

void TestTrevindWindow::realEncoderWithShippedPresets() {
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty())
    QSKIP("ffmpeg is not installed");
  // The program folder as installed: the shipped presets and the real encoder.
  delete w_;
  QVERIFY(QFile::remove(app("ffmpeg")) && QFile::link(ffmpeg, app("ffmpeg")));
  QVERIFY(QFile::remove(app("command")));
  QVERIFY(QFile::copy(VELMORA_SOURCE_DIR "/resources/dist/command", app("command")));
  mainDlg = w_ = new TmainDlg;
  w_->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_));
  w_->grab();

  QDir().mkpath(app("in"));
  const QString clip = app("in/clip.avi");
  QProcess make;
  // A one-second 160x120 test picture at 10 frames per second with a sine tone, made by the real
  // encoder itself.
  make.start(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi",
                      "-i", "sine=duration=1", "-shortest", "-y", clip});
  QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);

  addThroughWindow({clip}, 0);
  ModalDriver::Message notice;
  driver_->expect<QMessageBox>([&](QMessageBox *box) {
    notice = ModalDriver::read(box);
    box->accept();
  });
  click(w_->btnConvert);
  // A real conversion may take long, hence the 120 s limit.
  QTRY_COMPARE_WITH_TIMEOUT(driver_->pending(), 0, 120000);
  QCOMPARE(notice.text, QString("Congratulations, works done!"));
  QCOMPARE(states(), QList<int>{isDone});
  QVERIFY(QFileInfo(app("convert/clip.flv")).size() > 0);
}

void TestTrevindWindow::realEncoderFailureShowsItsError_data() {
  QTest::addColumn<bool>("damaged");  // the input, else a good clip
  // The row "gone/" names a folder that is never made.
  QTest::addColumn<QString>("folder"); // below the program folder; empty: the default
  QTest::addColumn<int>("preset");
  QTest::addColumn<QString>("error"); // what the row's hint must show
  QTest::newRow("damaged input") << true << "" << 0 << "Invalid data found when processing input";
  QTest::newRow("missing output folder") << false << "gone/" << 0 << "No such file or directory";
  QTest::newRow("unknown encoder in the preset") << false << "" << 1 << "Unknown encoder 'no_such_encoder'";
}

void TestTrevindWindow::realEncoderFailureShowsItsError() {
  QFETCH(bool, damaged);
  QFETCH(QString, folder);
  QFETCH(int, preset);
  QFETCH(QString, error);
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty())
    QSKIP("ffmpeg is not installed");
  delete w_;
  QVERIFY(QFile::remove(app("ffmpeg")) && QFile::link(ffmpeg, app("ffmpeg")));
  // Preset 1 asks for an encoder that does not exist, so the encoder fails on a good clip.
  testing::writeAll(app("command"), "<command>\r\n"
                                    "  <preset><format>Web video</format><params>-b:v 400k</params><ext>flv</ext></preset>\r\n"
                                    "  <preset><format>Broken</format><params>-c:v no_such_encoder</params><ext>flv</ext></preset>\r\n"
                                    "</command>\r\n");
  mainDlg = w_ = new TmainDlg;
  w_->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_));

  QString clip = app("in/clip.flv");
  if (damaged) {
    // Nothing that makes sense as a video.
    testing::writeAll(clip, QByteArray(4000, 'Z'));
  } else {
    QDir().mkpath(app("in"));
    QProcess make;
    make.start(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-y", clip});
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
  }
  // Added directly through the managers rather than the dialogs, so a row can carry its own output
  // path.
  gItemManager->Add(clip, preset, folder.isEmpty() ? QString() : app(folder));
  gFileTreeManager->AddFiles({clip});
  // The notice's text is not checked here; the row's hint carries the error.
  driver_->expect<QMessageBox>([](QMessageBox *box) { box->accept(); });
  click(w_->btnConvert);
  QTRY_COMPARE_WITH_TIMEOUT(driver_->pending(), 0, 120000);
  QCOMPARE(states(), QList<int>{isFailed});
  TFileListView *view = w_->VirtualStringTree1;
  const QString hint = view->HintAt(view->CellRect(0, 0).center());
  const qsizetype failed = hint.indexOf("\n[failed]: ");
  QVERIFY2(failed > 0, qPrintable(hint));
  // The encoder's error, not its banner or its listing of the streams, in a
  // few lines.
  const QString reason = hint.mid(failed + 11);
  QVERIFY2(reason.contains(error), qPrintable(reason));
  for (const char *noise : {"ffmpeg version", "libav", "configuration:", "Metadata", "Duration:", "Stream #", "Input #"})
    QVERIFY2(!reason.contains(noise), qPrintable(reason));
  // At most three line breaks means at most four lines.
  QVERIFY2(reason.count('\n') <= 3, qPrintable(reason));
  // Nothing is left in the output folder.
  const QString out = folder.isEmpty() ? app("convert") : app(folder);
  // When the folder does not exist, the listing is simply empty.
  QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
}

void TestTrevindWindow::runEndingFailureIsReported_data() {
  QTest::addColumn<bool>("encoderMissing"); // else the default output folder cannot be made
  QTest::addColumn<QString>("text");        // "@" stands for the program folder
  // app() ends with a slash, so "@ffmpeg" expands to the encoder's full path.
  QTest::newRow("encoder missing") << true
                                   << "The encoder \"@ffmpeg\" could not be started: there is no such file.\n"
                                      "The run ended there; the files after it were not converted.";
  QTest::newRow("default folder cannot be made")
      << false
      << QString("The output folder \"@convert/\" could not be made: %1.\n"
                 "The run ended there; the files after it were not converted.")
             .arg(strerror(ENOTDIR));
}

void TestTrevindWindow::runEndingFailureIsReported() {
  QFETCH(bool, encoderMissing);
  QFETCH(QString, text);
  text.replace('@', app());
  if (encoderMissing)
    QVERIFY(QFile::remove(app("ffmpeg")));
  else
    testing::writeAll(app("convert"), "a file where the folder would be");
  QStringList files;
  // With 300 files, a run that went past the first failure would show in the row states and in the
  // count.
  for (int i = 0; i < 300; ++i)
    files << input(QStringLiteral("v%1.avi").arg(i));
  for (const QString &file : std::as_const(files))
    gItemManager->Add(file, 0, QString());
  gFileTreeManager->AddFiles(files);
  ModalDriver::Message error;
  driver_->expect<QMessageBox>([&](QMessageBox *box) {
    error = ModalDriver::read(box);
    box->accept();
  });
  click(w_->btnConvert);
  QTRY_COMPARE_WITH_TIMEOUT(driver_->pending(), 0, 15000);
  // One box, naming what went wrong; the run ended at the first file.
  QCOMPARE(error.title, QString("Tarnwick Morvane for Velmora"));
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(error.text, text);
  QTest::qWait(300);
  // Checked again after a pause, so a second box would have had time to appear.
  QCOMPARE(driver_->shown, 1);
  QVERIFY(gCommand->FIdle && w_->btnConvert->Enabled());
  QCOMPARE(list()->Node(0)->State, int(isFailed));
  for (int i = 1; i < list()->Count(); ++i)
    QCOMPARE(list()->Node(i)->State, int(isWaiting));
  // The failed first file counts as finished; the other 299 are not touched.
  QCOMPARE(w_->lbCount->text(), QString("300 files, finished 1 of 300"));
}

void TestTrevindWindow::runWithFailures_data() {
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QString>("folder"); // of every file; empty: the default
  QTest::addColumn<QString>("notice");
  QTest::addColumn<int>("icon");
  QTest::addColumn<QString>("reason"); // the end of each failed row's hint
  // Information when every file converts, Warning when any fails. reason is empty when nothing
  // fails and goes unused.
  QTest::newRow("every file converted") << QStringList{"a.avi", "b.avi", "c.avi"} << ""
                                        << "Congratulations, works done!" << int(QMessageBox::Information) << "";
  QTest::newRow("one of three fails") << QStringList{"a.avi", "fail.avi", "c.avi"} << ""
                                      << "2 of 3 files converted, 1 failed." << int(QMessageBox::Warning)
                                      << "exit code 1:\ncannot read input";
  QTest::newRow("output folder missing") << QStringList{"a.avi", "b.avi", "c.avi"} << "gone/"
                                         << "0 of 3 files converted, 3 failed." << int(QMessageBox::Warning)
                                         << "No such file or directory";
}

void TestTrevindWindow::runWithFailures() {
  QFETCH(QStringList, names);
  QFETCH(QString, folder);
  QFETCH(QString, notice);
  QFETCH(int, icon);
  QFETCH(QString, reason);
  QStringList files;
  for (const QString &name : std::as_const(names))
    files << input(name);
  addThroughWindow(files);
  // The path is set on each row after adding, so the whole run writes to the missing folder.
  for (int i = 0; i < list()->Count(); ++i)
    list()->Node(i)->ItemData.Path = folder.isEmpty() ? QString() : app(folder);
  ModalDriver::Message shown;
  QString cutCaption;
  driver_->expect<QMessageBox>([&](QMessageBox *box) {
    shown = ModalDriver::read(box);
    // Measured while the box is shown, when its frame size exists.
    cutCaption = CaptionCut(box);
    box->accept();
  });
  click(w_->btnConvert);
  QTRY_COMPARE_WITH_TIMEOUT(driver_->pending(), 0, 15000);
  QCOMPARE(shown.text, notice);
  QVERIFY2(cutCaption.isEmpty(), qPrintable(cutCaption));
  QCOMPARE(int(shown.icon), icon);
  QCOMPARE(shown.title, QString("Tarnwick Morvane for Velmora"));
  // The count follows the files finished, failed or not.
  QCOMPARE(w_->lbCount->text(), QString("3 files, finished 3 of 3"));
  TFileListView *view = w_->VirtualStringTree1;
  for (int row = 0; row < list()->Count(); ++row) {
    const QString hint = view->HintAt(view->CellRect(row, 0).center());
    const bool failed = list()->Node(row)->State == isFailed;
    QCOMPARE(hint.contains("\n[failed]: "), failed);
    if (failed)
      QVERIFY2(hint.contains(reason), qPrintable(hint));
  }
  QTest::qWait(200);
  // The file dialog, the Add Files dialog and one notice; no box per failed file.
  QCOMPARE(driver_->shown, 3);
}

void TestTrevindWindow::convertWithEmptyListDoesNothing() {
  click(w_->btnConvert);
  QVERIFY(gCommand->FIdle);
  QVERIFY(w_->btnConvert->Enabled() && !w_->btnStop->Enabled());
  // Export of an empty list asks for no file.
  click(w_->btnExport);
  QCOMPARE(driver_->shown, 0);
}

// ---- list files

void TestTrevindWindow::exportAndImport_data() {
  QTest::addColumn<QString>("chosen");
  QTest::addColumn<QString>("written");
  // ".tfl" is added unless the name already ends in lower-case ".tfl"; "films.TFL" becomes
  // "films.TFL.tfl".
  QTest::newRow("no extension") << "films" << "films.tfl";
  QTest::newRow("extension in capitals") << "films.TFL" << "films.TFL.tfl";
  QTest::newRow("extension as it is") << "films.tfl" << "films.tfl";
}

void TestTrevindWindow::exportAndImport() {
  QFETCH(QString, chosen);
  QFETCH(QString, written);
  // The "&" in the folder name must come out escaped as "&amp;" in the exported XML.
  const QString outFolder = app("out b&c");
  QDir().mkpath(outFolder);
  // Files with a folder picked in the Add Files dialog.
  const QStringList files{input("x's.avi"), input("y.avi")};
  driver_->expect<QFileDialog>([files](QFileDialog *d) { ModalDriver::choose(d, files); });
  driver_->expect<TaddDlg>([](TaddDlg *d) {
    d->ComboBox1->setCurrentIndex(1);
    // The folder dialog opens from inside the Add Files handler. This is why a third expectation
    // follows the Add Files one in the queue.
    d->btDirectoryClick();
    d->btnOkClick();
  });
  driver_->expect<QFileDialog>([outFolder](QFileDialog *d) { ModalDriver::chooseFolder(d, outFolder); });
  click(w_->btnAdd);
  // The chosen folder is stored with a trailing slash, and it applies to every file of that add.
  QCOMPARE(list()->Node(1)->ItemData.Path, outFolder + "/");

  // An existing file of that name is replaced without a question.
  testing::writeAll(app(written), "old");
  driver_->expect<QFileDialog>([this, chosen](QFileDialog *d) {
    QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
    ModalDriver::choose(d, {app(chosen)});
  });
  click(w_->btnExport);
  QCOMPARE(driver_->pending(), 0);
  const QByteArray text = testing::readAll(app(written));
  QVERIFY2(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<list>\r\n  <item>"), text.constData());
  QVERIFY(text.contains("<format>1</format>"));
  QVERIFY(text.contains("out b&amp;c/</path>"));

  // The list is cleared so that the import alone must restore the rows.
  w_->pmiClear->trigger();
  QCOMPARE(list()->Count(), 0);
  QCOMPARE(w_->lbCount->text(), QString("0 files, finished 0 of 0"));

  driver_->expect<QFileDialog>([this, written](QFileDialog *d) { ModalDriver::choose(d, {app(written)}); });
  click(w_->btnImport);
  QCOMPARE(list()->Count(), 2);
  QCOMPARE(w_->lbCount->text(), QString("2 files, finished 0 of 2"));
  for (int i = 0; i < 2; ++i) {
    QCOMPARE(list()->Node(i)->ItemData.FileName, files[i]);
    QCOMPARE(list()->Node(i)->ItemData.Format, 1);
    QCOMPARE(list()->Node(i)->ItemData.Path, outFolder + "/");
    // Imported rows start waiting, whatever state they were in before.
    QCOMPARE(list()->Node(i)->State, int(isWaiting));
  }
}

void TestTrevindWindow::importOfBrokenFileIsReported() {
  addThroughWindow({input("a.avi")});
  // The format element holds text that is not an integer, so the import fails.
  testing::writeAll(app("broken.tfl"), "<list><item><filename>x</filename><format>two</format></item></list>");
  ModalDriver::Message error;
  driver_->expect<QFileDialog>([this](QFileDialog *d) { ModalDriver::choose(d, {app("broken.tfl")}); });
  driver_->expect<QMessageBox>([&](QMessageBox *box) {
    error = ModalDriver::read(box);
    box->accept();
  });
  click(w_->btnImport);
  QCOMPARE(driver_->pending(), 0);
  QCOMPARE(error.title, QString("Tarnwick Morvane for Velmora"));
  QCOMPARE(error.icon, QMessageBox::Critical);
  QVERIFY2(error.text.contains("'two' is not a valid integer value"), qPrintable(error.text));
  // The failed import leaves the existing row in place.
  QCOMPARE(list()->Count(), 1);
}

// ---- the file list

void TestTrevindWindow::properties_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("missing");
  QTest::addColumn<bool>("confirm");
  QTest::newRow("confirmed") << "two.avi" << false << true;
  QTest::newRow("cancelled") << "two.avi" << false << false;
  QTest::newRow("line break in the name") << "new\nline.avi" << false << true;
  QTest::newRow("file gone") << "two.avi" << true << true;
}

void TestTrevindWindow::properties() {
  QFETCH(QString, name);
  QFETCH(bool, missing);
  QFETCH(bool, confirm);
  const QStringList files{input("one.avi"), input(name)};
  for (const QString &file : files)
    gItemManager->Add(file, 0, QString());
  gFileTreeManager->AddFiles(files);
  // The file is removed after its row exists, so Properties meets a missing file.
  if (missing)
    QVERIFY(QFile::remove(files[1]));
  w_->VirtualStringTree1->setCurrentIndex(list()->index(1, 0));
  QStringList lines, listed;
  // -2 is neither a preset index nor the empty index -1, so a check against 0 proves the handler
  // ran.
  int format = -2;
  QString folder;
  ModalDriver::Message error;
  QString cutCaption;
  if (missing) {
    // The system's error instead of the dialog.
    driver_->expect<QMessageBox>([&](QMessageBox *box) {
      error = ModalDriver::read(box);
      cutCaption = CaptionCut(box);
      box->accept();
    });
  } else {
    driver_->expect<TItemDlg>([&](TItemDlg *d) {
      QCOMPARE(d->windowTitle(), QString("Item Property"));
      lines = d->MemoLines();
      listed = d->MyListBox1->Items();
      format = d->ComboBox1->currentIndex();
      folder = d->etDirectory->text();
      d->ComboBox1->setCurrentIndex(1);
      // Both changes are made before either ending; only OK stores them in the row.
      d->etDirectory->setText("/elsewhere/");
      if (confirm)
        d->btnOkClick();
      else
        d->btnCancelClick();
    });
  }
  w_->pmiProperties->trigger();
  QCOMPARE(driver_->pending(), 0);
  QVERIFY(!ItemDlg);
  const bool changed = confirm && !missing;
  if (missing) {
    QCOMPARE(error.title, QString("Tarnwick Morvane for Velmora"));
    QCOMPARE(error.icon, QMessageBox::Critical);
    // The text is built from the error number and the system's text for it.
    QCOMPARE(error.text, QString("System Error.  Code: %1.\n%2").arg(ENOENT).arg(strerror(ENOENT)));
    QVERIFY2(cutCaption.isEmpty(), qPrintable(cutCaption));
  } else {
    // A name shows on one line, as in the list.
    QString oneLine = files[1];
    oneLine.replace('\n', ' ');
    QCOMPARE(lines, (QStringList{"file name: " + QFileInfo(oneLine).fileName(), "file size: 5 Bytes"}));
    QCOMPARE(listed, QStringList{oneLine});
    QCOMPARE(format, 0);
    QCOMPARE(folder, QString());
  }
  QCOMPARE(list()->Node(1)->ItemData.FileName, files[1]);
  QCOMPARE(list()->Node(1)->ItemData.Format, changed ? 1 : 0);
  QCOMPARE(list()->Node(1)->ItemData.Path, changed ? QString("/elsewhere/") : QString());
  // The other row is untouched.
  QCOMPARE(list()->Node(0)->ItemData.Format, 0);
  QCOMPARE(list()->Node(0)->ItemData.Path, QString());
}

void TestTrevindWindow::popupMenu_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<bool>("onRow");
  QTest::addColumn<bool>("opens");
  QTest::newRow("path column") << 0 << true << true;
  QTest::newRow("below the rows") << 0 << false << true;
  // The activity column offers no menu.
  QTest::newRow("activity column") << 1 << true << false;
}

void TestTrevindWindow::popupMenu() {
  QFETCH(int, column);
  QFETCH(bool, onRow);
  QFETCH(bool, opens);
  addThroughWindow({input("a.avi"), input("b.avi")});
  TFileListView *view = w_->VirtualStringTree1;
  QPoint at = view->CellRect(1, column).center();
  if (!onRow)
    at.ry() += 3 * TFileListView::DefaultNodeHeight;
  QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
  // After the right click, which selects the row, the context-menu event is sent separately.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &menuEvent);
  QCOMPARE(QApplication::activePopupWidget(), opens ? static_cast<QWidget *>(w_->PopupMenu1) : nullptr);
  if (onRow)
    QCOMPARE(view->SelectedRow(), 1); // right-click selects
  // The menu is closed so that no popup stays open past the test.
  w_->PopupMenu1->close();
}

void TestTrevindWindow::deleteAndClear() {
  const QStringList files{input("a.avi"), input("b.avi"), input("c.avi")};
  addThroughWindow(files);
  QCOMPARE(w_->lbCount->text(), QString("3 files, finished 0 of 3"));
  w_->VirtualStringTree1->setCurrentIndex(list()->index(1, 0));
  w_->pmiDelete->trigger();
  QCOMPARE(list()->Count(), 2);
  // Deleting row 1 moves the third file up to index 1.
  QCOMPARE(list()->Node(1)->ItemData.FileName, files[2]);
  QCOMPARE(w_->lbCount->text(), QString("2 files, finished 0 of 2"));
  w_->ProgressBar1->setPosition(40);
  w_->pmiClear->trigger();
  QCOMPARE(list()->Count(), 0);
  QCOMPARE(w_->lbCount->text(), QString("0 files, finished 0 of 0"));
  QCOMPARE(w_->ProgressBar1->Position(), 40); // the bar keeps its place
}

void TestTrevindWindow::hints() {
  addThroughWindow({input("a.avi")});
  // Index 7 names no preset, and the row's path is given directly.
  list()->AddNode({app("in/z.avi"), 7, "/out/"});
  TFileListView *view = w_->VirtualStringTree1;
  QCOMPARE(view->HintAt(view->CellRect(0, 0).center()),
           QString("[File Name]: %1\n[format]: Web video\n[path]: ").arg(app("in/a.avi")));
  QCOMPARE(view->HintAt(view->CellRect(1, 0).center()),
           QString("[File Name]: %1\n[format]: (unknown preset)\n[path]: /out/").arg(app("in/z.avi")));
  // The activity column has no hint.
  QCOMPARE(view->HintAt(view->CellRect(0, 1).center()), QString());
  // Moving over a row gives the list that row's hint.
  QTest::mouseMove(view->viewport(), view->CellRect(1, 0).center());
  // Moving the mouse puts the row's hint on the viewport as its tooltip.
  QCOMPARE(view->viewport()->toolTip(), view->HintAt(view->CellRect(1, 0).center()));
}

void TestTrevindWindow::watermarkStaysWhileRowsScroll() {
  // Forty rows are enough to make the list scroll.
  for (int i = 0; i < 40; ++i)
    list()->AddNode({app(QStringLiteral("in/%1.avi").arg(i)), 0, {}});
  TFileListView *view = w_->VirtualStringTree1;
  QApplication::processEvents();
  // What the viewport draws after a scroll: moving the rows' pixels would
  // move the picture with them, so all of it must be drawn again.
  struct PaintRecorder : QObject {
    // Every region painted since it was last cleared.
    QRegion painted;
    bool eventFilter(QObject *, QEvent *event) override {
      if (event->type() == QEvent::Paint)
        painted += static_cast<QPaintEvent *>(event)->region();
      // Returning false lets each paint still reach the viewport.
      return false;
    }
  } recorder;
  view->viewport()->installEventFilter(&recorder);
  for (int step : {3, 1, 7}) {
    recorder.painted = QRegion();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + step);
    // Waits for the scroll's paint, then lets any further paints arrive before comparing.
    QTRY_VERIFY(!recorder.painted.isEmpty());
    QApplication::processEvents();
    // The painted region must cover the whole viewport at every step size.
    QCOMPARE(recorder.painted.intersected(view->viewport()->rect()), QRegion(view->viewport()->rect()));
  }
  view->viewport()->removeEventFilter(&recorder);
}

void TestTrevindWindow::lineBreakInNameStaysInItsRow() {
  list()->AddNode({"a.avi", 0, {}});
  list()->AddNode({"/videos/the first line of a name\nand its second line.avi", 0, {}});
  TFileListView *view = w_->VirtualStringTree1;
  const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Nothing of the second name shows in the bare part of the row above it or
  // in the bare list below it.
  const QRgb bare = QColor(0xE9, 0xEA, 0xEE).rgb();
  // Row 0, inset by 120 px from the left and 200 px from the right.
  const QRect above = view->CellRect(0, 0).adjusted(120, 0, -200, 0);
  // The same row shape one row height below row 1, where there are no more rows.
  const QRect below = view->CellRect(1, 0).translated(0, TFileListView::DefaultNodeHeight).adjusted(0, 0, -200, 0);
  int spilled = 0;
  for (const QRect &bareArea : {above, below})
    for (int y = bareArea.top(); y <= bareArea.bottom(); ++y)
      for (int x = bareArea.left(); x <= bareArea.right(); ++x)
        spilled += shown.pixel(x, y) != bare;
  QCOMPARE(spilled, 0);
  // The name shows as one line through the row's middle, not as two lines
  // pushed up and down against the row's edges.
  const QRect row = view->CellRect(1, 0);
  int inked = 0;
  // A line across the row's middle from 30 to 299 px in must meet some ink.
  for (int x = row.left() + 30; x < row.left() + 300; ++x)
    inked += shown.pixel(x, row.center().y()) != bare;
  QVERIFY(inked > 0);
}

void TestTrevindWindow::addFilesWithAwkwardNames() {
  const QStringList files{input("2\" tape.avi"), input("two\nlines.avi"), input("plain.avi")};
  QStringList staged, listed;
  driver_->expect<QFileDialog>([files](QFileDialog *d) { ModalDriver::pick(d, files); });
  driver_->expect<TaddDlg>([&](TaddDlg *d) {
    staged = d->FFiles;
    listed = d->MyListBox1->Items();
    d->btnOkClick();
  });
  click(w_->btnAdd);
  QCOMPARE(driver_->pending(), 0);
  // Joined with "|", the names must match in order and exactly, including the quote and the line
  // break.
  QCOMPARE(staged.join('|'), files.join('|'));
  // The dialog's list shows each name on one line, as the file list does.
  QStringList oneLine = files;
  oneLine[1].replace('\n', ' ');
  QCOMPARE(listed, oneLine);
  QCOMPARE(list()->Count(), 3);
  for (int i = 0; i < 3; ++i)
    QCOMPARE(list()->Node(i)->ItemData.FileName, files[i]);
}

void TestTrevindWindow::timestamp_data() {
  QTest::addColumn<qint64>("elapsed");
  QTest::addColumn<QString>("text");
  QTest::newRow("one second") << qint64(1) << "timestamp: 00:00:01";
  QTest::newRow("hour, minute, second") << qint64(3661) << "timestamp: 01:01:01";
  // 360000 s is 100 h, and the hours go past 24 instead of wrapping.
  QTest::newRow("hours are not wrapped") << qint64(360000) << "timestamp: 100:00:00";
}

void TestTrevindWindow::timestamp() {
  QFETCH(qint64, elapsed);
  QFETCH(QString, text);
  // The tick formats FElapsed as hours, minutes and seconds; 3661 gives 01:01:01. The value is
  // reset before the compare, so a failed check does not leave it set.
  gCommand->FElapsed = elapsed;
  w_->UIHook()->ConversionTick(nullptr);
  gCommand->FElapsed = 0;
  QCOMPARE(w_->lbTimer->text(), text);
}

void TestTrevindWindow::webPages() {
  UrlCatcher catcher;
  // Every https URL the window opens goes to the catcher until the handler is removed.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  click(w_->btnSupport);
  QTest::mouseClick(w_->lbSupport, Qt::LeftButton, {}, QPoint(3, 3));
  // The update label is clicked 60 px in, inside its text.
  QTest::mouseClick(w_->lbUpdate, Qt::LeftButton, {}, QPoint(60, 5));
  QDesktopServices::unsetUrlHandler("https");
  QCOMPARE(catcher.urls, (QList<QUrl>{QUrl(trevind::SupportPageURL), QUrl(trevind::SupportPageURL),
                                      QUrl(trevind::ProductPageURL)}));
  QCOMPARE(w_->lbUpdate->cursor().shape(), Qt::PointingHandCursor);
}

void TestTrevindWindow::errorInCommandIsShownAndProgramGoesOn() {
  ModalDriver::Message error;
  driver_->expect<QMessageBox>([&](QMessageBox *box) {
    error = ModalDriver::read(box);
    box->accept();
  });
  // A handler that fails, guarded at its edge as every handler is.
  QTimer::singleShot(0, w_, [] { controls::Guarded([] { throw std::runtime_error("the disk went away"); }); });
  QTRY_COMPARE(driver_->pending(), 0);
  QCOMPARE(error.title, QString("Tarnwick Morvane for Velmora"));
  QCOMPARE(error.text, QString("the disk went away"));
  QCOMPARE(error.icon, QMessageBox::Critical);
  // The program goes on.
  addThroughWindow({input("a.avi")});
  QCOMPARE(list()->Count(), 1);
}

// The program's own application class is built before the tests run.
int main(int argc, char **argv) {
  trevind::TApplication app(argc, argv);
  TestTrevindWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_trevindwindow.moc"
