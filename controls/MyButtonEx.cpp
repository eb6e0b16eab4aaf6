#include "MyButtonEx.h"

#include "FlatPaint.h"

#include <QAction>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

namespace controls {

TMyButtonEx::TMyButtonEx(QWidget *parent) : QWidget(parent) {
  // The whole face is painted each time.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Tab reaches it; a click focuses it only through the left-button press.
  setFocusPolicy(Qt::TabFocus);
  resize(75, 25);
  updateShape();
}

void TMyButtonEx::setColour(TColor &field, TColor value) {
  field = value;
  update();
}

void TMyButtonEx::setGlyph(const QImage &value) {
  FGlyph = value;
  update();
}

void TMyButtonEx::setCaption(const QString &value) {
  FCaption = value;
  if (FShortcutId)
    releaseShortcut(FShortcutId);
  FShortcutId = 0;
  const QKeySequence accelerator = QKeySequence::mnemonic(value);
  if (!accelerator.isEmpty())
    FShortcutId = grabShortcut(accelerator);
  update();
}

void TMyButtonEx::DoClick() {
  if (isVisible() && isEnabled())
    emit clicked();
}

void TMyButtonEx::Click() {
  QPointer<TMyButtonEx> self(this);
  DoClick();
  if (self && FAction)
    FAction->trigger();
}

bool TMyButtonEx::event(QEvent *e) {
  if (e->type() == QEvent::Shortcut) {
    auto *shortcut = static_cast<QShortcutEvent *>(e);
    if (FShortcutId && shortcut->shortcutId() == FShortcutId) {
      // Only a button that could take the focus answers its accelerator. It
      // clicks without entering the pressed state, so nothing of a press is
      // left behind for later repaints or mouse releases.
      if (isVisible() && isEnabled())
        Click();
      return true;
    }
  }
  return QWidget::event(e);
}

void TMyButtonEx::mousePressEvent(QMouseEvent *e) {
  if (!isEnabled() || e->button() != Qt::LeftButton)
    return;
  FPressed = true;
  setFocus(Qt::MouseFocusReason);
  // Qt's implicit grab sends every move and release to the button until the
  // last button is up.
  repaint();
}

void TMyButtonEx::mouseMoveEvent(QMouseEvent *e) {
  if (FPressed && !rect().contains(e->position().toPoint())) {
    FPressed = false;
    repaint();
  }
}

void TMyButtonEx::mouseReleaseEvent(QMouseEvent *) {
  if (!FPressed)
    return;
  FPressed = false;
  repaint();
  DoClick();
}

void TMyButtonEx::focusInEvent(QFocusEvent *) { repaint(); }

void TMyButtonEx::focusOutEvent(QFocusEvent *) { repaint(); }

void TMyButtonEx::changeEvent(QEvent *e) {
  if (e->type() == QEvent::EnabledChange) {
    FPressed = false;
    repaint();
  }
  QWidget::changeEvent(e);
}

void TMyButtonEx::resizeEvent(QResizeEvent *) { updateShape(); }

void TMyButtonEx::updateShape() {
  // The corners outside the rounded border show the parent.
  setMask(TRoundShape(rect(), 5).region());
}

void TMyButtonEx::FillGradient(QImage &bitmap, const QRect &rect, TColor colorFrom, TColor colorTo) {
  if (bitmap.isNull())
    return;
  if (colorFrom == colorTo) {
    QPainter p(&bitmap);
    p.fillRect(rect, toQColor(colorFrom));
    return;
  }
  const QColor from = toQColor(colorFrom), to = toQColor(colorTo);
  const double span = rect.height();
  const double stepR = (to.red() - from.red()) / span;
  const double stepG = (to.green() - from.green()) / span;
  const double stepB = (to.blue() - from.blue()) / span;
  // The two top rows and the two right columns stay as they were: on the
  // white face they leave a light line inside the top and right border.
  const int columns = qMin(rect.width() - 2, bitmap.width());
  for (int y = rect.top() + 2; y <= rect.bottom(); ++y) {
    if (y < 0 || y >= bitmap.height() || columns <= 0)
      continue;
    const int d = y - rect.top();
    const QRgb pixel = qRgb(roundHalfEven(from.red() + stepR * d), roundHalfEven(from.green() + stepG * d),
                            roundHalfEven(from.blue() + stepB * d));
    auto *line = reinterpret_cast<QRgb *>(bitmap.scanLine(y));
    std::fill(line, line + columns, pixel);
  }
}

void TMyButtonEx::paintEvent(QPaintEvent *) {
  const int W = width(), H = height();
  if (W <= 0 || H <= 0)
    return;
  QImage face(W, H, QImage::Format_RGB32);
  face.fill(Qt::white);

  const QFontMetrics fm(font());
  const int TW = fm.horizontalAdvance(FCaption); // the raw caption, "&" included
  const bool hasGlyph = !FGlyph.isNull();
  const int GW = hasGlyph ? FGlyph.width() : 0, GH = hasGlyph ? FGlyph.height() : 0;
  const int X = hasGlyph ? (W - (GW + TW + 3)) / 2 : (W - TW) / 2;

  if (FPressed)
    FillGradient(face, face.rect(), FClickColorFrom, FClickColorTo);
  else
    FillGradient(face, face.rect(), FDefaultColorFrom, FDefaultColorTo);

  QPainter fp(&face);
  if (hasGlyph) {
    // Signed, so that a picture taller than the button is centred on it.
    const int Y = (H - GH) / 2;
    QRect r(X, Y, GW, GH);
    if (FPressed)
      r.translate(2, 2);
    if (isEnabled()) {
      fp.drawImage(r.topLeft(), FGlyph);
    } else {
      QImage blended = FGlyph;
      makeGlyphBlended(blended, 50);
      fp.drawImage(r.topLeft(), blended);
    }
  }

  const QColor textColour = toQColor(isEnabled() ? FFontColor : TColor(0xC0C0C0));
  QRect textRect;
  if (!FPressed) {
    const int L = hasGlyph ? X + GW + 3 : X;
    textRect = ltrb(L, 0, L + TW, H);
  } else {
    const int L = hasGlyph ? X + GW + 5 : X;
    textRect = ltrb(L, 2, L + TW, H + 2);
  }

  TRoundShape(face.rect(), 5).drawOutline(fp, toQColor(FBorderColor));

  fp.setFont(font());
  fp.setPen(textColour);
  fp.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
              FCaption);
  fp.end();

  QPainter p(this);
  p.drawImage(0, 0, face);

  if (hasFocus() && isEnabled() && FDrawFocus) {
    // The system focus rectangle: every other pixel of the outline inverted.
    const QRect f = ltrb(4, 4, W - 4, H - 4);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(Qt::white);
    for (int x = f.left(); x <= f.right(); ++x)
      for (int y : {f.top(), f.bottom()})
        if ((x + y) % 2 == 0)
          p.drawPoint(x, y);
    for (int y = f.top() + 1; y < f.bottom(); ++y)
      for (int x : {f.left(), f.right()})
        if ((x + y) % 2 == 0)
          p.drawPoint(x, y);
  }
}

} // namespace controls
