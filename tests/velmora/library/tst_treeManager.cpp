/*
 * Checks the library tree manager end to end: each test writes a list file with listFile, lets
 * Library build the tree widget through TTreeManager, and then inspects the nodes, their attached
 * node data, rendered pixels or the pane labels passed to build. The list body is turned into one
 * top node holding categories and videos, and dump renders that tree as text for comparison. Pane
 * tests go through PaneLibrary, which creates the video folders, owns the labels and records
 * errors. Because the pane's facts are read off the main thread, those tests wait for PaneReading
 * to turn false before reading the labels. Menu and double-click behaviour are driven through the
 * menu and edit action given to build.
 */
#include "LibraryTestKit.h"
#include "testvideos.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QtTest>

#include "TestPictures.h"

// Registered so a Recipe can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(testvideos::Recipe)

using namespace librarytest;

// QTest runs these private slots in declaration order; each slot with a matching _data slot runs
// once per row added there.
class TestTreeManager : public QObject {
  Q_OBJECT
private slots:
  void treeFromList_data();
  void treeFromList();
  void nodeLooks();
  void rowsSelectionAndWatermark();
  void informationPane_data();
  void informationPane();
  void paneKeepsTextsOfMissingVideo();
  void undecodableVideoIsReported();
  void paneReadsOffTheMainThread();
  void largeThumbnailKeepsWhatShows();
  void menuAndDoubleClick();
};

// Each row gives a list body, the expected dump of the built tree and the Flag of every video node
// met in a depth-first walk. In these rows a video inside a category has flag 0 and a top-level
// one has flag 1.
void TestTreeManager::treeFromList_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("tree");
  QTest::addColumn<QStringList>("flags"); // Flag of each video, in tree order

  // An empty body still yields the top node, with no children.
  QTest::newRow("empty") << QByteArray() << "Video Library+*" << QStringList();
  QTest::newRow("category with two videos, then a video")
      << QByteArray("  <category type=\"category\" name=\"Trips\" caption=\"summer\" path=\"c1\">\n" +
                    itemElement("Beach", "u1", "t1", "    ") + itemElement("Hills", "u2", "t2", "    ") +
                    "  </category>\n" + itemElement("Cat", "u3", "t3"))
      << "Video Library+*{Trips{Beach,Hills},Cat}" << QStringList{"0", "0", "1"};
  // Only elements whose type attribute is exactly "category" become categories, and untyped or
  // differently typed items are dropped; the "Category" row shows the match is case-sensitive. The
  // XML comment, the note and both odd items leave just A{In A} and Top.
  QTest::newRow("foreign elements are skipped")
      << QByteArray("  <!-- kept -->\n  <note type=\"note\"/>\n  <category type=\"Category\" name=\"Wrong case\"/>\n"
                    "  <category type=\"category\" name=\"A\" caption=\"\" path=\"p\">\n"
                    "    <item type=\"other\"><name>skip</name></item>\n" +
                    itemElement("In A", "u", "t", "    ") + "  </category>\n" + "  <item><name>no type</name></item>\n" +
                    itemElement("Top", "v", "w"))
      << "Video Library+*{A{In A},Top}" << QStringList{"0", "1"};
  // Names are XML-decoded: &amp;, &lt; and &gt; give R&D <1>, and the character reference &#xE9;
  // gives é, compared as UTF-8.
  QTest::newRow("entities and code page letters")
      << QByteArray("  <category type=\"category\" name=\"R&amp;D &lt;1&gt;\" caption=\"\" path=\"p\"/>\n" +
                    itemElement("Caf&#xE9;", "u", "t"))
      << QString::fromUtf8("Video Library+*{R&D <1>,Caf\u00e9}") << QStringList{"1"};
}

