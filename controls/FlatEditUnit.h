#pragma once
// The flat single-line edit: a borderless line edit inside a three-pixel frame
// of its own (a one-pixel border line and a two-pixel band). Band and text
// background show the focused colour while the edit is active (it has the
// focus, or the mouse is over it while no other flat edit has the focus) and
// the flat colour otherwise. As an integer field it filters typed characters
// and steps its value with Up, Down and the mouse wheel.

#include "ControlBase.h"

#include <QLineEdit>
#include <QPointer>

namespace controls {

// What the flat edits of both units share: frame, colours, key filter and
// stepping. Each unit's TMyCustomFlatEdit says which rules apply.
class FlatEditCore : public QLineEdit {
  Q_OBJECT

public:
  // Band and text background while active.
  TColor ColorFocused() const { return FColorFocused; }
  void setColorFocused(TColor value) { SetColors(0, value); }
  // The outer one-pixel line.
  TColor ColorBorder() const { return FColorBorder; }
  void setColorBorder(TColor value) { SetColors(1, value); }
  // Band and text background while inactive; writing it ends ParentColor.
  TColor ColorFlat() const { return FColorFlat; }
  void setColorFlat(TColor value) { SetColors(2, value); }
  void SetColors(int index, TColor value);

  // While set, ColorFlat follows the parent's Color.
  bool ParentColor() const { return FParentColor; }
  void setParentColor(bool value);

  // Stepping bounds; MaxValue 0 means no upper bound. Typed or assigned text
  // may lie outside them.
  int MinValue() const { return FMinValue; }
  void setMinValue(int value) { FMinValue = value; }
  int MaxValue() const { return FMaxValue; }
  void setMaxValue(int value) { FMaxValue = value; }

  // The value of an integer field: 0 for an empty text and for free text. A
  // text that is no 32-bit decimal integer gives 0 and *ok false.
  int asInteger(bool *ok = nullptr) const;

  // How many characters typing or pasting may make; 0 for no limit. Unlike
  // QLineEdit::setMaxLength, text set by code is never cut.
  int MaxLength() const { return FMaxLength; }
  void setMaxLength(int value);

  // The font colour.
  void setFontColor(TColor value);

  // Fits the height to the font: character height plus the frame above and
  // below. Runs on every font change; a form calls it once it has set up the
  // edit, as loading a stored form does.
  void AdjustHeight();
  void Loaded() { AdjustHeight(); }

  // The look the frame shows now, and whether the mouse counts as over it.
  bool ActiveLook() const { return FActiveLook; }
  bool MouseIn() const { return FMouseIn; }

signals:
  // Keys that reach the edit's own handling (the key filter may swallow some).
  void keyDown(int key, Qt::KeyboardModifiers modifiers);
  // Characters that pass the key filter of a numeric edit.
  void keyPress(QChar key);

protected:
  enum class Rules { Text, Integer, Float };

  explicit FlatEditCore(QWidget *parent);

  virtual Rules rules() const = 0;
  // The characters a numeric edit takes; virtual so a descendant can take more.
  virtual bool IsValidChar(QChar key) const = 0;
  // The class test of the hover rule: whether a focused widget is a flat edit
  // of the same unit, in which case hovering does not light this one up.
  virtual bool isSameKind(const QWidget *widget) const = 0;

  // Digits and Backspace; with withPoint also one decimal point, which may
  // replace a selected one.
  bool isNumberChar(QChar key, bool withPoint) const;

  void RedrawBorder();
  void IncValue();
  void DecValue();

  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void changeEvent(QEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void keyPressFilter(QKeyEvent *event, QChar key);
  void parentColorChanged();
  void watchParent();
  void setStepped(long long value);

  TColor FColorFocused = 0xFFFFFF;
  TColor FColorBorder = 0x8396A0;
  TColor FColorFlat = 0xE1EAEB;
  bool FParentColor = true;
  bool FMouseIn = false;
  bool FActiveLook = false;
  int FMaxValue = 0;
  int FMinValue = 0;
  int FMaxLength = 0;
  QPointer<QWidget> FWatchedParent;
};

namespace FlatEditUnit {

enum TEditValueType { evDefault = 0, evtInteger = 1, evtFloat = 2 };

class TMyCustomFlatEdit : public FlatEditCore {
  Q_OBJECT

public:
  explicit TMyCustomFlatEdit(QWidget *parent = nullptr);

  // Changing the type keeps the text as it is.
  TEditValueType ValueType() const { return FValueType; }
  void setValueType(TEditValueType value) { FValueType = value; }

protected:
  Rules rules() const override;
  bool IsValidChar(QChar key) const override;
  bool isSameKind(const QWidget *widget) const override;

private:
  TEditValueType FValueType = evDefault;
};

class TMyFlatEdit : public TMyCustomFlatEdit {
  Q_OBJECT

public:
  explicit TMyFlatEdit(QWidget *parent = nullptr) : TMyCustomFlatEdit(parent) {}
};

} // namespace FlatEditUnit
} // namespace controls

namespace FlatEditUnit = controls::FlatEditUnit;
