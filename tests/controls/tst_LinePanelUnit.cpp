/*
 * Checks TLinePanel by grabbing its rendering into a QImage and comparing pixels: its defaults,
 * where the chosen border lines fall, how BorderWidth insets children but not lines, how the panel
 * follows its parent's colour, repainting after property changes, and the embossed disabled
 * caption. Each test builds its own panel, sets distinct colours so every pixel tells which part
 * drew it, and some save the rendering for a person to look at.
 */
#include "TestPictures.h"
#include "LinePanelUnit.h"

#include <QDir>
#include <QSet>
#include <QVBoxLayout>
#include <QtTest>

using namespace testing;

using namespace controls;

namespace {

constexpr TColor kLine = 0x0000FF;  // red
constexpr TColor kBack = 0x00FF00;  // green
// Differs from kLine and kBack, so parentColor can tell the host's colour from the panel's own.
constexpr TColor kHost = 0x563412;

// Turns a TColor into the QRgb form that QImage::pixel returns, so pixel comparisons are exact.
QRgb rgb(TColor c) { return toQColor(c).rgb(); }

} // namespace

class TestLinePanel : public QObject {
  Q_OBJECT

private slots:
  void defaults() {
    TLinePanel panel;
    QCOMPARE(panel.geometry(), QRect(0, 0, 185, 41));
    QCOMPARE(panel.LineColor(), TColor(0xB99D7F));
    QCOMPARE(panel.LineBorders(), TLineBorders());
    QVERIFY(panel.ParentColor());
    QCOMPARE(panel.BorderWidth(), 0);
    QCOMPARE(panel.Alignment(), Qt::Alignment(Qt::AlignHCenter));
  }

  // Sides are stored as int and turned back into TLineBorders in lines(); rows cover no line, each
  // single side, a pair and all four.
  void lines_data() {
    QTest::addColumn<int>("borders");
    QTest::newRow("none") << 0;
    QTest::newRow("top") << int(lbTop);
    QTest::newRow("left") << int(lbLeft);
    QTest::newRow("right") << int(lbRight);
    QTest::newRow("bottom") << int(lbBottom);
    QTest::newRow("top and bottom") << int(lbTop | lbBottom);
    QTest::newRow("all four") << int(lbTop | lbLeft | lbRight | lbBottom);
  }

