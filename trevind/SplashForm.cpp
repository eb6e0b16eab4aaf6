/*
 * Builds a frameless, translucent splash window sized to the "splash" picture and centred on its
 * screen.
 */
#include "SplashForm.h"

#include "mainForm.h"

#include <QLabel>
#include <QScreen>

TSplashDlg *SplashDlg = nullptr;

TSplashDlg::TSplashDlg(QWidget *parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setWindowTitle(QStringLiteral("SplashDlg"));
  // 200/255 gives about 78% opacity.
  setWindowOpacity(200 / 255.0);

  // The window takes the size of its picture.
  Image1 = new QLabel(this);
  const QImage artwork = trevind::Picture(QStringLiteral("splash"));
  Image1->setPixmap(QPixmap::fromImage(artwork));
  Image1->setGeometry(0, 0, artwork.width(), artwork.height());
  setFixedSize(artwork.size());

  if (const QScreen *desktop = screen()) {
    const QRect area = desktop->geometry();
    // The screen centre less half the window; for a 400x300 window, that is the centre minus
    // (200,150). This is skipped when there is no screen.
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}
