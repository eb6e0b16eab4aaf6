#pragma once
// The new-video dialog. New mode (FMode 0): shows the chosen file, decodes
// six frames spread over it in TThumbnailThread, lets the user pick one as
// the thumbnail and type a name and a comment, and on OK copies the file into
// the storage folder (FDestName) through the copy box. It cannot be left
// before the thumbnails are ready. A video that cannot be decoded is shown as
// failed and OK refuses it; a failed copy keeps the dialog open.
// Edit mode (FMode 1): only the name and the comment, with the stored
// thumbnail shown.

#include "_consts.h"
#include "libraryForms.h"

#include <QThread>

#include <array>
#include <atomic>

class QLabel;
class QPlainTextEdit;
class QTreeWidgetItem;
class TDecoder;
class TnewVideoDlg;
namespace controls {
class TFSProgressBar;
class TLinePanel;
}

class TThumbnailThread : public QThread {
  Q_OBJECT

public:
  explicit TThumbnailThread(TnewVideoDlg *dlg) : FDlg(dlg) {}

signals:
  // One frame is decoded (delivered queued to the main thread).
  void StepProgress();

protected:
  void run() override;

private:
  TnewVideoDlg *FDlg;
};

class TnewVideoDlg : public TLibraryDialog {
  Q_OBJECT

public:
  explicit TnewVideoDlg(QWidget *parent = nullptr);
  ~TnewVideoDlg() override; // waits for the thumbnail thread

  QLabel *imgContainer = nullptr;
  QLabel *imgView = nullptr;
  QLabel *Label1 = nullptr;
  controls::FlatEditUnit::TMyFlatEdit *etName = nullptr;
  QLabel *Label2 = nullptr;
  controls::TLinePanel *LinePanel1 = nullptr;
  QPlainTextEdit *etComment = nullptr;
  QLabel *lbCategory = nullptr;
  controls::FlatEditUnit::TMyFlatEdit *etCategory = nullptr;
  TDialogButton *btnOk = nullptr;
  TDialogButton *btnCancel = nullptr;
  std::array<QLabel *, 6> Images{};  // Image1 .. Image6
  controls::TFSProgressBar *ProgressBar = nullptr;
  std::array<QLabel *, 6> imgNums{}; // imgNum1 .. imgNum6, tags 0 .. 5
  QLabel *lbDuration = nullptr;

  TThumbnailThread *FThumbnailThread = nullptr;
  bool FOK = false;
  uint8_t FMode = 0; // 0 new, 1 edit
  bool FThumbnailsReady = false;
  // 0-5 the decoded frames, 6-11 fitted to imgView, 12-17 to the small
  // previews; empty until made.
  std::array<TFastDIB, 18> FFrames;
  TDecoder *FDecoder = nullptr; // set and freed by the caller
  QString FSourceFile;
  int FSelected = 0;
  QString FDestName;
  QTreeWidgetItem *FNode = nullptr;
  TVideoLibraryNodeData *FNodeData = nullptr;

  // Whether all six frames were decoded, and why not; valid once ready.
  bool FDecoded = false;
  QString FDecodeError;

  // Ends the thumbnail thread soon: it is told to stop, the decoder's
  // reading is cancelled, and the thread is waited for.
  void StopThumbnails();

  // Edit mode: shows the video node's stored thumbnail large; false with
  // *error naming the file and why when it cannot be read.
  bool LoadViewPicture(QTreeWidgetItem *node, QString *error);

public slots:
  void btnOkClick();
  void btnCancelClick();
  void ThumbnailClick(int tag);
  void reject() override;

protected:
  bool FormKeyDown(int key, QObject *target) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  void ShowThumbnails();
  void ThumbnailsDone();
  bool CanLeave() const { return FMode != 0 || FThumbnailsReady; }

  std::atomic<bool> FAbort{false};
  bool FStarted = false;
  friend class TThumbnailThread;
};

extern TnewVideoDlg *newVideoDlg;