  // Each chosen side is one line on the panel's outermost row or column.
  void lines() {
    QFETCH(int, borders);
    TLinePanel panel;
    panel.resize(60, 30);
    panel.setColor(kBack);
    panel.setLineColor(kLine);
    panel.setLineBorders(TLineBorders(borders));
    const QImage img = panel.grab().toImage();

    const int W = 60, H = 30;
    // Checks every pixel: a pixel is line-coloured when it is on the outermost row or column of a
    // chosen side, so a corner belongs to the line if either of its sides is chosen; with "top"
    // only row 0 is kLine and everything else kBack.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool onLine = (y == 0 && (borders & lbTop)) || (x == 0 && (borders & lbLeft)) ||
                            (x == W - 1 && (borders & lbRight)) || (y == H - 1 && (borders & lbBottom));
        if (img.pixel(x, y) != rgb(onLine ? kLine : kBack))
          QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
      }
    // Only the four-sided case is saved, as it shows every line at once.
    if (borders == (lbTop | lbLeft | lbRight | lbBottom))
      saveRendering(img, QStringLiteral("linepanel-all-sides"));
  }

  void borderWidthInsetsChildren_data() {
    QTest::addColumn<int>("borderWidth");
    QTest::addColumn<int>("borders");
    QTest::newRow("width 5, top line") << 5 << int(lbTop);
    QTest::newRow("width 1, all lines") << 1 << int(lbTop | lbLeft | lbRight | lbBottom);
  }

  // BorderWidth insets the children only: the lines stay on the outer edge
  // and the band between them and the children shows the background.
  void borderWidthInsetsChildren() {
    QFETCH(int, borderWidth);
    QFETCH(int, borders);
    QWidget host;
    // The panel sits in a shown host so the layout assigns the child a real geometry before it is
    // checked.
    auto *panel = new TLinePanel(&host);
    panel->setGeometry(0, 0, 100, 60);
    panel->setColor(kBack);
    panel->setLineColor(kLine);
    panel->setLineBorders(TLineBorders(borders));
    panel->setBorderWidth(borderWidth);
    auto *layout = new QVBoxLayout(panel);
    // Zero layout margins leave BorderWidth as the only inset of the child.
    layout->setContentsMargins(0, 0, 0, 0);
    auto *child = new QWidget;
    child->setAutoFillBackground(true);
    setWidgetColor(child, 0xFF0000);
    layout->addWidget(child);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // With width 5 the child is QRect(5, 5, 90, 50); with width 1 it is QRect(1, 1, 98, 58).
    QCOMPARE(child->geometry(), QRect(0, 0, 100, 60).adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth));
    const QImage img = panel->grab().toImage();
    // The top line stays on row 0 whatever the BorderWidth.
    QCOMPARE(img.pixel(50, 0), rgb(kLine));
    QCOMPARE(img.pixel(50, borderWidth), rgb(0xFF0000));
    // Only a width above 1 leaves a band row between line and child: with width 5, row 4 shows
    // kBack; with width 1 row 0 is line and row 1 already the child.
    if (borderWidth > 1)
      QCOMPARE(img.pixel(50, borderWidth - 1), rgb(kBack));
    // The child also starts at column borderWidth on the left side.
    QCOMPARE(img.pixel(borderWidth, 30), rgb(0xFF0000));
    saveRendering(img, QStringLiteral("linepanel-borderwidth-%1").arg(borderWidth));
  }

  // A panel whose Color was never set shows its parent's Color, also after the
  // parent's changes; setting Color ends that until ParentColor is set again.
  void parentColor() {
    QWidget host;
    setWidgetColor(&host, kHost);
    auto *panel = new TLinePanel(&host);
    auto *inner = new TLinePanel(panel);
    // Reads the middle pixel, where neither lines nor caption interfere.
    auto centre = [&](QWidget *w) { return w->grab().toImage().pixel(w->width() / 2, w->height() / 2); };

    // A new panel has ParentColor set (see defaults), so it shows the host's colour and then
    // follows its change.
    QCOMPARE(centre(panel), rgb(kHost));
    setWidgetColor(&host, 0x000080);
    QCOMPARE(centre(panel), rgb(0x000080));

    // Setting Color clears ParentColor; the inner panel, still following its own parent, now shows
    // kBack.
    panel->setColor(kBack);
    QVERIFY(!panel->ParentColor());
    QCOMPARE(centre(inner), rgb(kBack));
    setWidgetColor(&host, kHost);
    QCOMPARE(centre(panel), rgb(kBack));

    // Turning ParentColor back on copies the host's current colour into Color, and the inner panel
    // follows it too.
    panel->setParentColor(true);
    QCOMPARE(panel->Color(), kHost);
    QCOMPARE(centre(panel), rgb(kHost));
    QCOMPARE(centre(inner), rgb(kHost));
  }

  void repaintsOnChange_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("line colour") << "LineColor";
    QTest::newRow("line borders") << "LineBorders";
    QTest::newRow("caption") << "Caption";
    QTest::newRow("enabled") << "Enabled";
  }

  void repaintsOnChange() {
    QFETCH(QString, change);
    TLinePanel panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Flushes the paints of showing before the counter is installed, so only paints caused by the
    // change are counted.
    QCoreApplication::processEvents();
    PaintCounter counter;
    panel.installEventFilter(&counter);
    if (change == "LineColor")
      panel.setLineColor(0x123456);
    else if (change == "LineBorders")
      panel.setLineBorders(lbLeft);
    else if (change == "Caption")
      panel.setCaption(QStringLiteral("x"));
    else
      panel.setEnabled(false);
    // Waits, since a repaint after a property change arrives as a queued event.
    QTRY_VERIFY(counter.count > 0);
  }

  // Disabled, the caption is drawn in highlight colour one pixel right and
  // down, then in shadow colour in its place.
  void disabledCaptionIsEmbossed() {
    TLinePanel panel;
    panel.resize(120, 30);
    panel.setColor(clWhite);
    panel.setFontColor(clBlack);
    QFont font = pixelFont(16, true);
    // Without antialiasing the glyph pixels are exactly black and the rest exactly white, so the
    // glyph's pixel set is exact.
    font.setStyleStrategy(QFont::NoAntialias);
    panel.setFont(font);
    panel.setCaption(QStringLiteral("Wave"));

    const QImage enabled = panel.grab().toImage();
    QSet<QPair<int, int>> glyph;
    for (int y = 0; y < enabled.height(); ++y)
      for (int x = 0; x < enabled.width(); ++x)
        if (enabled.pixel(x, y) == rgb(clBlack))
          glyph.insert({x, y});
    // Guards against an empty caption rendering, which would make the disabled check pass
    // trivially.
    QVERIFY(glyph.size() > 20);

    panel.setEnabled(false);
    const QImage disabled = panel.grab().toImage();
    const QRgb shadow = rgb(clBtnShadow), highlight = rgb(clBtnHighlight);
    // The test can only tell the two passes apart when the colours differ.
    QVERIFY(shadow != highlight);
    for (int y = 0; y < disabled.height(); ++y)
      for (int x = 0; x < disabled.width(); ++x) {
        // Shadow is drawn last, so it wins where both passes overlap; a glyph pixel at (10, 5)
        // expects shadow there and highlight at (11, 6) unless (11, 6) is itself a glyph pixel.
        const QRgb expected = glyph.contains({x, y})          ? shadow
                              : glyph.contains({x - 1, y - 1}) ? highlight
                                                               : rgb(clWhite);
        if (disabled.pixel(x, y) != expected)
          QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
      }
    saveRendering(enabled, QStringLiteral("linepanel-caption"));
    saveRendering(disabled, QStringLiteral("linepanel-caption-disabled"));
  }
};

QTEST_MAIN(TestLinePanel)
#include "tst_LinePanelUnit.moc"
