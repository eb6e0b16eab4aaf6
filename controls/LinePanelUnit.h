#pragma once
// A flat framed area: solid background, a one-pixel line along any chosen
// sides and a caption. Children are laid out inside BorderWidth.

#include "ControlBase.h"

#include <QWidget>

namespace controls {

enum TLineBorder { lbTop = 0x1, lbLeft = 0x2, lbRight = 0x4, lbBottom = 0x8 };
Q_DECLARE_FLAGS(TLineBorders, TLineBorder)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLineBorders)

class TLinePanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(uint LineColor READ LineColor WRITE setLineColor)
  Q_PROPERTY(int LineBorders READ lineBordersInt WRITE setLineBordersInt)
  Q_PROPERTY(uint Color READ Color WRITE setColor)
  Q_PROPERTY(bool ParentColor READ ParentColor WRITE setParentColor)
  Q_PROPERTY(int BorderWidth READ BorderWidth WRITE setBorderWidth)
  Q_PROPERTY(QString Caption READ Caption WRITE setCaption)

public:
  explicit TLinePanel(QWidget *parent = nullptr);

  TColor LineColor() const { return FLineColor; }
  void setLineColor(TColor value);
  TLineBorders LineBorders() const { return FLineBorders; }
  void setLineBorders(TLineBorders value);

  // The background; while ParentColor is set it is the parent's Color.
  TColor Color() const;
  void setColor(TColor value);
  bool ParentColor() const { return FParentColor; }
  void setParentColor(bool value);

  // Insets the area in which children are placed, not the painted lines.
  int BorderWidth() const { return FBorderWidth; }
  void setBorderWidth(int value);

  QString Caption() const { return FCaption; }
  void setCaption(const QString &value);
  Qt::Alignment Alignment() const { return FAlignment; }
  void setAlignment(Qt::Alignment value);

  // The caption's colour (the font colour; follows the parent's text colour
  // until set).
  void setFontColor(TColor value);

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  int lineBordersInt() const { return int(FLineBorders); }
  void setLineBordersInt(int value) { setLineBorders(TLineBorders(value)); }

  TColor FLineColor = 0xB99D7F;
  TLineBorders FLineBorders;
  bool FParentColor = true;
  int FBorderWidth = 0;
  QString FCaption;
  Qt::Alignment FAlignment = Qt::AlignHCenter;
};

} // namespace controls
