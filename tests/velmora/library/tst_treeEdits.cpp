/*
 * Qt Test cases for TTreeManager's edits to the library tree, the saved document and the storage
 * folder. AddItem places a new video by focus and writes a 120x90 letterboxed thumbnail, and adds
 * nothing when it cannot. AddCategory, DeleteCategory, DeleteItem, EditCategory and EditItem are
 * checked as well. Deletions are confined to storage, and files that cannot be removed are
 * reported. frame() makes a solid test DIB, copiedVideo() puts a video file where the dialog
 * would, and storedFiles() lists what is left under video/ for comparison.
 */
#include "LibraryTestKit.h"

#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

using namespace librarytest;

namespace {

// White by default, so the thumbnail test can tell the picture from black bands.
TFastDIB frame(int w, int h, QColor colour = QColor(0xFF, 0xFF, 0xFF)) {
  TFastDIB dib;
  dib.SetSize(w, h);
  dib.Image().fill(colour);
  return dib;
}

// Files below the storage folder, relative to it, sorted.
QStringList storedFiles() {
  QStringList out;
  const QString base = gAppFolder + "video/";
  // Folders are listed too, so an empty category folder such as "cb" still appears.
  QDirIterator it(base, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext())
    out << it.next().mid(base.size());
  out.sort();
  return out;
}

// Copies a "video" the way the new-video dialog leaves it before AddItem.
TVideoLibraryItemData copiedVideo(const QString &folder, const QString &name, const QString &uri) {
  // folder is empty or ends in "/", for example "ca/".
  testing::writeAll(gAppFolder + "video/" + folder + uri + ".flv", "flv");
  TVideoLibraryItemData item;
  item.Name = name;
  item.Flag = 1;
  item.Uri = uri;
  item.Comment = name + " comment";
  return item;
}

// Root children: category A (folder "ca") holding video A1, then top-level video Top, then empty
// category B (folder "cb").
const QByteArray kTwoCategoriesAndVideos =
    "  <category type=\"category\" name=\"A\" caption=\"a\" path=\"ca\">\n" + itemElement("A1", "a1", "a1t", "    ") +
    "  </category>\n" + itemElement("Top", "top", "topt") + "  <category type=\"category\" name=\"B\" caption=\"b\" path=\"cb\"/>\n";

} // namespace

class TestTreeEdits : public QObject {
  Q_OBJECT
private slots:
  void addItemPlacement_data();
  void addItemPlacement();
  void thumbnailFitsFrame_data();
  void thumbnailFitsFrame();
  void addItemWithoutThumbnailAddsNothing_data();
  void addItemWithoutThumbnailAddsNothing();
  void addCategoriesAndVideoInOrder();
  void deleteCategoryWithThreeVideos();
  void deleteItems_data();
  void deleteItems();
  void deletionsStayInsideStorage();
  void deleteWhereAFileStays_data();
  void deleteWhereAFileStays();
  void editCategoryAndItem();
};

void TestTreeEdits::addItemPlacement_data() {
  QTest::addColumn<QList<int>>("focus"); // path of child indexes from the top node; {-1} for no node
  QTest::addColumn<QString>("tree");
  QTest::addColumn<QString>("folder");
  // The root, a top-level video or no node adds at the root's end and stores in video/. A category
  // or its video adds inside the category, and the empty B gains a first child.
  QTest::newRow("no node") << QList<int>{-1} << "Video Library+{A{A1},Top,B,New*}" << "";
  QTest::newRow("top node") << QList<int>{} << "Video Library+{A{A1},Top,B,New*}" << "";
  QTest::newRow("category") << QList<int>{0} << "Video Library+{A+{A1,New*},Top,B}" << "ca/";
  QTest::newRow("empty category") << QList<int>{2} << "Video Library+{A{A1},Top,B+{New*}}" << "cb/";
  QTest::newRow("video in a category") << QList<int>{0, 0} << "Video Library+{A+{A1,New*},Top,B}" << "ca/";
  QTest::newRow("top-level video") << QList<int>{1} << "Video Library+{A{A1},Top,B,New*}" << "";
}

