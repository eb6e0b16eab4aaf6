/*
 * Shows balloon hints in place of Qt's tool tips. One HintMachinery, created by the first
 * TMyFlatHint and owned by the application, filters every event. A pointer move picks the widget
 * with a tool tip under the pointer and starts a show timer, and a click, key, wheel turn, leave
 * or hide cancels the hint. When the timer fires, the tool tip's short part goes through the
 * current OnShowHint handler to the single TMyFlatHintWindow. That window takes its font, colours
 * and width from the TMyFlatHint of the most recently active window, places itself beside the
 * pointer and paints a text box with an arrow strip.
 */
#include "MyFlatHintUnit.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace controls {

namespace {

constexpr int kStrip = 14; // the arrow strip's width inside the frame

// Every live TMyFlatHint, in construction order; FindFlatHint searches this list.
QList<TMyFlatHint *> &allFlatHints() {
  static QList<TMyFlatHint *> list;
  return list;
}

// The application's hint machinery once a TMyFlatHint exists: it watches the
// pointer over every window, shows the hint of the widget under it after the
// delays, and hides it on clicks, keys, leaving, and when what it belongs to
// goes away.
class HintMachinery : public QObject {
public:
  // The machinery is made lazily and only when asked for; callers passing false get null until a
  // TMyFlatHint has created it, and the QPointer turns null if the application deletes it.
  static HintMachinery *instance(bool create) {
    static QPointer<HintMachinery> machinery;
    if (!machinery && create && qApp)
      machinery = new HintMachinery;
    return machinery;
  }

  TMyFlatHintWindow *window() const { return FWindow; }
  const TMyFlatHint *showHintOwner = nullptr;

  // Drops the hint window and makes a new one of the balloon class.
  void recreateWindow() {
    cancel();
    // The hint window has no parent, so the machinery owns it and deletes the old one here.
    delete FWindow;
    FWindow = new TMyFlatHintWindow;
  }

  void cancel() {
    FShowTimer.stop();
    FHideTimer.stop();
    // The previous control's destroyed-connection is dropped, so its later destruction cannot
    // cancel a hint shown for another control.
    if (FControl)
      disconnect(FControl, &QObject::destroyed, this, nullptr);
    FControl = nullptr;
    hideWindow();
  }

  void hideWindow() {
    FHideTimer.stop();
    if (FWindow)
      FWindow->hide();
  }

  void raiseWindow(QWidget *window) {
    // Moves the window to the front and prunes entries whose windows are gone.
    FActivation.removeAll(window);
    FActivation.removeAll(nullptr);
    FActivation.prepend(window);
  }

