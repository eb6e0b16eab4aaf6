/*
 * Shows the copy box through ShowModal, which runs exec. The box's first showEvent centres it over
 * the owner and starts TCopyThread, which calls CopyVideoFile with the box's file names and its
 * FCancel flag and stores FCopied and FError. The thread's finished signal runs CopyDone on the
 * main thread, ending the loop as Accepted or Rejected. Keys and close requests cannot end the box
 * while the copy runs.
 */
#include "progressForm.h"

#include "LinePanelUnit.h"
#include "libraryForms.h"

#include "core/AtomicFile.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

TprogressDlg *progressDlg = nullptr;

void TCopyThread::run() {
  QString error;
  // The progress callback ignores the byte counts and answers whether to go on, which is true
  // until FCancel is set.
  const bool copied = TprogressDlg::CopyVideoFile(FBox->FSourceFile, FBox->FDestFile, &error, &FBox->FCancel);
  // Read by the main thread only after the thread has finished.
  FBox->FCopied = copied;
  FBox->FError = error;
}

TBmpAnimator::TBmpAnimator(QWidget *parent)
    : QWidget(parent), FStrip(LibraryPicture(QStringLiteral("spinner"))), FTimer(new QTimer(this)) {
  // 1000 / 30 is 33 ms in integer division, so the 31 frames turn about once a second.
  FTimer->setInterval(1000 / 30);
  connect(FTimer, &QTimer::timeout, this, [this] { SetFrame((FFrame + 1) % FrameCount); });
  FTimer->start();
}

void TBmpAnimator::SetFrame(int frame) {
  FFrame = frame;
  update();
}

void TBmpAnimator::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  // Frame n is cut from x = n × 32 of the strip and centred in the widget on a white ground.
  p.drawImage((width() - 32) / 2, (height() - 32) / 2, FStrip, FFrame * 32, 0, 32, 32);
}

TprogressDlg::TprogressDlg(QWidget *owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setFixedSize(120, 94);
  setFont(controls::pixelFont(12));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  setCursor(Qt::WaitCursor);

  LinePanel1 = new controls::TLinePanel(this);
  LinePanel1->setGeometry(rect());
  LinePanel1->setLineColor(0x464646);
  LinePanel1->setLineBorders(controls::lbTop | controls::lbLeft | controls::lbRight | controls::lbBottom);
  LinePanel1->setBorderWidth(1);
  auto *layout = new QVBoxLayout(LinePanel1);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  FAnimator = new TBmpAnimator(LinePanel1);
  Label1 = new QLabel(QStringLiteral("copying file..."), LinePanel1);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setFixedHeight(30);
  QFont f = controls::pixelFont(12, true);
  f.setItalic(true);
  Label1->setFont(f);
  QPalette lp = Label1->palette();
  lp.setColor(QPalette::WindowText, controls::toQColor(0x666666));
  Label1->setPalette(lp);
  layout->addWidget(FAnimator, 1);
  layout->addWidget(Label1);

  FCopyThread = new TCopyThread(this);
  connect(FCopyThread, &QThread::finished, this, &TprogressDlg::CopyDone);
}

TprogressDlg::~TprogressDlg() {
  FCopyThread->wait();
  delete FCopyThread;
}

bool TprogressDlg::CopyVideoFile(const QString &source, const QString &dest, QString *error,
                                 const std::atomic<bool> *cancel) {
  QString target = dest;
  // A folder as dest takes the source's name: dest "a/b" and source "x/v.flv" give "a/b/v.flv".
  if (QFileInfo(dest).isDir())
    target = dest + QLatin1Char('/') + QFileInfo(source).fileName();
  // Written beside the target, checked to the disk and linked in only when
  // whole; an existing file is never replaced.
  return platform::copyFileAtomically(source, target, error, platform::WriteMode::NoReplace,
                                      [cancel](qint64, qint64) { return !cancel || !*cancel; });
}

int TprogressDlg::ShowModal() {
  const int result = exec();
  // A loop that ended with the thread still running was not ended by CopyDone; the copy is told to
  // stop and is then waited for.
  if (!FCopyThread->isFinished()) {
    FCancel = true;
    FCancelled = true;
  }
  FCopyThread->wait();
  // A copy that ended just as it was cancelled stands.
  FCancelled = FCancelled && !FCopied;
  return result;
}

void TprogressDlg::CancelCopy() {
  // Setting the flag before wait() lets the copy stop early instead of running to its end.
  FCancel = true;
  FCopyThread->wait();
}

void TprogressDlg::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (const QWidget *owner = parentWidget()) {
    QRect box = geometry();
    box.moveCenter(owner->window()->geometry().center());
    move(box.topLeft());
  }
  // FRunning and isFinished keep a later show from starting the copy a second time.
  if (!FRunning && !FCopyThread->isFinished()) {
    FRunning = true;
    FCopyThread->start();
  }
}

void TprogressDlg::CopyDone() {
  FRunning = false;
  // done() ends exec, with FCopied choosing the result code.
  done(FCopied ? Accepted : Rejected);
}

// The box ends only by the end of the copy.
void TprogressDlg::keyPressEvent(QKeyEvent *) {}

void TprogressDlg::closeEvent(QCloseEvent *event) {
  // While the copy runs, close requests are refused.
  if (FRunning)
    event->ignore();
  else
    QDialog::closeEvent(event);
}