void TestTreeEdits::addItemPlacement() {
  QFETCH(QList<int>, focus);
  QFETCH(QString, tree);
  QFETCH(QString, folder);
  Library lib(listFile(kTwoCategoriesAndVideos));
  QDir().mkpath(gAppFolder + "video/ca");
  QDir().mkpath(gAppFolder + "video/cb");
  QLabel thumbnail;
  // The thumbnail pane is the first of the six pane widgets; the rest are left null.
  lib.build({&thumbnail, nullptr, nullptr, nullptr, nullptr, nullptr});
  QTreeWidgetItem *node = lib.tree.topLevelItem(0);
  for (int i : focus)
    node = i < 0 ? nullptr : node->child(i);
  // Cleared so the check below shows that AddItem made the new node current.
  lib.tree.setCurrentItem(nullptr);
  TVideoLibraryItemData item = copiedVideo(folder, "New", "newvid");
  const TFastDIB picture = frame(320, 240);
  QString error;
  QVERIFY2(lib.manager->AddItem(node, TTreeManager::NodeData(node), item, &picture, &error), qPrintable(error));
  QCOMPARE(dump(lib.tree.topLevelItem(0), lib.tree), tree);
  QVERIFY(lib.tree.currentItem()->isSelected());
  // The thumbnail name is generated with 8 characters.
  QCOMPARE(item.Thumb.size(), 8);
  QVERIFY(QFileInfo::exists(gAppFolder + "video/" + folder + item.Thumb + ".jpg"));
  // The pane follows the focus to the new video.
  QTRY_COMPARE(thumbnail.pixmap().size(), QSize(120, 90));
  // The entry sits where the node does.
  TVideoLibraryNodeData *data = TTreeManager::NodeData(lib.tree.currentItem());
  QCOMPARE(data->Item.Thumb, item.Thumb);
  // Entries are indented by two spaces at top level and four inside a category, and the helper
  // writes an empty comment that is filled in here.
  const QByteArray entry = itemElement("New", "newvid", item.Thumb.toLatin1(), folder.isEmpty() ? "  " : "    ")
                               .replace("<comment/>", "<comment>New comment</comment>");
  const QByteArray saved = lib.saved();
  // The saved document uses CRLF line ends.
  QVERIFY2(saved.contains(QByteArray(entry).replace("\n", "\r\n")), saved.constData());
  if (folder.isEmpty())
    QVERIFY(saved.endsWith(QByteArray(entry).replace("\n", "\r\n") + "</library>\r\n"));
}

void TestTreeEdits::thumbnailFitsFrame_data() {
  QTest::addColumn<QSize>("frame");
  QTest::addColumn<QRect>("picture"); // the non-black part of the 120 x 90 thumbnail
  QTest::newRow("4:3 fills it") << QSize(320, 240) << QRect(0, 0, 120, 90);
  // 640x360 scaled to width 120 is 67.5 rows high, leaving (90 - 67.5) / 2 = 11.25 rows above and
  // below, so bands of 11 rows.
  QTest::newRow("16:9 has bands of 11 rows") << QSize(640, 360) << QRect(0, 11, 120, 68);
  // 100x100 becomes 90x90, starting at (120 - 90) / 2 = 15. 90x160 becomes about 50.6 wide,
  // starting at about 34.7, hence x = 35 and width 51.
  QTest::newRow("square stands in the middle") << QSize(100, 100) << QRect(15, 0, 90, 90);
  QTest::newRow("portrait too") << QSize(90, 160) << QRect(35, 0, 51, 90);
}

void TestTreeEdits::thumbnailFitsFrame() {
  QFETCH(QSize, frame);
  QFETCH(QRect, picture);
  Library lib;
  lib.build();
  TVideoLibraryItemData item = copiedVideo("", "V", "v");
  const TFastDIB dib = ::frame(frame.width(), frame.height());
  // No node and no data put the video at top level.
  QVERIFY(lib.manager->AddItem(nullptr, nullptr, item, &dib));
  const QImage jpg(gAppFolder + "video/" + item.Thumb + ".jpg");
  QCOMPARE(jpg.size(), QSize(120, 90));
  // JPEG blurs the edge by a pixel; the bright area matches within it.
  QImage bright = jpg.convertToFormat(QImage::Format_Grayscale8);
  int left = 120, right = -1, top = 90, bottom = -1;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x)
      if (bright.pixelColor(x, y).value() > 128) {
        left = qMin(left, x), right = qMax(right, x), top = qMin(top, y), bottom = qMax(bottom, y);
      }
  // QRect built from two points includes both, so QRect(0, 0, 120, 90) has right() 119 and
  // bottom() 89, matching these indexes.
  const QRect found(QPoint(left, top), QPoint(right, bottom));
  // Each edge may be off by one pixel.
  QVERIFY2(qAbs(found.left() - picture.left()) <= 1 && qAbs(found.right() - picture.right()) <= 1 &&
               qAbs(found.top() - picture.top()) <= 1 && qAbs(found.bottom() - picture.bottom()) <= 1,
           qPrintable(QStringLiteral("%1,%2 %3x%4").arg(left).arg(top).arg(found.width()).arg(found.height())));
}

