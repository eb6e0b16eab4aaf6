/*
 * Builds the splash window: a frameless, white, partly transparent window exactly the size of the
 * splash picture, centred on its screen.
 */
#include "splashForm.h"

#include "mainForm.h"

#include <QLabel>
#include <QScreen>

TsplashDlg *splashDlg = nullptr;

TsplashDlg::TsplashDlg(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  setWindowTitle(QStringLiteral("splashDlg"));
  // Opacity of 200 out of 255, about 78 percent.
  setWindowOpacity(200 / 255.0);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  // The window takes the size of its picture.
  Image1 = new QLabel(this);
  const QImage artwork = velmora::Picture(QStringLiteral("splash"));
  Image1->setPixmap(QPixmap::fromImage(artwork));
  Image1->setGeometry(0, 0, artwork.width(), artwork.height());
  setFixedSize(artwork.size());

  // When no screen is known, the window keeps its default position.
  if (const QScreen *desktop = screen())
    move(desktop->geometry().center() - QPoint(width() / 2, height() / 2));
}
