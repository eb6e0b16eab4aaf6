#pragma once
// A list box whose every row shows the same small picture followed by the
// row's text, both centred in the row; the selected (or focused) row is a
// flat light-blue bar with blue text. Items, selection, scrolling and keys
// are the list widget's own.

#include "ControlBase.h"
#include "PngImageList.h"

#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QStyle>

#include <functional>


namespace controls {

class TMyListBox : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(int ImageIndex READ ImageIndex WRITE setImageIndex)
  Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
  Q_PROPERTY(uint Color READ Color WRITE setColor)

public:
  explicit TMyListBox(QWidget *parent = nullptr);

  // The source of the row picture, not owned. Without one the rows show
  // their text only.
  TPngImageList *ImageList() const { return FImageList; }
  void setImageList(TPngImageList *value);
  int ImageIndex() const { return FImageIndex; }
  void setImageIndex(int value);
  // Kept for the forms; the list box never opens it.
  QMenu *PopupMenu() const { return FPopupMenu; }
  void setPopupMenu(QMenu *value) { FPopupMenu = value; }

  // The nominal row height; rows are this high unless the measure handler
  // says otherwise.
  int ItemHeight() const { return FItemHeight; }
  void setItemHeight(int value);
  // Called with a row's index and the nominal height to change it.
  void setMeasureItem(std::function<void(int index, int &height)> handler);

  TColor Color() const { return FColor; }
  void setColor(TColor value);
  TColor FontColor() const { return FFontColor; }
  void setFontColor(TColor value);

  QStringList Items() const;
  void setItems(const QStringList &items);

  // The colours the owner-draw request hands to DrawItem.
  struct TCanvas {
    QPainter &painter;
    QColor brush;
    QColor font;
  };

  // The row's height as the view lays it out.
  int measuredHeight(int index) const;

protected:
  // Draws one row into rect: the bar, the picture, the text.
  virtual void DrawItem(TCanvas &canvas, int index, QRect rect, QStyle::State state);

private:
  friend class TMyListBoxDelegate;
  void drawRequest(QPainter &painter, int index, const QRect &rect, QStyle::State state);
  void applyColours();

  QPointer<TPngImageList> FImageList;
  int FImageIndex = 0;
  QPointer<QMenu> FPopupMenu;
  int FItemHeight = 16;
  std::function<void(int, int &)> FMeasureItem;
  TColor FColor = clWindow;
  TColor FFontColor = clWindowText;
};

} // namespace controls
