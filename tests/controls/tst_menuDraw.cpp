// The popup menu painter: item sizes as the menu lays them out, the item,
// highlight and separator drawing, the picture column, and attaching and
// freeing the painter. The checked looks are saved as renderings for a
// person to look at.

#include "TestPictures.h"
#include "FlatPaint.h"
#include "menuDraw.h"

#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QtTest>

#include <memory>

using namespace testing;

using namespace controls;

namespace {

// Grabbed pixels are compared as QRgb, so colours given as TColor pass through toQColor and keep
// its channel order.
QRgb rgb(TColor c) { return toQColor(c).rgb(); }

// These are the colours the painter is expected to draw; kPicture uses qRgb directly because the
// test paints it into the picture itself.
const QRgb kFace = rgb(0xFAFAFA);
const QRgb kText = rgb(0x6E1500);
const QRgb kDisabledText = rgb(0xDEC5D8);
const QRgb kLine = rgb(0xC5C5C5);
const QRgb kColumn = rgb(0xEEEEE9);
const QRgb kSeparatorFace = rgb(0xEEE7DD);
const QRgb kPicture = qRgb(0x20, 0xA0, 0x20);

// trevind's file list menu, or parts of it.
struct Menu {
  QMenu menu;
  // Declared after the menu, so it is destroyed first, while the menu it drew still exists.
  TMenuDraw painter;
  TPngImageList images{16, 16};

  QAction *add(const QString &caption, const QString &hint = QString()) {
    QAction *a = menu.addAction(caption);
    // The status tip is the hint the painter draws under the caption.
    a->setStatusTip(hint);
    return a;
  }
  QAction *separator(const QString &hint = QString()) {
    // A separator's status tip becomes its group title, as the separators test checks.
    QAction *a = menu.addSeparator();
    a->setStatusTip(hint);
    return a;
  }
  // Adds a single picture at index 0 and registers the list for this menu through the static
  // setMenuImages.
  void useImages() {
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(QColor(kPicture));
    images.Add(picture);
    TMenuDraw::setMenuImages(&menu, &images);
  }
  // The active action is set after the menu is exposed; a null action leaves no item highlighted.
  void show(QAction *active = nullptr) {
    menu.popup(QPoint(40, 40));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(active);
  }
  // Converting to RGB32 drops alpha, so pixels compare equal to the opaque constants.
  QImage render() { return menu.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // actionGeometry is in menu coordinates, the same coordinates as the grabbed image.
  QRect rect(QAction *a) { return menu.actionGeometry(a); }
};

// A column of the expected highlight: the 256-band gradient(s) over the item.
QImage highlight(const QSize &size, int seam) {
  // With a positive seam, one gradient fills the rows above the seam and a second fills the rest.
  // Otherwise one gradient covers the whole item.
  QImage img(size, QImage::Format_RGB32);
  QPainter p(&img);
  if (seam > 0) {
    fillGradient256(p, QRect(0, 0, size.width(), seam), 0xEFE8E4, 0xDEC5B8);
    fillGradient256(p, QRect(0, seam, size.width(), size.height() - seam), 0xD8BAAB, 0xEFE8E4);
  } else {
    fillGradient256(p, QRect(QPoint(0, 0), size), 0xEFE8E4, 0xDEC5B8);
  }
  return img;
}

// Captions are measured in the bold 12-pixel font and hints in the normal one.
QFont menuFont(bool bold) { return pixelFont(12, bold); }

} // namespace

class TestMenuDraw : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void gradientBands_data();
  void gradientBands();
  void itemSizes_data();
  void itemSizes();
  void menuWidthIsTheWidestItem();
  void itemLook_data();
  void itemLook();
  void disabledItemTakesTheHighlight();
  void shortcutOnTheRight();
  void separators_data();
  void separators();
  void pictureColumn_data();
  void pictureColumn();
  void attachesTopLevelItemsOnly();
  void freedPainterLeavesItsMenus();
};

namespace {
// Kept so that every message not filtered out still reaches the handler that was installed before.
QtMessageHandler previousHandler = nullptr;
}

void TestMenuDraw::initTestCase() {
  // The off-screen platform notes that popups cannot raise or grab the
  // keyboard; that says nothing about the menus.
  previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    // Only messages starting with this text are dropped.
    if (!msg.startsWith("This plugin does not support"))
      previousHandler(type, context, msg);
  });
}

