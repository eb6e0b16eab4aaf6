/*
 * Shows the work list and handles its interaction. TFileListView is a QTreeView over its own
 * TItemList that paints each row itself. It asks its owner for row text, state picture, hint,
 * popup menu and cell background through the On* callbacks, and draws a picture that stays fixed
 * in the viewport behind the rows. TTreeManager fills those callbacks with its Tree* methods,
 * which read the row's TItemNodeData, and clears them when it goes. It also adds dropped files
 * with presets from gItemManager and runs the properties dialog for a row.
 */
#include "treeManager.h"

#include "ItemForm.h"
#include "command.h"
#include "commandManager.h"
#include "itemManager.h"

#include "ControlBase.h"
#include "FlatEditUnit.h"
#include "FlatEditUnitCombo.h"
#include "MyFlatHintUnit.h"
#include "MyListBox.h"
#include "PngImageList.h"
#include "FlatPaint.h"
#include "TrevindCommon.h"
#include "menuDraw.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <memory>

using namespace controls;

TTreeManager *gFileTreeManager = nullptr;

namespace {

constexpr TColor kListColour = 0xEEEAE9;
constexpr TColor kTextColour = 0x797993;
constexpr TColor kFrameColour = 0xB99D7F;
constexpr int kMargin = 4;     // before the picture
constexpr int kTextMargin = 4; // before the text, after the picture's gap

// Every row is DefaultNodeHeight high; the rows are drawn by the view.
class TRowHeightDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Only the height counts; the width comes from the fixed column widths set on the view.
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
    return QSize(1, TFileListView::DefaultNodeHeight);
  }
};

} // namespace

// ---- TFileListView

TFileListView::TFileListView(QWidget *parent) : QTreeView(parent), FList(new TItemList(this)) {
  // The model is created with the view as its parent, so it lives exactly as long as the view.
  setModel(FList);
  setItemDelegate(new TRowHeightDelegate(this));
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  header()->setStretchLastSection(false);
  // Column 0 (700 px) holds the picture and path, column 1 (100 px) the progress frame painted by
  // TreeBeforeCellPaint; with stretching off, both widths stay as set.
  header()->setSectionResizeMode(0, QHeaderView::Fixed);
  setColumnWidth(0, 700);
  setColumnWidth(1, 100);

  // The border band in the list's own colour, inside which the rows and the
  // scroll bar lie.
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(BorderWidth);
  QPalette pal = palette();
  // A Plain box frame is drawn in the foreground colour, so giving WindowText the list colour
  // makes the border band blend in.
  for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::WindowText})
    pal.setColor(role, toQColor(kListColour));
  pal.setColor(QPalette::Text, toQColor(kTextColour));
  setPalette(pal);
  setFont(pixelFont(16));

  // Tracking delivers mouse moves without a pressed button, which is what drives updateHint.
  viewport()->setMouseTracking(true);
  connect(FList, &TItemList::selectRequested, this, &TFileListView::selectRow);
  // A cached hint row may point past the end after rows go, so the cache is dropped.
  connect(FList, &QAbstractItemModel::rowsRemoved, this, &TFileListView::forgetHint);
  connect(FList, &QAbstractItemModel::modelReset, this, &TFileListView::forgetHint);
}

void TFileListView::setImages(TPngImageList *images) {
  FImages = images;
  viewport()->update();
}

void TFileListView::setBackground(const QImage &picture) {
  FBackground = picture;
  viewport()->update();
}

int TFileListView::FocusedRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

int TFileListView::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

QRect TFileListView::CellRect(int row, int column) const {
  const QRect rowRect = visualRect(FList->index(row, 0));
  // The row's vertical extent comes from its column 0 index; the horizontal extent comes from the
  // column asked for.
  return QRect(columnViewportPosition(column), rowRect.top(), columnWidth(column), rowRect.height());
}

QString TFileListView::HintAt(const QPoint &pos) const {
  const int row = indexAt(pos).row();
  const int column = columnAt(pos.x());
  // The callback is asked only when the point hits both a row and a column.
  return row >= 0 && column >= 0 && OnGetHint ? OnGetHint(row, column) : QString();
}