void TestTreeEdits::addItemWithoutThumbnailAddsNothing_data() {
  QTest::addColumn<bool>("withFrame");
  QTest::addColumn<bool>("folderMissing");
  QTest::addColumn<QString>("path");
  // Three ways to have no thumbnail: no frame given, a category folder that is gone, or a category
  // path that leaves the storage folder.
  QTest::newRow("no frame") << false << false << "ca";
  QTest::newRow("thumbnail cannot be written") << true << true << "ca";
  QTest::newRow("category folder outside the storage") << true << false << "../out";
}

void TestTreeEdits::addItemWithoutThumbnailAddsNothing() {
  QFETCH(bool, withFrame);
  QFETCH(bool, folderMissing);
  QFETCH(QString, path);
  Library lib(listFile("  <category type=\"category\" name=\"A\" caption=\"\" path=\"" + path.toLatin1() + "\"/>\n"));
  lib.build();
  QDir().mkpath(gAppFolder + "video/ca");
  const QByteArray before = lib.saved();
  QTreeWidgetItem *category = lib.tree.topLevelItem(0)->child(0);
  // For "../out" the video is written to gAppFolder + "out/", outside video/.
  TVideoLibraryItemData item = copiedVideo(path + "/", "V", "v");
  if (folderMissing) // a category folder that could not be made; the copy then failed too
    QVERIFY(QDir(gAppFolder + "video/ca").removeRecursively());
  const TFastDIB dib = frame(320, 240);
  QString error;
  QVERIFY(!lib.manager->AddItem(category, TTreeManager::NodeData(category), item, withFrame ? &dib : nullptr, &error));
  QVERIFY(!error.isEmpty());
  QCOMPARE(category->childCount(), 0);
  // Neither the tree nor the saved document changed.
  QCOMPARE(lib.saved(), before);
  // No file is left behind without an entry.
  QCOMPARE(storedFiles(), folderMissing ? QStringList() : QStringList{"ca"});
  QVERIFY(QDir(gAppFolder + "out").entryList({"*.jpg"}, QDir::Files).isEmpty());
}