void TestTreeManager::treeFromList() {
  QFETCH(QByteArray, body);
  QFETCH(QString, tree);
  QFETCH(QStringList, flags);
  // The list file is written first; build then reads it and fills lib.tree.
  Library lib(listFile(body));
  lib.build();
  // Everything hangs under one top-level node, whatever the body holds.
  QCOMPARE(lib.tree.topLevelItemCount(), 1);
  QTreeWidgetItem *root = lib.tree.topLevelItem(0);
  // The top node is focused by the tree's first node; nothing else is.
  lib.tree.setCurrentItem(root);
  QCOMPARE(dump(root, lib.tree), tree);
  QStringList seen;
  // QTreeWidgetItemIterator walks depth-first in display order, so the flags line up with the tree
  // string; only nodes of kind nkItem add a flag.
  for (QTreeWidgetItemIterator it(&lib.tree); *it; ++it)
    if (TTreeManager::NodeData(*it)->Kind == nkItem)
      seen << QString::number(TTreeManager::NodeData(*it)->Item.Flag);
  QCOMPARE(seen, flags);
}

void TestTreeManager::nodeLooks() {
  Library lib(listFile("  <category type=\"category\" name=\"Trips\" caption=\"sub\" path=\"c1\">\n" +
                       itemElement("Beach", "u1", "t1", "    ") + "  </category>\n" + itemElement("Cat", "u3", "t3")));
  lib.build();
  QTreeWidgetItem *root = lib.tree.topLevelItem(0);
  // The top node is bold and a category is not; a top-level video is drawn in the grey 0x464646
  // that also serves as the text colour in the contrast check of the next test.
  QVERIFY(root->font(0).bold());
  QVERIFY(!root->child(0)->font(0).bold());
  QCOMPARE(root->child(1)->foreground(0).color(), QColor(0x46, 0x46, 0x46));
  const TVideoLibraryNodeData *category = TTreeManager::NodeData(root->child(0));
  QCOMPARE(category->Category.Caption, QStringLiteral("sub"));
  QCOMPARE(category->Category.Path, QStringLiteral("c1"));
  // Categories start collapsed, so expandAll is needed before the rendering for every row to be
  // laid out.
  QVERIFY(!root->child(0)->isExpanded());
  lib.tree.expandAll();
  QImage ground(100, 200, QImage::Format_RGB32);
  ground.fill(QColor(0xDD, 0xEE, 0xFF));
  // A 100 x 200 light-blue picture is set as the background before showing, so the first paint
  // already has it.
  lib.manager->SetBackground(ground);
  lib.tree.show();
  QVERIFY(QTest::qWaitForWindowExposed(&lib.tree));
  const QImage shot = lib.tree.grab().toImage();
  testing::saveRendering(shot, QStringLiteral("library-tree"));
  // The background picture stands, faintly, in the bottom-left corner of the
  // view: a fifth of its colour over the white.
  const QWidget *viewport = lib.tree.viewport();
  const QPoint corner = viewport->mapTo(&lib.tree, QPoint(2, viewport->height() - 2));
  // Each channel keeps a fifth of its distance below white, in integer steps: red 255 - (255 -
  // 221) / 5 = 255 - 6 = 249, green 255 - 17 / 5 = 252, and blue stays 255. A difference of one is
  // allowed for rounding in the blend.
  const QColor faint(255 - (255 - 0xDD) / 5, 255 - (255 - 0xEE) / 5, 0xFF);
  QVERIFY2(qAbs(shot.pixelColor(corner).red() - faint.red()) <= 1 &&
               qAbs(shot.pixelColor(corner).green() - faint.green()) <= 1 && shot.pixelColor(corner).blue() == 0xFF,
           qPrintable(shot.pixelColor(corner).name()));
  // A point 210 pixels above the bottom lies past the 200-pixel picture, so the view there is
  // plain white.
  QCOMPARE(shot.pixelColor(viewport->mapTo(&lib.tree, QPoint(2, viewport->height() - 210))), QColor(Qt::white));
}

