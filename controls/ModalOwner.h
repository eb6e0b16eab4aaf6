#pragma once
// Modal windows stand over the window they block. The window manager is told
// so (the modal window is transient for it), and one that offers to minimise
// takes them down and brings them back together. A modal window made
// without a parent would otherwise be transient for the toolkit's hidden
// leader window: minimised alone, it would leave its owner blocked with
// nothing on the screen to bring it back.

class QWidget;

namespace controls {

// The window a modal window shown now blocks: the modal window under it,
// else the active window, else Main; null when none of them is shown.
QWidget *BlockedWindow(const QWidget *Modal, QWidget *Main);

// From now on, and for as long as Main exists, every modal window shown
// without a transient parent is made transient for the window it blocks
// (see BlockedWindow).
void KeepModalsOver(QWidget *Main);

} // namespace controls
