#pragma once
// TSliderBar: the picture-skinned horizontal position bar under the player.
// A track stretched over the whole width with end caps, a pointer that the
// user drags, an optional progress picture over a selection, and 64-bit
// position, maximum and selection values.
//
// Each mouse event is raised twice per mouse message: once before the bar's
// own handling and once after it (a right-button press only once, before).
// The player relies on the first OnMouseUp, which still sees the drag's
// isDown and MouseOnPointer.

#include <QImage>
#include <QRect>
#include <QWidget>

#include "core/NotifyEvent.h"

#include <cstdint>
#include <functional>

class QObject;

using TMouseEvent = std::function<void(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                       int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject *Sender, Qt::MouseButtons Buttons,
                                           Qt::KeyboardModifiers Shift, int X, int Y)>;

class TSliderBar : public QWidget {
  Q_OBJECT
public:
  explicit TSliderBar(QWidget *parent = nullptr);
  ~TSliderBar() override;

  // The pictures: each setter copies the picture given; a null image empties
  // it. Setting the track also forgets where it was drawn.
  const QImage &Bar() const { return FBar; }
  const QImage &BarPointer() const { return FBarPointer; }
  const QImage &BarRight() const { return FBarRight; }
  const QImage &BarLeft() const { return FBarLeft; }
  const QImage &BarPointerDown() const { return FBarPointerDown; }
  const QImage &BarProgress() const { return FBarProgress; }
  void SetBar(const QImage &picture);
  void SetBarPointer(const QImage &picture);
  void SetBarRight(const QImage &picture);
  void SetBarLeft(const QImage &picture);
  void SetBarPointerDown(const QImage &picture);
  void SetBarProgress(const QImage &picture);

  int64_t Position() const { return FPosition; }
  int64_t Max() const { return FMax; }
  int64_t SelStart() const { return FSelStart; }
  int64_t SelEnd() const { return FSelEnd; }
  void SetPosition(int64_t Value);
  void SetMax(int64_t Value);
  void SetSelStart(int64_t Value);
  void SetSelEnd(int64_t Value);

  // A drag is under way / the current press began on the pointer.
  bool isDown() const { return FisDown; }
  bool MouseOnPointer() const { return FMouseOnPointer; }

  // Where the pictures go, as last worked out; pixels per position unit.
  QRect BarRect() const { return FBarRect; }
  QRect PointerRect() const { return FPointerRect; }
  QRect SelRect() const { return FSelRect; }
  double Scale() const { return FScale; }

  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  void Resize();
  void SyncScale();
  void UpdateScale();
  void UpdateRects();
  QRect PointerPlace() const;
  void RepaintPointer(const QRect &before);
  void DoMouseDown(QMouseEvent *event);
  void DoMouseMove(QMouseEvent *event);
  void DoMouseUp(QMouseEvent *event);
  int TrackWidth() const { return width() - FBarPointer.width(); }

  QImage FBar;
  QImage FBarPointer;
  QImage FBarRight;
  QImage FBarLeft;
  QImage FBarPointerDown;
  QRect FBarRect;
  QRect FPointerRect;
  QRect FSelRect;
  int64_t FPosition = 0;
  bool FisDown = false;
  double FScale = 0;
  int64_t FMax = 10;
  int32_t FGrabOffset = 0;
  QImage FBarProgress;
  int64_t FSelStart = 0;
  int64_t FSelEnd = 0;
  bool FMouseOnPointer = false;
  int FScaledWidth = -1; // the width FScale was last worked out for
};

// Puts the main window's seek-bar pictures (track and end caps 44 x 10,
// pointer and pressed pointer 23 x 11) on the bar.
void LoadSeekBarSkin(TSliderBar *bar);
