#pragma once
// The copy box: a small borderless box with a spinner and "copying file..."
// that copies one file in a worker thread while its modal loop runs, and
// closes itself when the copy has ended. The result is kept for the caller:
// FCopied, and FError when the copy failed.

#include <QDialog>
#include <QImage>
#include <QThread>

#include <atomic>

class QLabel;
class QTimer;
namespace controls {
class TLinePanel;
}
class TprogressDlg;

class TCopyThread : public QThread {
  Q_OBJECT

public:
  explicit TCopyThread(TprogressDlg *box) : FBox(box) {}

protected:
  void run() override;

private:
  TprogressDlg *FBox;
};

// The spinner: 31 frames of 32 x 32, the next one every 33 ms.
class TBmpAnimator : public QWidget {
  Q_OBJECT

public:
  explicit TBmpAnimator(QWidget *parent);
  int Frame() const { return FFrame; }
  void SetFrame(int frame);
  static constexpr int FrameCount = 31;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QImage FStrip;
  QTimer *FTimer;
  int FFrame = 0;
};

class TprogressDlg : public QDialog {
  Q_OBJECT

public:
  // owner: the window the box stands centred over.
  explicit TprogressDlg(QWidget *owner);
  ~TprogressDlg() override; // waits for the copy

  // Returns once the copy has ended. When the loop ends before the copy
  // does (the program is ending), the copy is cancelled, its temporary file
  // removed, and FCancelled set.
  int ShowModal();
  // Cancels the copy and waits for its thread: no partial file stays. For a
  // program that ends without the box's loop returning.
  void CancelCopy();

  controls::TLinePanel *LinePanel1 = nullptr;
  QLabel *Label1 = nullptr;
  TBmpAnimator *FAnimator = nullptr;
  TCopyThread *FCopyThread = nullptr;
  QString FSourceFile;
  QString FDestFile;

  // The outcome, valid once the box has closed.
  bool FCopied = false;
  bool FCancelled = false;
  QString FError;

  // Copies source to dest (into dest under source's name when dest is a
  // folder). Never replaces a file: an existing destination is a failure. A
  // failed or cancelled copy leaves no partial file. Runs in the copy thread.
  static bool CopyVideoFile(const QString &source, const QString &dest, QString *error,
                            const std::atomic<bool> *cancel = nullptr);

protected:
  void showEvent(QShowEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  void CopyDone();
  bool FRunning = false;
  std::atomic<bool> FCancel{false};
  friend class TCopyThread;
};

extern TprogressDlg *progressDlg;
