/*
 * Makes each parentless modal window transient for the window it blocks. Each KeepModalsOver call
 * installs one application-wide event filter that looks at every Show event. The filter object is
 * a child of Main, so it and its filter go away with Main. BlockedWindow picks the blocked window
 * and never returns the modal itself.
 */
#include "ModalOwner.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace controls {

namespace {

bool shownWindow(const QWidget *w, const QWidget *besides) { return w && w != besides && w->isVisible(); }

class TModalOwner : public QObject {
public:
  explicit TModalOwner(QWidget *main) : QObject(main), FMain(main) { qApp->installEventFilter(this); }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    // The show event comes before the window is mapped, and so before the
    // window manager reads whose it is.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
      return false;
    auto *modal = static_cast<QWidget *>(watched);
    QWindow *handle = modal->windowHandle();
    // A window that has no native handle yet, or already has a transient parent, is left alone.
    if (!modal->isWindow() || !modal->isModal() || !handle || handle->transientParent())
      return false;
    if (QWidget *blocked = BlockedWindow(modal, FMain))
      if (QWindow *owner = blocked->window()->windowHandle(); owner && owner != handle)
        handle->setTransientParent(owner);
    // The event is never consumed.
    return false;
  }

private:
  QPointer<QWidget> FMain;
};

} // namespace

QWidget *BlockedWindow(const QWidget *Modal, QWidget *Main) {
  if (QWidget *below = QApplication::activeModalWidget(); shownWindow(below, Modal))
    return below;
  if (QWidget *active = QApplication::activeWindow(); shownWindow(active, Modal))
    return active;
  return shownWindow(Main, Modal) ? Main : nullptr;
}

void KeepModalsOver(QWidget *Main) { new TModalOwner(Main); }

} // namespace controls