void TestTreeManager::rowsSelectionAndWatermark() {
  Library lib(listFile("  <category type=\"category\" name=\"Trips\" caption=\"\" path=\"c1\">\n" +
                       itemElement("Beach", "u1", "t1", "    ") + itemElement("Hills", "u2", "t2", "    ") +
                       "  </category>\n" + itemElement("Cat", "u3", "t3")));
  lib.build();
  lib.tree.expandAll();
  lib.tree.show();
  lib.tree.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&lib.tree));
  QTreeWidgetItem *root = lib.tree.topLevelItem(0);
  QTreeWidgetItem *beach = root->child(0)->child(0), *hills = root->child(0)->child(1);
  for (QTreeWidgetItemIterator it(&lib.tree); *it; ++it) {
    // Each row, whether top node, category or video, is 28 pixels high.
    QCOMPARE(lib.tree.visualItemRect(*it).height(), 28);
    // The node picture is the tree's, shared, not a copy kept by each node.
    QVERIFY(!(*it)->data(0, Qt::DecorationRole).isValid());
  }
  // Focus is set on the tree before the current item, so the selection is drawn in its focused
  // colour.
  lib.tree.setFocus();
  lib.tree.setCurrentItem(hills);
  const QImage shot = lib.tree.viewport()->grab().toImage();
  testing::saveRendering(shot, QStringLiteral("library-tree-selection"));
  // Videos at both levels show the same picture, centred in their rows.
  const auto picture = [&](QTreeWidgetItem *node) {
    const QRect row = lib.tree.visualItemRect(node);
    for (int x = row.left(); x < row.right(); ++x)
      if (shot.pixelColor(x, row.center().y()).saturation() > 60)
        return shot.copy(x, row.top() + 6, 16, 16);
    return QImage();
  };
  QVERIFY(!picture(beach).isNull());
  // Beach sits inside Trips and Cat at the top level; their pictures must be pixel-equal.
  QCOMPARE(picture(beach), picture(root->child(1)));
  // The focused selection: yellow laid half over the white, over the whole row.
  for (int x : {2, shot.width() - 3}) {
    const QColor selected = shot.pixelColor(x, lib.tree.visualItemRect(hills).top() + 2);
    // Yellow at half strength over white keeps red and green at 255 and brings blue to about 255 /
    // 2 = 127, with two steps allowed either way.
    QVERIFY2(selected.red() == 255 && selected.green() == 255 && qAbs(selected.blue() - 127) <= 2,
             qPrintable(selected.name()));
  }
  // A black watermark is laid so faintly that node text over it stays well
  // readable (contrast at least 4.5 : 1).
  QImage black(200, 210, QImage::Format_RGB32);
  black.fill(Qt::black);
  lib.manager->SetBackground(black);
  // The watermark is read back from the texture of the palette's Base brush, where SetBackground
  // is expected to have put it.
  const QImage ground = lib.tree.palette().brush(QPalette::Base).texture().toImage();
  const QColor darkest = testing::darkestPixel(ground);
  // Not plain white: the watermark is present at all.
  QVERIFY(darkest != QColor(Qt::white));
  QVERIFY2(testing::contrastRatio(darkest, QColor(0x46, 0x46, 0x46)) >= 4.5, qPrintable(darkest.name()));
}

// A library with one top-level video "V" (files video/v.flv, v.jpg) and a
// category "C" (folder video/c) holding "W" (video/c/w.flv, w.jpg).
struct PaneLibrary : Library {
  // Labels given to build for the thumbnail and the three texts; error keeps the last message
  // passed to OnError.
  QLabel thumbnail, size, fps, duration;
  QString error;
  // Builds a list with V at the top and W inside category C, then creates video/c under gAppFolder
  // so W's files can be written there. The six build pointers are the thumbnail, size, fps and
  // duration labels, then a menu and an edit action, here none.
  PaneLibrary()
      : Library(listFile(itemElement("V", "v", "v") + "  <category type=\"category\" name=\"C\" caption=\"\" path=\"c\">\n" +
                         itemElement("W", "w", "w", "    ") + "  </category>\n")) {
    QDir().mkpath(gAppFolder + "video/c");
    build({&thumbnail, &size, &fps, &duration, nullptr, nullptr});
    manager->OnError = [this](const QString &e) { error = e; };
  }
  // Child a of the top node, or child b of that child when b is given; for example node(1, 0) is
  // W.
  QTreeWidgetItem *node(int a, int b = -1) {
    QTreeWidgetItem *n = tree.topLevelItem(0)->child(a);
    return b < 0 ? n : n->child(b);
  }
  // The three texts joined by spaces, so a cleared pane reads as two spaces.
  QString texts() const { return size.text() + " " + fps.text() + " " + duration.text(); }
  // The facts of the focused video are read off the main thread.
  void waitForPane() { QTRY_VERIFY_WITH_TIMEOUT(!manager->PaneReading(), 30000); }
  // Writes a 120 x 90 JPG of one colour at quality 80; QVERIFY fails the running test if saving
  // fails.
  static void thumb(const QString &path, QColor colour) {
    QImage img(120, 90, QImage::Format_RGB32);
    img.fill(colour);
    QVERIFY(img.save(path, "JPG", 80));
  }
};

