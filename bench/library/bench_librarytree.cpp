// Builds the library tree of 10,000 videos and deletes categories of 10,000
// and 20,000 videos (with their files) and prints the times. Goal for the
// delete: 10,000 videos well under a second, growing in proportion to the
// videos.
#include "_consts.h"
#include "listManager.h"
#include "treeManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

TVideoLibraryItemData video(int n) {
  TVideoLibraryItemData item;
  item.Name = QStringLiteral("Video %1").arg(n);
  item.Uri = QStringLiteral("v%1").arg(n);
  item.Thumb = QStringLiteral("t%1").arg(n);
  item.Comment = QStringLiteral("A comment about video %1").arg(n);
  return item;
}

// A library of `categories` categories sharing `videos` videos, saved as
// "list"; with files, each video's ".flv" and ".jpg" are made (empty).
bool makeLibrary(int categories, int videos, bool files) {
  TListManager list;
  for (int c = 0; c < categories; ++c) {
    const QString path = QStringLiteral("c%1").arg(c);
    list.AddCategory({QStringLiteral("Category %1").arg(c), QString(), path});
    QDir().mkpath(gAppFolder + QStringLiteral("video/") + path);
    for (int v = c; v < videos; v += categories) {
      const TVideoLibraryItemData item = video(v);
      list.AddItem(c, item);
      if (!files)
        continue;
      for (const QString &name : {item.Uri + QStringLiteral(".flv"), item.Thumb + QStringLiteral(".jpg")}) {
        QFile f(gAppFolder + QStringLiteral("video/") + path + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly))
          return false;
      }
    }
  }
  return list.SaveToFile(TListManager::FileName());
}

struct Tree {
  QTreeWidget widget;
  TListManager list;
  std::unique_ptr<TTreeManager> manager;
  Tree() {
    gListManager = &list;
    widget.resize(300, 500);
  }
  void build() {
    manager = std::make_unique<TTreeManager>(&widget);
    gTreeManager = manager.get();
  }
  ~Tree() {
    manager.reset();
    gTreeManager = nullptr;
    gListManager = nullptr;
  }
};

double buildTime() {
  QTemporaryDir dir;
  setAppFolder(dir.path());
  if (!makeLibrary(100, 10000, false))
    return -1;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    Tree tree;
    QElapsedTimer t;
    t.start();
    tree.build();
    best = std::min(best, t.nsecsElapsed() / 1e6);
  }
  return best;
}

double deleteTime(int videos) {
  QTemporaryDir dir;
  setAppFolder(dir.path());
  if (!makeLibrary(1, videos, true))
    return -1;
  Tree tree;
  tree.build();
  QTreeWidgetItem *category = tree.manager->RootNode()->child(0);
  QElapsedTimer t;
  t.start();
  tree.manager->DeleteCategory(category, TTreeManager::NodeData(category));
  const double ms = t.nsecsElapsed() / 1e6;
  // Every file and the folder must be gone, or the figure means nothing.
  return QDir(gAppFolder + QStringLiteral("video/c0")).exists() ? -1 : ms;
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("build the tree of 10000 videos (100 categories): %.1f ms\n", buildTime());
  for (int videos : {10000, 20000})
    std::printf("delete a category of %d videos with their files: %.1f ms (goal: well under 1 s per 10000)\n",
                videos, deleteTime(videos));
  return 0;
}
