#pragma once
// A button drawn from pictures: normal, hover, pressed and disabled. It fires
// its own Click when the left button is released over the picture it last
// drew, and keeps an Enabled of its own: disabling shows the disabled picture
// and stops clicks while the widget keeps receiving mouse input.
//
// Another widget can pass its mouse events on by sending QEnterEvent, QEvent::Leave
// and QMouseEvent to the button with QCoreApplication::sendEvent.

#include <QImage>
#include <QWidget>

namespace controls {

class TImageButton : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QImage Image READ Image WRITE setImage)
  Q_PROPERTY(QImage ImageOver READ ImageOver WRITE setImageOver)
  Q_PROPERTY(QImage ImageDown READ ImageDown WRITE setImageDown)
  Q_PROPERTY(QImage ImageDisable READ ImageDisable WRITE setImageDisable)
  Q_PROPERTY(bool UseDown READ UseDown WRITE setUseDown)
  Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)

public:
  explicit TImageButton(QWidget *parent = nullptr);

  // Writing copies the picture; a null image empties that picture.
  const QImage &Image() const { return FImage; }
  void setImage(const QImage &value);
  const QImage &ImageOver() const { return FImageOver; }
  void setImageOver(const QImage &value);
  const QImage &ImageDown() const { return FImageDown; }
  void setImageDown(const QImage &value);
  const QImage &ImageDisable() const { return FImageDisable; }
  void setImageDisable(const QImage &value);

  // Draw the pressed picture 2 pixels right and down.
  bool UseDown() const { return FUseDown; }
  void setUseDown(bool value) { FUseDown = value; }

  // The button's own enabled flag; the widget stays enabled for Qt and keeps
  // its mouse input. QWidget::setEnabled is not virtual: callers holding only
  // a QObject reach this one through the "Enabled" property.
  bool Enabled() const { return FEnabled; }
  void setEnabled(bool value);

  bool MouseOver() const { return FMouseOver; }
  bool Pressed() const { return FPressed; }
  // The rectangle the last paint drew its picture in: the hit area.
  QRect ImageRect() const { return FImageRect; }

signals:
  void Click();

protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  const QImage &currentPicture(QPoint *offset) const;

  QImage FImageOver;
  QImage FImageDown;
  QImage FImage;
  QImage FImageDisable;
  bool FMouseOver = false;
  bool FPressed = false;
  QRect FImageRect;
  bool FUseDown = true;
  bool FEnabled = true;
};

} // namespace controls