// Each row gives the recipe of the video made for V and the expected size, frame-rate and duration
// texts. Duration is shown as hh:mm:ss: 3723 s is 1 h, 2 min and 3 s, shown as 01:02:03.
void TestTreeManager::informationPane_data() {
  QTest::addColumn<testvideos::Recipe>("recipe");
  QTest::addColumn<QString>("texts");
  QTest::newRow("3 s at 25 fps") << testvideos::Recipe{{"-c:v", "flv1"}, "25", "320x240", 3, {}, {}}
                                 << "320x240 25.00fps 00:00:03";
  QTest::newRow("1 h 2 min 3 s at 1 fps") << testvideos::Recipe{{"-c:v", "flv1"}, "1", "64x48", 3723, {}, {}}
                                          << "64x48 1.00fps 01:02:03";
}

void TestTreeManager::informationPane() {
  QFETCH(testvideos::Recipe, recipe);
  QFETCH(QString, texts);
  PaneLibrary lib;
  // The video and thumbnail are written after PaneLibrary is built but before V is focused, so the
  // pane reads them on focus.
  QVERIFY(testvideos::make(gAppFolder + "video/v.flv", recipe));
  PaneLibrary::thumb(gAppFolder + "video/v.jpg", Qt::red);
  lib.tree.setCurrentItem(lib.node(0));
  lib.waitForPane();
  QCOMPARE(lib.error, QString());
  QCOMPARE(lib.texts(), texts);
  // The 120 x 90 thumbnail is shown at its own size.
  QCOMPARE(lib.thumbnail.pixmap().size(), QSize(120, 90));
  // A category clears the pane, and so does the top node.
  lib.tree.setCurrentItem(lib.node(1));
  // The pane is cleared at once on the focus change, without waitForPane.
  QCOMPARE(lib.texts(), QStringLiteral("  "));
  QVERIFY(lib.thumbnail.pixmap().isNull());
  // V is focused again first, so the move to the top node starts from a video.
  lib.tree.setCurrentItem(lib.node(0));
  lib.tree.setCurrentItem(lib.tree.topLevelItem(0));
  QCOMPARE(lib.texts(), QStringLiteral("  "));
  QVERIFY(lib.thumbnail.pixmap().isNull());
}

void TestTreeManager::paneKeepsTextsOfMissingVideo() {
  PaneLibrary lib;
  QVERIFY(testvideos::make(gAppFolder + "video/v.flv", {{"-c:v", "flv1"}, "25", "320x240", 2, {}, {}}));
  PaneLibrary::thumb(gAppFolder + "video/v.jpg", Qt::red);
  PaneLibrary::thumb(gAppFolder + "video/c/w.jpg", Qt::blue);
  lib.tree.expandAll();
  lib.tree.setCurrentItem(lib.node(0));
  lib.waitForPane();
  QCOMPARE(lib.texts(), QStringLiteral("320x240 25.00fps 00:00:02"));
  // W's video is missing: its picture shows, the texts stay V's.
  lib.tree.setCurrentItem(lib.node(1, 0));
  lib.waitForPane();
  QCOMPARE(lib.texts(), QStringLiteral("320x240 25.00fps 00:00:02"));
  const QImage shown = lib.thumbnail.pixmap().toImage();
  // The centre of the 120 x 90 thumbnail, (60, 45), is blue: W's own picture.
  QVERIFY(shown.pixelColor(60, 45).blue() > 200);
  // A missing video file is not reported as an error.
  QCOMPARE(lib.error, QString());
}

