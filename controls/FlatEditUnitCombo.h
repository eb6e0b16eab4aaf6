#pragma once
// The flat combo box that goes with the flat edit: a three-pixel frame (a
// one-pixel line in the border colour and a two-pixel band in the control's
// colour), a narrow arrow button of its own whose triangle points up while
// the list is open, and, in the list styles, a highlight strip and frame in
// the text area while the combo has the focus.

#include "ControlBase.h"

#include <QComboBox>
#include <QStyle>

#include <functional>

namespace controls {

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TMyFlatComboBox : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(uint ColorArrow READ ColorArrow WRITE setColorArrow)
  Q_PROPERTY(uint ColorArrowBackground READ ColorArrowBackground WRITE setColorArrowBackground)
  Q_PROPERTY(uint ColorBorder READ ColorBorder WRITE setColorBorder)
  Q_PROPERTY(uint Color READ Color WRITE setColor)
  Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
  Q_PROPERTY(int DropDownCount READ DropDownCount WRITE setDropDownCount)

public:
  explicit TMyFlatComboBox(QWidget *parent = nullptr);

  TColor ColorArrow() const { return FColors[0]; }
  void setColorArrow(TColor value) { SetColors(0, value); }
  TColor ColorArrowBackground() const { return FColors[1]; }
  void setColorArrowBackground(TColor value) { SetColors(1, value); }
  TColor ColorBorder() const { return FColors[2]; }
  void setColorBorder(TColor value) { SetColors(2, value); }

  // The text area, the inner band of the frame and the drop-down list.
  TColor Color() const { return FColor; }
  void setColor(TColor value);
  TColor FontColor() const { return FFontColor; }
  void setFontColor(TColor value);

  TComboBoxStyle Style() const { return FStyle; }
  void setStyle(TComboBoxStyle value);
  using QComboBox::setStyle;

  // The height of the list's rows in the owner-draw styles; a font change
  // sets it back to 13.
  int ItemHeight() const { return FItemHeight; }
  void setItemHeight(int value);
  int DropDownCount() const { return maxVisibleItems(); }
  void setDropDownCount(int value) { setMaxVisibleItems(value); }

  // Draws a row of the owner-draw styles (index, rect, state); without it
  // the row's text is drawn.
  void setDrawItem(std::function<void(QPainter &, int, const QRect &, QStyle::State)> handler);

  QStringList Items() const;
  void setItems(const QStringList &items);

  bool DroppedDown() const { return FDroppedDown; }
  // The list is open or the focus is on the combo or its edit.
  bool Active() const { return FActive; }

  int ArrowWidth() const { return FArrowWidth; }
  // In window coordinates: left CW-ArrowWidth-1, top 0, right W-1, bottom H.
  QRect GetButtonRect() const;
  QRect EditRect() const;

  void showPopup() override;
  void hidePopup() override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  friend class TFlatComboDelegate;
  void SetColors(int index, TColor value);
  void DrawButton(QPainter &canvas) const;
  void DrawBorder(QPainter &canvas) const;
  void RedrawFrame(QPainter &canvas) const;
  void DrawFocusHighlight(QPainter &canvas) const;
  void DrawSystemField(QPainter &canvas) const;
  void DrawRow(QPainter &canvas, int index, const QRect &rect, QStyle::State state) const;
  bool IsActive() const;
  void UpdateActive();
  bool OwnerDraw() const { return FStyle == csOwnerDrawFixed || FStyle == csOwnerDrawVariable; }
  void applyColours();
  void watchPopup();

  TColor FColors[3] = {0x000000, 0xC5D6D9, 0x8396A0};
  int FArrowWidth = 11;
  int FScrollWidth;
  bool FActive = false;
  bool FDroppedDown = false;
  TColor FColor = clWindow;
  TColor FFontColor = clWindowText;
  TComboBoxStyle FStyle = csDropDown;
  int FItemHeight = 13;
  std::function<void(QPainter &, int, const QRect &, QStyle::State)> FDrawItem;
  QObject *FWatchedPopup = nullptr;
};

} // namespace controls
