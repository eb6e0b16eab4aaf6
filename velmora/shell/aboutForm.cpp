/*
 * Builds the fixed 800 by 320 about box. The artwork fills the whole box, and the slogan and the
 * maker's address sit over it in their designed boxes. Each showing centres the box on the
 * desktop, and Esc closes it.
 */
#include "aboutForm.h"

#include "ControlBase.h"
#include "desktopCentre.h"
#include "mainForm.h"
#include "uiManager.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>

using namespace controls;

// Starts null, and nothing in this file assigns it.
TaboutDlg *aboutDlg = nullptr;

TaboutDlg::TaboutDlg(QWidget *parent) : QDialog(parent, kDialogBorder) {
  setFixedSize(800, 320);
  setAutoFillBackground(true);
  setWidgetColor(this, 0x535353);
  setFont(pixelFont(12));
  Image1 = new QLabel(this);
  Image1->setPixmap(QPixmap::fromImage(velmora::Picture(QStringLiteral("about"))));
  Image1->setGeometry(0, 0, 800, 320);
  Label1 = new QLabel(QStringLiteral("The fastest way to share videos"), this);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1->setGeometry(208, 152, 175, 18);
  Label1->setStyleSheet(QStringLiteral("color: #666666;"));
  Label3 = new QLabel(TUIManager::MakerSiteURL, this);
  Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label3->setGeometry(236, 216, 147, 18);
  QFont underlined = pixelFont(12);
  underlined.setUnderline(true);
  // A face wider than the designed one narrows the address to its box.
  for (int stretch = 99; stretch >= 80 && QFontMetrics(underlined).horizontalAdvance(Label3->text()) > Label3->width();
       --stretch)
    underlined.setStretch(stretch);
  // The loop above applies stretches from 99 down to 80 and stops at the first that fits. If the
  // address is still too wide at 80, that narrowest stretch stays and the label clips the rest.
  Label3->setFont(underlined);
  // The stylesheet wants a colour name, so the packed value goes through toQColor and
  // QColor::name.
  Label3->setStyleSheet(QStringLiteral("color: %1;").arg(toQColor(0xE4B02E).name()));
  Label3->setCursor(Qt::PointingHandCursor);
}

// Centres the box on every showing, not only the first.
void TaboutDlg::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  CentreOnDesktop(this);
}

void TaboutDlg::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}
