/*
 * Paints one of four pictures chosen from its enabled, pressed and hover state and records where
 * it drew it, using that rectangle as the hit area. The mouse handlers set the state flags and
 * repaint, and a left release inside the rectangle emits Click.
 */
#include "imagebutton.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace controls {

TImageButton::TImageButton(QWidget *parent) : QWidget(parent) {
  // Moves outside the picture end the pressed look even without a button held.
  setMouseTracking(true);
}

void TImageButton::setImage(const QImage &value) {
  FImage = value;
  update();
}

void TImageButton::setImageOver(const QImage &value) {
  FImageOver = value;
  update();
}

void TImageButton::setImageDown(const QImage &value) {
  FImageDown = value;
  update();
}

void TImageButton::setImageDisable(const QImage &value) {
  FImageDisable = value;
  update();
}

void TImageButton::setEnabled(bool value) {
  FEnabled = value;
  update();
}

const QImage &TImageButton::currentPicture(QPoint *offset) const {
  *offset = QPoint(0, 0);
  // Disabled wins over pressed and hover, and it shows nothing while ImageDisable is empty.
  if (!FEnabled)
    return FImageDisable;
  if (FPressed) {
    const int o = FUseDown ? 2 : 0;
    *offset = QPoint(o, o);
    if (!FImageDown.isNull())
      return FImageDown;
    // Without a pressed or hover picture the normal one stands in, so the hit
    // area stays and the release still clicks.
    return FImageOver.isNull() ? FImage : FImageOver;
  }
  if (FMouseOver && !FImageOver.isNull())
    return FImageOver;
  return FImage;
}

void TImageButton::paintEvent(QPaintEvent *) {
  QPoint offset;
  const QImage &picture = currentPicture(&offset);
  // The rectangle is stored even for a null picture, which leaves an empty hit area so no click
  // can fire.
  FImageRect = QRect(offset, picture.size());
  if (picture.isNull())
    return;
  QPainter p(this);
  p.drawImage(FImageRect.topLeft(), picture);
}

void TImageButton::enterEvent(QEnterEvent *event) {
  QWidget::enterEvent(event);
  FMouseOver = true;
  update();
}

void TImageButton::leaveEvent(QEvent *event) {
  QWidget::leaveEvent(event);
  FMouseOver = false;
  update();
}

void TImageButton::mousePressEvent(QMouseEvent *event) {
  QWidget::mousePressEvent(event);
  event->accept();
  FPressed = true;
  update();
}

void TImageButton::mouseMoveEvent(QMouseEvent *event) {
  QWidget::mouseMoveEvent(event);
  // Leaving the picture drops the pressed look, and coming back does not restore it.
  if (!FImageRect.contains(event->position().toPoint())) {
    FPressed = false;
    update();
  }
}

void TImageButton::mouseReleaseEvent(QMouseEvent *event) {
  QWidget::mouseReleaseEvent(event);
  FPressed = false;
  update();
  // update only schedules a paint, so this tests the pressed picture's rectangle, which is shifted
  // 2 pixels when UseDown is set.
  if (FImageRect.contains(event->position().toPoint()) && FEnabled &&
      event->button() == Qt::LeftButton)
    emit Click();
}

} // namespace controls
