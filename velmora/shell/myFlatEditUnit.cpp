/*
 * Supplies the numeric flat edit's rules: the value type picks float or integer rules and the
 * accepted characters, and isSameKind matches only TMyFlatEdit widgets.
 */
#include "myFlatEditUnit.h"

namespace myFlatEditUnit {

TMyCustomFlatEdit::TMyCustomFlatEdit(QWidget *parent) : controls::FlatEditCore(parent) {}

controls::FlatEditCore::Rules TMyCustomFlatEdit::rules() const {
  return FValueType == evtFloat ? Rules::Float : Rules::Integer;
}

bool TMyCustomFlatEdit::IsValidChar(QChar key) const {
  return isNumberChar(key, FValueType == evtFloat);
}

bool TMyCustomFlatEdit::isSameKind(const QWidget *widget) const {
  return qobject_cast<const TMyFlatEdit *>(widget) != nullptr;
}

} // namespace myFlatEditUnit
