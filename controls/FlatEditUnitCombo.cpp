/*
 * Implements the flat combo by letting QComboBox run its usual machinery while taking over the
 * look. A shared proxy style reports EditRect and GetButtonRect as the edit field and arrow and
 * keeps the list dropping below; a delegate sizes and paints the list's rows through the combo in
 * the owner-draw styles. paintEvent fills the background, draws the arrow button, lets
 * DrawSystemField paint the text area clipped off the right-hand strip, adds focus marks and draws
 * the frame last. FDroppedDown and FActive, which the paint reads, are kept current by showPopup,
 * hidePopup, the focus events and an event filter on the popup container and the line edit.
 */
#include "FlatEditUnitCombo.h"

#include "FlatPaint.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QStyledItemDelegate>

namespace controls {

namespace {

// Places the edit and the arrow button where the flat look wants them and
// lets the list drop below the combo.
class TFlatComboStyle : public QProxyStyle {
public:
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                       const QWidget *widget) const override {
    // Only flat combos get these rects; every other widget or control falls through to the wrapped
    // style.
    if (const auto *combo = qobject_cast<const TMyFlatComboBox *>(widget); combo && control == CC_ComboBox) {
      if (sub == SC_ComboBoxEditField)
        return combo->EditRect();
      if (sub == SC_ComboBoxArrow)
        return combo->GetButtonRect();
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
  }

  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *returnData) const override {
    // 0 tells QComboBox not to place the list over the current item, so it opens below the combo.
    if (hint == SH_ComboBox_Popup)
      return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QStyle *flatComboStyle() {
  // One for all combos, living as long as the application.
  static QPointer<QStyle> style;
  // The QPointer is null before the first call and again after qApp deletes the style, so a new
  // one is made then.
  if (!style) {
    style = new TFlatComboStyle;
    style->setParent(qApp);
  }
  return style;
}

} // namespace

// Rows of the drop-down list: ItemHeight high and drawn by the combo in the
// owner-draw styles, the standard rows otherwise.
class TFlatComboDelegate : public QStyledItemDelegate {
public:
  explicit TFlatComboDelegate(TMyFlatComboBox *combo) : QStyledItemDelegate(combo), FCombo(combo) {}

  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Owner-draw rows all take ItemHeight, which is why setItemHeight makes the view lay out
    // again.
    if (FCombo->OwnerDraw())
      size.setHeight(FCombo->FItemHeight);
    return size;
  }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    if (!FCombo->OwnerDraw()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // save and restore keep pens and fonts set by DrawRow or the user's handler from reaching the
    // view's next row.
    painter->save();
    FCombo->DrawRow(*painter, index.row(), option.rect, option.state);
    painter->restore();
  }

private:
  TMyFlatComboBox *FCombo;
};

TMyFlatComboBox::TMyFlatComboBox(QWidget *parent) : QComboBox(parent) {
  // Tells Qt not to clear the background before paintEvent, which paints the control itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The width of the system's own drop button, which is never painted.
  FScrollWidth = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  setStyle(flatComboStyle());
  setItemDelegate(new TFlatComboDelegate(this));
  setMaxVisibleItems(8);
  // csDropDown is editable, so this creates the line edit and installs the focus filter on it
  // before applyColours reaches it.
  setStyle(csDropDown);
  resize(145, 21);
  watchPopup();
  applyColours();
}

void TMyFlatComboBox::SetColors(int index, TColor value) {
  // Indexes 0, 1 and 2 are the arrow, arrow background and border colours, as the public setters
  // pass them.
  FColors[index] = value;
  update();
}

void TMyFlatComboBox::setColor(TColor value) {
  FColor = value;
  applyColours();
}

void TMyFlatComboBox::setFontColor(TColor value) {
  FFontColor = value;
  applyColours();
}

void TMyFlatComboBox::applyColours() {
  // The edit and the drop-down list show the control's colour.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, toQColor(FColor));
  pal.setColor(QPalette::Text, toQColor(FFontColor));
  pal.setColor(QPalette::ButtonText, toQColor(FFontColor));
  setPalette(pal);
  // The list has its own palette, so it is set separately.
  view()->setPalette(pal);
  if (lineEdit())
    lineEdit()->setPalette(pal);
  update();
}

void TMyFlatComboBox::setStyle(TComboBoxStyle value) {
  FStyle = value;
  const bool editable = value == csDropDown || value == csSimple;
  // QComboBox makes a new line edit each time it becomes editable, so the filter and palette are
  // set up again then; moving between two styles of the same editability keeps the edit.
  if (editable != isEditable()) {
    setEditable(editable);
    if (lineEdit()) {
      lineEdit()->installEventFilter(this);
      lineEdit()->setPalette(palette());
    }
  }
  update();
}

void TMyFlatComboBox::setItemHeight(int value) {
  // Zero and negative heights are ignored.
  if (value <= 0)
    return;
  FItemHeight = value;
  // Makes the view ask the delegate for row sizes again.
  view()->doItemsLayout();
}

void TMyFlatComboBox::setDrawItem(std::function<void(QPainter &, int, const QRect &, QStyle::State)> handler) {
  FDrawItem = std::move(handler);
  update();
}

QStringList TMyFlatComboBox::Items() const {
  QStringList result;
  for (int i = 0; i < count(); ++i)
    result << itemText(i);
  return result;
}

void TMyFlatComboBox::setItems(const QStringList &items) {
  clear();
  addItems(items);
}

QRect TMyFlatComboBox::GetButtonRect() const {
  const int CW = width();
  // Example: 145 by 21 with ArrowWidth 11 gives left 133, top 0, right 144, bottom 21.
  return ltrb(CW - FArrowWidth - 1, 0, width() - 1, height());
}

QRect TMyFlatComboBox::EditRect() const {
  // The edit keeps the system's place inside the frame and is sized to end
  // short of the arrow button.
  return QRect(3, 3, width() - FArrowWidth - 8, height() - 6);
}

void TMyFlatComboBox::watchPopup() {
  QWidget *container = view()->parentWidget();
  // Checked again on every showPopup in case the list's container has changed; the filter catches
  // the container's Hide.
  if (container && container != FWatchedPopup) {
    container->installEventFilter(this);
    FWatchedPopup = container;
  }
}

void TMyFlatComboBox::showPopup() {
  // A simple combo has no list to drop down.
  if (FStyle == csSimple)
    return;
  watchPopup();
  // Set before the list opens so the repaint already shows the upward triangle.
  FDroppedDown = true;
  update();
  QComboBox::showPopup();
  UpdateActive();
}

void TMyFlatComboBox::hidePopup() {
  QComboBox::hidePopup();
  if (FDroppedDown) {
    FDroppedDown = false;
    // Widened two pixels to the left because the button's fill starts left of GetButtonRect.
    update(GetButtonRect().adjusted(-2, 0, 0, 0));
    update();
  }
  UpdateActive();
}

bool TMyFlatComboBox::eventFilter(QObject *watched, QEvent *event) {
  if (watched == FWatchedPopup && event->type() == QEvent::Hide && FDroppedDown) {
    // The list may close without hidePopup (a click elsewhere).
    FDroppedDown = false;
    update();
    UpdateActive();
  } else if (lineEdit() && watched == lineEdit() &&
             (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    UpdateActive();
  }
  return QComboBox::eventFilter(watched, event);
}

bool TMyFlatComboBox::IsActive() const {
  return FDroppedDown || hasFocus() || (lineEdit() && lineEdit()->hasFocus());
}

void TMyFlatComboBox::UpdateActive() {
  const bool active = IsActive();
  // Repaints only when the state flips.
  if (active != FActive) {
    FActive = active;
    update();
  }
}

void TMyFlatComboBox::focusInEvent(QFocusEvent *event) {
  QComboBox::focusInEvent(event);
  UpdateActive();
  update();
}

void TMyFlatComboBox::focusOutEvent(QFocusEvent *event) {
  QComboBox::focusOutEvent(event);
  UpdateActive();
  update();
}

void TMyFlatComboBox::keyPressEvent(QKeyEvent *event) {
  const QString before = currentText();
  QComboBox::keyPressEvent(event);
  // A list combo paints its field itself, so a key that changes the selection needs a repaint; in
  // the edit styles the line edit repaints on its own.
  if (!isEditable() && currentText() != before)
    update();
}

void TMyFlatComboBox::changeEvent(QEvent *event) {
  QComboBox::changeEvent(event);
  switch (event->type()) {
  case QEvent::FontChange:
    // A new font resets the row height; a later ItemHeight wins.
    FItemHeight = 13;
    view()->doItemsLayout();
    update();
    break;
  case QEvent::EnabledChange:
    update();
    break;
  default:
    break;
  }
}

void TMyFlatComboBox::DrawButton(QPainter &canvas) const {
  const int W = width(), H = height(), CW = width();
  // The fill starts one pixel left of GetButtonRect and runs to the widget's right edge.
  const QRect R = ltrb(CW - FArrowWidth - 2, 0, W, H);
  canvas.fillRect(R, toQColor(FColors[1]));
  frameRect(canvas, R, toQColor(FColors[2]));
  // Row k is 5 - 2k wide and starts k pixels further right, so widths 5, 3 and 1 share one centre;
  // closed, the widest row is on top and the triangle points down, open, it is at the bottom and
  // points up.
  const int X0 = R.left() + R.width() / 2 - 6;
  const int Y0 = R.top() + R.height() / 2 - 1;
  // A filled triangle five pixels wide and three high.
  const auto triangle = [&](int dx, int dy, const QColor &colour) {
    for (int k = 0; k < 3; ++k) {
      const int y = FDroppedDown ? Y0 + 2 - k : Y0 + k;
      canvas.fillRect(QRect(X0 + 4 + k + dx, y + dy, 5 - 2 * k, 1), colour);
    }
  };
  if (isEnabled()) {
    triangle(0, 0, toQColor(FColors[0]));
  } else {
    // Disabled: a white copy one pixel down and right under a grey one gives an engraved look.
    triangle(1, 1, toQColor(0xFFFFFF));
    triangle(0, 0, toQColor(0x808080));
  }
}

void TMyFlatComboBox::DrawBorder(QPainter &canvas) const {
  QRect R = ltrb(0, 0, width() - FArrowWidth - 1, height());
  frameRect(canvas, R, toQColor(FColors[2]));
  // Two one-pixel frames in the control's colour form the band inside the border line.
  R.adjust(1, 1, -1, -1);
  frameRect(canvas, R, toQColor(FColor));
  R.adjust(1, 1, -1, -1);
  frameRect(canvas, R, toQColor(FColor));
}

void TMyFlatComboBox::RedrawFrame(QPainter &canvas) const {
  DrawBorder(canvas);
  if (FStyle != csSimple)
    DrawButton(canvas);
}

void TMyFlatComboBox::DrawFocusHighlight(QPainter &canvas) const {
  const int CW = width(), CH = height();
  const QRect R = ltrb(CW - FArrowWidth - 10, 3, CW - FArrowWidth - 5, CH - 3);
  // Only a list combo with the focus and the list closed shows the highlight strip and frame;
  // otherwise the strip takes the control's colour.
  const bool focusedClosed = hasFocus() && !isEditable() && !FDroppedDown;
  canvas.fillRect(R, toQColor(focusedClosed ? clHighlight : FColor));
  if (focusedClosed)
    frameRect(canvas, ltrb(3, 3, CW - FArrowWidth - 5, CH - 3), toQColor(clHighlight));
}

void TMyFlatComboBox::DrawRow(QPainter &canvas, int index, const QRect &rect, QStyle::State state) const {
  // A user handler replaces the default drawing entirely, for list rows and the closed field
  // alike.
  if (FDrawItem) {
    FDrawItem(canvas, index, rect, state);
    return;
  }
  const bool selected = state & QStyle::State_Selected;
  canvas.fillRect(rect, toQColor(selected ? clHighlight : FColor));
  canvas.setPen(toQColor(selected ? clHighlightText : (isEnabled() ? FFontColor : clGrayText)));
  canvas.setFont(font());
  canvas.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                  itemText(index));
}

void TMyFlatComboBox::DrawSystemField(QPainter &canvas) const {
  // What the system draws under the frame: the text area in the control's
  // colour and, in the list styles, the selection field, highlighted while
  // the combo has the focus and the list is closed. The edit styles' edit
  // paints itself.
  const int CW = width(), CH = height();
  canvas.fillRect(rect(), toQColor(FColor));
  if (isEditable())
    return;
  // Ends short of the system's drop-button width, not the flat ArrowWidth.
  const QRect field = ltrb(3, 3, CW - FScrollWidth - 3, CH - 3);
  QStyle::State state = QStyle::State_None;
  if (hasFocus() && !FDroppedDown)
    state |= QStyle::State_Selected | QStyle::State_HasFocus;
  // With no current item an owner-draw combo falls back to the plain path and draws currentText.
  if (OwnerDraw() && currentIndex() >= 0) {
    DrawRow(canvas, currentIndex(), field, state);
    return;
  }
  const bool selected = state & QStyle::State_Selected;
  if (selected)
    canvas.fillRect(field, toQColor(clHighlight));
  canvas.setPen(toQColor(selected ? clHighlightText : (isEnabled() ? FFontColor : clGrayText)));
  canvas.setFont(font());
  canvas.drawText(field.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, currentText());
}

void TMyFlatComboBox::paintEvent(QPaintEvent *event) {
  QPainter p(this);
  const int W = width(), CW = width(), CH = height();
  const QRect area = event->rect();

  QRect fill = area;
  // Example: 145 wide with ArrowWidth 11 stops the fill at x 129, clear of the button.
  fill.setRight(qMin(fill.right(), W - FArrowWidth - 4 - 1));
  p.fillRect(fill, toQColor(FColor));

  if (GetButtonRect().intersects(area))
    DrawButton(p);

  // The system's part, kept off the strip where its own drop button was.
  p.save();
  // DrawSystemField fills all of rect(), so the clip keeps it off the strip on the right where the
  // system's drop button sat.
  p.setClipRegion(QRegion(rect()) - QRegion(ltrb(CW - FScrollWidth - 2, 0, CW, CH)));
  DrawSystemField(p);
  p.restore();

  if (FStyle == csDropDown) {
    if (FDroppedDown)
      frameRect(p, ltrb(2, 2, W - FArrowWidth - 3, CH - 2), toQColor(clWindow));
  } else {
    // The other styles get the focus strip, which takes the control's colour while the combo is
    // not focused.
    DrawFocusHighlight(p);
  }

  // Drawn last so the frame and button lie over the field and the highlights.
  RedrawFrame(p);
}

} // namespace controls
