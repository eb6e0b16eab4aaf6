// Loads and saves a library of 10,000 videos (100 categories of 99 videos and
// 100 top-level videos) and prints the times. Goal: under 100 ms each.
#include "_consts.h"
#include "listManager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

// Builds the library in a temporary application folder and saves it once. It then runs five
// rounds, each timing a fresh TListManager's construction as the load and a save back over the
// same file. The best time of each is kept.
int main() {
  QTemporaryDir dir;
  setAppFolder(dir.path());
  {
    TListManager list;
    for (int c = 0; c < 100; ++c) {
      list.AddCategory({QStringLiteral("Category %1 & friends").arg(c), QStringLiteral("Caf\u00e9 %1").arg(c),
                        MakeStorageName(QString::number(c), c)});
      for (int v = 0; v < 99; ++v) {
        TVideoLibraryItemData item;
        item.Name = QStringLiteral("Video <%1> \u00e9t\u00e9").arg(v);
        item.Uri = MakeStorageName(item.Name, v);
        item.Thumb = MakeStorageName(item.Name, v + 1);
        item.Comment = QStringLiteral("A comment of some length about video %1,\r\nover two lines.").arg(v);
        list.AddItem(c, item);
      }
      TVideoLibraryItemData top;
      top.Name = QStringLiteral("Top %1").arg(c);
      top.Uri = top.Thumb = MakeStorageName(top.Name, c);
      // Index -1 puts the video at the top level rather than in a category.
      list.AddItem(-1, top);
    }
    if (!list.SaveToFile(TListManager::FileName()))
      return 1;
  }
  const qint64 size = QFileInfo(TListManager::FileName()).size();

  double bestLoad = 1e9, bestSave = 1e9;
  for (int round = 0; round < 5; ++round) {
    QElapsedTimer t;
    t.start();
    TListManager list;
    bestLoad = std::min(bestLoad, t.nsecsElapsed() / 1e6);
    // 100 categories plus 100 top-level videos make 200 entries; any other count means the load
    // went wrong, and the exit code is 2.
    if (list.Entries().size() != 200)
      return 2;
    t.restart();
    if (!list.SaveToFile(TListManager::FileName()))
      return 1;
    bestSave = std::min(bestSave, t.nsecsElapsed() / 1e6);
  }
  std::printf("library of 10000 videos, %lld bytes\n", static_cast<long long>(size));
  std::printf("load: %.1f ms (goal < 100)\nsave: %.1f ms (goal < 100)\n", bestLoad, bestSave);
  return 0;
}
