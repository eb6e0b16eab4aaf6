#include "treeManager.h"

#include "ErrorDisplay.h"
#include "libraryForms.h"
#include "listManager.h"
#include "newVideoForm.h"
#include "paneReader.h"

#include "core/AtomicFile.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageWriter>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>

#include <unistd.h>

TTreeManager *gTreeManager = nullptr;

namespace {

const QString kRootCaption = QStringLiteral("Video Library");

QString storageFolder() { return gAppFolder + QStringLiteral("video/"); }

} // namespace

QString StoragePath(const QString &folder, const QString &name) {
  const QString base = QDir::cleanPath(storageFolder());
  const QString path = QDir::cleanPath(folder + name);
  return path.startsWith(base + QLatin1Char('/')) ? path : QString();
}

// ---- The tree's look.

namespace {

const int kRowHeight = 28;
// The focused selection, fill and border, laid half transparent over the row.
const QColor kSelection(0xFF, 0xFF, 0x00, 0x80);
// The selection while the tree has no focus.
const QColor kUnfocusedSelection(0xF0, 0xF0, 0xF0, 0x80);
const QColor kNodeText(0x46, 0x46, 0x46);
// The watermark is laid this faintly over the tree's colour, so its darkest
// parts stay far lighter than the node texts over them.
const qreal kWatermarkOpacity = 0.2;

// Rows of the designed height showing each node kind's picture, decoded once
// per tree and shared by every node instead of kept per node; no focus
// rectangle.
class TNodeDelegate : public QStyledItemDelegate {
public:
  explicit TNodeDelegate(QObject *parent) : QStyledItemDelegate(parent) {
    static const char *const names[] = {"tree-root", "tree-category", "tree-item"};
    for (int kind = nkRoot; kind <= nkItem; ++kind)
      FPictures[kind] = QIcon(QPixmap::fromImage(LibraryPicture(QLatin1String(names[kind]))));
  }

  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
  }

protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
    const auto *tree = qobject_cast<const QTreeWidget *>(option->widget);
    const TVideoLibraryNodeData *data = tree ? TTreeManager::NodeData(tree->itemFromIndex(index)) : nullptr;
    if (data && data->Kind >= nkRoot && data->Kind <= nkItem) {
      option->icon = FPictures[data->Kind];
      option->features |= QStyleOptionViewItem::HasDecoration;
      option->decorationSize = QSize(16, 16);
    }
    // The node's text colour also while selected.
    option->palette.setColor(QPalette::HighlightedText, option->palette.color(QPalette::Text));
  }

private:
  QIcon FPictures[nkItem + 1];
};

// The tree's lines and its plus and minus buttons in the classic look: dotted
// lines from each parent to its children.
class TTreeStyle : public QProxyStyle {
public:
  explicit TTreeStyle(QObject *parent) {
    setParent(parent);
    FLines = QStyleFactory::create(QStringLiteral("Windows"));
    if (FLines)
      FLines->setParent(this);
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    if (element == PE_IndicatorBranch && FLines) {
      QStyleOption lines(*option);
      lines.palette.setColor(QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
      painter->save();
      // Nothing lies above the top node: its line starts at its button.
      const auto *tree = qobject_cast<const QTreeWidget *>(widget);
      const QRect &r = option->rect;
      if (tree && r.left() < tree->indentation() && tree->itemAt(r.center()) == tree->topLevelItem(0)) {
        const int buttonTop = r.y() + r.height() / 2 - 4;
        painter->setClipRect(QRect(r.left(), buttonTop, r.width(), r.bottom() - buttonTop + 1), Qt::IntersectClip);
      }
      FLines->drawPrimitive(element, &lines, painter, widget);
      painter->restore();
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  // The selection runs under the indent and the lines too.
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *data) const override {
    if (hint == SH_ItemView_ShowDecorationSelected)
      return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

private:
  QStyle *FLines = nullptr;
};

} // namespace

// ---- Nodes.

TLibraryNode::TLibraryNode(const TVideoLibraryNodeData &data) : Data(data) { Repaint(); }

void TLibraryNode::Repaint() {
  switch (Data.Kind) {
  case nkRoot: setText(0, Data.Root.Caption); break;
  case nkCategory: setText(0, Data.Category.Name); break;
  default: setText(0, Data.Item.Name); break;
  }
  // The picture comes from the tree's delegate by the node's kind.
  static const QBrush text(kNodeText);
  setForeground(0, text);
  if (Data.Kind == nkRoot) {
    QFont f = font(0);
    f.setBold(true);
    setFont(0, f);
  }
}

// ---- The manager.

TTreeManager::TTreeManager(QTreeWidget *tree, const TTreeManagerView &view) : FTree(tree), FView(view) {
  if (!FTree)
    return;
  FTree->setColumnCount(1);
  FTree->setHeaderHidden(true);
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  FTree->setIconSize(QSize(16, 16));
  FTree->setUniformRowHeights(true);
  FTree->setRootIsDecorated(true);
  FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTree->setStyle(new TTreeStyle(FTree));
  FTree->setItemDelegate(new TNodeDelegate(FTree));
  FTree->header()->setStretchLastSection(true);
  QPalette look = FTree->palette();
  look.setColor(QPalette::Active, QPalette::Highlight, kSelection);
  look.setColor(QPalette::Inactive, QPalette::Highlight, kUnfocusedSelection);
  FTree->setPalette(look);
  connect(FTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem *current) { controls::Guarded([&] { TreeFocusChanged(current); }); });
  connect(FTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    QTreeWidgetItem *node = FTree->itemAt(pos);
    if (QMenu *menu = TreeGetPopupMenu(node)) {
      FTree->setCurrentItem(node);
      menu->popup(FTree->viewport()->mapToGlobal(pos));
    }
  });
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this] { TreeDblClick(); });
  // The watermark is static: a scroll, which shifts the pixels shown, paints
  // the whole tree again so the picture stays in its corner under the rows.
  for (QScrollBar *bar : {FTree->verticalScrollBar(), FTree->horizontalScrollBar()})
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (!FBackground.isNull())
        FTree->viewport()->update();
    });
  FTree->viewport()->installEventFilter(this);
  InitTree();
}

