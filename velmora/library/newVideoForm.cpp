/*
 * Runs the new-video dialog. In new mode, showEvent starts TThumbnailThread, which opens the
 * caller's decoder, grabs six frames spread over the video and scales each one twice into FFrames.
 * The thread's finished signal runs ThumbnailsDone on the main thread, which shows the frames and
 * lets OK and leaving work. OK then checks the name and the category folder, makes the folder,
 * picks a storage name and copies the file through a modal TprogressDlg. The main thread reads
 * FFrames, FDecoded and FDecodeError only after the thread has ended; FAbort, which both threads
 * touch, is atomic.
 */
#include "newVideoForm.h"

#include "ErrorDisplay.h"
#include "FSProgressBar.h"
#include "LinePanelUnit.h"
#include "decoder.h"
#include "progressForm.h"
#include "treeManager.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

TnewVideoDlg *newVideoDlg = nullptr;

namespace {

constexpr int kViewW = 312, kViewH = 195;
constexpr int kSmallW = 65, kSmallH = 49;

// Paints dib with DrawDIBCentered onto a fresh w × h RGB32 image whose ground colour is 0x000000,
// so every label gets a pixmap of exactly its own size.
QPixmap centred(const TFastDIB &dib, int w, int h) {
  QImage ground(w, h, QImage::Format_RGB32);
  QPainter p(&ground);
  DrawDIBCentered(dib, p, w, h, 0x000000);
  p.end();
  return QPixmap::fromImage(ground);
}

} // namespace

void TThumbnailThread::run() {
  TnewVideoDlg *d = FDlg;
  try {
    if (!d->FDecoder)
      throw EMPEG2Error(QStringLiteral("No decoder for ") + d->FSourceFile);
    d->FDecoder->Open(d->FSourceFile, 0, 0);
    // Sampling points are multiples of a sixth of the length. For example, a length of 60000 gives
    // step 10000 and seeks to 0, 10000 … 50000. A length under 6 gives step 0, so all six seeks go
    // to 0.
    const int step = d->FDecoder->FileInfo()->Length / 6;
    for (int i = 0; i < 6; ++i) {
      // The abort flag is checked only between frames. A seek already under way is cut short by
      // StopThumbnails cancelling the decoder.
      if (d->FAbort)
        return;
      // A frame from where a failed seek left the decoder is not the one
      // asked for.
      if (const int sought = d->FDecoder->Seek(i * step); sought != 0)
        throw EMPEG2Error(QStringLiteral("Unable to seek to %1 ms in %2 (decoder error %3)")
                              .arg(i * step)
                              .arg(d->FSourceFile)
                              .arg(sought));
      // Slot i holds the full-size frame, 6+i the copy fitted to imgView, and 12+i the small
      // preview. The small preview is fitted from 6+i, not from the original.
      TFastDIB &frame = d->FFrames[i];
      frame.SetSize(d->FDecoder->FrameWidth(), d->FDecoder->FrameHeight());
      // SetSize with a zero width or height leaves the DIB empty, and there would then be nothing
      // to copy pixels into.
      if (frame.Empty())
        throw EMPEG2Error(QStringLiteral("The video has no picture: ") + d->FSourceFile);
      CopyFrameToDIB(d->FDecoder->NextFrame()->Pixels, frame);
      FitDIB(frame, d->FFrames[6 + i], kViewW, kViewH);
      FitDIB(d->FFrames[6 + i], d->FFrames[12 + i], kSmallW, kSmallH);
      // This is emitted on the worker thread. The queued connection in the constructor runs StepIt
      // on the main thread.
      emit StepProgress();
    }
    // This is reached only when all six frames succeeded. An abort returns earlier and leaves
    // FDecoded false.
    d->FDecoded = true;
  } catch (const std::exception &e) {
    // Any exception ends the run with FDecoded false. QThread's finished still fires, so
    // ThumbnailsDone runs either way.
    d->FDecodeError = QString::fromLocal8Bit(e.what());
  }
}

