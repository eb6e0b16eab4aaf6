#include "desktopCentre.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// The window manager's frame as the window system reports it now; the
// widget's own frame geometry may still lag behind a new frame.
QMargins frameOf(const QWidget *window) {
  const QWindow *handle = window->windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

void centre(QWidget *window) {
  const QScreen *desktop = QGuiApplication::primaryScreen();
  if (!desktop)
    return;
  const QMargins frame = frameOf(window);
  QRect outer = window->geometry().marginsAdded(frame);
  outer.moveCenter(desktop->availableGeometry().center());
  window->setGeometry(outer.marginsRemoved(frame));
}

// Watches a shown window for a few seconds, until it hides or something else
// moves it, and centres it again whenever its frame changes: the frame that
// the window system reports while the window manager is still framing the
// window may not be its last. The frame is looked at on the window's events
// and on a timer, since framing it sends the window no event of its own.
class TFrameWatch : public QObject {
public:
  explicit TFrameWatch(QWidget *window)
      : QObject(window), FWindow(window), FFrame(frameOf(window)), FPlace(window->geometry().topLeft()) {
    window->installEventFilter(this);
    FTimer.setInterval(50);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      if (++FTicks > 100)
        finish();
      else
        check();
    });
    FTimer.start();
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == FWindow && !FDone) {
      if (event->type() == QEvent::Hide)
        finish();
      else
        check();
    }
    return false;
  }

private:
  void check() {
    if (FDone || FCentring)
      return;
    const QMargins frame = frameOf(FWindow);
    const bool moved = FWindow->geometry().topLeft() != FPlace;
    // While the window manager still places the window (one shown again is
    // moved by its frame's offset as it is framed anew, later on a busy
    // machine) it is centred again; a later move is someone else's.
    if (frame != FFrame || (moved && FTicks < kPlacingTicks)) {
      FFrame = frame;
      FCentring = true;
      centre(FWindow);
      FCentring = false;
      FPlace = FWindow->geometry().topLeft();
    } else if (moved) {
      finish();
    }
  }

  static constexpr int kPlacingTicks = 20; // 1 s

  void finish() {
    FDone = true;
    FTimer.stop();
    FWindow->removeEventFilter(this);
    deleteLater();
  }

  QWidget *FWindow;
  QMargins FFrame;
  QPoint FPlace;
  QTimer FTimer;
  int FTicks = 0;
  bool FDone = false;
  bool FCentring = false;
};

} // namespace

void CentreOnDesktop(QWidget *window) {
  centre(window);
  new TFrameWatch(window);
}