TTreeManager::~TTreeManager() {
  FPaneReader.reset();
  if (FTree)
    FTree->viewport()->removeEventFilter(this);
}

bool TTreeManager::LoadThumbnail(QTreeWidgetItem *node, QImage *picture, QString *error) {
  const TVideoLibraryNodeData *data = NodeData(node);
  const QString folder = FolderOf(node);
  const QString name = (data ? data->Item.Thumb : QString()) + QStringLiteral(".jpg");
  const QString path = StoragePath(folder, name);
  if (path.isEmpty()) {
    // A hand-edited entry: say where it leads, not just that it failed.
    *error = QStringLiteral("Unable to read the picture \"%1\": it lies outside the video folder \"%2\"")
                 .arg(QDir::cleanPath(folder + name), storageFolder());
    return false;
  }
  return ReadPicture(path, picture, error);
}

TVideoLibraryNodeData *TTreeManager::NodeData(QTreeWidgetItem *node) {
  auto *n = dynamic_cast<TLibraryNode *>(node);
  return n ? &n->Data : nullptr;
}

QTreeWidgetItem *TTreeManager::FocusedNode() const { return FTree ? FTree->currentItem() : nullptr; }

QTreeWidgetItem *TTreeManager::RootNode() const { return FRoot; }

TLibraryNode *TTreeManager::Append(QTreeWidgetItem *parent, const TVideoLibraryNodeData &data) {
  auto *node = new TLibraryNode(data);
  if (parent)
    parent->addChild(node);
  else
    FTree->addTopLevelItem(node);
  return node;
}

int TTreeManager::PositionOf(QTreeWidgetItem *node) const {
  return node && node->parent() ? node->parent()->indexOfChild(node) : -1;
}

void TTreeManager::InitTree() {
  FTree->setUpdatesEnabled(false);
  TVideoLibraryNodeData root;
  root.Kind = nkRoot;
  root.Root.Caption = kRootCaption;
  FRoot = Append(nullptr, root);
  if (gListManager)
    LoadFromList(gListManager);
  FRoot->setExpanded(true);
  FTree->setUpdatesEnabled(true);
}

void TTreeManager::LoadFromList(TListManager *list) {
  // The list manager's position rule decides what is an entry, so that the
  // tree and the document count alike.
  FTree->setUpdatesEnabled(false);
  for (const platform::XmlNode *entry : list->Entries()) {
    TVideoLibraryNodeData data;
    if (TListManager::IsCategory(entry)) {
      data.Kind = nkCategory;
      data.Category = TListManager::ReadCategory(entry);
      TLibraryNode *category = Append(FRoot, data);
      for (const platform::XmlNode *element : list->CategoryItems(entry)) {
        TVideoLibraryNodeData item;
        item.Kind = nkItem;
        item.Item = TListManager::ReadItem(element);
        item.Item.Flag = 0;
        Append(category, item);
      }
    } else {
      data.Kind = nkItem;
      data.Item = TListManager::ReadItem(entry);
      data.Item.Flag = 1;
      Append(FRoot, data);
    }
  }
  FTree->setUpdatesEnabled(true);
}