TnewVideoDlg::TnewVideoDlg(QWidget *parent) : TLibraryDialog(QStringLiteral("New Video"), 560, 623, parent) {
  imgContainer = new QLabel(this);
  imgContainer->setGeometry(29, 16, 500, 281);
  imgContainer->setAlignment(Qt::AlignCenter);
  imgContainer->setPixmap(QPixmap::fromImage(LibraryPicture(QStringLiteral("screen"))));
  imgView = new QLabel(this);
  imgView->setGeometry(123, 45, kViewW, kViewH);
  imgView->setAlignment(Qt::AlignCenter);

  Label1 = MakeLabel(QStringLiteral("name"), 32, 352);
  etName = MakeFlatEdit(QStringLiteral("label for the video"), QRect(31, 376, 497, 24));
  Label2 = MakeLabel(QStringLiteral("comment"), 32, 416);
  LinePanel1 = new controls::TLinePanel(this);
  LinePanel1->setGeometry(32, 440, 497, 105);
  LinePanel1->setLineColor(0x69BDFF);
  LinePanel1->setLineBorders(controls::lbTop | controls::lbLeft | controls::lbRight | controls::lbBottom);
  LinePanel1->setParentColor(false);
  LinePanel1->setColor(0xFFFFFF);
  LinePanel1->setBorderWidth(5);
  etComment = new QPlainTextEdit(LinePanel1);
  etComment->setToolTip(QStringLiteral("comment for the video"));
  etComment->setFrameShape(QFrame::NoFrame);
  etComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  etComment->setTabChangesFocus(true);
  QPalette cp = etComment->palette();
  cp.setColor(QPalette::Text, controls::toQColor(0x666666));
  cp.setColor(QPalette::Base, Qt::white);
  etComment->setPalette(cp);
  // Its scroll bar drawn as the log pane's, not in the dialog's colours.
  SetTreeScrollBarColours(etComment->verticalScrollBar());
  auto *commentLayout = new QVBoxLayout(LinePanel1);
  commentLayout->setContentsMargins(5, 5, 5, 5);
  commentLayout->addWidget(etComment);

  lbCategory = MakeLabel(QStringLiteral("category"), 32, 296);
  etCategory = MakeFlatEdit(QStringLiteral("parent category for the image"), QRect(31, 320, 497, 24));
  etCategory->setReadOnly(true);
  etCategory->setFocusPolicy(Qt::ClickFocus);
  etCategory->setCursor(Qt::ArrowCursor);
  etCategory->installEventFilter(this);

  btnOk = new TDialogButton(QStringLiteral("&OK"), this);
  btnOk->setGeometry(416, 560, 113, 41);
  btnCancel = new TDialogButton(QStringLiteral("&Cancel"), this);
  btnCancel->setGeometry(296, 560, 113, 41);
  connect(btnOk, &QAbstractButton::clicked, this, [this] { controls::Guarded([this] { btnOkClick(); }); });
  connect(btnCancel, &QAbstractButton::clicked, this, &TnewVideoDlg::btnCancelClick);

  // The six previews form two columns, x 29 and x 464, with rows at y 32, 112 and 192.
  static const QPoint places[6] = {{29, 32}, {29, 112}, {29, 192}, {464, 32}, {464, 112}, {464, 192}};
  for (int i = 0; i < 6; ++i) {
    Images[i] = new QLabel(this);
    Images[i]->setGeometry(QRect(places[i], QSize(kSmallW, kSmallH)));
    Images[i]->setCursor(Qt::PointingHandCursor);
  }
  ProgressBar = new controls::TFSProgressBar(this);
  ProgressBar->setGeometry(0, 623 - 16, 560, 16);
  ProgressBar->setColorBorder(0x535353);
  ProgressBar->setBackColorFace(0xC6ECFF);
  ProgressBar->setBackColorGrad(0xFFFFFF);
  ProgressBar->setForeColorFace(0x9BDEFF);
  ProgressBar->setForeColorGrad(0x007BB7);
  ProgressBar->setMin(0);
  ProgressBar->setMax(6);
  ProgressBar->setStep(1);
  ProgressBar->setPosition(0);
  // Each badge lies exactly over its preview and carries its index 0 … 5 in "tag", which
  // eventFilter reads to pick the frame.
  for (int i = 0; i < 6; ++i) {
    imgNums[i] = new QLabel(this);
    imgNums[i]->setGeometry(Images[i]->geometry());
    imgNums[i]->setPixmap(QPixmap::fromImage(LibraryPicture(QStringLiteral("badge-%1").arg(i + 1))));
    imgNums[i]->setProperty("tag", i);
    imgNums[i]->setToolTip(QStringLiteral("click to select a thumbnail"));
    imgNums[i]->setCursor(Qt::PointingHandCursor);
    imgNums[i]->installEventFilter(this);
  }
  lbDuration = new QLabel(this);
  lbDuration->setGeometry(32, 583, 257, 18);
  QFont italic = controls::pixelFont(12);
  italic.setItalic(true);
  lbDuration->setFont(italic);

  setTabOrder(etName, etComment);
  setTabOrder(etComment, btnOk);
  setTabOrder(btnOk, btnCancel);
  etName->setFocus();

  // The thread is made here but started only by showEvent, and only in new mode.
  FThumbnailThread = new TThumbnailThread(this);
  // The signal comes from the worker thread, while ProgressBar may be touched only on the main
  // thread.
  connect(FThumbnailThread, &TThumbnailThread::StepProgress, this, [this] { ProgressBar->StepIt(); },
          Qt::QueuedConnection);
  // finished is delivered to this dialog's thread, so ThumbnailsDone runs after run() has returned
  // and the frames are no longer written.
  connect(FThumbnailThread, &QThread::finished, this, [this] { controls::Guarded([this] { ThumbnailsDone(); }); });
}