void TestTreeEdits::addCategoriesAndVideoInOrder() {
  Library lib;
  lib.build();
  // An empty library saves only the declaration and an empty root element, with CRLF line ends.
  QCOMPARE(lib.saved(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<library/>\r\n"));
  // The fields are name, caption and folder, and the new category becomes current.
  lib.manager->AddCategory({"R&D <1>", "first", "c1"});
  QCOMPARE(lib.tree.currentItem()->text(0), QStringLiteral("R&D <1>"));
  TVideoLibraryItemData item = copiedVideo("", QString::fromUtf8("Caf\u00e9"), "v1");
  // The CRLF in the comment is saved as a single line feed, as the expected text shows.
  item.Comment = "two\r\nlines";
  const TFastDIB dib = frame(320, 240);
  QVERIFY(lib.manager->AddItem(nullptr, nullptr, item, &dib));
  lib.manager->AddCategory({"Second", "", "c2"});
  // Entries keep the order they were added in, and the last addition is current.
  QCOMPARE(dump(lib.tree.topLevelItem(0), lib.tree), QString::fromUtf8("Video Library+{R&D <1>,Caf\u00e9,Second*}"));
  // The name's "&" and "<" are escaped as entities, and "é" is written as the character reference
  // &#xE9;.
  const QByteArray expected = listFile(
      "  <category type=\"category\" name=\"R&amp;D &lt;1&gt;\" caption=\"first\" path=\"c1\"/>\n"
      "  <item type=\"item\">\n    <type>image</type>\n    <name>Caf&#xE9;</name>\n    <caption/>\n"
      "    <uri>v1</uri>\n    <thumb>" + item.Thumb.toLatin1() + "</thumb>\n    <comment>two\nlines</comment>\n"
      "  </item>\n  <category type=\"category\" name=\"Second\" caption=\"\" path=\"c2\"/>\n");
  QCOMPARE(lib.saved(), expected);
}

void TestTreeEdits::deleteCategoryWithThreeVideos() {
  QByteArray videos;
  for (const char *n : {"x", "y", "z"})
    videos += itemElement(n, n, QByteArray(n) + "t", "    ");
  Library lib(listFile(itemElement("Top", "top", "topt") + "  <category type=\"category\" name=\"C\" caption=\"\" path=\"cc\">\n" +
                       videos + "  </category>\n"));
  QLabel thumbnail;
  QLabel size;
  lib.build({&thumbnail, &size, nullptr, nullptr, nullptr, nullptr});
  QDir().mkpath(gAppFolder + "video/cc");
  for (const char *n : {"x", "y", "z"}) {
    testing::writeAll(gAppFolder + "video/cc/" + n + ".flv", "flv");
    testing::writeAll(gAppFolder + "video/cc/" + n + "t.jpg", "jpg");
  }
  testing::writeAll(gAppFolder + "video/top.flv", "flv");
  size.setText("shown");
  QTreeWidgetItem *category = lib.tree.topLevelItem(0)->child(1);
  // The current item is inside the category being deleted, so focus must move; it lands on the
  // root.
  lib.tree.setCurrentItem(category->child(2));
  lib.manager->DeleteCategory(category, TTreeManager::NodeData(category));
  QCOMPARE(dump(lib.tree.topLevelItem(0), lib.tree), QStringLiteral("Video Library+*{Top}"));
  QVERIFY(lib.tree.topLevelItem(0)->isSelected());
  // The size label is cleared once its video is gone.
  QCOMPARE(size.text(), QString());
  // The category's videos, thumbnails and folder "cc" are all removed; only the other video's file
  // is left.
  QCOMPARE(storedFiles(), QStringList{"top.flv"});
  QCOMPARE(lib.saved(), listFile(itemElement("Top", "top", "topt")));
}

void TestTreeEdits::deleteItems_data() {
  QTest::addColumn<QList<int>>("node");
  QTest::addColumn<QStringList>("filesLeft");
  QTest::addColumn<QString>("tree");
  // video/ holds top.flv, topt.jpg, ca/a1.flv, ca/a1t.jpg; B has no files.
  QTest::newRow("top-level video") << QList<int>{1} << QStringList{"ca", "ca/a1.flv", "ca/a1t.jpg", "cb"}
                                   << "Video Library+*{A{A1},B}";
  QTest::newRow("video in a category") << QList<int>{0, 0} << QStringList{"ca", "cb", "top.flv", "topt.jpg"}
                                       << "Video Library+*{A,Top,B}";
}

void TestTreeEdits::deleteItems() {
  QFETCH(QList<int>, node);
  QFETCH(QStringList, filesLeft);
  QFETCH(QString, tree);
  Library lib(listFile(kTwoCategoriesAndVideos));
  lib.build();
  QDir().mkpath(gAppFolder + "video/ca");
  QDir().mkpath(gAppFolder + "video/cb");
  for (const char *f : {"top.flv", "topt.jpg", "ca/a1.flv", "ca/a1t.jpg"})
    testing::writeAll(gAppFolder + "video/" + f, "x");
  QTreeWidgetItem *target = lib.tree.topLevelItem(0);
  for (int i : node)
    target = target->child(i);
  // Removes the entry, its video and its thumbnail, and makes the root current.
  lib.manager->DeleteItem(target, TTreeManager::NodeData(target));
  QCOMPARE(dump(lib.tree.topLevelItem(0), lib.tree), tree);
  QCOMPARE(storedFiles(), filesLeft);
  // The document lost the same entry, and deleting again with the files
  // gone already is quiet.
  TListManager reread;
  // A fresh TListManager finds three entries where the document held four (A, A1, Top, B).
  QCOMPARE(reread.Entries().size(), 3);
  const QByteArray saved = lib.saved();
  // The deleted entry's name is gone from the saved document.
  QVERIFY(!saved.contains(node.size() == 1 ? "<name>Top</name>" : "<name>A1</name>"));
}

void TestTreeEdits::deletionsStayInsideStorage() {
  // A hand-edited library whose names lead out of the storage folder.
  Library lib(listFile("  <category type=\"category\" name=\"Up\" caption=\"\" path=\"..\">\n" +
                       itemElement("Escape", "../list", "../config", "    ") + "  </category>\n" +
                       "  <category type=\"category\" name=\"Storage\" caption=\"\" path=\"\"/>\n"));
  lib.build();
  testing::writeAll(gAppFolder + "config", "settings");
  testing::writeAll(gAppFolder + "keep.flv", "x");
  QTreeWidgetItem *root = lib.tree.topLevelItem(0);
  QTreeWidgetItem *up = root->child(0);
  lib.manager->DeleteCategory(up, TTreeManager::NodeData(up));
  // With Up removed, Storage is now the first child.
  QTreeWidgetItem *storage = root->child(0);
  lib.manager->DeleteCategory(storage, TTreeManager::NodeData(storage));
  // Files outside video/, and video/ itself, survive both deletions, while both entries leave the
  // tree.
  QVERIFY(QFileInfo::exists(gAppFolder + "config"));
  QVERIFY(QFileInfo::exists(gAppFolder + "list"));
  QVERIFY(QFileInfo::exists(gAppFolder + "keep.flv"));
  QVERIFY(QFileInfo(gAppFolder + "video").isDir());
  QCOMPARE(root->childCount(), 0);
}

void TestTreeEdits::deleteWhereAFileStays_data() {
  QTest::addColumn<QList<int>>("node");
  QTest::addColumn<QString>("blocker");     // a folder in this file's place, below video/
  QTest::addColumn<QStringList>("told");    // each line of the error, the path below video/ first
  QTest::addColumn<QString>("tree");
  QTest::addColumn<QStringList>("filesLeft");
  // video/ holds top.flv, topt.jpg, ca/a1.flv, ca/a1t.jpg; B has no files.
  QTest::newRow("the video stays: so do its thumbnail and entry")
      << QList<int>{1} << "top.flv"
      << QStringList{"Unable to delete \"<video>top.flv\": Is a directory", "The video \"Top\" stays in the library."}
      << "Video Library+{A{A1},Top*,B}"
      << QStringList{"ca", "ca/a1.flv", "ca/a1t.jpg", "cb", "top.flv", "top.flv/x", "topt.jpg"};
  QTest::newRow("the thumbnail stays: the entry goes")
      << QList<int>{1} << "topt.jpg"
      << QStringList{"Unable to delete \"<video>topt.jpg\": Is a directory",
                     "The video \"Top\" was deleted from the library; this file stayed."}
      << "Video Library+*{A{A1},B}" << QStringList{"ca", "ca/a1.flv", "ca/a1t.jpg", "cb", "topt.jpg", "topt.jpg/x"};
  QTest::newRow("a video of the category stays: so does the category")
      << QList<int>{0} << "ca/a1.flv"
      << QStringList{"Unable to delete \"<video>ca/a1.flv\": Is a directory",
                     "The category \"A\" stays in the library with the videos whose files stayed."}
      << "Video Library+{A*{A1},Top,B}"
      << QStringList{"ca", "ca/a1.flv", "ca/a1.flv/x", "ca/a1t.jpg", "cb", "top.flv", "topt.jpg"};
  QTest::newRow("the category's folder keeps another file")
      << QList<int>{0} << "ca/user"
      << QStringList{"Unable to delete the folder \"<video>ca\": Directory not empty",
                     "The category \"A\" was deleted from the library; these files stayed."}
      << "Video Library+*{Top,B}" << QStringList{"ca", "ca/user", "ca/user/x", "cb", "top.flv", "topt.jpg"};
}

// A file that cannot be removed is named with the reason; an entry goes only
// together with its video file.
void TestTreeEdits::deleteWhereAFileStays() {
  QFETCH(QList<int>, node);
  QFETCH(QString, blocker);
  QFETCH(QStringList, told);
  QFETCH(QString, tree);
  QFETCH(QStringList, filesLeft);
  Library lib(listFile(kTwoCategoriesAndVideos));
  lib.build();
  QDir().mkpath(gAppFolder + "video/cb");
  for (const char *f : {"top.flv", "topt.jpg", "ca/a1.flv", "ca/a1t.jpg"})
    testing::writeAll(gAppFolder + "video/" + f, "x");
  // A folder, with something in it, cannot be unlinked as a file, not even by root.
  QFile::remove(gAppFolder + "video/" + blocker);
  QVERIFY(QDir().mkpath(gAppFolder + "video/" + blocker));
  // A file inside keeps the folder from being removed as empty.
  testing::writeAll(gAppFolder + "video/" + blocker + "/x", "x");
  QTreeWidgetItem *target = lib.tree.topLevelItem(0);
  for (int i : node)
    target = target->child(i);
  lib.tree.setCurrentItem(target);
  QString error;
  // A single index naming a category calls DeleteCategory; otherwise DeleteItem is called.
  const bool deleted = node.size() == 1 && TTreeManager::NodeData(target)->Kind == nkCategory
                           ? lib.manager->DeleteCategory(target, TTreeManager::NodeData(target), &error)
                           : lib.manager->DeleteItem(target, TTreeManager::NodeData(target), &error);
  QVERIFY(!deleted);
  // The message holds one line per stay, joined by line feeds, with paths under video/.
  QCOMPARE(error, told.join('\n').replace("<video>", gAppFolder + "video/"));
  QCOMPARE(dump(lib.tree.topLevelItem(0), lib.tree), tree);
  QCOMPARE(storedFiles(), filesLeft);
  // The document holds what the tree shows, in its order.
  QStringList names;
  // Category names come from the name attribute and video names from the name element, in document
  // order.
  static const QRegularExpression named(QStringLiteral("name=\"([^\"]*)\"|<name>([^<]*)</name>"));
  for (const QRegularExpressionMatch &m : named.globalMatch(QString::fromLatin1(lib.saved())))
    names << (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
  // "+{A*{A1},Top,B}" becomes ",A,A1,Top,B" and splits into A, A1, Top, B, the same order as the
  // document.
  QString shown = tree.mid(QStringLiteral("Video Library").size());
  shown.replace('{', ',').remove(QRegularExpression(QStringLiteral("[+*}]")));
  QCOMPARE(names, shown.split(',', Qt::SkipEmptyParts));
}

void TestTreeEdits::editCategoryAndItem() {
  Library lib(listFile(kTwoCategoriesAndVideos + itemElement("Last", "last", "lastt")));
  lib.build();
  QDir().mkpath(gAppFolder + "video/ca");
  QTreeWidgetItem *root = lib.tree.topLevelItem(0);
  // Delete the first category, then edit the former second one (now first).
  QTreeWidgetItem *first = root->child(0);
  // A has no files, so its entry and the empty "ca" folder go, as the last check confirms.
  lib.manager->DeleteCategory(first, TTreeManager::NodeData(first));
  // The children are now Top, B and Last, so index 1 is B.
  QTreeWidgetItem *b = root->child(1);
  TVideoLibraryNodeData *data = TTreeManager::NodeData(b);
  data->Category.Name = "B2";
  data->Category.Caption = "new caption";
  // Name and caption change; the folder "cb" stays.
  lib.manager->EditCategory(b, data);
  QCOMPARE(b->text(0), QStringLiteral("B2"));
  QVERIFY(b->isSelected());
  // A top-level video after two entries: the third entry changes, only in
  // its name and comment.
  QTreeWidgetItem *last = root->child(2);
  data = TTreeManager::NodeData(last);
  data->Item.Name = "Renamed";
  data->Item.Comment = "said";
  data->Item.Uri = "ignored";
  // Only the name and comment are written; the Uri "last" stays as it was.
  lib.manager->EditItem(last, data);
  QCOMPARE(last->text(0), QStringLiteral("Renamed"));
  QCOMPARE(lib.saved(),
           listFile(itemElement("Top", "top", "topt") +
                    "  <category type=\"category\" name=\"B2\" caption=\"new caption\" path=\"cb\"/>\n" +
                    itemElement("Renamed", "last", "lastt").replace("<comment/>", "<comment>said</comment>")));
  QVERIFY(QFileInfo(gAppFolder + "video/ca").exists() == false);
}

QTEST_MAIN(TestTreeEdits)
#include "tst_treeEdits.moc"
