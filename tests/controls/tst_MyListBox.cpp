// The picture list box: how each row is drawn in each state, with and
// without its picture list, and how rows are measured. The checked looks are
// saved as renderings for a person to look at.

#include "TestPictures.h"
#include "MyListBox.h"

#include <QMenu>
#include <QScrollBar>
#include <QtTest>

using namespace testing;

using namespace controls;

namespace {

const QRgb kBar = qRgb(0xB5, 0xB2, 0xFF);      // 0xFFB2B5
const QRgb kBarText = qRgb(0x00, 0x00, 0xFF);  // 0xFF0000
const QRgb kFace = qRgb(0xFF, 0xFF, 0xFF);
const QRgb kText = qRgb(0x93, 0x79, 0x79);     // 0x797993
const QRgb kPicture = qRgb(0xD0, 0x30, 0x30);

// A dialog-like window with the list box filling a panel, as the forms use it.
struct Host {
  QWidget window;
  TPngImageList images{16, 16};
  TMyListBox *list;
  QWidget *other;
  Host() : list(new TMyListBox(&window)), other(new QWidget(&window)) {
    window.resize(320, 220);
    other->setGeometry(0, 0, 1, 1);
    other->setFocusPolicy(Qt::StrongFocus);
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(QColor(kPicture));
    images.Add(picture);
    list->setGeometry(10, 10, 300, 200);
    list->setFrameShape(QFrame::NoFrame);
    list->setFont(pixelFont(16));
    list->setColor(0xFFFFFF);
    list->setFontColor(0x797993);
    list->setItemHeight(35);
    list->setImageList(&images);
    list->setImageIndex(0);
    list->setItems({"/home/user/videos/holiday.mpg", "/home/user/videos/party.avi", "/home/user/b.wmv"});
  }
  void show() {
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
  }
  QImage render() { return list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// How many pixels of the area have exactly the colour.
// The bounding box of the pixels that differ from the background in area.
} // namespace

class TestMyListBox : public QObject {
  Q_OBJECT

private slots:
  void rowStates_data();
  void rowStates();
  void rowLayout_data();
  void rowLayout();
  void longTextRunsOn();
  void emptyFocusedList();
  void measuredRows();
  void neverOpensItsPopupMenu();
};

void TestMyListBox::rowStates_data() {
  QTest::addColumn<int>("selected"); // -1: none
  QTest::addColumn<bool>("focused");
  QTest::addColumn<int>("row");
  QTest::addColumn<bool>("bar");
  QTest::newRow("plain row") << -1 << false << 1 << false;
  QTest::newRow("selected row, list unfocused") << 1 << false << 1 << true;
  QTest::newRow("selected row, list focused") << 1 << true << 1 << true;
  QTest::newRow("other rows beside a selection") << 1 << true << 2 << false;
  QTest::newRow("focused row without selection") << -1 << true << 0 << true;
}

void TestMyListBox::rowStates() {
  QFETCH(int, selected);
  QFETCH(bool, focused);
  QFETCH(int, row);
  QFETCH(bool, bar);
  Host host;
  host.show();
  if (selected >= 0)
    host.list->setCurrentRow(selected);
  else
    host.list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
  if (focused)
    host.list->setFocus();
  const QImage img = host.render();
  saveRowRendering(img, QStringLiteral("MyListBox"));
  const QRect r = host.list->visualRect(host.list->model()->index(row, 0));
  QCOMPARE(r.height(), 35);
  // The bar, or the list's colour, fills the row beyond the text.
  QCOMPARE(QColor(img.pixel(r.right() - 2, r.top() + 1)), QColor(bar ? kBar : kFace));
  QCOMPARE(QColor(img.pixel(r.left(), r.top())), QColor(bar ? kBar : kFace));
  // The text is blue on the bar, in the font colour elsewhere; the picture
  // is there in both cases.
  const QRect textArea(r.left() + 24, r.top(), 200, r.height());
  QVERIFY(countColour(img, textArea, bar ? kBarText : kText) > 10);
  QCOMPARE(countColour(img, textArea, bar ? kText : kBarText), 0);
  QCOMPARE(QColor(img.pixel(r.left() + 12, r.top() + 17)), QColor(kPicture));
}

void TestMyListBox::rowLayout_data() {
  QTest::addColumn<bool>("withImages");
  QTest::addColumn<int>("itemHeight");
  QTest::newRow("row height 35") << true << 35;
  QTest::newRow("row height 20") << true << 20;
  QTest::newRow("picture taller than the row") << true << 12;
  QTest::newRow("no picture list") << false << 35;
}

void TestMyListBox::rowLayout() {
  QFETCH(bool, withImages);
  QFETCH(int, itemHeight);
  Host host;
  if (!withImages)
    host.list->setImageList(nullptr);
  host.list->setItemHeight(itemHeight);
  host.show();
  const QImage img = host.render();
  saveRowRendering(img, QStringLiteral("MyListBox"));
  for (int row = 0; row < host.list->count(); ++row) {
    const QRect r = host.list->visualRect(host.list->model()->index(row, 0));
    QCOMPARE(r.height(), itemHeight);
    // Every row shows the same picture at x 4, centred on the nominal height.
    const QRect picture(r.left() + 4, r.top() + (itemHeight - 16) / 2, 16, 16);
    const QRect visible = picture & r;
    QCOMPARE(countColour(img, visible, kPicture), withImages ? visible.width() * visible.height() : 0);
    // The text starts 8 pixels after the picture column and is centred.
    const int textLeft = r.left() + (withImages ? 16 : 0) + 8;
    const QRect ink = inkBox(img, QRect(textLeft - 3, r.top(), 250, r.height()) & r, kFace);
    QVERIFY(!ink.isEmpty());
    QVERIFY2(ink.left() >= textLeft && ink.left() <= textLeft + 2, qPrintable(QString::number(ink.left())));
    if (itemHeight >= 35) {
      const QFontMetrics fm(host.list->font());
      const int top = r.top() + (itemHeight - fm.height()) / 2;
      QVERIFY(ink.top() >= top && ink.bottom() < top + fm.height());
    }
  }
}

void TestMyListBox::longTextRunsOn() {
  // Neither shortened nor wrapped: the text reaches the right edge.
  Host host;
  host.list->setItems({QString(80, u'H'), "short"});
  host.list->setCurrentRow(0);
  host.show();
  const QImage img = host.render();
  const QRect r = host.list->visualRect(host.list->model()->index(0, 0));
  QVERIFY(countColour(img, QRect(r.right() - 10, r.top(), 10, r.height()), kBarText) > 0);
  QCOMPARE(QColor(img.pixel(r.right(), r.top())), QColor(kBar));
  QVERIFY(!host.list->horizontalScrollBar()->isVisible());
}

void TestMyListBox::emptyFocusedList() {
  Host host;
  host.list->setItems({});
  host.show();
  host.list->setFocus();
  const QImage img = host.render();
  saveRendering(img, QStringLiteral("MyListBox-empty-focused"));
  QCOMPARE(countColour(img, img.rect(), kFace), img.width() * img.height());
}

void TestMyListBox::measuredRows() {
  // A measure handler sets each row's height; the picture and the text stay
  // placed by the nominal height.
  Host host;
  host.list->setMeasureItem([](int index, int &height) { height += index * 10; });
  host.show();
  const QImage img = host.render();
  for (int row = 0; row < 3; ++row) {
    const QRect r = host.list->visualRect(host.list->model()->index(row, 0));
    QCOMPARE(r.height(), 35 + row * 10);
    QCOMPARE(QColor(img.pixel(r.left() + 4, r.top() + 9)), QColor(kPicture));
    QCOMPARE(QColor(img.pixel(r.left() + 4, r.top() + 8)), QColor(kFace));
  }
}

void TestMyListBox::neverOpensItsPopupMenu() {
  Host host;
  QMenu menu;
  menu.addAction("&Delete");
  host.list->setPopupMenu(&menu);
  host.show();
  const QPoint at = host.list->visualRect(host.list->model()->index(0, 0)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, host.list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(host.list->viewport(), &event);
  QVERIFY(!menu.isVisible());
  QCOMPARE(host.list->PopupMenu(), &menu);
}

QTEST_MAIN(TestMyListBox)
#include "tst_MyListBox.moc"
