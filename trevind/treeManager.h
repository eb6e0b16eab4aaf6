#pragma once
// The converter's file list: the view that shows the work list (one row per
// input file: its state picture and path, and the activity frame of the file
// being converted), and TTreeManager, which gives the view its behaviour:
// texts, pictures, hints, the activity block, the gate of the popup menu,
// the adding of newly chosen files and the item-property display.

#include "itemList.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTreeView>

#include <functional>

class QMenu;

#include "PngImageList.h"

// The list view. It owns its rows (List()); its events are bound by the
// manager, and an unbound event leaves the view's own behaviour.
class TFileListView : public QTreeView {
  Q_OBJECT

public:
  explicit TFileListView(QWidget *parent = nullptr);

  TItemList *List() const { return FList; }

  // The state pictures, by index; not owned.
  controls::TPngImageList *Images() const { return FImages; }
  void setImages(controls::TPngImageList *images);

  // The picture shown behind the rows, placed at the offsets.
  const QImage &Background() const { return FBackground; }
  void setBackground(const QImage &picture);
  int BackgroundOffsetX = 0;
  int BackgroundOffsetY = 0;

  // The focused row (-1: none) and the selected row (-1: none; one at most).
  int FocusedRow() const;
  int SelectedRow() const;
  // A cell's rectangle in viewport coordinates.
  QRect CellRect(int row, int column) const;
  // The hint the view gives at a point of its viewport.
  QString HintAt(const QPoint &pos) const;

  static constexpr int DefaultNodeHeight = 25;
  static constexpr int BorderWidth = 5;

  // Events.
  std::function<void()> OnResize;
  std::function<QString(int row, int column)> OnGetText;
  std::function<int(int row, int column)> OnGetImageIndex;
  std::function<QString(int row, int column)> OnGetHint;
  // The menu to open over a cell (row -1 below the last row), or none.
  std::function<QMenu *(int row, int column)> OnGetPopupMenu;
  std::function<void(int column)> OnColumnDblClick;
  // Before a cell is drawn; the painter's brush is the view's colour.
  std::function<void(QPainter &painter, int row, int column, const QRect &cellRect)> OnBeforeCellPaint;

protected:
  void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  void paintEvent(QPaintEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  bool viewportEvent(QEvent *event) override;

private:
  void selectRow(int row);
  void updateHint(const QPoint &pos);
  void forgetHint();

  TItemList *FList;
  QPointer<controls::TPngImageList> FImages;
  QImage FBackground;
  int FHintRow = -1;
  int FHintColumn = -1;
};

class TTreeManager {
public:
  // Binds the view's events; freeing the manager unbinds them.
  explicit TTreeManager(TFileListView *Tree);
  ~TTreeManager();
  TTreeManager(const TTreeManager &) = delete;
  TTreeManager &operator=(const TTreeManager &) = delete;

  // Appends one waiting row per file, with the preset index and output folder
  // staged for it at the same index in gItemManager; then empties the
  // staging list. An empty list does nothing.
  void AddFiles(const QStringList &Files);

  // The Item Property dialog for a row (nothing for -1). Confirmed while no
  // run is active, it stores the chosen preset and folder in that row. A
  // file whose size cannot be read shows the system's error instead, and
  // the row stays as it is.
  void ShowProperties(int row);

  // The view's events.
  void TreeResize();
  QString TreeGetText(int row, int column) const;
  int TreeGetImageIndex(int row, int column) const;
  QString TreeGetHint(int row, int column) const;
  QMenu *TreeGetPopupMenu(int row, int column) const;
  void TreeColumnDblClick(int column);
  void TreeBeforeCellPaint(QPainter &painter, int row, int column, const QRect &cellRect) const;

  TFileListView *Tree() const { return FTree; }

private:
  QPointer<TFileListView> FTree;
};

extern TTreeManager *gFileTreeManager;
