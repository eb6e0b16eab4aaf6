#pragma once
// The windows that stand "centred on the desktop".

class QWidget;

// Centres a top-level window, the window manager's frame included, on the
// primary screen's available area; called from its show event. A window
// shown for the first time learns its frame only after the window manager
// has framed it: it is centred once more then, unless it was moved before.
void CentreOnDesktop(QWidget *window);
