#pragma once
// Balloon hints. A TMyFlatHint placed on a window replaces the application's
// tooltips: every widget's tool tip then shows as a flat box placed diagonally
// off the pointer towards the middle of the screen, with a coloured strip on
// the pointer's side and an arrow in the strip's corner pointing at it.
// Colours, font and maximum width come from the TMyFlatHint that the box
// finds on the open windows at each showing.

#include "ControlBase.h"

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace controls {

class TMyFlatHint;
class TMyFlatHintWindow;

// What the application knows about the hint it is about to show; a show-hint
// handler may change it.
struct THintInfo {
  QWidget *HintControl = nullptr;
  QPoint CursorPos;  // global
  QRect CursorRect;  // the hint control's rectangle, in its own coordinates
  QPoint HintPos;    // global origin handed to the hint window
  int HintMaxWidth = 0;
  int HideTimeout = 0; // ms; 0 or less keeps the hint up
  QString HintStr;
};

// Called before a hint shows; it may change the text or refuse the hint.
using TShowHintEvent = std::function<void(QString &HintStr, bool &CanShow, THintInfo &HintInfo)>;

// The application's side of hints: the delays and the show-hint event. The
// balloon machinery runs from the first TMyFlatHint on; until then Qt's own
// tooltips show.
class THintApplication {
public:
  static inline int HintPause = 500;      // before the first hint
  static inline int HintShortPause = 50;  // before a further hint while one shows
  static inline int HintHidePause = 2500; // until a hint hides itself
  static inline TShowHintEvent OnShowHint;

  // The current hint window, or null before any TMyFlatHint.
  static TMyFlatHintWindow *HintWindow();
  // Hides the hint and forgets the control it was for.
  static void CancelHint();
};

class TMyFlatHint : public QObject {
  Q_OBJECT

public:
  // The owner's window is the window this component sits on.
  explicit TMyFlatHint(QObject *owner);
  ~TMyFlatHint() override;

  // One setter for the four colours, indexes 0 to 3 in this order; it only
  // stores the value.
  void SetColors(int index, TColor value);
  TColor ColorBackground() const { return FColorBackground; }
  void setColorBackground(TColor value) { SetColors(0, value); }
  TColor ColorBorder() const { return FColorBorder; }
  void setColorBorder(TColor value) { SetColors(1, value); }
  TColor ColorArrowBackground() const { return FColorArrowBackground; }
  void setColorArrowBackground(TColor value) { SetColors(2, value); }
  TColor ColorArrow() const { return FColorArrow; }
  void setColorArrow(TColor value) { SetColors(3, value); }

  // The widest box in pixels, frame and strip included.
  int MaxHintWidth() const { return FMaxHintWidth; }
  void setMaxHintWidth(int value) { FMaxHintWidth = value; }

  const QFont &Font() const { return FFont; }
  void setFont(const QFont &value) { FFont = value; }
  TColor FontColor() const { return FFontColor; }
  void setFontColor(TColor value) { FFontColor = value; }

  TShowHintEvent OnShowHint;
  // Stored only.
  Qt::LayoutDirection BidiMode = Qt::LeftToRight;

  // The application's show-hint handler while this component is the newest.
  void AppShowHint(QString &HintStr, bool &CanShow, THintInfo &HintInfo);

  // The window this component sits on, or null.
  QWidget *ownerWindow() const;

private:
  QFont FFont;
  TColor FFontColor = clWindowText;
  TColor FColorBackground = 0xFFFFFF;
  TColor FColorBorder = 0x000000;
  TColor FColorArrowBackground = 0x53D2FF;
  TColor FColorArrow = 0x000000;
  int FMaxHintWidth = 200;
};

class TMyFlatHintWindow : public QWidget {
  Q_OBJECT

public:
  // Where the box stands relative to the pointer.
  enum { dirLeftBelow = 0, dirRightBelow = 1, dirLeftAbove = 2, dirRightAbove = 3 };

  TMyFlatHintWindow();

  // Sizes and places the box for Text off the pointer and shows it without
  // activating it; only Rect's top left is used. Without a TMyFlatHint on an
  // open window nothing shows.
  void ActivateHint(const QRect &rect, const QString &text);
  // The same with the pointer given.
  void ActivateHintAt(const QRect &rect, const QString &text, const QPoint &pointer);

  // The TMyFlatHint of the most recently active window that has one (then of
  // the other windows, oldest first), or null.
  static TMyFlatHint *FindFlatHint();

  int Direction() const { return FDirection; }
  QPoint ArrowPoint() const { return FArrowPoint; }
  TMyFlatHint *Hint() const { return FHint; }
  QString Caption() const { return FCaption; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  int FDirection = dirRightBelow;
  QPoint FArrowPoint;
  QPointer<TMyFlatHint> FHint;
  QString FCaption;
};

} // namespace controls
