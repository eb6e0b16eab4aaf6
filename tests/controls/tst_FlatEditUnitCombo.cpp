// The flat combo box: frame and arrow button, the arrow while the list is
// open and when disabled, the focus highlight of the list styles, the edit's
// place, and the colour and row-height properties. The checked looks are
// saved as renderings for a person to look at.

#include "TestPictures.h"
#include "FlatEditUnitCombo.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QtTest>

using namespace testing;

using namespace controls;

namespace {

QRgb rgb(TColor c) { return toQColor(c).rgb(); }

const TColor kColor = 0xE1EAEB;
const QRgb kArrow = rgb(0x000000);
const QRgb kArrowBackground = rgb(0xC5D6D9);
const QRgb kBorder = rgb(0x8396A0);

// A dialog-like window with one combo as trevind's dialogs place it.
struct Host {
  QWidget window;
  TMyFlatComboBox *combo;
  QWidget *other;
  explicit Host(TComboBoxStyle style = csDropDownList)
      : combo(new TMyFlatComboBox(&window)), other(new QWidget(&window)) {
    window.resize(450, 60);
    other->setGeometry(0, 0, 1, 1);
    other->setFocusPolicy(Qt::StrongFocus);
    combo->setStyle(style);
    combo->setGeometry(9, 15, 425, 30);
    combo->setFont(pixelFont(16));
    combo->setFontColor(0x797993);
    combo->setColor(kColor);
    combo->setItemHeight(22);
    combo->setItems({"FLV - Flash video 320x240", "AVI - XviD", "MP4 - H.264 for players"});
    combo->setCurrentIndex(0);
  }
  void show() {
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
  }
  QImage render() { return combo->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// The rows of the arrow's triangle: y offset from Y0, first x offset from X0, width.
struct Row {
  int dy, dx, width;
};
const Row kDown[] = {{0, 4, 5}, {1, 5, 3}, {2, 6, 1}};
const Row kUp[] = {{2, 4, 5}, {1, 5, 3}, {0, 6, 1}};

bool hasTriangle(const QImage &img, int x0, int y0, const Row (&rows)[3], QRgb colour) {
  for (const Row &r : rows)
    for (int x = 0; x < r.width; ++x)
      if (img.pixel(x0 + r.dx + x, y0 + r.dy) != colour)
        return false;
  return true;
}

} // namespace

class TestFlatCombo : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void frameAndButton_data();
  void frameAndButton();
  void arrow_data();
  void arrow();
  void focusHighlight_data();
  void focusHighlight();
  void keyboardSelectionRepaints();
  void editPlace();
  void arrowOpensTheListOfAnEditCombo();
  void colourProperties_data();
  void colourProperties();
  void listColours();
  void rowHeight();
};

namespace {
QtMessageHandler previousHandler = nullptr;
}

void TestFlatCombo::initTestCase() {
  // The off-screen platform notes that popups cannot raise or grab.
  previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    if (!msg.startsWith("This plugin does not support"))
      previousHandler(type, context, msg);
  });
}

void TestFlatCombo::frameAndButton_data() {
  QTest::addColumn<int>("style");
  QTest::addColumn<bool>("buttonPainted");
  QTest::newRow("drop-down list") << int(csDropDownList) << true;
  QTest::newRow("drop-down") << int(csDropDown) << true;
  QTest::newRow("owner-draw") << int(csOwnerDrawFixed) << true;
  QTest::newRow("simple") << int(csSimple) << true;
}

void TestFlatCombo::frameAndButton() {
  QFETCH(int, style);
  QFETCH(bool, buttonPainted);
  Host host{TComboBoxStyle(style)};
  host.show();
  const QImage img = host.render();
  saveRowRendering(img, QStringLiteral("FlatCombo-frame"));
  const int W = 425, H = 30, y = H / 2;
  // One pixel of border colour, then two of the control's colour.
  QCOMPARE(QColor(img.pixel(0, y)), QColor(kBorder));
  QCOMPARE(QColor(img.pixel(1, y)), QColor(rgb(kColor)));
  QCOMPARE(QColor(img.pixel(2, y)), QColor(rgb(kColor)));
  QCOMPARE(QColor(img.pixel(20, 0)), QColor(kBorder));
  QCOMPARE(QColor(img.pixel(20, H - 1)), QColor(kBorder));
  // The frame's right line is the button's left line, 13 pixels from the right.
  QCOMPARE(QColor(img.pixel(W - 13, y)), QColor(kBorder));
  QCOMPARE(QColor(img.pixel(W - 14, y)), QColor(rgb(kColor)));
  if (buttonPainted) {
    QCOMPARE(QColor(img.pixel(W - 1, y)), QColor(kBorder));
    QCOMPARE(QColor(img.pixel(W - 6, 0)), QColor(kBorder));
    QCOMPARE(QColor(img.pixel(W - 12, y)), QColor(kArrowBackground));
    QCOMPARE(QColor(img.pixel(W - 2, 3)), QColor(kArrowBackground));
  }
}