void TestMenuDraw::gradientBands_data() {
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("red");
  // From red 0 to red 255: band i takes round((i+1)*255/256), halves to even.
  QTest::newRow("256 rows, first") << 256 << 0 << 1;
  // Row 127 is band 127: 128 × 255 / 256 = 127.5, which rounds half to even and gives 128.
  QTest::newRow("256 rows, half to even") << 256 << 127 << 128;
  QTest::newRow("256 rows, last") << 256 << 255 << 255;
  QTest::newRow("2 rows, top band") << 2 << 0 << 65;
  QTest::newRow("2 rows, bottom band") << 2 << 1 << 191;
  // With two rows per band, row 3 is band 1: 2 × 255 / 256 ≈ 1.99, which gives 2.
  QTest::newRow("512 rows, two per band") << 512 << 3 << 2;
}

void TestMenuDraw::gradientBands() {
  QFETCH(int, height);
  QFETCH(int, row);
  QFETCH(int, red);
  QImage img(4, height, QImage::Format_RGB32);
  // White has green 255, so a green of 0 afterwards shows the gradient painted that row.
  img.fill(Qt::white);
  QPainter p(&img);
  fillGradient256(p, img.rect(), 0x000000, 0x0000FF);
  p.end();
  QCOMPARE(qRed(img.pixel(1, row)), red);
  QCOMPARE(qGreen(img.pixel(1, row)), 0);
}

void TestMenuDraw::itemSizes_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("hint");
  QTest::addColumn<QString>("shortcut");
  QTest::addColumn<bool>("images");
  QTest::newRow("caption only") << "&Delete" << "" << "" << false;
  QTest::newRow("caption and hint") << "&Delete" << "delete selected item" << "" << false;
  QTest::newRow("hint wider than caption") << "&C" << "clear all items of the list" << "" << false;
  QTest::newRow("two-line hint") << "&Clear" << "clear\nall items" << "" << false;
  QTest::newRow("shortcut") << "&Delete" << "" << "Ctrl+D" << false;
  QTest::newRow("shortcut and hint") << "&Delete" << "delete selected item" << "Del" << false;
  QTest::newRow("picture list") << "&Properties" << "show properties" << "" << true;
}

void TestMenuDraw::itemSizes() {
  QFETCH(QString, caption);
  QFETCH(QString, hint);
  QFETCH(QString, shortcut);
  QFETCH(bool, images);
  Menu m;
  QAction *a = m.add(caption, hint);
  if (!shortcut.isEmpty())
    a->setShortcut(QKeySequence(shortcut));
  if (images)
    m.useImages();
  m.painter.Attach(&m.menu);
  m.show();
  const QFontMetrics bold(menuFont(true)), normal(menuFont(false));
  // An empty hint still counts as one line, because "" has no newline and 0 + 1 = 1.
  const auto lines = [](const QString &s) { return int(s.count(u'\n')) + 1; };
  const int ch = bold.lineSpacing();
  const int hh = lines(hint) * normal.lineSpacing();
  // The '&' only marks the mnemonic and takes no width.
  int cw = bold.horizontalAdvance(QString(caption).remove(u'&'));
  if (!shortcut.isEmpty())
    cw += bold.horizontalAdvance(QKeySequence(shortcut).toString(QKeySequence::NativeText)) + 8;
  int hw = 0;
  for (const QString &line : hint.split(u'\n'))
    hw = qMax(hw, normal.horizontalAdvance(line));
  // Expected size: width is the wider of the caption line and the widest hint line, plus 8, plus
  // 26 with a picture list; height is the caption's line spacing plus hint lines × normal line
  // spacing, plus 8.
  const QSize expected(qMax(cw, hw) + 8 + (images ? 26 : 0), ch + hh + 8);
  QCOMPARE(m.rect(a).size(), expected);
  // The menu itself is 2 pixels wider than its one item.
  QCOMPARE(m.menu.width(), expected.width() + 2);
}