QString TTreeManager::FolderOf(QTreeWidgetItem *node) {
  const TVideoLibraryNodeData *data = NodeData(node);
  if (data && data->Kind == nkItem)
    return FolderOf(node->parent());
  if (data && data->Kind == nkCategory)
    return storageFolder() + data->Category.Path + QLatin1Char('/');
  return storageFolder();
}

void TTreeManager::Report(const QString &error) {
  if (OnError)
    OnError(error);
  else
    qWarning("%s", qPrintable(error));
}

void TTreeManager::Focus(QTreeWidgetItem *node) {
  FTree->clearSelection();
  node->setSelected(true);
  FTree->setCurrentItem(node);
}

void TTreeManager::SetBackground(const QImage &picture) {
  FBackground = picture;
  TreeResize();
}

// ---- Events.

void TTreeManager::TreeFocusChanged(QTreeWidgetItem *node) {
  // Whatever was asked for the node focused before is no longer wanted.
  const quint64 request = ++FPaneRequest;
  const TVideoLibraryNodeData *data = NodeData(node);
  if (!data || data->Kind != nkItem) {
    if (FPaneReader)
      FPaneReader->Cancel();
    FPaneShown = request;
    if (data && data->Kind != nkRoot && data->Kind != nkCategory)
      return;
    if (FView.imgThumbnail)
      FView.imgThumbnail->clear();
    for (QLabel *label : {FView.lbSize, FView.lbFPS, FView.lbDuration})
      if (label)
        label->clear();
    return;
  }
  const QString folder = FolderOf(node);
  if (!FPaneReader)
    FPaneReader = std::make_unique<TPaneReader>([this](const TPaneFacts &facts) {
      QMetaObject::invokeMethod(
          this, [this, facts] { controls::Guarded([&] { ShowPane(facts); }); }, Qt::QueuedConnection);
    });
  FPaneReader->Request({request, StoragePath(folder, data->Item.Thumb + QStringLiteral(".jpg")),
                        StoragePath(folder, data->Item.Uri + QStringLiteral(".flv")),
                        FView.imgThumbnail ? FView.imgThumbnail->contentsRect().size() : QSize()});
}

void TTreeManager::ShowPane(const TPaneFacts &facts) {
  if (facts.Id != FPaneRequest)
    return; // read for a node that has lost the focus since
  FPaneShown = facts.Id;
  if (facts.HasPicture && FView.imgThumbnail)
    FView.imgThumbnail->setPixmap(QPixmap::fromImage(facts.Picture));
  if (facts.HasInfo) {
    if (FView.lbSize)
      FView.lbSize->setText(QStringLiteral("%1x%2").arg(facts.VideoWidth).arg(facts.VideoHeight));
    if (FView.lbFPS)
      FView.lbFPS->setText(QLocale().toString(facts.FrameRate, 'f', 2) + QStringLiteral("fps"));
    if (FView.lbDuration)
      FView.lbDuration->setText(QStringLiteral("%1:%2:%3")
                                    .arg(facts.Hours, 2, 10, QLatin1Char('0'))
                                    .arg(facts.Minutes, 2, 10, QLatin1Char('0'))
                                    .arg(facts.Seconds, 2, 10, QLatin1Char('0')));
  }
  if (!facts.Error.isEmpty())
    Report(facts.Error);
}

void TTreeManager::StopPaneReading() {
  FPaneReader.reset();
  FPaneShown = FPaneRequest;
}

QMenu *TTreeManager::TreeGetPopupMenu(QTreeWidgetItem *node) const {
  const TVideoLibraryNodeData *data = NodeData(node);
  return data && (data->Kind == nkCategory || data->Kind == nkItem) ? FView.PopupMenu : nullptr;
}

void TTreeManager::TreeDblClick() {
  const TVideoLibraryNodeData *data = NodeData(FocusedNode());
  if (data && data->Kind == nkItem && FView.tmiEdit)
    FView.tmiEdit->trigger();
}

