#pragma once
// The numeric flat edit of velmora's dialogs: the flat edit with integer
// rules always on (digits only, Up, Down and the wheel step). Its classes
// carry the same names as those of FlatEditUnit and are told apart by their
// namespace.

#include "FlatEditUnit.h"

namespace myFlatEditUnit {

enum TEditValueType { evtInteger = 0, evtFloat = 1 };

class TMyCustomFlatEdit : public controls::FlatEditCore {
  Q_OBJECT

public:
  explicit TMyCustomFlatEdit(QWidget *parent = nullptr);

  TEditValueType ValueType() const { return FValueType; }
  void setValueType(TEditValueType value) { FValueType = value; }

protected:
  Rules rules() const override;
  bool IsValidChar(QChar key) const override;
  bool isSameKind(const QWidget *widget) const override;

private:
  TEditValueType FValueType = evtInteger;
};

class TMyFlatEdit : public TMyCustomFlatEdit {
  Q_OBJECT

public:
  explicit TMyFlatEdit(QWidget *parent = nullptr) : TMyCustomFlatEdit(parent) {}
};

} // namespace myFlatEditUnit
