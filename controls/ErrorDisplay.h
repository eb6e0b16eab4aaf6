#pragma once
// The default error handling of both programs: an error of a command or an
// event is shown in a message box captioned with the program's title, and the
// program goes on.

#include <QApplication>
#include <QString>

class QMessageBox;

namespace controls {

// The text of the exception being handled; call it inside a catch block.
QString CurrentExceptionMessage() noexcept;

// Widens a message box to at least its caption: the window manager cuts a
// caption wider than its window ("Tarnwick M... r Velmora"). Beside the
// text, the title bar holds the window's icon and buttons.
void FitCaption(QMessageBox &box);

// A message box with the error icon, captioned title, over the active modal
// window, else the active window, else fallbackOwner, as wide as its caption
// (FitCaption). Never throws.
void ShowErrorBox(const QString &title, const QString &message, QWidget *fallbackOwner) noexcept;

// Qt does not support exceptions unwinding through its own frames, so no
// exception may leave a slot, an event handler or a callback that Qt calls.
// Each one that runs program code catches at its own edge with Guarded, which
// hands the error to the program's error display (installed once at start
// with SetErrorDisplay); the program then goes on.
void SetErrorDisplay(void (*showCurrentException)() noexcept);
// Shows the exception being handled with the installed display (or on
// standard error when none is installed); call it inside a catch block.
void ShowCurrentError() noexcept;

template <class Action> void Guarded(Action &&action) noexcept {
  try {
    action();
  } catch (...) {
    ShowCurrentError();
  }
}

} // namespace controls