void TTreeManager::TreeResize() {
  if (!FTree)
    return;
  QPalette pal = FTree->palette();
  if (pal.brush(QPalette::Base).style() != Qt::TexturePattern)
    FBaseColour = pal.color(QPalette::Base);
  if (FBackground.isNull()) {
    pal.setBrush(QPalette::Base, FTree->style()->standardPalette().brush(QPalette::Base));
  } else {
    // The picture stays in the bottom-left corner whatever the height.
    const QSize size = FTree->viewport()->size();
    QPixmap ground(size.expandedTo(QSize(1, 1)));
    ground.fill(FBaseColour);
    QPainter p(&ground);
    p.setOpacity(kWatermarkOpacity);
    p.drawImage(0, size.height() - FBackground.height(), FBackground);
    p.end();
    pal.setBrush(QPalette::Base, QBrush(ground));
  }
  FTree->setPalette(pal);
}

bool TTreeManager::eventFilter(QObject *watched, QEvent *event) {
  if (FTree && watched == FTree->viewport() && event->type() == QEvent::Resize && !FBackground.isNull())
    TreeResize();
  return QObject::eventFilter(watched, event);
}

// ---- Edits.

void TTreeManager::AddCategory(const TVideoLibraryCategoryData &category) {
  FTree->setUpdatesEnabled(false);
  TVideoLibraryNodeData data;
  data.Kind = nkCategory;
  data.Category = category;
  TLibraryNode *node = Append(FRoot, data);
  FRoot->setExpanded(true);
  Focus(node);
  FTree->setUpdatesEnabled(true);
  gListManager->AddCategory(category);
}

bool TTreeManager::AddItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data, TVideoLibraryItemData &item,
                           const TFastDIB *frame, QString *error) {
  // The parent and the entry position by the focused node: a category takes
  // the video, a video of a category passes it to its category, everything
  // else puts it at the top level.
  QTreeWidgetItem *parent = FRoot;
  int position = -1;
  if (data && data->Kind == nkCategory) {
    parent = node;
  } else if (data && data->Kind == nkItem && NodeData(node->parent()) &&
             NodeData(node->parent())->Kind == nkCategory) {
    parent = node->parent();
  }
  if (parent != FRoot)
    position = PositionOf(parent);
  const QString folder = FolderOf(parent);

  // The thumbnail is written before anything is added, so a failure leaves
  // tree and document untouched.
  auto fail = [&](const QString &why) {
    const QString video = StoragePath(folder, item.Uri + QStringLiteral(".flv"));
    if (!video.isEmpty())
      QFile::remove(video);
    if (error)
      *error = why;
    return false;
  };
  if (!frame || frame->Empty())
    return fail(QStringLiteral("There is no picture of the video to make its thumbnail from."));
  QString thumb = MakeStorageName(item.Name, GetTickCount32());
  if (QFileInfo::exists(folder + thumb + QStringLiteral(".jpg")))
    thumb += StorageNameSuffix(GetTickCount32());
  TFastDIB fitted;
  FitDIB(*frame, fitted, 120, 90);
  QImage picture(120, 90, QImage::Format_RGB888);
  {
    QPainter painter(&picture);
    DrawDIBCentered(fitted, painter, 120, 90, 0x000000);
  }
  // A hand-edited category path must not lead the thumbnail out of "video/".
  const QString thumbFile = StoragePath(folder, thumb + QStringLiteral(".jpg"));
  if (thumbFile.isEmpty())
    return fail(QStringLiteral("The category's folder is not inside the video folder."));
  // Encoded in memory and written by the checked writer: a full disk must
  // fail here rather than leave an empty picture behind an entry.
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(80);
    if (!writer.write(picture))
      return fail(QStringLiteral("Unable to make the thumbnail %1: %2").arg(thumbFile, writer.errorString()));
  }
  QString writeError;
  if (!platform::writeFileAtomically(thumbFile, jpeg, &writeError, platform::WriteMode::NoReplace))
    return fail(writeError);
  item.Thumb = thumb;

  FTree->setUpdatesEnabled(false);
  TVideoLibraryNodeData nodeData;
  nodeData.Kind = nkItem;
  nodeData.Item = item;
  TLibraryNode *added = Append(parent, nodeData);
  // The new video is focused, so its category opens to show it.
  parent->setExpanded(true);
  Focus(added);
  FTree->setUpdatesEnabled(true);
  gListManager->AddItem(position, item);
  return true;
}

bool TTreeManager::AddItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data, TVideoLibraryItemData &item,
                           QString *error) {
  const TFastDIB *frame = nullptr;
  if (newVideoDlg && newVideoDlg->FDecoded && newVideoDlg->FSelected >= 0 && newVideoDlg->FSelected < 6)
    frame = &newVideoDlg->FFrames[newVideoDlg->FSelected];
  return AddItem(node, data, item, frame, error);
}

