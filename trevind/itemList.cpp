/*
 * Owns each row's record through a unique_ptr in a vector, so a record's address survives inserts
 * and removals of other rows. Every change to the vector is wrapped in the matching begin/end
 * model notifications, which keeps a bound view in step. data hands out the record's fields
 * through custom roles on either column, but gives display text only in column 0.
 */
#include "itemList.h"

TItemList::TItemList(QObject *parent) : QAbstractTableModel(parent) {}

TItemList::~TItemList() = default;

TItemNodeData *TItemList::Node(int row) const {
  // Out-of-range rows, negative ones included, give null instead of touching the vector.
  return row >= 0 && row < Count() ? nodes_[static_cast<size_t>(row)].get() : nullptr;
}

int TItemList::IndexOf(const TItemNodeData *node) const {
  // This is a linear scan by address; a record not held here gives -1.
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].get() == node)
      return static_cast<int>(i);
  return -1;
}

int TItemList::AddNode(const TItemData &itemData) {
  const int row = Count();
  auto node = std::make_unique<TItemNodeData>();
  node->Kind = 1;
  node->State = isWaiting;
  node->ItemData = itemData;
  node->ItemData.Busy = false;
  node->ItemData.Marker = 0;
  // The row equals the old Count, so the insert is announced at the end. The notifications must
  // bracket the push_back, or the view would read a row count that disagrees with the model.
  beginInsertRows({}, row, row);
  nodes_.push_back(std::move(node));
  endInsertRows();
  return row;
}

void TItemList::DeleteNode(int row) {
  if (row < 0 || row >= Count())
    return;
  beginRemoveRows({}, row, row);
  nodes_.erase(nodes_.begin() + row);
  endRemoveRows();
}

void TItemList::Clear() {
  // A reset is announced instead of row removals, so the view drops all rows at once.
  beginResetModel();
  nodes_.clear();
  endResetModel();
}

void TItemList::RepaintNode(int row) {
  // The change spans both columns, so the view repaints the activity frame as well as the path.
  if (row >= 0 && row < Count())
    emit dataChanged(index(row, 0), index(row, 1));
}

void TItemList::SelectNode(int row) {
  if (row >= 0 && row < Count())
    emit selectRequested(row);
}

int TItemList::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : Count(); }

int TItemList::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant TItemList::data(const QModelIndex &index, int role) const {
  const TItemNodeData *node = index.isValid() ? Node(index.row()) : nullptr;
  if (!node)
    return {};
  switch (role) {
  case Qt::DisplayRole:
    return index.column() == 0 ? QVariant(node->ItemData.FileName) : QVariant();
  case StateRole: return node->State;
  case BusyRole: return node->ItemData.Busy;
  case MarkerRole: return node->ItemData.Marker;
  case FormatRole: return node->ItemData.Format;
  case PathRole: return node->ItemData.Path;
  case FileNameRole: return node->ItemData.FileName;
  default: return {};
  }
}

Qt::ItemFlags TItemList::flags(const QModelIndex &index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
