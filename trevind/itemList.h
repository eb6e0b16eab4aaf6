#pragma once
// The converter's work list: one row per input file, each holding its
// TItemNodeData. It is the data behind the file list view; the view binds to
// it as a model (two columns: the input path and the activity frame) and
// follows its change and selection signals. The runner and the list files
// work on it without any window.

#include "_consts.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

class TItemList : public QAbstractTableModel {
  Q_OBJECT
public:
  // Roles that hand a row's record to the view (any column).
  enum Role {
    StateRole = Qt::UserRole + 1, // int, a TItemState
    BusyRole,                     // bool
    MarkerRole,                   // int
    FormatRole,                   // int, the preset index
    PathRole,                     // QString, the output folder
    FileNameRole                  // QString, the input path
  };

  explicit TItemList(QObject *parent = nullptr);
  ~TItemList() override;

  // The rows. A record's address stays the same while its row exists.
  int Count() const { return static_cast<int>(nodes_.size()); }
  TItemNodeData *Node(int row) const;
  int IndexOf(const TItemNodeData *node) const;

  // Appends a row: Kind 1, state waiting, the given settings with Busy false
  // and Marker 0. Returns its position.
  int AddNode(const TItemData &itemData);
  void DeleteNode(int row);
  void Clear();

  // Tells the view that a row's record changed.
  void RepaintNode(int row);
  // Asks the view to take the focus and make this the one selected row.
  void SelectNode(int row);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
  void selectRequested(int row);

private:
  std::vector<std::unique_ptr<TItemNodeData>> nodes_;
};