void TestTreeManager::undecodableVideoIsReported() {
  PaneLibrary lib;
  // The file exists but holds plain text, so opening it as a video fails.
  testing::writeAll(gAppFolder + "video/v.flv", QByteArray("not a video at all"));
  PaneLibrary::thumb(gAppFolder + "video/v.jpg", Qt::red);
  // A marker text shows whether the size label is touched on failure.
  lib.size.setText("before");
  lib.tree.setCurrentItem(lib.node(0));
  lib.waitForPane();
  // The message names the full path of the file.
  QCOMPARE(lib.error, QStringLiteral("Unable to open video file: ") + gAppFolder + "video/v.flv");
  // The earlier texts stay, and the thumbnail is still shown.
  QCOMPARE(lib.size.text(), QStringLiteral("before"));
  QVERIFY(!lib.thumbnail.pixmap().isNull());
}

// The pane's facts are read on another thread than the window's, and shown
// for the video that has the focus when they arrive: while one read is held
// up, focusing other videos in a row replaces the waiting request rather
// than adding reads, and the held read's facts, come too late, are dropped.
void TestTreeManager::paneReadsOffTheMainThread() {
  // Four top-level videos V1 to V4, then an empty category C, so top->child(4) is C.
  QByteArray items;
  for (const QByteArray n : {"1", "2", "3", "4"})
    items += itemElement("V" + n, "v" + n, "v" + n);
  Library lib(listFile(items + "  <category type=\"category\" name=\"C\" caption=\"\" path=\"c\"/>\n"));
  QLabel thumbnail, size, fps, duration;
  QString error;
  lib.build({&thumbnail, &size, &fps, &duration, nullptr, nullptr});
  lib.manager->OnError = [&](const QString &e) { error = e; };
  // QFile::copy does not overwrite, so an earlier copy is removed first; the watched decoder stub
  // is placed as decoder.so in the application folder.
  QFile::remove(gAppFolder + "decoder.so");
  QVERIFY(QFile::copy(QStringLiteral(DECODER_WATCHED), gAppFolder + "decoder.so"));
  // Each video file is plain text for the stub: for n = 4 it holds "44 44 25 4000", and V4's pane
  // later shows 44x44 25.00fps 00:00:04.
  for (int n = 1; n <= 4; ++n)
    testing::writeAll(gAppFolder + QStringLiteral("video/v%1.flv").arg(n),
                      QByteArray::number(11 * n) + " " + QByteArray::number(11 * n) + " 25 " +
                          QByteArray::number(1000 * n));
  PaneLibrary::thumb(gAppFolder + "video/v1.jpg", Qt::red);
  const QString log = gAppFolder + "opens.log", gate = gAppFolder + "gate";
  // While the gate file exists the read is held; removing it further down lets the held read
  // finish.
  testing::writeAll(gate, {});
  // The log and gate paths reach the stub through the environment.
  qputenv("STUB_LOG", QFile::encodeName(log));
  qputenv("STUB_GATE", QFile::encodeName(gate));
  // Lines of the open log, one per decoder open, with empty lines dropped.
  auto opens = [&] { return QString::fromLocal8Bit(testing::readAll(log)).split('\n', Qt::SkipEmptyParts); };
  QTreeWidgetItem *top = lib.tree.topLevelItem(0);

  lib.tree.setCurrentItem(top->child(0));
  // The log appears once the worker has begun opening V1.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log), 30000);
  QCOMPARE(opens(), QStringList({"worker v1.flv"})); // and held there
  for (int i : {1, 2, 4, 3})
    lib.tree.setCurrentItem(top->child(i)); // V2, V3, the category C, V4
  // V1's read is still held, so a read is still going on.
  QVERIFY(lib.manager->PaneReading());
  QFile::remove(gate);
  QTRY_VERIFY_WITH_TIMEOUT(!lib.manager->PaneReading(), 30000);
  // Only two opens in all: V2, V3 and the category were each replaced by the next focus before
  // being read, leaving V4.
  QCOMPARE(opens(), QStringList({"worker v1.flv", "worker v4.flv"}));
  // The texts are V4's, the video focused when the reads ended.
  QCOMPARE(size.text() + " " + fps.text() + " " + duration.text(), QStringLiteral("44x44 25.00fps 00:00:04"));
  // V1's picture came with its facts, after the category had cleared the pane.
  QVERIFY(thumbnail.pixmap().isNull());
  QCOMPARE(error, QString());
  // Cleared so later tests do not see the stub's variables.
  qunsetenv("STUB_LOG");
  qunsetenv("STUB_GATE");
}

