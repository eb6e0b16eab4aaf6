#pragma once
// A flat push button: a vertical two-colour gradient face with rounded
// corners, a one-pixel border, an optional picture left of the caption and a
// pressed look that swaps the face colours and moves the content. It clicks
// on the release of a press that stayed on it and on Alt plus its caption's
// accelerator letter; no other key presses it and it has no hover look.

#include "ControlBase.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QAction;

namespace controls {

class TMyButtonEx : public QWidget {
  Q_OBJECT
  Q_PROPERTY(uint DefaultColorFrom READ DefaultColorFrom WRITE setDefaultColorFrom)
  Q_PROPERTY(uint DefaultColorTo READ DefaultColorTo WRITE setDefaultColorTo)
  Q_PROPERTY(uint ClickColorFrom READ ClickColorFrom WRITE setClickColorFrom)
  Q_PROPERTY(uint ClickColorTo READ ClickColorTo WRITE setClickColorTo)
  Q_PROPERTY(uint OverColorFrom READ OverColorFrom WRITE setOverColorFrom)
  Q_PROPERTY(uint OverColorTo READ OverColorTo WRITE setOverColorTo)
  Q_PROPERTY(uint BorderColor READ BorderColor WRITE setBorderColor)
  Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
  Q_PROPERTY(bool DrawFocus READ DrawFocus WRITE setDrawFocus)
  Q_PROPERTY(bool Default READ Default WRITE setDefault)

public:
  explicit TMyButtonEx(QWidget *parent = nullptr);

  TColor DefaultColorFrom() const { return FDefaultColorFrom; }
  void setDefaultColorFrom(TColor value) { setColour(FDefaultColorFrom, value); }
  TColor DefaultColorTo() const { return FDefaultColorTo; }
  void setDefaultColorTo(TColor value) { setColour(FDefaultColorTo, value); }
  TColor ClickColorFrom() const { return FClickColorFrom; }
  void setClickColorFrom(TColor value) { setColour(FClickColorFrom, value); }
  TColor ClickColorTo() const { return FClickColorTo; }
  void setClickColorTo(TColor value) { setColour(FClickColorTo, value); }
  // Kept for the forms; the button has no hover look.
  TColor OverColorFrom() const { return FOverColorFrom; }
  void setOverColorFrom(TColor value) { setColour(FOverColorFrom, value); }
  TColor OverColorTo() const { return FOverColorTo; }
  void setOverColorTo(TColor value) { setColour(FOverColorTo, value); }
  TColor BorderColor() const { return FBorderColor; }
  void setBorderColor(TColor value) { setColour(FBorderColor, value); }

  // The picture left of the caption; a null image empties it.
  QImage Glyph() const { return FGlyph; }
  void setGlyph(const QImage &value);

  // The caption; "&" marks the accelerator letter.
  QString Caption() const { return FCaption; }
  void setCaption(const QString &value);

  // A dotted focus rectangle while focused; no repaint on change.
  bool DrawFocus() const { return FDrawFocus; }
  void setDrawFocus(bool value) { FDrawFocus = value; }
  // Stored only: the button is never a dialog's default button.
  bool Default() const { return FDefault; }
  void setDefault(bool value) { FDefault = value; }

  // The caption's colour while enabled.
  TColor FontColor() const { return FFontColor; }
  void setFontColor(TColor value) { setColour(FFontColor, value); }

  // Triggered by Click (the accelerator), not by the mouse.
  QAction *Action() const { return FAction; }
  void setAction(QAction *action) { FAction = action; }

  bool Pressed() const { return FPressed; }

  // The accelerator's click: the clicked signal, then the action.
  void Click();

  // Fills rows rect.top+2 .. rect.bottom-1 of bitmap, each from column 0 over
  // rect.width-2 pixels, with the vertical gradient; equal colours fill the
  // whole rect.
  static void FillGradient(QImage &bitmap, const QRect &rect, TColor colorFrom, TColor colorTo);

  QSize sizeHint() const override { return QSize(75, 25); }

signals:
  // The button's own click: a mouse click on it or its accelerator.
  void clicked();

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void setColour(TColor &field, TColor value);
  void DoClick();
  void updateShape();

  bool FPressed = false;
  bool FDrawFocus = false;
  TColor FClickColorFrom = 0xE4E4E4;
  TColor FDefaultColorTo = 0xE4E4E4;
  TColor FOverColorFrom = 0;
  TColor FOverColorTo = 0;
  TColor FDefaultColorFrom = 0xEEEEEE;
  TColor FClickColorTo = 0xEEEEEE;
  TColor FBorderColor = 0xC5C5C5;
  TColor FFontColor = clWindowText;
  QImage FGlyph;
  bool FDefault = false;
  QString FCaption;
  int FShortcutId = 0;
  QPointer<QAction> FAction;
};

} // namespace controls