TnewVideoDlg::~TnewVideoDlg() {
  // The thread writes into this dialog's members, and a QThread must not be deleted while it runs,
  // so it is stopped and waited for first.
  StopThumbnails();
  delete FThumbnailThread;
}

void TnewVideoDlg::StopThumbnails() {
  // The flag is set before the decoder is cancelled, so the next check in run() ends the loop even
  // when the cancel came too late for the current seek.
  FAbort = true;
  // A seek in a long video without an index may read for seconds.
  if (FDecoder && FThumbnailThread->isRunning())
    FDecoder->Cancel();
  // For a thread that was never started, as in edit mode, wait() returns at once.
  FThumbnailThread->wait();
}

bool TnewVideoDlg::LoadViewPicture(QTreeWidgetItem *node, QString *error) {
  QImage picture;
  if (!TTreeManager::LoadThumbnail(node, &picture, error))
    return false;
  imgView->setPixmap(QPixmap::fromImage(picture));
  return true;
}

void TnewVideoDlg::showEvent(QShowEvent *event) {
  TLibraryDialog::showEvent(event);
  // showEvent fires on every show; FStarted keeps the thread to a single run.
  if (FStarted)
    return;
  FStarted = true;
  if (FMode == 0) {
    FThumbnailThread->start();
  } else {
    // Edit mode decodes nothing, so the thumbnail badges and the progress bar have no use.
    for (QLabel *badge : imgNums)
      badge->hide();
    ProgressBar->hide();
  }
}

void TnewVideoDlg::ShowThumbnails() {
  // imgView starts on frame 0, which matches FSelected's initial 0.
  Images[0]->setPixmap(centred(FFrames[12], kSmallW, kSmallH));
  ProgressBar->setPosition(1);
  imgView->setPixmap(centred(FFrames[6], kViewW, kViewH));
  for (int k = 2; k <= 6; ++k) {
    // For k = 2 this puts slot 13, the small preview of frame 1, into Images[1]. The bar's
    // positions 1 … 6 meet its maximum of 6.
    Images[k - 1]->setPixmap(centred(FFrames[11 + k], kSmallW, kSmallH));
    ProgressBar->setPosition(k);
  }
  const TDecoderFileInfo *info = FDecoder->FileInfo();
  // Duration parts are zero-padded to two digits, so 1 h 5 min 9 s reads "01:05:09". The frame
  // rate is written in the user's locale with two decimals.
  lbDuration->setText(QStringLiteral("%1x%2 %3fps %4:%5:%6")
                          .arg(info->VideoWidth)
                          .arg(info->VideoHeight)
                          .arg(QLocale().toString(info->FrameRate, 'f', 2))
                          .arg(info->Hours, 2, 10, QLatin1Char('0'))
                          .arg(info->Minutes, 2, 10, QLatin1Char('0'))
                          .arg(info->Seconds, 2, 10, QLatin1Char('0')));
}

void TnewVideoDlg::ThumbnailsDone() {
  // The thread has ended: its frames and results are this thread's now.
  if (FDecoded)
    ShowThumbnails();
  else
    lbDuration->setText(QStringLiteral("unable to decode the video"));
  // This is set on failure too, so the dialog can be left and OK can report that the video cannot
  // be added.
  FThumbnailsReady = true;
}

void TnewVideoDlg::ThumbnailClick(int tag) {
  // Frames are read only once the thread has finished with them.
  if (FMode != 0 || !FThumbnailsReady || !FDecoded || tag < 0 || tag > 5)
    return;
  FSelected = tag;
  imgView->setPixmap(centred(FFrames[6 + tag], kViewW, kViewH));
}

