/*
 * Shared pieces of the library's dialogs: pictures from the compiled-in resource, a push button
 * painted from them by state, a scroll bar palette in the tree's colours, and a fixed-size dark
 * dialog base. TLibraryDialog adds itself as an application-wide event filter in its constructor
 * and removes it in its destructor. Every key pressed in its window therefore reaches FormKeyDown
 * before the focused control, with errors caught by controls::Guarded. A dialog without a parent
 * is centred on the desktop each time it is shown.
 */
#include "libraryForms.h"

#include "ControlBase.h"
#include "ErrorDisplay.h"
#include "desktopCentre.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>

static void initLibraryPictures() { Q_INIT_RESOURCE(library); }

QImage LibraryPicture(const QString &name) {
  // The resource is registered once, on the first call, through the static local's initialisation;
  // later calls only build the path.
  static const bool once = (initLibraryPictures(), true);
  Q_UNUSED(once);
  return QImage(QStringLiteral(":/library/%1.png").arg(name));
}

QString ApplicationTitle() {
  const QString title = QGuiApplication::applicationDisplayName();
  return title.isEmpty() ? QStringLiteral("Velmora") : title;
}

TDialogButton::TDialogButton(const QString &caption, QWidget *parent) : QAbstractButton(parent) {
  setText(caption);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setFont(controls::pixelFont(12, true));
}

void TDialogButton::paintEvent(QPaintEvent *) {
  // The first matching state wins, so a disabled button never shows hover or focus, and a pressed
  // button shows "button-down" even under the mouse.
  const char *name = !isEnabled() ? "button-disabled"
                     : isDown()   ? "button-down"
                     : underMouse() ? "button-hover"
                     : hasFocus() ? "button-focused"
                                  : "button-normal";
  QPainter p(this);
  p.drawImage(rect(), LibraryPicture(QLatin1String(name)));
  p.setPen(isEnabled() ? QColor(Qt::white) : QColor(0xA0, 0xA0, 0xA0));
  p.setFont(font());
  // While pressed, the caption is drawn one pixel right and down; TextShowMnemonic underlines the
  // letter after & instead of drawing the &.
  p.drawText(isDown() ? rect().translated(1, 1) : rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

void TDialogButton::keyPressEvent(QKeyEvent *event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Only a plain Enter or Return is taken here, keypad allowed; with Shift, Ctrl or another
  // modifier the key goes to the base class.
  if (!enter || (event->modifiers() & ~Qt::KeypadModifier)) {
    QAbstractButton::keyPressEvent(event);
    return;
  }
  // Held down, the key presses the button once.
  if (!event->isAutoRepeat())
    click();
  event->accept();
}

void SetTreeScrollBarColours(QScrollBar *bar) {
  QPalette look = QApplication::palette();
  look.setColor(QPalette::Window, Qt::white);
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    look.setColor(role, controls::toQColor(kTreeTextColour));
  controls::setOwnColours(bar, look);
}

TLibraryDialog::TLibraryDialog(const QString &caption, int width, int height, QWidget *parent)
    : QDialog(parent, controls::kDialogBorder) {
  setWindowTitle(caption);
  setFixedSize(width, height);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, controls::toQColor(0x535353));
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(controls::pixelFont(12));
  // Key preview: the dialog sees the keys of all its controls first.
  qApp->installEventFilter(this);
}

TLibraryDialog::~TLibraryDialog() { qApp->removeEventFilter(this); }

void TLibraryDialog::ShowNotice(const QString &text) {
  QMessageBox box(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::Ok, this, controls::kDialogBorder);
  box.exec();
}

QLabel *TLibraryDialog::MakeLabel(const QString &text, int left, int top, bool bold) {
  auto *label = new QLabel(text, this);
  label->setFont(controls::pixelFont(12, bold));
  label->move(left, top);
  label->adjustSize();
  return label;
}

controls::FlatEditUnit::TMyFlatEdit *TLibraryDialog::MakeFlatEdit(const QString &hint, const QRect &bounds) {
  auto *edit = new controls::FlatEditUnit::TMyFlatEdit(this);
  edit->setToolTip(hint);
  edit->setColorBorder(0x69BDFF);
  edit->setColorFlat(0xEEEEEE);
  edit->setColorFocused(0xFFFFFF);
  edit->setFontColor(0x666666);
  edit->setGeometry(bounds);
  return edit;
}

bool TLibraryDialog::eventFilter(QObject *watched, QEvent *event) {
  // The filter sees key presses for every window of the application, so it acts only on those
  // aimed at a widget in this dialog, and only while the dialog is visible.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget *>(watched)->window() == this && isVisible()) {
    // Enter runs the dialog's OK, which may fail: its error stops here.
    bool handled = false;
    controls::Guarded([&] { handled = FormKeyDown(static_cast<QKeyEvent *>(event)->key(), watched); });
    // A key that FormKeyDown handled is consumed and never reaches the control; if it throws,
    // handled stays false and the key passes on.
    if (handled)
      return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TLibraryDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (parentWidget())
    return; // a dialog with an owner stands over it (Qt centres it there)
  CentreOnDesktop(this);
}
