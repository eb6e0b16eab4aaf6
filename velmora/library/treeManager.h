#pragma once
// The library tree of the main window and its information pane. The tree is
// built from gListManager's document by its position rule (a node's position
// among its siblings is its entry's position) and every later change goes
// through the operations below, which keep tree, document and the storage
// folder "video/" in step. None of them writes the library file: the caller
// saves it with TListManager::SaveToFile after each.

#include "_consts.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QTreeWidget;
class TListManager;
class TPaneReader;
struct TPaneFacts;

// A node of the library tree; it owns its data, which goes with the node.
class TLibraryNode : public QTreeWidgetItem {
public:
  explicit TLibraryNode(const TVideoLibraryNodeData &data);
  TVideoLibraryNodeData Data;
  // Shows Data: text, picture, colour and weight.
  void Repaint();
};

// The main window's controls that the tree manager fills or calls; any may be
// absent.
struct TTreeManagerView {
  QLabel *imgThumbnail = nullptr; // the focused video's thumbnail, centred
  QLabel *lbSize = nullptr;
  QLabel *lbFPS = nullptr;
  QLabel *lbDuration = nullptr;
  QMenu *PopupMenu = nullptr; // the node menu of categories and videos
  QAction *tmiEdit = nullptr; // triggered by a double click on a video
};

class TTreeManager : public QObject {
  Q_OBJECT

public:
  // Binds the tree's events and builds it from gListManager. A null tree
  // leaves the manager unbound.
  TTreeManager(QTreeWidget *tree, const TTreeManagerView &view = {});
  ~TTreeManager() override;

  QTreeWidget *FTree = nullptr;
  TTreeManagerView FView;

  // The node's data, or nullptr for no node.
  static TVideoLibraryNodeData *NodeData(QTreeWidgetItem *node);
  // The focused node (nullptr when none) and the top node.
  QTreeWidgetItem *FocusedNode() const;
  QTreeWidgetItem *RootNode() const;

  // The picture kept at the bottom-left corner of the tree's background.
  void SetBackground(const QImage &picture);

  // Errors the handlers cannot raise to a caller (the decoder or a thumbnail
  // while filling the pane); the shell shows them. Unset: a warning is logged.
  std::function<void(const QString &)> OnError;

  void InitTree();
  void LoadFromList(TListManager *list);

  // ---- Edits.
  // The caller made the folder and filled Name, Caption and Path.
  void AddCategory(const TVideoLibraryCategoryData &category);
  // The caller copied the video into its folder as Uri + ".flv". Writes the
  // thumbnail from frame (or, in the overload, from newVideoDlg's chosen frame),
  // sets item.Thumb, adds the node and the entry. When the thumbnail cannot
  // be made or written (a full disk) nothing is added, the copied video is
  // removed again so that no file is left without its entry, and false is
  // returned with *error.
  bool AddItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data, TVideoLibraryItemData &item,
               const TFastDIB *frame, QString *error = nullptr);
  bool AddItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data, TVideoLibraryItemData &item,
               QString *error = nullptr);
  // The caller wrote the new texts into the node's data.
  void EditCategory(QTreeWidgetItem *node, TVideoLibraryNodeData *data);
  void EditItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data);
  // Remove the files (only inside "video/"), the entry and the node. A video
  // whose file cannot be removed keeps its thumbnail, entry and node, and so
  // does the category holding it; a thumbnail or a category folder that
  // cannot be removed stays. False with *error naming each file that stayed,
  // why, and what became of the entry; the caller saves the library either
  // way.
  bool DeleteCategory(QTreeWidgetItem *node, TVideoLibraryNodeData *data, QString *error = nullptr);
  bool DeleteItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data, QString *error = nullptr);

  // The storage folder of a video node or of a new video under node:
  // gAppFolder + "video/" or that plus its category's Path + "/".
  static QString FolderOf(QTreeWidgetItem *node);
  // The stored thumbnail of a video node; false with *error naming the file
  // and why it cannot be read (missing, no picture, or outside "video/").
  static bool LoadThumbnail(QTreeWidgetItem *node, QImage *picture, QString *error);

  // ---- Tree events.
  // Clears the pane for the top node or a category; for a video, has its
  // facts read off the main thread and shows them once they arrive, if the
  // video still has the focus then.
  void TreeFocusChanged(QTreeWidgetItem *node);
  // Whether the pane still waits for the focused video's facts.
  bool PaneReading() const { return FPaneShown != FPaneRequest; }
  // Cancels the pane's read and waits for its thread to end; a later focus
  // change starts it again.
  void StopPaneReading();
  QMenu *TreeGetPopupMenu(QTreeWidgetItem *node) const;
  void TreeDblClick();
  void TreeResize();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void Focus(QTreeWidgetItem *node);
  // Removes a video's file, then its thumbnail (only inside "video/");
  // false when the video file stayed. Each file that stayed adds a line.
  bool RemoveFiles(QTreeWidgetItem *node, const TVideoLibraryNodeData *data, QStringList *stayed);
  void Report(const QString &error);
  TLibraryNode *Append(QTreeWidgetItem *parent, const TVideoLibraryNodeData &data);
  int PositionOf(QTreeWidgetItem *node) const;

  void ShowPane(const TPaneFacts &facts);

  TLibraryNode *FRoot = nullptr;
  std::unique_ptr<TPaneReader> FPaneReader;
  quint64 FPaneRequest = 0; // the latest focus change
  quint64 FPaneShown = 0;   // the latest one the pane is done with
  QImage FBackground;
  QColor FBaseColour = Qt::white;
};

extern TTreeManager *gTreeManager;

// The path of name inside the storage folder, or an empty text when name
// would lead outside it (a hand-edited library file); deletions use only
// such paths.
QString StoragePath(const QString &folder, const QString &name);