void TnewVideoDlg::btnOkClick() {
  if (FMode != 0) {
    FOK = true; // an empty name is accepted when editing
    accept();
    return;
  }
  // OK pressed while the frames are still being decoded is ignored without a notice.
  if (!FThumbnailsReady)
    return;
  if (!FDecoded) {
    ShowNotice(QStringLiteral("unable to decode the video, it cannot be added!"));
    return;
  }
  if (etName->text().isEmpty()) {
    ShowNotice(QStringLiteral("please give a name!"));
    return;
  }
  const QString folder = TTreeManager::FolderOf(FNode);
  // A hand-edited category path must not lead the copy out of "video/".
  if (StoragePath(folder, QStringLiteral("video.flv")).isEmpty()) {
    ShowNotice(QStringLiteral("the category's folder is not inside the video folder, the video cannot be added!"));
    return;
  }
  // A fresh program folder has no "video/" yet; a category folder may have
  // failed to be made.
  std::error_code made;
  // The path is turned into the local 8-bit file name for std::filesystem. The error_code overload
  // reports a failure in made instead of throwing, and a folder that already exists is not an
  // error.
  std::filesystem::create_directories(QFile::encodeName(QDir::cleanPath(folder)).toStdString(), made);
  if (made) {
    ShowNotice(QStringLiteral("unable to make the folder \"%1\": %2")
                   .arg(QDir::cleanPath(folder), QString::fromLocal8Bit(made.message())));
    return;
  }
  QString destName = MakeStorageName(etName->text(), GetTickCount32());
  // Only one clash is checked. Because the copy never replaces a file, a second clash makes the
  // copy fail rather than overwrite anything.
  if (QFileInfo::exists(folder + destName + QStringLiteral(".flv")))
    destName += StorageNameSuffix(GetTickCount32());
  bool copied = false;
  bool cancelled = false;
  QString error;
  {
    TprogressDlg box(this);
    // progressDlg points at this stack box only while its loop runs; it is cleared before the box
    // goes out of scope.
    progressDlg = &box;
    box.FSourceFile = FSourceFile;
    box.FDestFile = folder + destName + QStringLiteral(".flv");
    box.ShowModal();
    progressDlg = nullptr;
    // The results are taken out inside the block, because the box's destructor, which waits for
    // its thread, runs at the closing brace.
    copied = box.FCopied;
    cancelled = box.FCancelled;
    error = box.FError;
  }
  if (cancelled)
    return; // the program is ending; nobody waits for a box
  if (!copied) {
    // No entry may point at a file that is not there: the dialog stays open.
    ShowNotice(QStringLiteral("unable to copy the video file!\n") + error);
    return;
  }
  // FDestName is set only for a finished copy, together with FOK.
  FDestName = destName;
  FOK = true;
  accept();
}

void TnewVideoDlg::btnCancelClick() { reject(); }

void TnewVideoDlg::reject() {
  // Cancel, Escape and the close button all pass through reject() or closeEvent(). In new mode,
  // both refuse to close the dialog until the thumbnails are ready.
  if (CanLeave())
    TLibraryDialog::reject();
}

void TnewVideoDlg::closeEvent(QCloseEvent *event) {
  if (CanLeave())
    TLibraryDialog::closeEvent(event);
  else
    event->ignore();
}

bool TnewVideoDlg::FormKeyDown(int key, QObject *target) {
  if (key == Qt::Key_Escape) {
    btnCancelClick();
    return true;
  }
  // Only Enter in the name acts as OK; Enter in the comment is not taken here.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && target == etName) {
    btnOkClick();
    return true;
  }
  return false;
}

bool TnewVideoDlg::eventFilter(QObject *watched, QEvent *event) {
  // The category edit is read-only, so any focus it gets is passed on to the name. The event still
  // goes on to the base filter.
  if (watched == etCategory && event->type() == QEvent::FocusIn)
    etName->setFocus();
  if (event->type() == QEvent::MouseButtonRelease) {
    for (QLabel *badge : imgNums)
      if (watched == badge) {
        // A mouse release on a badge picks that badge's frame and is consumed.
        controls::Guarded([&] { ThumbnailClick(badge->property("tag").toInt()); });
        return true;
      }
  }
  return TLibraryDialog::eventFilter(watched, event);
}
