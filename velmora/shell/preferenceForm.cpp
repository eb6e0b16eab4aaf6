/*
 * Builds the Preference dialog on a fixed-size dark form: a picture-drawn check box, the port
 * field and two picture-drawn buttons at fixed positions. OK sets FOK and accepts, while Cancel
 * and Esc reject. While the dialog is visible, an application-wide event filter sends each key
 * press meant for one of its controls through FormKeyDown first, so Esc works from any control.
 * Each time the dialog is shown, it centres itself on the desktop and gives OK the focus.
 */
#include "preferenceForm.h"

#include "ErrorDisplay.h"
#include "ControlBase.h"
#include "desktopCentre.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

TpreferenceDlg *preferenceDlg = nullptr;

// Q_INIT_RESOURCE may not be used inside a namespace, so it sits in a file-level function, which
// the constructor calls before any picture is loaded.
static void initPictures() { Q_INIT_RESOURCE(preferenceForm); }

namespace {

using controls::toQColor;

constexpr controls::TColor kFormColor = 0x535353;

// Loads a PNG by name from the :/velmora-controls resource folder; an unknown name gives a null
// image.
QImage picture(const char *name) {
  return QImage(QStringLiteral(":/velmora-controls/%1.png").arg(QLatin1String(name)));
}

// The dialogs' push button, drawn from its pictures with the caption on top.
class PictureButton : public QAbstractButton {
public:
  PictureButton(const QString &caption, QWidget *parent) : QAbstractButton(parent) {
    setText(caption);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QFont f = controls::pixelFont(12, true);
    setFont(f);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    // The first state that holds picks the picture: disabled, then pressed, then hovered, then
    // focused. For example, a focused button under the mouse shows button-hover.
    const char *name = !isEnabled() ? "button-disabled"
                       : isDown()   ? "button-down"
                       : underMouse() ? "button-hover"
                       : hasFocus() ? "button-focused"
                                    : "button-normal";
    QPainter p(this);
    // The picture is stretched over the whole button rectangle.
    p.drawImage(rect(), picture(name));
    p.setPen(isEnabled() ? QColor(Qt::white) : QColor(0xA0, 0xA0, 0xA0));
    p.setFont(font());
    // While pressed, the caption moves one pixel right and one down, so the button looks pushed
    // in.
    const QRect r = isDown() ? rect().translated(1, 1) : rect();
    // TextShowMnemonic draws "&Cancel" as Cancel with the C underlined, matching the button's
    // shortcut.
    p.drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic, text());
  }
};

// The dialogs' check box: the box picture and the caption beside it.
class PictureCheckBox : public QCheckBox {
public:
  PictureCheckBox(const QString &caption, QWidget *parent) : QCheckBox(caption, parent) {
    setAttribute(Qt::WA_Hover);
  }

protected:
  // Any point of the widget, the caption included, counts as a hit, not just the box picture.
  bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

  void paintEvent(QPaintEvent *) override {
    const QString state = !isEnabled() ? QStringLiteral("disabled")
                          : (underMouse() || isDown()) ? QStringLiteral("hover")
                                                       : QStringLiteral("normal");
    // For example, a checked, enabled box under the mouse loads check-on-hover.
    const QString name = QStringLiteral("check-%1-%2").arg(isChecked() ? "on" : "off", state);
    const QImage box = picture(name.toLatin1().constData());
    QPainter p(this);
    // Centres the box vertically; for example, a height of 22 and a 16-pixel-high box give a top
    // of 3.
    const int top = (height() - box.height()) / 2;
    p.drawImage(0, top, box);
    const QRect textRect(box.width() + 6, 0, width() - box.width() - 6, height());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    QRect drawn;
    // drawn receives the rectangle the text actually covers, so the focus frame hugs the caption
    // rather than the whole area.
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text(), &drawn);
    if (hasFocus()) {
      p.setPen(QPen(QColor(Qt::white), 1, Qt::DotLine));
      // Widens the text rectangle by 2 pixels on the left, 1 on top and 1 on the right.
      p.drawRect(drawn.adjusted(-2, -1, 1, 0));
    }
  }
};

} // namespace

TpreferenceDlg::TpreferenceDlg(QWidget *parent)
    : QDialog(parent, controls::kDialogBorder) {
  initPictures();
  setWindowTitle(QStringLiteral("Preference"));
  setFixedSize(392, 452);
  setSizeGripEnabled(false);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, toQColor(kFormColor));
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(controls::pixelFont(12));

  cbAutostart = new PictureCheckBox(QStringLiteral("Automatically start server"), this);
  cbAutostart->setGeometry(16, 16, 361, 22);
  cbAutostart->setToolTip(QStringLiteral("automatically start server when run the program"));

  Label1 = new QLabel(QStringLiteral("Port"), this);
  Label1->setGeometry(16, 56, 24, 18);

  btnCancel = new PictureButton(QStringLiteral("&Cancel"), this);
  btnCancel->setGeometry(143, 400, 113, 41);
  connect(btnCancel, &QAbstractButton::clicked, this, &TpreferenceDlg::btnCancelClick);

  btnOk = new PictureButton(QStringLiteral("&OK"), this);
  btnOk->setGeometry(263, 400, 113, 41);
  // Runs btnOkClick through Guarded, so an exception it raises is caught and shown there instead
  // of leaving the slot.
  connect(btnOk, &QAbstractButton::clicked, this, [this] { controls::Guarded([this] { btnOkClick(); }); });

  FormCreate();

  // Must follow FormCreate, which creates FPortEdit; the Tab chain runs OK, Cancel, check box,
  // port field.
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, cbAutostart);
  setTabOrder(cbAutostart, FPortEdit);

  // Key preview: the dialog sees the keys of all its controls first.
  qApp->installEventFilter(this);
}

void TpreferenceDlg::FormCreate() {
  FPortEdit = new myFlatEditUnit::TMyFlatEdit(this);
  FPortEdit->setToolTip(QStringLiteral("server listen port, default is 80"));
  FPortEdit->setText(QStringLiteral("80"));
  FPortEdit->setColorBorder(0x69BDFF);
  FPortEdit->setColorFlat(0xEEEEEE);
  FPortEdit->setColorFocused(0xFFFFFF);
  // The dialog's font reaches the field through Qt's font inheritance.
  FPortEdit->setFontColor(0x666666);
  FPortEdit->setGeometry(15, 80, 194, 24);
  // Five characters are enough for any port up to 65535.
  FPortEdit->setMaxLength(5);
}

void TpreferenceDlg::btnOkClick() {
  // Set before accept, so once exec returns the caller can tell OK apart from Cancel, Esc or the
  // close box.
  FOK = true;
  accept();
}

void TpreferenceDlg::btnCancelClick() { reject(); }

void TpreferenceDlg::FormKeyDown(int key, bool &handled) {
  // Only Esc is consumed; any other key reaches its control unchanged.
  if (key == Qt::Key_Escape) {
    reject();
    handled = true;
  }
}

bool TpreferenceDlg::eventFilter(QObject *watched, QEvent *event) {
  // Filters only key presses aimed at a widget whose top-level window is this dialog, and only
  // while it is visible; keys for other windows pass untouched.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget *>(watched)->window() == this && isVisible()) {
    bool handled = false;
    controls::Guarded([&] { FormKeyDown(static_cast<QKeyEvent *>(event)->key(), handled); });
    // Returning true swallows the key, so the focused control never receives it.
    if (handled)
      return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TpreferenceDlg::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  CentreOnDesktop(this);
  // Focus starts on OK every time the dialog appears.
  btnOk->setFocus(Qt::OtherFocusReason);
}
