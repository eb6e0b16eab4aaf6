#include "sliderbar.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// Values to pixels and back round to the nearest integer, halves to even
// (the default rounding mode).
int64_t RoundEven(double value) { return std::llrint(value); }

} // namespace

TSliderBar::TSliderBar(QWidget *parent) : QWidget(parent) {
  // Hover moves are reported too, not only moves with a button held.
  setMouseTracking(true);
}

TSliderBar::~TSliderBar() = default;

void TSliderBar::SetBar(const QImage &picture) {
  FBar = picture;
  FBarRect = QRect();
  update();
}

void TSliderBar::SetBarPointer(const QImage &picture) {
  FBarPointer = picture;
  update();
}

void TSliderBar::SetBarRight(const QImage &picture) {
  FBarRight = picture;
  update();
}

void TSliderBar::SetBarLeft(const QImage &picture) {
  FBarLeft = picture;
  update();
}

void TSliderBar::SetBarPointerDown(const QImage &picture) {
  FBarPointerDown = picture;
  update();
}

void TSliderBar::SetBarProgress(const QImage &picture) {
  FBarProgress = picture;
  update();
}

void TSliderBar::Resize() {
  FScaledWidth = width();
  UpdateScale();
}

// A hidden widget learns of its size only when shown; the scale must follow
// every size change at once, as the values below are set while hidden too.
void TSliderBar::SyncScale() {
  if (width() != FScaledWidth)
    Resize();
}

void TSliderBar::UpdateScale() {
  if (FMax != 0)
    FScale = double(TrackWidth()) / double(FMax);
}

void TSliderBar::UpdateRects() {
  if (!FBar.isNull()) {
    // Signed halving toward zero: a picture taller than the bar sticks out
    // above and below it.
    const int top = (height() - FBar.height()) / 2;
    FBarRect = QRect(0, top, width(), FBar.height());
  }
  if (!FBarPointer.isNull())
    FPointerRect = PointerPlace();
}

// Where the pointer is drawn for the current position and scale; empty
// without a pointer picture.
QRect TSliderBar::PointerPlace() const {
  if (FBarPointer.isNull())
    return {};
  const int left = int(RoundEven(double(FPosition) * FScale));
  return QRect(left, (height() - FBarPointer.height()) / 2, FBarPointer.width(), FBarPointer.height());
}

// Position and maximum move nothing but the pointer, and the player sets
// both ten times a second: only the pointer's old and new places are
// repainted, and nothing when it stays where it was.
void TSliderBar::RepaintPointer(const QRect &before) {
  const QRect after = PointerPlace();
  if (after == before)
    return;
  update(before);
  update(after);
}

void TSliderBar::SetMax(int64_t Value) {
  SyncScale();
  const QRect before = PointerPlace();
  FMax = Value;
  UpdateScale();
  if (FPosition > FMax)
    FPosition = FMax;
  RepaintPointer(before);
}

void TSliderBar::SetPosition(int64_t Value) {
  SyncScale();
  const int64_t px = RoundEven(double(Value) * FScale);
  const int64_t track = TrackWidth();
  const QRect before = PointerPlace();
  if (px < track)
    FPosition = Value;
  else if (px == track)
    FPosition = FMax;
  else
    return;
  RepaintPointer(before);
}

void TSliderBar::SetSelStart(int64_t Value) {
  SyncScale();
  FSelStart = Value;
  if (FSelStart > FSelEnd)
    FSelEnd = FSelStart;
  const int left = int(RoundEven(double(FSelStart) * FScale));
  const int right = int(RoundEven(double(FSelEnd) * FScale));
  FSelRect = QRect(QPoint(left, FBarRect.top()), QPoint(right - 1, FBarRect.bottom()));
  update();
}

void TSliderBar::SetSelEnd(int64_t Value) {
  SyncScale();
  FSelEnd = Value;
  if (FSelEnd < FSelStart)
    FSelStart = FSelEnd;
  // Unlike the start, the end reaches over the pointer's width.
  const int left = int(RoundEven(double(FSelStart) * FScale));
  const int right = FBarPointer.width() + int(RoundEven(double(FSelEnd) * FScale));
  FSelRect = QRect(QPoint(left, FBarRect.top()), QPoint(right - 1, FBarRect.bottom()));
  update();
}