void TestFlatCombo::arrow_data() {
  QTest::addColumn<int>("style");
  QTest::addColumn<QString>("state");
  QTest::newRow("closed points down") << int(csDropDownList) << "closed";
  QTest::newRow("open points up") << int(csDropDownList) << "open";
  QTest::newRow("closed again points down") << int(csDropDownList) << "reclosed";
  QTest::newRow("closed by a click elsewhere") << int(csDropDownList) << "closedOutside";
  QTest::newRow("disabled is embossed") << int(csDropDownList) << "disabled";
  QTest::newRow("edit combo open") << int(csDropDown) << "open";
  QTest::newRow("simple combo never opens") << int(csSimple) << "open";
}

void TestFlatCombo::arrow() {
  QFETCH(int, style);
  QFETCH(QString, state);
  Host host{TComboBoxStyle(style)};
  host.show();
  if (state != "closed" && state != "disabled")
    host.combo->showPopup();
  if (state == "reclosed")
    host.combo->hidePopup();
  if (state == "closedOutside")
    host.combo->view()->parentWidget()->hide();
  if (state == "disabled")
    host.combo->setEnabled(false);
  const bool open = state == "open" && style != csSimple;
  QCOMPARE(host.combo->DroppedDown(), open);
  const QImage img = host.render();
  saveRowRendering(img, QStringLiteral("FlatCombo-arrow"));
  // The widened button is 13 pixels wide: X0 is its left edge, Y0 = H/2 - 1.
  const int X0 = 425 - 13, Y0 = 30 / 2 - 1;
  if (state == "disabled") {
    QVERIFY(hasTriangle(img, X0, Y0, kDown, rgb(0x808080)));
    // The white copy shows one pixel right and below the grey one.
    QCOMPARE(QColor(img.pixel(X0 + 9, Y0 + 1)), QColor(Qt::white));
    QCOMPARE(QColor(img.pixel(X0 + 7, Y0 + 3)), QColor(Qt::white));
    QCOMPARE(QColor(img.pixel(X0 + 3, Y0 + 1)), QColor(kArrowBackground));
    return;
  }
  QVERIFY(hasTriangle(img, X0, Y0, open ? kUp : kDown, kArrow));
  QCOMPARE(QColor(img.pixel(X0 + 4, open ? Y0 : Y0 + 2)), QColor(kArrowBackground));
  QCOMPARE(QColor(img.pixel(X0 + 9, Y0 + 1)), QColor(kArrowBackground));
}

void TestFlatCombo::focusHighlight_data() {
  QTest::addColumn<int>("style");
  QTest::addColumn<bool>("focused");
  QTest::addColumn<bool>("open");
  QTest::addColumn<bool>("highlighted");
  QTest::newRow("list style focused") << int(csDropDownList) << true << false << true;
  QTest::newRow("list style unfocused") << int(csDropDownList) << false << false << false;
  QTest::newRow("list style open") << int(csDropDownList) << true << true << false;
  QTest::newRow("owner-draw focused") << int(csOwnerDrawFixed) << true << false << true;
  QTest::newRow("edit style focused") << int(csDropDown) << true << false << false;
  QTest::newRow("simple style focused") << int(csSimple) << true << false << false;
  QTest::newRow("edit style open") << int(csDropDown) << true << true << false;
}

