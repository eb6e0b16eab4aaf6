/*
 * Builds the fixed 492 by 166 first-run box that offers the tutorial: two italic lines and the YES
 * and NO buttons. Each button records its answer in FOK and closes the box, so the caller reads
 * FOK once the box has ended. A closed box leaves FOK as it was. Each showing centres the box on
 * the desktop.
 */
#include "firstForm.h"

#include "ControlBase.h"
#include "desktopCentre.h"
#include "mainForm.h"

#include <QLabel>
#include <QPushButton>

using namespace controls;

TfirstDlg *firstDlg = nullptr;

namespace {

QFont italicFont(int pixels) {
  // True is passed for pixelFont's second flag, which the main window's label helper passes as its
  // bold flag, so the result is bold italic.
  QFont f = pixelFont(pixels, true);
  f.setItalic(true);
  return f;
}

} // namespace

// A line at its designed place; one that runs wider than its box in the
// font at hand wraps inside the box's width and grows downwards instead.
QLabel *TfirstDlg::designLabel(const QString &text, const QRect &place) {
  auto *l = new QLabel(text, this);
  l->setFont(italicFont(19));
  l->setGeometry(place);
  // Example: the second line's box is 411 wide. If its text measures wider than 411 pixels in the
  // font at hand, it wraps, and heightForWidth(411) sets the height, never less than the designed
  // 24.
  if (l->fontMetrics().horizontalAdvance(text) > place.width()) {
    l->setWordWrap(true);
    l->setGeometry(
        QRect(place.topLeft(), QSize(place.width(), qMax(place.height(), l->heightForWidth(place.width())))));
  }
  return l;
}

TfirstDlg::TfirstDlg(QWidget *parent) : QDialog(parent, controls::kDialogBorder) {
  setWindowTitle(QStringLiteral("Get Started"));
  setFixedSize(492, 166);
  setAutoFillBackground(true);
  setWidgetColor(this, 0x535353);
  setFont(pixelFont(12));
  setStyleSheet(QStringLiteral("QLabel { color: white; }"
                               "QPushButton { color: white; background: #464646; border: 1px solid #8a8a8a; }"
                               "QPushButton:hover { background: #6a6a6a; }"
                               "QPushButton:pressed { background: #2e7dd6; }"));
  Label1 = designLabel(QStringLiteral("It's the first time to run Velmora."), QRect(84, 16, 323, 24));
  Label2 = designLabel(QStringLiteral("Would you like to read a one minute tutorial?"), QRect(40, 56, 411, 24));
  btnYes = new QPushButton(QStringLiteral("YES"), this);
  btnYes->setFont(italicFont(16));
  btnYes->setGeometry(24, 104, 121, 49);
  btnNo = new QPushButton(QStringLiteral("NO, I'M A GENIUS"), this);
  btnNo->setFont(italicFont(16));
  btnNo->setGeometry(168, 104, 305, 49);
  // Tab goes from YES to NO, whatever the creation order.
  setTabOrder(btnYes, btnNo);
  connect(btnYes, &QPushButton::clicked, this, &TfirstDlg::btnYesClick);
  connect(btnNo, &QPushButton::clicked, this, &TfirstDlg::btnNoClick);
}

void TfirstDlg::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  CentreOnDesktop(this);
}

void TfirstDlg::btnYesClick() {
  // The box only closes here. The caller has to read FOK after the box ends.
  FOK = true;
  close();
}

void TfirstDlg::btnNoClick() {
  // Clears FOK explicitly, so an earlier YES on the same box does not survive a later NO.
  FOK = false;
  close();
}
