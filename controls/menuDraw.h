#pragma once
// Gives a popup menu the control set's flat look by drawing its items
// itself: a near-white face, a bold caption in the control set's face with
// the item's hint (its status tip) as a second line, the shortcut on the
// right, an optional picture column and a rounded gradient highlight.
// A separator becomes a two-line rule, or a bold group title when it has a
// hint. The painter works through a style set on each menu it is attached
// to; freeing the painter gives those menus their own style back.

#include "ControlBase.h"
#include "PngImageList.h"

#include <QList>
#include <QPointer>

class QAction;
class QMenu;
class QPainter;
class QRect;
class QSize;
class QStyle;

namespace controls {

class TMenuDrawStyle;

class TMenuDraw {
public:
  TMenuDraw();
  ~TMenuDraw();
  TMenuDraw(const TMenuDraw &) = delete;
  TMenuDraw &operator=(const TMenuDraw &) = delete;

  // Draw each item's picture from the menu's picture list.
  bool FDrawImages = true;
  // An item with a hint gets a highlight in two parts.
  bool FSplitHighlight = true;

  // Makes the menu's top-level items drawn by this painter. A menu attached
  // earlier keeps the painter too; submenus keep their own look.
  void Attach(QMenu *menu);
  // The menu given to the last Attach (null once it is gone).
  QMenu *Menu() const { return FMenu; }

  // The size of one item, as the menu lays it out.
  QSize MeasureItem(QAction *item, const QMenu *menu) const;
  // Draws an item or a separator into rect.
  void DrawItem(QAction *item, const QMenu *menu, QPainter &canvas, const QRect &rect, bool selected) const;
  void DrawSeparator(QAction *item, const QMenu *menu, QPainter &canvas, const QRect &rect) const;

  // A menu's picture list (not owned) and an item's picture in it (-1: none).
  static void setMenuImages(QMenu *menu, TPngImageList *images);
  static TPngImageList *menuImages(const QMenu *menu);
  static void setItemImageIndex(QAction *item, int index);
  static int itemImageIndex(const QAction *item);

private:
  struct Attachment {
    QPointer<QMenu> menu;
    QPointer<QStyle> previous; // the menu's own style before, if it had one
  };
  QPointer<QMenu> FMenu;
  QList<Attachment> FAttached;
  TMenuDrawStyle *FStyle;
};

// The one painter of trevind, made and freed by its controller.
extern TMenuDraw *gMenuDraw;

} // namespace controls