void TestFlatCombo::focusHighlight() {
  QFETCH(int, style);
  QFETCH(bool, focused);
  QFETCH(bool, open);
  QFETCH(bool, highlighted);
  Host host{TComboBoxStyle(style)};
  host.show();
  if (focused)
    host.combo->setFocus();
  if (open)
    host.combo->showPopup();
  QCOMPARE(host.combo->Active(), focused || open);
  const QImage img = host.render();
  saveRowRendering(img, QStringLiteral("FlatCombo-focus"));
  const int CW = 425, CH = 30, A = 11;
  const QRgb expected = highlighted ? rgb(clHighlight) : rgb(kColor);
  // The strip left of the button, and the frame's right and bottom lines.
  for (QPoint p : {QPoint(CW - A - 10, CH / 2), QPoint(CW - A - 6, 4), QPoint(CW - A - 6, CH / 2),
                   QPoint(CW - A - 10, CH - 4), QPoint(CW / 2, CH - 4)})
    QVERIFY2(img.pixel(p) == expected, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
  // Never beyond: the frame's band and the button keep their colours.
  QCOMPARE(QColor(img.pixel(CW - A - 4, CH / 2)), QColor(rgb(kColor)));
  QCOMPARE(QColor(img.pixel(CW / 2, CH - 3)), QColor(rgb(kColor)));
  // The window-colour frame of an open edit combo lies under the frame's band.
  QCOMPARE(QColor(img.pixel(2, CH / 2)), QColor(rgb(kColor)));
}

void TestFlatCombo::keyboardSelectionRepaints() {
  Host host;
  host.show();
  host.combo->setFocus();
  const QImage before = host.render();
  QTest::keyClick(host.combo, Qt::Key_Down);
  QCOMPARE(host.combo->currentIndex(), 1);
  const QImage after = host.render();
  QVERIFY(after != before);
  // Still focused and closed: the highlight stays.
  QCOMPARE(QColor(after.pixel(425 - 21, 15)), QColor(rgb(clHighlight)));
}

void TestFlatCombo::editPlace() {
  Host host(csDropDown);
  host.show();
  QVERIFY(host.combo->lineEdit());
  QCOMPARE(host.combo->lineEdit()->geometry(), QRect(3, 3, 425 - 11 - 8, 30 - 6));
  host.combo->resize(300, 40);
  QCOMPARE(host.combo->lineEdit()->geometry(), QRect(3, 3, 300 - 11 - 8, 40 - 6));
}

void TestFlatCombo::arrowOpensTheListOfAnEditCombo() {
  Host host(csDropDown);
  host.show();
  QTest::mouseClick(host.combo, Qt::LeftButton, {}, host.combo->GetButtonRect().center());
  QVERIFY(host.combo->DroppedDown());
  QVERIFY(host.combo->view()->isVisible());
  host.combo->hidePopup();
  QVERIFY(!host.combo->DroppedDown());
}

void TestFlatCombo::colourProperties_data() {
  QTest::addColumn<QString>("property");
  QTest::addColumn<QPoint>("where");
  QTest::newRow("ColorArrow") << "ColorArrow" << QPoint(425 - 13 + 6, 30 / 2 + 1);
  QTest::newRow("ColorArrowBackground") << "ColorArrowBackground" << QPoint(425 - 3, 3);
  QTest::newRow("ColorBorder") << "ColorBorder" << QPoint(0, 15);
  QTest::newRow("Color") << "Color" << QPoint(1, 15);
}

void TestFlatCombo::colourProperties() {
  QFETCH(QString, property);
  QFETCH(QPoint, where);
  Host host;
  host.show();
  QVERIFY(host.combo->setProperty(property.toLatin1(), 0x3366CCu));
  QCoreApplication::processEvents();
  const QImage img = host.render();
  saveRowRendering(img, QStringLiteral("FlatCombo-colour"));
  QCOMPARE(QColor(img.pixel(where)), QColor(rgb(0x3366CC)));
}

void TestFlatCombo::listColours() {
  Host host;
  host.show();
  host.combo->showPopup();
  const QPalette pal = host.combo->view()->palette();
  QCOMPARE(pal.color(QPalette::Base), toQColor(kColor));
  QCOMPARE(pal.color(QPalette::Text), toQColor(0x797993));
  // The list drops below the combo.
  QVERIFY(host.combo->view()->mapToGlobal(QPoint(0, 0)).y() >= host.combo->mapToGlobal(QPoint(0, 30)).y() - 1);
}

void TestFlatCombo::rowHeight() {
  // A font change sets the row height back to 13; one set afterwards stays.
  Host host(csOwnerDrawFixed);
  QCOMPARE(host.combo->ItemHeight(), 22);
  host.combo->setFont(pixelFont(14));
  QCOMPARE(host.combo->ItemHeight(), 13);
  host.combo->setItemHeight(22);
  host.show();
  host.combo->showPopup();
  QCOMPARE(host.combo->view()->visualRect(host.combo->model()->index(1, 0)).height(), 22);
}

QTEST_MAIN(TestFlatCombo)
#include "tst_FlatEditUnitCombo.moc"