void TestMenuDraw::menuWidthIsTheWidestItem() {
  Menu m;
  QAction *narrow = m.add("&Clear", "clear");
  QAction *wide = m.add("&Delete", "delete selected item");
  wide->setShortcut(QKeySequence("Ctrl+Shift+D"));
  m.painter.Attach(&m.menu);
  m.show();
  const int wideWidth = m.painter.MeasureItem(wide, &m.menu).width();
  QVERIFY(m.painter.MeasureItem(narrow, &m.menu).width() < wideWidth);
  // The narrower item is widened to the widest measured width but keeps its own measured height.
  QCOMPARE(m.rect(narrow).width(), wideWidth);
  QCOMPARE(m.rect(wide).width(), wideWidth);
  QCOMPARE(m.rect(narrow).height(), m.painter.MeasureItem(narrow, &m.menu).height());
}

void TestMenuDraw::itemLook_data() {
  QTest::addColumn<QString>("hint");
  QTest::addColumn<bool>("selected");
  QTest::addColumn<bool>("split");
  QTest::addColumn<bool>("twoParts");
  QTest::newRow("plain") << "delete selected item" << false << true << false;
  QTest::newRow("selected, no hint: one gradient") << "" << true << true << false;
  QTest::newRow("selected with hint: two parts") << "delete selected item" << true << true << true;
  QTest::newRow("split highlight off") << "delete selected item" << true << false << false;
}

