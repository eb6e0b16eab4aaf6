#pragma once
// What trevind's window, its controller and its dialogs share: the
// application title, the error display (TApplication installs it for
// controls::Guarded) and the font colour of a label. The window creates its
// controller; both use these, so neither needs the other's code for them.

#include <QString>

#include <cstdint>

class QWidget;

namespace trevind {

// The application title: the main window's caption and the caption of every
// message box.
QString ApplicationTitle();

// The window that owns a message box when no window is active (the main
// window); cleared when it goes.
void SetMessageOwner(QWidget *window);

// The default error display: a message box with the error icon, captioned
// with the title, over the active window (or the message owner). Never throws.
void ShowException(const QString &message) noexcept;
// Shows the exception being handled; call it inside a catch block.
void ShowCurrentException() noexcept;

// A widget's font colour (0xBBGGRR), as a label or memo shows its text.
void SetFontColor(QWidget *widget, uint32_t colour);
uint32_t FontColor(const QWidget *widget);

} // namespace trevind