// Of a thumbnail larger than its box only the centre, the part that shows,
// reaches the window.
void TestTreeManager::largeThumbnailKeepsWhatShows() {
  PaneLibrary lib;
  // The label, 184 x 90, is wider than it is tall and smaller than the 601 x 400 picture.
  lib.thumbnail.resize(184, 90);
  QImage big(601, 400, QImage::Format_RGB32);
  big.fill(Qt::red);
  // Red left of column 300, blue from there on.
  QPainter(&big).fillRect(300, 0, 301, 400, Qt::blue);
  // Quality 95 keeps the JPG edge between the colours sharp enough for samples four pixels away.
  QVERIFY(big.save(gAppFolder + "video/v.jpg", "JPG", 95));
  lib.tree.setCurrentItem(lib.node(0));
  lib.waitForPane();
  // The pixmap has the label's size: a centre crop, not the whole picture scaled down.
  QCOMPARE(lib.thumbnail.pixmap().size(), QSize(184, 90));
  const QImage shown = lib.thumbnail.pixmap().toImage();
  // The label would have put the picture's column 300 at its column 92.
  QVERIFY(shown.pixelColor(88, 45).red() > 200 && shown.pixelColor(88, 45).blue() < 60);
  QVERIFY(shown.pixelColor(96, 45).blue() > 200 && shown.pixelColor(96, 45).red() < 60);
}

// Checks which nodes get the node menu, and that double-clicking a video, not a category, triggers
// the edit action.
void TestTreeManager::menuAndDoubleClick() {
  Library lib(listFile(itemElement("V", "v", "v") + "  <category type=\"category\" name=\"C\" caption=\"\" path=\"c\"/>\n"));
  QMenu menu;
  QAction edit;
  int edits = 0;
  // Counts how often the edit action fires.
  connect(&edit, &QAction::triggered, [&] { ++edits; });
  lib.build({nullptr, nullptr, nullptr, nullptr, &menu, &edit});
  QTreeWidgetItem *root = lib.tree.topLevelItem(0);
  // The top node and a null node give no menu; a video and a category give the menu passed to
  // build.
  QCOMPARE(lib.manager->TreeGetPopupMenu(root), nullptr);
  QCOMPARE(lib.manager->TreeGetPopupMenu(nullptr), nullptr);
  QCOMPARE(lib.manager->TreeGetPopupMenu(root->child(0)), &menu);
  QCOMPARE(lib.manager->TreeGetPopupMenu(root->child(1)), &menu);
  lib.tree.show();
  QVERIFY(QTest::qWaitForWindowExposed(&lib.tree));
  // A single click first selects the node, then the double click follows at the same spot.
  const auto doubleClick = [&](QTreeWidgetItem *node) {
    const QPoint at = lib.tree.visualItemRect(node).center();
    QTest::mouseClick(lib.tree.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(lib.tree.viewport(), Qt::LeftButton, {}, at);
  };
  doubleClick(root->child(1));
  // A category's double-click leaves the edit action untouched.
  QCOMPARE(edits, 0);
  doubleClick(root->child(0));
  QCOMPARE(edits, 1);
  // The node menu: the top node opens none; a category is focused and opens it.
  lib.tree.setCurrentItem(root->child(0));
  // The signal is emitted directly with a point in view coordinates, as the tree would on a
  // right-click.
  emit lib.tree.customContextMenuRequested(lib.tree.visualItemRect(root).center());
  QVERIFY(!menu.isVisible());
  QCOMPARE(lib.tree.currentItem(), root->child(0));
  emit lib.tree.customContextMenuRequested(lib.tree.visualItemRect(root->child(1)).center());
  QVERIFY(menu.isVisible());
  QCOMPARE(lib.tree.currentItem(), root->child(1));
  // Hidden so the menu does not stay open past the test.
  menu.hide();
}

// Creates the application, runs the slots of TestTreeManager and returns its result.
QTEST_MAIN(TestTreeManager)
#include "tst_treeManager.moc"