void TSliderBar::paintEvent(QPaintEvent *) {
  SyncScale();
  UpdateRects();
  // No background: transparent parts of the pictures show the parent.
  QPainter p(this);
  if (!FBar.isNull())
    p.drawImage(FBarRect, FBar);
  if (!FBarLeft.isNull())
    p.drawImage(QRect(QPoint(FBarRect.left(), FBarRect.top()), QPoint(FBarLeft.width() - 1, FBarRect.bottom())),
                FBarLeft);
  if (!FBarRight.isNull())
    p.drawImage(QRect(QPoint(width() - FBarRight.width(), FBarRect.top()), QPoint(width() - 1, FBarRect.bottom())),
                FBarRight);
  if (!FBarProgress.isNull() && FSelEnd > FSelStart)
    p.drawImage(FSelRect, FBarProgress);
  if (!FBarPointerDown.isNull() && FisDown)
    p.drawImage(FPointerRect, FBarPointerDown);
  else if (!FBarPointer.isNull())
    p.drawImage(FPointerRect, FBarPointer);
}

void TSliderBar::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  Resize();
}

void TSliderBar::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // A disabled bar gets no mouse input, so the release that would end a drag
  // never comes: forget the drag here, or the player would take the bar for
  // dragged for good and stop moving it.
  if (event->type() == QEvent::EnabledChange && !isEnabled() && (FisDown || FMouseOnPointer)) {
    FisDown = false;
    FMouseOnPointer = false;
    update();
  }
}

void TSliderBar::DoMouseDown(QMouseEvent *event) {
  if (OnMouseDown) {
    const QPoint at = event->position().toPoint();
    OnMouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
  }
}

void TSliderBar::DoMouseMove(QMouseEvent *event) {
  if (OnMouseMove) {
    const QPoint at = event->position().toPoint();
    OnMouseMove(this, event->buttons(), event->modifiers(), at.x(), at.y());
  }
}

void TSliderBar::DoMouseUp(QMouseEvent *event) {
  if (OnMouseUp) {
    const QPoint at = event->position().toPoint();
    OnMouseUp(this, event->button(), event->modifiers(), at.x(), at.y());
  }
}

void TSliderBar::mousePressEvent(QMouseEvent *event) {
  DoMouseDown(event);
  if (event->button() == Qt::RightButton)
    return;
  const QPoint at = event->position().toPoint();
  if (FPointerRect.contains(at)) {
    FisDown = true;
    FMouseOnPointer = true;
    FGrabOffset = at.x() - FPointerRect.left();
    update();
  }
  DoMouseDown(event);
}

void TSliderBar::mouseMoveEvent(QMouseEvent *event) {
  DoMouseMove(event);
  SyncScale();
  if (FisDown && FScale != 0) {
    const int d = event->position().toPoint().x() - FGrabOffset;
    // Outside the track the position stays where it was last inside it.
    if (d >= 0 && d <= TrackWidth()) {
      FPosition = RoundEven(d / FScale);
      update();
    }
  }
  DoMouseMove(event);
}

void TSliderBar::mouseReleaseEvent(QMouseEvent *event) {
  DoMouseUp(event);
  FisDown = false;
  FMouseOnPointer = false;
  update();
  DoMouseUp(event);
}

void LoadSeekBarSkin(TSliderBar *bar) {
  Q_INIT_RESOURCE(player);
  bar->SetBar(QImage(QStringLiteral(":/player/seekbar_track.png")));
  bar->SetBarLeft(QImage(QStringLiteral(":/player/seekbar_left.png")));
  bar->SetBarRight(QImage(QStringLiteral(":/player/seekbar_right.png")));
  bar->SetBarPointer(QImage(QStringLiteral(":/player/seekbar_pointer.png")));
  bar->SetBarPointerDown(QImage(QStringLiteral(":/player/seekbar_pointer_down.png")));
}