void TTreeManager::EditCategory(QTreeWidgetItem *node, TVideoLibraryNodeData *data) {
  FTree->setUpdatesEnabled(false);
  if (auto *n = dynamic_cast<TLibraryNode *>(node))
    n->Repaint();
  FRoot->setExpanded(true);
  FTree->clearSelection();
  node->setSelected(true);
  FTree->setUpdatesEnabled(true);
  gListManager->EditCategory(PositionOf(node), data->Category);
}

void TTreeManager::EditItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data) {
  if (auto *n = dynamic_cast<TLibraryNode *>(node))
    n->Repaint();
  FTree->clearSelection();
  node->setSelected(true);
  QTreeWidgetItem *parent = node->parent();
  if (parent == FRoot)
    gListManager->EditItem(-1, PositionOf(node), data->Item);
  else if (parent && parent->parent() == FRoot)
    gListManager->EditItem(PositionOf(parent), PositionOf(node), data->Item);
}

namespace {

// Removes one stored file (a path outside the storage folder, given as an
// empty text, is never touched); false with a line naming it and why when it
// stays. A file already gone counts as removed.
bool removeStored(const QString &path, QStringList *stayed) {
  if (path.isEmpty() || ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
    return true;
  *stayed << QStringLiteral("Unable to delete \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  return false;
}

void setError(QString *error, const QStringList &lines) {
  if (error)
    *error = lines.join(QLatin1Char('\n'));
}

} // namespace

bool TTreeManager::RemoveFiles(QTreeWidgetItem *node, const TVideoLibraryNodeData *data, QStringList *stayed) {
  const QString folder = FolderOf(node);
  // The video first: when it cannot go, its thumbnail and its entry stay with
  // it, and the library still shows what is stored.
  if (!removeStored(StoragePath(folder, data->Item.Uri + QStringLiteral(".flv")), stayed))
    return false;
  removeStored(StoragePath(folder, data->Item.Thumb + QStringLiteral(".jpg")), stayed);
  return true;
}

bool TTreeManager::DeleteItem(QTreeWidgetItem *node, TVideoLibraryNodeData *data, QString *error) {
  QStringList stayed;
  if (!RemoveFiles(node, data, &stayed)) {
    setError(error, stayed << QStringLiteral("The video \"%1\" stays in the library.").arg(data->Item.Name));
    return false;
  }
  const QString name = data->Item.Name;
  Focus(FRoot);
  QTreeWidgetItem *parent = node->parent();
  gListManager->DeleteItem(parent == FRoot ? -1 : PositionOf(parent), PositionOf(node));
  delete node;
  if (stayed.isEmpty())
    return true;
  setError(error, stayed << QStringLiteral("The video \"%1\" was deleted from the library; this file stayed.").arg(name));
  return false;
}

bool TTreeManager::DeleteCategory(QTreeWidgetItem *node, TVideoLibraryNodeData *data, QString *error) {
  FTree->setUpdatesEnabled(false);
  // The videos' files go first, in order; the nodes and elements of the
  // videos whose files went then go in one step with the category's, or,
  // where a video stayed, one by one from the last.
  QStringList stayed;
  QList<int> gone;
  int kept = 0;
  for (int i = 0; i < node->childCount(); ++i) {
    const TVideoLibraryNodeData *video = NodeData(node->child(i));
    if (!video || video->Kind != nkItem || RemoveFiles(node->child(i), video, &stayed))
      gone << i;
    else
      ++kept;
  }
  const QString name = data->Category.Name;
  const int position = PositionOf(node);
  if (kept == 0) {
    Focus(FRoot);
    gListManager->DeleteCategory(position);
    // Only a folder inside the storage folder, and only when it is empty.
    const QString folder = StoragePath(storageFolder(), data->Category.Path);
    if (!folder.isEmpty() && QFileInfo(folder).isDir() && ::rmdir(QFile::encodeName(folder).constData()) != 0)
      stayed << QStringLiteral("Unable to delete the folder \"%1\": %2")
                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    delete node;
    if (!stayed.isEmpty())
      stayed << QStringLiteral("The category \"%1\" was deleted from the library; these files stayed.").arg(name);
  } else {
    for (qsizetype k = gone.size() - 1; k >= 0; --k) {
      gListManager->DeleteItem(position, gone.at(k));
      delete node->child(gone.at(k));
    }
    Focus(node);
    stayed << QStringLiteral("The category \"%1\" stays in the library with the videos whose files stayed.").arg(name);
  }
  FTree->setUpdatesEnabled(true);
  setError(error, stayed);
  return stayed.isEmpty();
}
