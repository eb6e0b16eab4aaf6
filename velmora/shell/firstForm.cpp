#include "firstForm.h"

#include "ControlBase.h"
#include "mainForm.h"

#include <QLabel>
#include <QPushButton>

using namespace controls;

TfirstDlg *firstDlg = nullptr;

namespace {

QFont italicFont(int pixels) {
  QFont f = pixelFont(pixels, true);
  f.setItalic(true);
  return f;
}

} // namespace

TfirstDlg::TfirstDlg(QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Get Started"));
  setFixedSize(492, 166);
  setAutoFillBackground(true);
  setWidgetColor(this, 0x535353);
  setFont(pixelFont(12));
  setStyleSheet(QStringLiteral("QLabel { color: white; }"
                               "QPushButton { color: white; background: #464646; border: 1px solid #8a8a8a; }"
                               "QPushButton:hover { background: #6a6a6a; }"
                               "QPushButton:pressed { background: #2e7dd6; }"));
  Label1 = new QLabel(QStringLiteral("It's the first time to run Velmora."), this);
  Label1->setFont(italicFont(19));
  // Centred over the whole width: the bold italic lines run wider in this
  // font than the design's boxes.
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setGeometry(0, 16, 492, 24);
  Label2 = new QLabel(QStringLiteral("Would you like to read a one minute tutorial?"), this);
  Label2->setFont(italicFont(19));
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setGeometry(0, 56, 492, 24);
  btnYes = new QPushButton(QStringLiteral("YES"), this);
  btnYes->setFont(italicFont(16));
  btnYes->setGeometry(24, 104, 121, 49);
  btnNo = new QPushButton(QStringLiteral("NO, I'M A GENIUS"), this);
  btnNo->setFont(italicFont(16));
  btnNo->setGeometry(168, 104, 305, 49);
  setTabOrder(btnYes, btnNo);
  connect(btnYes, &QPushButton::clicked, this, &TfirstDlg::btnYesClick);
  connect(btnNo, &QPushButton::clicked, this, &TfirstDlg::btnNoClick);
}

void TfirstDlg::btnYesClick() {
  FOK = true;
  close();
}

void TfirstDlg::btnNoClick() {
  FOK = false;
  close();
}
