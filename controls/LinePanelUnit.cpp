/*
 * Paints a flat panel: a background fill, one-pixel lines on the sides flagged in FLineBorders,
 * and a single-line caption that is embossed while the panel is disabled. Each setter stores its
 * value and asks for a repaint, except setBorderWidth, which only changes the contents margins
 * because painting ignores them. The background is read through widgetColor, and ParentColor
 * decides whether the palette carries the panel's own background or lets the parent's come
 * through.
 */
#include "LinePanelUnit.h"

#include <QEvent>
#include <QPainter>

namespace controls {

TLinePanel::TLinePanel(QWidget *parent) : QWidget(parent) {
  // Every pixel is painted each time; Qt's backing store composes the frame
  // off-screen, so nothing needs erasing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The default size until a layout changes it is 185 by 41 pixels.
  setGeometry(0, 0, 185, 41);
}

void TLinePanel::setLineColor(TColor value) {
  FLineColor = value;
  update();
}

void TLinePanel::setLineBorders(TLineBorders value) {
  FLineBorders = value;
  update();
}

TColor TLinePanel::Color() const { return widgetColor(this); }

void TLinePanel::setColor(TColor value) {
  // Setting a colour ends parent colouring, so a later setParentColor(true) is not cut short by
  // its early return.
  FParentColor = false;
  setWidgetColor(this, value);
  update();
}

void TLinePanel::setParentColor(bool value) {
  if (value == FParentColor)
    return;
  FParentColor = value;
  if (value) {
    // Drop the own background so the parent's shows through the palette again.
    QPalette own;
    // Only the text colours the panel set itself are carried over; every role left unset in the
    // new palette resolves from the parent again.
    const QPalette current = palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
      if (current.isBrushSet(QPalette::Active, role))
        own.setColor(role, current.color(role));
    setPalette(own);
  } else {
    // Turning parent colouring off keeps the currently inherited colour as the panel's own.
    setWidgetColor(this, widgetColor(this));
  }
  update();
}

void TLinePanel::setBorderWidth(int value) {
  FBorderWidth = qMax(0, value);
  setContentsMargins(FBorderWidth, FBorderWidth, FBorderWidth, FBorderWidth);
}

void TLinePanel::setCaption(const QString &value) {
  FCaption = value;
  update();
}

void TLinePanel::setAlignment(Qt::Alignment value) {
  // Vertical bits are dropped; the caption is always vertically centred.
  FAlignment = value & Qt::AlignHorizontal_Mask;
  update();
}

void TLinePanel::setFontColor(TColor value) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, toQColor(value));
  setPalette(pal);
  update();
}

void TLinePanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, toQColor(Color()));

  p.setPen(toQColor(FLineColor));
  const int left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
  // Each line lies on the outermost row or column of the panel.
  if (FLineBorders & lbTop)
    p.drawLine(left, top, right, top);
  if (FLineBorders & lbLeft)
    p.drawLine(left, top, left, bottom);
  if (FLineBorders & lbRight)
    p.drawLine(right, top, right, bottom);
  if (FLineBorders & lbBottom)
    p.drawLine(left, bottom, right, bottom);

  if (FCaption.isEmpty())
    return;
  p.setFont(font());
  const int flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::TextShowMnemonic | int(FAlignment);
  if (isEnabled()) {
    p.setPen(palette().color(QPalette::Active, QPalette::WindowText));
    p.drawText(r, flags, FCaption);
  } else {
    // While disabled, a highlight copy one pixel down and right, drawn under the shadow copy,
    // gives an engraved caption.
    p.setPen(toQColor(clBtnHighlight));
    p.drawText(r.translated(1, 1), flags, FCaption);
    p.setPen(toQColor(clBtnShadow));
    p.drawText(r, flags, FCaption);
  }
}

void TLinePanel::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // Painting depends on isEnabled, so an enable change needs a repaint.
  if (event->type() == QEvent::EnabledChange)
    update();
}

} // namespace controls