void TFileListView::selectRow(int row) {
  // Fails quietly while a modal dialog holds the focus; the selection moves all the same.
  setFocus(Qt::OtherFocusReason);
  const QModelIndex index = FList->index(row, 0);
  // The row becomes current and the only selection, across all its columns.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

// Replaces QTreeView's row painting completely, so the delegate never paints. The order is: each
// cell's background through OnBeforeCellPaint, then the selection blend over the whole row, then
// column 0's picture and text. Column 1 gets nothing beyond its callback.
void TFileListView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const int row = index.row();
  const QColor base = palette().color(QPalette::Base);
  const QRect rowRect(columnViewportPosition(0), option.rect.top(), columnWidth(0) + columnWidth(1),
                      option.rect.height());

  for (int column = 0; column < 2; ++column) {
    const QRect cell(columnViewportPosition(column), option.rect.top(), columnWidth(column), option.rect.height());
    if (OnBeforeCellPaint) {
      // The callback starts from no pen and the base-colour brush, and save/restore keeps its
      // changes from reaching the next cell.
      painter->save();
      painter->setPen(Qt::NoPen);
      painter->setBrush(base);
      OnBeforeCellPaint(*painter, row, column, cell);
      painter->restore();
    }
  }

  // The blended selection across the whole row.
  const bool selected = selectionModel()->isRowSelected(row, {});
  const bool focused = hasFocus();
  if (selected) {
    // The highlight colour is used only while the view has focus, and the Button colour otherwise;
    // alpha 128 lets the cell painting and background picture show through.
    QColor colour = palette().color(focused ? QPalette::Highlight : QPalette::Button);
    QColor fillColour = colour;
    fillColour.setAlpha(128);
    painter->fillRect(rowRect, fillColour);
    controls::frameRect(*painter, rowRect, colour);
  }

  // Column 0: the state picture, then the input path.
  const QRect cell(columnViewportPosition(0), option.rect.top(), columnWidth(0), option.rect.height());
  // With a 16 px picture and the cell at x 0, the text starts at 4 + 16 + 2 + 4 = 26. Since
  // cell.right() is 699, the text gets 699 - 4 - 26 + 1 = 670 px.
  int x = cell.left() + kMargin;
  const int imageIndex = OnGetImageIndex ? OnGetImageIndex(row, 0) : -1;
  if (FImages && imageIndex >= 0) {
    // The picture is centred vertically: a 16 px picture in a 24 px row goes 4 px below the row's
    // top.
    FImages->Draw(*painter, x, cell.top() + (cell.height() - FImages->Height()) / 2, imageIndex);
    x += FImages->Width() + 2;
  }
  x += kTextMargin;
  const QString text =
      SingleLine(OnGetText ? OnGetText(row, 0) : FList->data(index, Qt::DisplayRole).toString());
  const QRect textRect(x, cell.top(), cell.right() - kTextMargin - x + 1, cell.height());
  painter->save();
  painter->setFont(font());
  // This matches the highlight choice above: highlighted text only on a focused selection.
  painter->setPen(palette().color(selected && focused ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
  painter->restore();
}

void TFileListView::paintEvent(QPaintEvent *event) {
  // The picture goes onto the viewport first, and the base paint then draws the rows over it.
  if (!FBackground.isNull()) {
    QPainter p(viewport());
    // TreeResize sets these offsets so the picture's bottom-right corner sits on the viewport's.
    p.drawImage(BackgroundOffsetX, BackgroundOffsetY, FBackground);
  }
  QTreeView::paintEvent(event);
}

void TFileListView::scrollContentsBy(int dx, int dy) {
  QTreeView::scrollContentsBy(dx, dy);
  // The scroll moved the rows' pixels and the picture's with them; the picture
  // stays fixed in the viewport, so everything is drawn again.
  if (!FBackground.isNull())
    viewport()->update();
}

void TFileListView::resizeEvent(QResizeEvent *event) {
  QTreeView::resizeEvent(event);
  // This lets the manager re-anchor the background picture after every resize.
  if (OnResize)
    OnResize();
}

void TFileListView::contextMenuEvent(QContextMenuEvent *event) {
  // The event is accepted even when no menu opens, so it does not travel on to the parent.
  event->accept();
  if (!OnGetPopupMenu)
    return;
  QPoint pos = event->pos();
  // A menu opened from the keyboard opens at the focused row's first cell rather than at the
  // pointer.
  if (event->reason() == QContextMenuEvent::Keyboard && FocusedRow() >= 0)
    pos = CellRect(FocusedRow(), 0).center();
  const int row = indexAt(pos).row();
  const int column = columnAt(pos.x());
  // Popup does not block; a null menu means no menu for that place.
  if (QMenu *menu = OnGetPopupMenu(row, column))
    menu->popup(viewport()->mapToGlobal(pos));
}

void TFileListView::mousePressEvent(QMouseEvent *event) {
  QTreeView::mousePressEvent(event);
  // A right click selects the row under the pointer before any menu opens.
  if (event->button() == Qt::RightButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // A click below the last row leaves the selection as it was.
    if (index.isValid())
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
}

void TFileListView::mouseDoubleClickEvent(QMouseEvent *event) {
  QTreeView::mouseDoubleClickEvent(event);
  // Only the column is passed on; the handler takes the row from focus, which the base press
  // handling has already moved.
  const int column = columnAt(event->position().toPoint().x());
  if (event->button() == Qt::LeftButton && column >= 0 && OnColumnDblClick)
    OnColumnDblClick(column);
}

void TFileListView::mouseMoveEvent(QMouseEvent *event) {
  // The hint is refreshed before the base class sees the move.
  updateHint(event->position().toPoint());
  QTreeView::mouseMoveEvent(event);
}

bool TFileListView::viewportEvent(QEvent *event) {
  switch (event->type()) {
  case QEvent::Leave:
    // Forgetting the cell on leaving makes re-entering the same cell set its hint again.
    forgetHint();
    break;
  case QEvent::ToolTip: {
    // Without balloon hints on the window, the node's hint shows as a tooltip.
    auto *help = static_cast<QHelpEvent *>(event);
    const QString hint = HintAt(help->pos());
    if (hint.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), hint, viewport());
    // Returning true keeps the base class from showing its own tooltip.
    return true;
  }
  default: break;
  }
  return QTreeView::viewportEvent(event);
}

void TFileListView::updateHint(const QPoint &pos) {
  const int row = indexAt(pos).row();
  // Any point off the rows counts as one place (-1, -1), so moving over empty space never resets
  // the hint.
  const int column = row >= 0 ? columnAt(pos.x()) : -1;
  if (row == FHintRow && column == FHintColumn)
    return;
  FHintRow = row;
  FHintColumn = column;
  // Each node has its own hint: moving to another one starts its hint anew.
  viewport()->setToolTip(HintAt(pos));
  THintApplication::CancelHint();
}

void TFileListView::forgetHint() {
  FHintRow = -1;
  FHintColumn = -1;
  viewport()->setToolTip(QString());
}

// ---- TTreeManager

TTreeManager::TTreeManager(TFileListView *Tree) : FTree(Tree) {
  // A null view leaves every callback unset, and each method below then does nothing.
  if (!Tree)
    return;
  Tree->OnResize = [this] { TreeResize(); };
  Tree->OnGetText = [this](int row, int column) { return TreeGetText(row, column); };
  Tree->OnGetImageIndex = [this](int row, int column) { return TreeGetImageIndex(row, column); };
  Tree->OnGetHint = [this](int row, int column) { return TreeGetHint(row, column); };
  Tree->OnGetPopupMenu = [this](int row, int column) { return TreeGetPopupMenu(row, column); };
  Tree->OnColumnDblClick = [this](int column) { TreeColumnDblClick(column); };
  Tree->OnBeforeCellPaint = [this](QPainter &painter, int row, int column, const QRect &cellRect) {
    TreeBeforeCellPaint(painter, row, column, cellRect);
  };
  // This anchors the picture once, since no resize may follow before the first paint.
  TreeResize();
}

TTreeManager::~TTreeManager() {
  // The view outlives its manager for a moment and must not call back into it.
  if (FTree) {
    FTree->OnResize = nullptr;
    FTree->OnGetText = nullptr;
    FTree->OnGetImageIndex = nullptr;
    FTree->OnGetHint = nullptr;
    FTree->OnGetPopupMenu = nullptr;
    FTree->OnColumnDblClick = nullptr;
    FTree->OnBeforeCellPaint = nullptr;
    // The repaint shows the rows without the manager: model text and no pictures.
    FTree->viewport()->update();
  }
}

void TTreeManager::AddFiles(const QStringList &Files) {
  if (!FTree || Files.isEmpty())
    return;
  TItemList *list = FTree->List();
  for (int i = 0; i < Files.size(); ++i) {
    TItemData data;
    data.FileName = Files[i];
    // The i-th file takes the i-th preset and folder from gItemManager; without it the preset is
    // -1 and the folder empty.
    data.Format = gItemManager ? gItemManager->GetFormat(i) : -1;
    data.Path = gItemManager ? gItemManager->GetPath(i) : QString();
    list->RepaintNode(list->AddNode(data));
  }
  if (gItemManager)
    gItemManager->Clear();
}

void TTreeManager::ShowProperties(int row) {
  if (!FTree)
    return;
  TItemList *list = FTree->List();
  TItemNodeData *node = list->Node(row);
  if (!node)
    return;
  const TItemData &item = node->ItemData;
  // A file that cannot be looked up any more shows the system's error
  // instead of the dialog.
  QString error;
  // A negative size means the file could not be read, and error holds the reason.
  const qint64 size = GetFileSizeByName(item.FileName, &error);
  if (size < 0) {
    trevind::ShowException(error);
    return;
  }
  auto dialog = std::make_unique<TItemDlg>(FTree->window());
  ItemDlg = dialog.get();
  // Release is declared after the dialog, so it is destroyed first: ItemDlg is null before the
  // dialog is freed, on every way out.
  struct Release {
    ~Release() { ItemDlg = nullptr; }
  } release;

  // The name shows on one line, as the file list shows it.
  dialog->MyListBox1->setItems({SingleLine(item.FileName)});
  // A preset of -1 leaves the combo box without a selection.
  dialog->ComboBox1->setCurrentIndex(item.Format);
  dialog->etDirectory->setText(item.Path);
  dialog->SetMemoLines({QStringLiteral("file name: %1").arg(SingleLine(QFileInfo(item.FileName).fileName())),
                        QStringLiteral("file size: %1 Bytes").arg(size)});
  dialog->ShowModal();

  // During a run the list stays as it is; the row may not have moved, but
  // it is looked up again all the same.
  const int at = list->IndexOf(node);
  // Edits are kept only when the dialog was closed with OK, no conversion is running, and the node
  // is still in the list.
  if (dialog->FOK && (!gCommand || gCommand->FIdle) && at >= 0) {
    node->ItemData.Format = dialog->ComboBox1->currentIndex();
    node->ItemData.Path = dialog->etDirectory->text();
    list->RepaintNode(at);
  }
}

void TTreeManager::TreeResize() {
  if (!FTree)
    return;
  const QSize client = FTree->viewport()->size();
  // Offsets go negative when the picture is larger than the viewport: a 300 px high picture in a
  // 200 px viewport gets Y -100, which cuts off its top.
  FTree->BackgroundOffsetX = client.width() - FTree->Background().width();
  FTree->BackgroundOffsetY = client.height() - FTree->Background().height();
  FTree->viewport()->update();
}

QString TTreeManager::TreeGetText(int row, int column) const {
  const TItemNodeData *node = FTree ? FTree->List()->Node(row) : nullptr;
  // Column 1 has no text; its content is painted in TreeBeforeCellPaint.
  return node && column == 0 ? node->ItemData.FileName : QString();
}

int TTreeManager::TreeGetImageIndex(int row, int column) const {
  const TItemNodeData *node = FTree ? FTree->List()->Node(row) : nullptr;
  // The row's state doubles as the picture index; -1 draws no picture.
  return node && column == 0 ? node->State : -1;
}

QString TTreeManager::TreeGetHint(int row, int column) const {
  const TItemNodeData *node = FTree ? FTree->List()->Node(row) : nullptr;
  if (!node || column != 0)
    return {};
  const TItemData &item = node->ItemData;
  // The preset index is checked against the preset list before use; anything outside shows
  // "(unknown preset)".
  const bool known = gCommandManager && item.Format >= 0 && item.Format < gCommandManager->FFormats.size();
  const QString format = known ? gCommandManager->FFormats[item.Format] : QStringLiteral("(unknown preset)");
  QString hint = QStringLiteral("[File Name]: %1\n[format]: %2\n[path]: %3").arg(item.FileName, format, item.Path);
  // A failed file says why.
  if (node->State == isFailed && !item.Reason.isEmpty())
    hint += QStringLiteral("\n[failed]: ") + item.Reason;
  return hint;
}

QMenu *TTreeManager::TreeGetPopupMenu(int, int column) const {
  // No menu opens outside column 0, during a conversion, or without a menu source.
  if (column != 0 || (gCommand && !gCommand->FIdle) || !gMenuDraw)
    return nullptr;
  return gMenuDraw->Menu();
}

void TTreeManager::TreeColumnDblClick(int) {
  if (FTree)
    ShowProperties(FTree->FocusedRow());
}

void TTreeManager::TreeBeforeCellPaint(QPainter &painter, int row, int column, const QRect &cellRect) const {
  const TItemNodeData *node = FTree ? FTree->List()->Node(row) : nullptr;
  if (!node || column != 1)
    return;
  const QColor pen = toQColor(kFrameColour);
  // The frame sits 5 px inside the cell: a 100 px cell gives a 90 px frame.
  const QRect frame = cellRect.adjusted(5, 5, -5, -5);
  // The brush is the base colour set by drawRow, so the frame first hides the background picture.
  painter.fillRect(frame, painter.brush());
  controls::frameRect(painter, frame, pen);
  // While the row is busy, a 15 px block is drawn Marker pixels from the frame's left edge.
  if (node->ItemData.Busy)
    painter.fillRect(QRect(frame.left() + node->ItemData.Marker, frame.top(), 15, frame.height()), pen);
}