void TestMenuDraw::itemLook() {
  QFETCH(QString, hint);
  QFETCH(bool, selected);
  QFETCH(bool, split);
  QFETCH(bool, twoParts);
  Menu m;
  m.add("&Clear", "clear all items");
  QAction *a = m.add("&Delete", hint);
  // Only with FSplitHighlight does a hint give the highlight two parts.
  m.painter.FSplitHighlight = split;
  m.painter.Attach(&m.menu);
  m.show(selected ? a : nullptr);
  const QImage img = m.render();
  saveRowRendering(img, QStringLiteral("menuDraw-item"));
  const QRect r = m.rect(a);
  const int ch = QFontMetrics(menuFont(true)).lineSpacing();

  // The caption in bold and the hint below it, both in the item text colour.
  QVERIFY(countColour(img, QRect(r.left() + 4, r.top() + 2, r.width() - 8, ch), kText) > 10);
  if (!hint.isEmpty())
    QVERIFY(countColour(img, QRect(r.left() + 4, r.top() + ch + 4, r.width() - 8, r.height() - ch - 4), kText) > 0);

  if (!selected) {
    // Without a highlight, the right edge at the top and at the bottom keeps the menu face.
    QCOMPARE(QColor(img.pixel(r.right() - 1, r.top())), QColor(kFace));
    QCOMPARE(QColor(img.pixel(r.right() - 1, r.bottom())), QColor(kFace));
    return;
  }
  // A rounded 0xC5C5C5 outline; the corner pixels keep the item face.
  for (QPoint p : {QPoint(r.left() + 1, r.top()), QPoint(r.left(), r.top() + 1), QPoint(r.right(), r.center().y()),
                   QPoint(r.center().x(), r.bottom())})
    QCOMPARE(QColor(img.pixel(p)), QColor(kLine));
  // The exact corners keep the face, which is what makes the outline look rounded.
  for (QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
    QCOMPARE(QColor(img.pixel(p)), QColor(kFace));
  // Inside, the gradient(s); the seam lies 4 pixels below the caption.
  const QImage expected = highlight(r.size(), twoParts ? ch + 4 : 0);
  // One column near the right edge is compared row by row, skipping the outline rows at the top
  // and bottom.
  const int x = r.width() - 2;
  for (int y = 1; y < r.height() - 1; ++y)
    QVERIFY2(img.pixel(r.left() + x, r.top() + y) == expected.pixel(x, y), qPrintable(QString("row %1").arg(y)));
}

void TestMenuDraw::disabledItemTakesTheHighlight() {
  Menu m;
  m.add("&Clear", "clear all items");
  QAction *a = m.add("&Delete", "delete selected item");
  a->setEnabled(false);
  m.painter.Attach(&m.menu);
  m.show();
  QTest::mouseMove(&m.menu, m.rect(a).center());
  // The mouse move is handled by the event loop, so the test waits until the item becomes active.
  QTRY_COMPARE(m.menu.activeAction(), a);
  const QImage img = m.render();
  saveRendering(img, QStringLiteral("menuDraw-disabled-item-highlighted"));
  const QRect r = m.rect(a);
  // A highlighted disabled item gets the outline, but its text stays in the disabled colour with
  // no normal text colour at all.
  QCOMPARE(QColor(img.pixel(r.right(), r.center().y())), QColor(kLine));
  QVERIFY(countColour(img, r.adjusted(2, 2, -2, -2), kDisabledText) > 10);
  QCOMPARE(countColour(img, r, kText), 0);
}

void TestMenuDraw::shortcutOnTheRight() {
  Menu m;
  QAction *a = m.add("&Delete", "delete selected item");
  a->setShortcut(QKeySequence("Ctrl+D"));
  m.painter.Attach(&m.menu);
  m.show();
  const QImage img = m.render();
  const QRect r = m.rect(a);
  const int ch = QFontMetrics(menuFont(true)).lineSpacing();
  // Bounding box of the text-coloured pixels in the caption line, including the shortcut.
  const QRect caption = colourBox(img, QRect(r.left(), r.top(), r.width(), ch + 2), kText);
  // The ink of the caption line ends at the right text margin (4 pixels in).
  QVERIFY2(caption.right() >= r.right() - 5 && caption.right() <= r.right() - 4,
           qPrintable(QString("%1 vs %2").arg(caption.right()).arg(r.right())));
}

void TestMenuDraw::separators_data() {
  QTest::addColumn<QString>("hint");
  QTest::addColumn<bool>("images");
  QTest::newRow("plain rule") << "" << false;
  QTest::newRow("group title") << "Files" << false;
  QTest::newRow("rule with picture column") << "" << true;
  QTest::newRow("group title with picture list") << "Files" << true;
}

void TestMenuDraw::separators() {
  QFETCH(QString, hint);
  QFETCH(bool, images);
  Menu m;
  m.add("&Clear", "clear all items");
  QAction *s = m.separator(hint);
  m.add("&Properties", "show properties");
  if (images)
    m.useImages();
  m.painter.Attach(&m.menu);
  m.show(s);
  const QImage img = m.render();
  saveRowRendering(img, QStringLiteral("menuDraw-separator"));
  const QRect r = m.rect(s);
  // Measured like an item with the caption "-".
  QCOMPARE(r.height(), m.painter.MeasureItem(s, &m.menu).height());
  // Asking to activate the separator leaves it inactive.
  QVERIFY(m.menu.activeAction() != s);
  const int x = r.right() - 2;
  // The rule is the second-to-last row; the bottom row keeps the face, and the top of the row has
  // the separator face.
  QCOMPARE(QColor(img.pixel(x, r.bottom() - 1)), QColor(kLine));
  QCOMPARE(QColor(img.pixel(x, r.bottom())), QColor(kFace));
  QCOMPARE(QColor(img.pixel(x, r.top())), QColor(kSeparatorFace));
  // The search stops above the bottom two rows, the rule and the face under it.
  const QRect title = colourBox(img, r.adjusted(0, 0, 0, -2), kText);
  if (hint.isEmpty()) {
    QVERIFY(title.isEmpty());
    // With a picture list, the picture column continues through a plain rule.
    QCOMPARE(QColor(img.pixel(r.left() + 10, r.center().y())), QColor(images ? kColumn : kSeparatorFace));
    QCOMPARE(QColor(img.pixel(r.left() + 10, r.bottom())), QColor(images ? kColumn : kFace));
  } else {
    // A bold title centred in the row, further in with a picture list.
    QVERIFY(!title.isEmpty());
    QVERIFY(qAbs(title.center().y() - r.center().y()) <= 2);
    // The title starts 4 to 6 pixels in, 6 more with a picture list.
    QVERIFY(title.left() >= r.left() + 4 + (images ? 6 : 0));
    QVERIFY(title.left() <= r.left() + 6 + (images ? 6 : 0));
    // A title row shows no picture column at all.
    QCOMPARE(countColour(img, r, kColumn), 0);
  }
}

void TestMenuDraw::pictureColumn_data() {
  QTest::addColumn<int>("imageIndex");
  QTest::addColumn<bool>("drawImages");
  QTest::addColumn<bool>("pictureShown");
  QTest::newRow("item with a picture") << 0 << true << true;
  QTest::newRow("no picture for the item") << -1 << true << false;
  QTest::newRow("index past the list") << 5 << true << false;
  QTest::newRow("pictures switched off") << 0 << false << false;
}

void TestMenuDraw::pictureColumn() {
  QFETCH(int, imageIndex);
  QFETCH(bool, drawImages);
  QFETCH(bool, pictureShown);
  Menu m;
  QAction *a = m.add("&Delete", "delete selected item");
  // Index -1 means the item has no picture; 5 lies past the list, which holds only one picture.
  TMenuDraw::setItemImageIndex(a, imageIndex);
  m.useImages();
  m.painter.FDrawImages = drawImages;
  m.painter.Attach(&m.menu);
  m.show();
  const QImage img = m.render();
  saveRowRendering(img, QStringLiteral("menuDraw-picture"));
  const QRect r = m.rect(a);
  // (12, 10) lies inside the 16 x 16 picture; when no picture is drawn, it shows the column colour
  // instead.
  QCOMPARE(QColor(img.pixel(r.left() + 12, r.top() + 10)), QColor(pictureShown ? kPicture : kColumn));
  QCOMPARE(QColor(img.pixel(r.left() + 12, r.bottom())), QColor(kColumn));
  // The column ends in a line at x 26, and the face starts at x 27.
  QCOMPARE(QColor(img.pixel(r.left() + 26, r.center().y())), QColor(kLine));
  QCOMPARE(QColor(img.pixel(r.left() + 27, r.bottom())), QColor(kFace));
  // The caption starts after the column.
  QVERIFY(colourBox(img, r, kText).left() >= r.left() + 30);
}

void TestMenuDraw::attachesTopLevelItemsOnly() {
  Menu m;
  QAction *top = m.add("&Delete", "delete selected item");
  QMenu *sub = m.menu.addMenu("&More");
  QAction *inner = sub->addAction("&Inner");
  inner->setStatusTip("inside");
  m.painter.Attach(&m.menu);
  QCOMPARE(m.painter.Menu(), &m.menu);
  // Only the attached top-level menu gets the painter's style; its submenu keeps a different one.
  QVERIFY(m.menu.style() != sub->style());
  m.show();
  // The laid-out item size matches MeasureItem.
  QCOMPARE(m.rect(top).size(), m.painter.MeasureItem(top, &m.menu));
  // Attaching another menu moves Menu() but leaves the first one drawn.
  QMenu other;
  other.addAction("&Other");
  m.painter.Attach(&other);
  QCOMPARE(m.painter.Menu(), &other);
  // Menu() follows the last attachment, and the new menu gets the same style object as the first.
  QCOMPARE(other.style(), m.menu.style());
}

void TestMenuDraw::freedPainterLeavesItsMenus() {
  // A freed painter gives every menu it drew its own look back, so that
  // showing the menu afterwards calls nothing of the painter.
  QMenu first, second;
  QAction *a = first.addAction("&Delete");
  a->setStatusTip("delete selected item");
  second.addAction("&Clear");
  QProxyStyle ownStyle;
  second.setStyle(&ownStyle);
  // A unique_ptr lets reset() free the painter in the middle of the test.
  auto painter = std::make_unique<TMenuDraw>();
  painter->Attach(&first);
  painter->Attach(&second);
  const QStyle *painted = first.style();
  QVERIFY(painted != QApplication::style());
  painter.reset();
  // Freeing the painter gives each menu back the style it had before: the application style for
  // the first, its own proxy style for the second.
  QCOMPARE(first.style(), QApplication::style());
  QCOMPARE(second.style(), &ownStyle);
  first.popup(QPoint(10, 10));
  QVERIFY(QTest::qWaitForWindowExposed(&first));
  first.setActiveAction(a);
  QVERIFY(!first.grab().isNull());
  // An item shorter than two bold lines shows the painter's caption-plus-hint measuring no longer
  // applies.
  QVERIFY(first.actionGeometry(a).height() < QFontMetrics(menuFont(true)).lineSpacing() * 2);
}

QTEST_MAIN(TestMenuDraw)
#include "tst_menuDraw.moc"
