/*
 * Implements the flat edit's behaviour for all three value types and the unit's type-specific
 * rules. FlatEditCore keeps its look in step with focus, hover and the parent's colour: every
 * trigger ends in RedrawBorder, which picks the active or flat colour, writes it into the
 * palette's Base role and schedules the paint that draws the frame. Numeric fields send key
 * presses through typedChar and keyPressFilter, which ask the virtual rules() and IsValidChar of
 * TMyCustomFlatEdit. Up, Down and the wheel step the value through IncValue and DecValue within
 * MinValue and MaxValue.
 */
#include "FlatEditUnit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QValidator>

#include <climits>
#include <cmath>

namespace controls {

namespace {

constexpr int kFrame = 3; // border line plus the two-pixel band

// Refuses user edits that would make the text longer than the limit; text set
// by code is never checked, so it is never cut.
class LengthLimit : public QValidator {
public:
  LengthLimit(int limit, QObject *parent) : QValidator(parent), FLimit(limit) {}
  State validate(QString &input, int &) const override {
    // Invalid makes QLineEdit refuse the whole change, so a paste that would pass the limit
    // inserts nothing; the cursor argument is not used.
    return input.size() <= FLimit ? Acceptable : Invalid;
  }

private:
  int FLimit;
};

// The character a key press types, as the key filter sees it: the control
// characters of Ctrl+letter, Backspace, Enter and Esc included; null for keys
// that type nothing (arrows, Delete, Alt combinations).
QChar typedChar(const QKeyEvent *event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  const int key = event->key();
  if (mods & Qt::AltModifier)
    return {};
  // Ctrl+letter maps to its control code: Ctrl+A gives 1, Ctrl+C gives 3, Ctrl+Z gives 26.
  if ((mods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    return QChar(char16_t(key - Qt::Key_A + 1));
  switch (key) {
  case Qt::Key_Backspace: return QChar(char16_t(8));
  case Qt::Key_Tab: return QChar(char16_t(9));
  case Qt::Key_Return:
  case Qt::Key_Enter: return QChar(char16_t(13));
  case Qt::Key_Escape: return QChar(char16_t(27));
  case Qt::Key_Delete: return {};
  default: break;
  }
  const QString text = event->text();
  // Keys with no text, and DEL (0x7F), type nothing.
  if (text.isEmpty() || text.at(0).unicode() == 0x7F)
    return {};
  return text.at(0);
}

// Parses a decimal int for stepping; empty text counts as 0, so stepping an empty field starts
// from zero.
bool toInteger(const QString &text, long long *value) {
  if (text.isEmpty()) {
    *value = 0;
    return true;
  }
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  *value = v;
  return ok;
}

} // namespace

FlatEditCore::FlatEditCore(QWidget *parent) : QLineEdit(parent) {
  setFrame(false);
  // The margins keep QLineEdit's text clear of the three-pixel frame that paintEvent draws.
  setContentsMargins(kFrame, kFrame, kFrame, kFrame);
  setGeometry(0, 0, 121, 19);
  watchParent();
  // ParentColor starts set, so a parent given here supplies ColorFlat at once.
  if (parentWidget())
    parentColorChanged();
  RedrawBorder();
}

void FlatEditCore::SetColors(int index, TColor value) {
  switch (index) {
  case 0: FColorFocused = value; break;
  case 1: FColorBorder = value; break;
  case 2:
    FColorFlat = value;
    FParentColor = false;
    break;
  // Unknown indexes change nothing and cause no repaint.
  default: return;
  }
  RedrawBorder();
}

void FlatEditCore::setParentColor(bool value) {
  if (value == FParentColor)
    return;
  FParentColor = value;
  // Switching it off keeps the current ColorFlat as it is.
  if (value) {
    if (parentWidget())
      FColorFlat = widgetColor(parentWidget());
    RedrawBorder();
  }
}

void FlatEditCore::parentColorChanged() {
  if (FParentColor && parentWidget())
    FColorFlat = widgetColor(parentWidget());
  RedrawBorder();
}

// Moves the palette-change filter from the old parent to the current one; the QPointer is null if
// the old parent was deleted, so nothing is removed then.
void FlatEditCore::watchParent() {
  if (FWatchedParent == parentWidget())
    return;
  if (FWatchedParent)
    FWatchedParent->removeEventFilter(this);
  FWatchedParent = parentWidget();
  if (FWatchedParent)
    FWatchedParent->installEventFilter(this);
}

bool FlatEditCore::eventFilter(QObject *watched, QEvent *event) {
  if (watched == FWatchedParent && event->type() == QEvent::PaletteChange)
    parentColorChanged();
  return QLineEdit::eventFilter(watched, event);
}

bool FlatEditCore::event(QEvent *event) {
  switch (event->type()) {
  case QEvent::ParentChange:
    watchParent();
    parentColorChanged();
    break;
  default: break;
  }
  const bool handled = QLineEdit::event(event);
  // A system colour change reaches the parent's Color too.
  if (event->type() == QEvent::ApplicationPaletteChange)
    parentColorChanged();
  return handled;
}

int FlatEditCore::asInteger(bool *ok) const {
  if (ok)
    *ok = true;
  // Free text and empty text give 0 with ok left true.
  if (rules() == Rules::Text || text().isEmpty())
    return 0;
  bool converted = false;
  int value = 0;
  if (rules() == Rules::Float) {
    const double d = text().toDouble(&converted);
    // The double is kept only if it truncates into int, the bounds being exclusive one past each
    // end: "2.9" gives 2, "-7.5" gives -7, "3e9" and "inf" fail.
    converted = converted && std::isfinite(d) && d > double(INT_MIN) - 1 && d < double(INT_MAX) + 1;
    if (converted)
      value = int(d);
  } else {
    value = text().toInt(&converted, 10);
  }
  if (ok)
    *ok = converted;
  return converted ? value : 0;
}

void FlatEditCore::setMaxLength(int value) {
  // Negative limits count as 0; deleting the old validator also covers the no-limit case, which
  // leaves none.
  FMaxLength = qMax(0, value);
  delete validator();
  if (FMaxLength > 0)
    setValidator(new LengthLimit(FMaxLength, this));
}

void FlatEditCore::setFontColor(TColor value) {
  QPalette pal = palette();
  pal.setColor(QPalette::Text, toQColor(value));
  setPalette(pal);
}

void FlatEditCore::AdjustHeight() {
  // QFontMetrics::height() is ascent plus descent, the character height.
  resize(width(), QFontMetrics(font()).height() + 2 * kFrame);
}

void FlatEditCore::RedrawBorder() {
  const QWidget *focused = QApplication::focusWidget();
  // Hovering lights the edit only while the focus is not on another flat edit of the kind
  // isSameKind accepts.
  FActiveLook = hasFocus() || (FMouseIn && !(focused && isSameKind(focused)));
  const QColor background = toQColor(FActiveLook ? FColorFocused : FColorFlat);
  QPalette pal = palette();
  // The palette is written only when Base differs, since setPalette sends a PaletteChange and
  // repaints.
  if (pal.color(QPalette::Active, QPalette::Base) != background ||
      pal.color(QPalette::Disabled, QPalette::Base) != background) {
    // A disabled edit keeps the same colours.
    pal.setColor(QPalette::Base, background);
    setPalette(pal);
  }
  update();
}

void FlatEditCore::paintEvent(QPaintEvent *event) {
  {
    // Scoped so this painter ends before QLineEdit::paintEvent opens its own on the same widget.
    QPainter p(this);
    p.fillRect(contentsRect(), palette().color(QPalette::Base));
  }
  QLineEdit::paintEvent(event);
  QPainter p(this);
  const QRect r = rect();
  p.setPen(toQColor(FColorBorder));
  // With a one-pixel pen drawRect covers width+1 by height+1, so each rectangle is shrunk one
  // extra pixel at right and bottom; the two inner rectangles make the two-pixel band.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(toQColor(FActiveLook ? FColorFocused : FColorFlat));
  p.drawRect(r.adjusted(1, 1, -2, -2));
  p.drawRect(r.adjusted(2, 2, -3, -3));
}

void FlatEditCore::focusInEvent(QFocusEvent *event) {
  QLineEdit::focusInEvent(event);
  RedrawBorder();
}

void FlatEditCore::focusOutEvent(QFocusEvent *event) {
  QLineEdit::focusOutEvent(event);
  RedrawBorder();
}

void FlatEditCore::enterEvent(QEnterEvent *event) {
  QLineEdit::enterEvent(event);
  // Only while the program has an active window, so a background program's
  // edits do not light up under the pointer.
  if (QApplication::activeWindow())
    FMouseIn = true;
  RedrawBorder();
}

void FlatEditCore::leaveEvent(QEvent *event) {
  QLineEdit::leaveEvent(event);
  FMouseIn = false;
  RedrawBorder();
}

void FlatEditCore::changeEvent(QEvent *event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange)
    RedrawBorder();
  else if (event->type() == QEvent::FontChange)
    AdjustHeight();
}

void FlatEditCore::setStepped(long long value) { setText(QString::number(value)); }

void FlatEditCore::IncValue() {
  if (rules() == Rules::Float)
    return;
  long long value = 0;
  // A text that is no number is left alone; the top of the 32-bit range
  // stops the step instead of wrapping.
  if (!toInteger(text(), &value) || value >= INT_MAX)
    return;
  // Example with MaxValue 10: "9" becomes "10" and "10" stays; an empty text counts as 0 and
  // becomes "1".
  if (FMaxValue == 0 || value < FMaxValue)
    setStepped(value + 1);
}

void FlatEditCore::DecValue() {
  if (rules() == Rules::Float)
    return;
  long long value = 0;
  if (!toInteger(text(), &value))
    return;
  // Only a value above MinValue is lowered: with MinValue 0, "1" becomes "0" while "0" and "-3"
  // stay.
  if (value > FMinValue)
    setStepped(value - 1);
}

void FlatEditCore::keyPressEvent(QKeyEvent *event) {
  if (rules() == Rules::Text) {
    // Free text: every key is reported and handled as QLineEdit does.
    emit keyDown(event->key(), event->modifiers());
    QLineEdit::keyPressEvent(event);
    return;
  }

  switch (event->key()) {
  case Qt::Key_Delete:
    // Swallowed: a numeric field is emptied only by Backspace.
    event->accept();
    return;
  // Stepping runs before keyDown, so a keyDown handler already sees the new value.
  case Qt::Key_Up: IncValue(); break;
  case Qt::Key_Down: DecValue(); break;
  default: break;
  }
  emit keyDown(event->key(), event->modifiers());

  const QChar key = typedChar(event);
  if (!key.isNull()) {
    keyPressFilter(event, key);
    return;
  }
  // Up and Down type nothing, so they are accepted here and never reach QLineEdit.
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void FlatEditCore::keyPressFilter(QKeyEvent *event, QChar key) {
  const bool backspace = key.unicode() == 8;
  if (!IsValidChar(key)) {
    // Dropped. Enter and Esc still reach the window, which may close on them.
    if (key.unicode() == 13 || key.unicode() == 27)
      event->ignore();
    else
      event->accept();
    return;
  }
  if (key.isDigit() && text() == QLatin1String("0"))
    setCursorPosition(0);
  // Read before the Backspace case below may replace the text.
  const int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
  // A Backspace that would leave the field empty leaves "0" instead: for "7" the text becomes "0"
  // with the cursor at 0, where the base class's Backspace deletes nothing.
  if (backspace && (text().size() <= 1 || selectedText().size() == text().size())) {
    setText(QStringLiteral("0"));
    setCursorPosition(0);
  }
  // A zero typed at the start of a non-empty text is dropped, so "5" never becomes "05".
  if (key == QLatin1Char('0') && !text().isEmpty() && selStart == 0) {
    event->accept();
    return;
  }
  emit keyPress(key);
  // The selection counts as replaced: with MaxLength 3, "123" takes no further digit, but with one
  // character selected it does.
  if (!backspace && FMaxLength > 0 && text().size() - selectedText().size() >= FMaxLength) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
  // Accepted even when the base class inserts nothing, so the key does not pass on to the parent.
  event->accept();
}

bool FlatEditCore::isNumberChar(QChar key, bool withPoint) const {
  if (key.unicode() == 8 || (key >= QLatin1Char('0') && key <= QLatin1Char('9')))
    return true;
  if (!withPoint || key != QLatin1Char('.'))
    return false;
  QString rest = text();
  if (hasSelectedText())
    rest.remove(selectionStart(), selectedText().size());
  // Example: "1.5" with ".5" selected leaves "1", so a point may be typed to replace the
  // selection.
  return !rest.contains(QLatin1Char('.'));
}

void FlatEditCore::wheelEvent(QWheelEvent *event) {
  // Consumed whatever the type, so nothing behind the edit scrolls.
  event->accept();
  if (rules() == Rules::Text)
    return;
  // A wheel turned away from the user raises the value; any other delta lowers it.
  if (event->angleDelta().y() > 0)
    IncValue();
  else
    DecValue();
}

void FlatEditCore::inputMethodEvent(QInputMethodEvent *event) {
  // Composed text would bypass the key filter of a numeric field.
  if (rules() != Rules::Text) {
    event->accept();
    return;
  }
  QLineEdit::inputMethodEvent(event);
}

namespace FlatEditUnit {

TMyCustomFlatEdit::TMyCustomFlatEdit(QWidget *parent) : FlatEditCore(parent) {}

// evDefault and any other value mean free text.
FlatEditCore::Rules TMyCustomFlatEdit::rules() const {
  switch (FValueType) {
  case evtInteger: return Rules::Integer;
  case evtFloat: return Rules::Float;
  default: return Rules::Text;
  }
}

bool TMyCustomFlatEdit::IsValidChar(QChar key) const {
  // Never true for free text, which keyPressEvent does not filter anyway.
  return FValueType != evDefault && isNumberChar(key, FValueType == evtFloat);
}

bool TMyCustomFlatEdit::isSameKind(const QWidget *widget) const {
  // Only TMyFlatEdit counts, so a focused plain TMyCustomFlatEdit does not stop others lighting up
  // under the pointer.
  return qobject_cast<const TMyFlatEdit *>(widget) != nullptr;
}

} // namespace FlatEditUnit
} // namespace controls