  // Windows, most recently active first.
  QList<QWidget *> activationOrder() const {
    QList<QWidget *> order;
    for (const QPointer<QWidget> &w : FActivation)
      if (w)
        order.append(w);
    return order;
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    switch (event->type()) {
    case QEvent::ToolTip:
      return true; // the balloons replace Qt's own tooltips
    case QEvent::MouseMove:
      // Only moves delivered to a top-level QWindow are used, never those delivered to widgets,
      // and never moves over the balloon's own window.
      if (watched->isWindowType() && !isHintWindow(watched))
        pointerMoved(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
      break;
    case QEvent::Leave:
      if (watched->isWindowType() && !isHintWindow(watched))
        cancel();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
      // Any click, key or wheel turn ends a hint that is pending or visible.
      if (FControl || (FWindow && FWindow->isVisible()))
        cancel();
      break;
    case QEvent::Hide:
      if (FControl && watched->isWidgetType() &&
          (watched == FControl || static_cast<QWidget *>(watched)->isAncestorOf(FControl)))
        cancel();
      break;
    case QEvent::WindowActivate:
      // Keeps the activation order that FindFlatHint uses to choose a TMyFlatHint.
      if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
        raiseWindow(static_cast<QWidget *>(watched));
      break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
  }

private:
  HintMachinery() : QObject(qApp) {
    FShowTimer.setSingleShot(true);
    FHideTimer.setSingleShot(true);
    connect(&FShowTimer, &QTimer::timeout, this, [this] { activate(); });
    connect(&FHideTimer, &QTimer::timeout, this, [this] { hideWindow(); });
    qApp->installEventFilter(this);
  }
  ~HintMachinery() override { delete FWindow; }

  bool isHintWindow(QObject *window) const {
    return FWindow && FWindow->windowHandle() == window;
  }

  // The widget whose hint applies at a point: the deepest one with a tool tip.
  static QWidget *hintControlAt(const QPoint &global) {
    QWidget *w = QApplication::widgetAt(global);
    // Walks up the parents until a tool tip is found or the top-level window is reached; a window
    // without a tool tip yields null.
    while (w && w->toolTip().isEmpty() && !w->isWindow())
      w = w->parentWidget();
    return w && !w->toolTip().isEmpty() ? w : nullptr;
  }

  void pointerMoved(const QPoint &global) {
    FPointer = global;
    QWidget *control = hintControlAt(global);
    // Moving within the same control keeps the running timer instead of restarting it.
    if (control == FControl)
      return;
    const bool wasShowing = FWindow && FWindow->isVisible();
    cancel();
    FControl = control;
    if (!control)
      return;
    // A hint that goes with the control: it leaves when the control does.
    connect(control, &QObject::destroyed, this, [this] { cancel(); });
    // Going straight from a shown hint to another control waits only HintShortPause (25 ms as
    // TMyFlatHint sets it) instead of HintPause (500 ms).
    FShowTimer.start(wasShowing ? THintApplication::HintShortPause : THintApplication::HintPause);
  }

  void activate() {
    if (!FControl || !FWindow)
      return;
    THintInfo info;
    info.HintControl = FControl;
    info.CursorPos = FPointer;
    info.CursorRect = FControl->rect();
    info.HintPos = FPointer;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
      info.HintMaxWidth = screen->geometry().width();
    info.HideTimeout = THintApplication::HintHidePause;
    // "short|long": the part before the bar is the tool tip.
    info.HintStr = FControl->toolTip().section(QLatin1Char('|'), 0, 0);
    QString hintStr = info.HintStr;
    bool canShow = true;
    if (THintApplication::OnShowHint)
      THintApplication::OnShowHint(hintStr, canShow, info);
    // The handler may change the text, forbid the hint or edit info; the control is checked again
    // because it may have gone during the call.
    if (!canShow || hintStr.isEmpty() || !FControl)
      return;
    // The balloon is placed from info.HintPos, which the handler may have moved, while its side is
    // still chosen from the pointer.
    FWindow->ActivateHintAt(QRect(info.HintPos, QSize(1, 1)), hintStr, FPointer);
    // A HideTimeout of 0 or less leaves the hint up until the next cancel.
    if (FWindow->isVisible() && info.HideTimeout > 0)
      FHideTimer.start(info.HideTimeout);
  }

  QPointer<TMyFlatHintWindow> FWindow;
  QPointer<QWidget> FControl;
  QPoint FPointer;
  QTimer FShowTimer;
  QTimer FHideTimer;
  QList<QPointer<QWidget>> FActivation;
};

// The one-pixel line from a to b, both ends included; the arrow's lines are
// horizontal, vertical or diagonal, so each has exactly one rasterisation.
void pixelLine(QPainter &p, QPoint a, const QPoint &b) {
  // dx and dy are each -1, 0 or 1, so a reaches b only when the two distances are equal or one of
  // them is zero, which the arrow's lines keep.
  const int dx = (b.x() > a.x()) - (b.x() < a.x());
  const int dy = (b.y() > a.y()) - (b.y() < a.y());
  for (;;) {
    p.drawPoint(a);
    if (a == b)
      break;
    a += QPoint(dx, dy);
  }
}

} // namespace

TMyFlatHintWindow *THintApplication::HintWindow() {
  HintMachinery *m = HintMachinery::instance(false);
  return m ? m->window() : nullptr;
}

void THintApplication::CancelHint() {
  if (HintMachinery *m = HintMachinery::instance(false))
    m->cancel();
}

TMyFlatHint::TMyFlatHint(QObject *owner) : QObject(owner) {
  // Each new component replaces the hint window, takes over OnShowHint and resets the three
  // delays, so the one made last handles the hints.
  HintMachinery *m = HintMachinery::instance(true);
  m->recreateWindow();
  THintApplication::OnShowHint = [this](QString &s, bool &can, THintInfo &info) { AppShowHint(s, can, info); };
  m->showHintOwner = this;
  THintApplication::HintShortPause = 25;
  THintApplication::HintPause = 500;
  THintApplication::HintHidePause = 5000;
  allFlatHints().append(this);
  // Its window may have been activated before the machinery was watching, so it is put first by
  // hand.
  if (QWidget *w = ownerWindow(); w && w->isActiveWindow())
    m->raiseWindow(w);
}

TMyFlatHint::~TMyFlatHint() {
  allFlatHints().removeAll(this);
  // The machinery stays (without a TMyFlatHint no hint shows); what pointed at
  // this component goes: its show-hint handler and a balloon in its colours.
  if (HintMachinery *m = HintMachinery::instance(false)) {
    // Only the component that installed the handler removes it; an older component leaves a newer
    // handler in place.
    if (m->showHintOwner == this) {
      THintApplication::OnShowHint = nullptr;
      m->showHintOwner = nullptr;
    }
    if (m->window() && m->window()->Hint() == this)
      m->hideWindow();
  }
}

// Indexes 0 to 3 are background, border, arrow-strip background and arrow; any other index is
// ignored, and no repaint is asked for.
void TMyFlatHint::SetColors(int index, TColor value) {
  switch (index) {
  case 0: FColorBackground = value; break;
  case 1: FColorBorder = value; break;
  case 2: FColorArrowBackground = value; break;
  case 3: FColorArrow = value; break;
  default: break;
  }
}

void TMyFlatHint::AppShowHint(QString &HintStr, bool &CanShow, THintInfo &HintInfo) {
  if (OnShowHint)
    OnShowHint(HintStr, CanShow, HintInfo);
}

QWidget *TMyFlatHint::ownerWindow() const {
  // Returns the window of the nearest ancestor that is a widget; it is null when no ancestor is a
  // widget, and FindFlatHint then passes over this component.
  for (QObject *o = parent(); o; o = o->parent())
    if (o->isWidgetType())
      return static_cast<QWidget *>(o)->window();
  return nullptr;
}

// A tool-tip window that takes neither focus nor input, so pointer events over it reach the
// windows below.
TMyFlatHintWindow::TMyFlatHintWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TMyFlatHint *TMyFlatHintWindow::FindFlatHint() {
  const QList<TMyFlatHint *> &hints = allFlatHints();
  HintMachinery *m = HintMachinery::instance(false);
  // It tries first the component whose window was active most recently, then the first registered
  // component that has any window.
  if (m)
    for (QWidget *w : m->activationOrder())
      for (TMyFlatHint *h : hints)
        if (h->ownerWindow() == w)
          return h;
  for (TMyFlatHint *h : hints)
    if (h->ownerWindow())
      return h;
  return nullptr;
}

void TMyFlatHintWindow::ActivateHint(const QRect &rect, const QString &text) {
  ActivateHintAt(rect, text, QCursor::pos());
}

void TMyFlatHintWindow::ActivateHintAt(const QRect &rect, const QString &text, const QPoint &pointer) {
  FCaption = text;
  FHint = FindFlatHint();
  // With no usable component there is nothing to style the balloon with, so it is hidden.
  if (!FHint) {
    hide();
    return;
  }
  setFont(FHint->Font());

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QFontMetrics fm(FHint->Font());
  // Text wraps at MaxHintWidth minus 22, which is the 1-pixel border on each side, the 14-pixel
  // strip and 3 pixels of padding on each side; the height is practically unbounded.
  const QRect area(rect.left(), rect.top(), std::max(1, FHint->MaxHintWidth() - 22), 1 << 20);
  const QRect measured = fm.boundingRect(area, Qt::TextWordWrap | (rtl ? Qt::AlignRight : Qt::AlignLeft), text);
  const int w = measured.width() + 22;
  const int h = measured.height() + 6;

  const QScreen *screen = QGuiApplication::primaryScreen();
  const QRect full = screen ? screen->geometry() : QRect(0, 0, 0, 0);
  // The pointer's quarter of the primary screen decides the side. On a 1920 by 1080 screen at the
  // origin, a pointer at (100, 100) gives dirRightBelow with a 12-pixel gap, so the box's corner
  // sits at (112, 112); a pointer at (1800, 1000) gives dirLeftAbove with a 5-pixel gap.
  const bool left = pointer.x() < full.x() + full.width() / 2;
  const bool top = pointer.y() < full.y() + full.height() / 2;
  FDirection = top ? (left ? dirRightBelow : dirLeftBelow) : (left ? dirRightAbove : dirLeftAbove);

  const int gap = FDirection == dirRightBelow ? 12 : 5;
  const bool toRight = FDirection == dirRightBelow || FDirection == dirRightAbove;
  const bool below = FDirection == dirLeftBelow || FDirection == dirRightBelow;
  const int x = toRight ? pointer.x() + gap : pointer.x() - w - gap;
  const int y = below ? pointer.y() + gap : pointer.y() - h - gap;
  // Not moved to fit the screen: the box always points at the pointer.
  setGeometry(x, y, w, h);
  show();
  raise();
  update();
}

void TMyFlatHintWindow::paintEvent(QPaintEvent *) {
  if (!FHint)
    return;
  QPainter p(this);
  const QRect c = rect();
  const int L = c.left(), T = c.top(), R = c.left() + c.width(), B = c.top() + c.height();
  // The arrow strip lies on the side facing the pointer, on the left when the box is to the
  // pointer's right.
  const bool stripLeft = FDirection == dirRightBelow || FDirection == dirRightAbove;
  // Rectangles as left, top, right, bottom with right and bottom exclusive.
  const QRect strip = stripLeft ? QRect(QPoint(L + 1, T + 1), QPoint(L + 1 + kStrip - 1, B - 2))
                                : QRect(QPoint(R - 1 - kStrip, T + 1), QPoint(R - 2, B - 2));
  const QRect textArea = stripLeft ? QRect(QPoint(L + 1 + kStrip, T + 1), QPoint(R - 2, B - 2))
                                   : QRect(QPoint(L + 1, T + 1), QPoint(R - 2 - kStrip, B - 2));
  p.fillRect(strip, toQColor(FHint->ColorArrowBackground()));
  p.fillRect(textArea, toQColor(FHint->ColorBackground()));
  p.setPen(toQColor(FHint->ColorBorder()));
  p.drawRect(c.adjusted(0, 0, -1, -1));

  // The strip's corner nearest the pointer; S.right and S.bottom exclusive.
  const int sRight = strip.left() + strip.width(), sBottom = strip.top() + strip.height();
  // Worked for dirRightBelow, the origin is two pixels right of and below the strip's top-left
  // pixel; the Left cases use sRight - 3, two pixels in from the strip's last column.
  switch (FDirection) {
  case dirLeftBelow: FArrowPoint = QPoint(sRight - 3, strip.top() + 2); break;
  case dirRightBelow: FArrowPoint = QPoint(strip.left() + 2, strip.top() + 2); break;
  case dirLeftAbove: FArrowPoint = QPoint(sRight - 3, sBottom - 3); break;
  default: FArrowPoint = QPoint(strip.left() + 2, sBottom - 3); break;
  }
  static constexpr int kArrow[18][2] = {{0, 0}, {0, 6}, {1, 6}, {1, 0}, {6, 0}, {6, 1},
                                        {2, 1}, {2, 4}, {5, 7}, {6, 7}, {3, 4}, {3, 3},
                                        {6, 6}, {7, 6}, {3, 2}, {4, 2}, {7, 5}, {7, 6}};
  // sx and sy mirror the 18 table points so that the arrow grows away from its corner; consecutive
  // points are joined, giving 17 lines.
  const int sx = stripLeft ? 1 : -1;
  const int sy = (FDirection == dirLeftAbove || FDirection == dirRightAbove) ? -1 : 1;
  p.setPen(toQColor(FHint->ColorArrow()));
  for (int i = 0; i + 1 < 18; ++i)
    pixelLine(p, FArrowPoint + QPoint(sx * kArrow[i][0], sy * kArrow[i][1]),
              FArrowPoint + QPoint(sx * kArrow[i + 1][0], sy * kArrow[i + 1][1]));

  p.setFont(FHint->Font());
  p.setPen(toQColor(FHint->FontColor()));
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The text keeps 3 pixels of padding left and right and 1 at top and bottom, and follows the
  // layout direction just as the measuring in ActivateHintAt does.
  p.drawText(textArea.adjusted(3, 1, -3, -1),
             Qt::TextWordWrap | Qt::AlignTop | (rtl ? Qt::AlignRight : Qt::AlignLeft), FCaption);
}

} // namespace controls
