// The gradient push button: its click rules (mouse, accelerator, disabled),
// its face, border, caption and picture, checked on grabbed renderings that
// are saved for a person to look at.

#include "TestPictures.h"
#include "MyButtonEx.h"
#include "FlatPaint.h"

#include <QAction>
#include <QSignalSpy>
#include <QtTest>

using namespace testing;

using namespace controls;

namespace {

// A window of a contrasting colour holding one button as the forms place it.
struct Host {
  QWidget window;
  TMyButtonEx *button;
  QWidget *other; // an invisible widget that holds the focus at first
  // The button is built before the focus holder, in declaration order, and the 1×1 holder at (0,
  // 0) lies outside the button at (16, 14).
  Host() : button(new TMyButtonEx(&window)), other(new QWidget(&window)) {
    other->setGeometry(0, 0, 1, 1);
    other->setFocusPolicy(Qt::StrongFocus);
    window.resize(160, 70);
    QPalette pal = window.palette();
    // The shape test reads this green through the button's cut corners.
    pal.setColor(QPalette::Window, QColor(0x40, 0x80, 0x40));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    // picture() hard-codes this 121 by 41 size, and face() expects the border colour 0xDBBF9E set
    // below.
    button->setGeometry(16, 14, 121, 41);
    button->setCaption("&Import");
    button->setFont(pixelFont(12, true));
    button->setFontColor(0x8B4215);
    button->setDefaultColorFrom(0xF1E2D5);
    button->setDefaultColorTo(0xF1D8C1);
    button->setClickColorFrom(0xFCEFC6);
    button->setClickColorTo(0xFFE0C8);
    button->setBorderColor(0xDBBF9E);
  }
  void show() {
    window.show();
    // The window must be active for Alt accelerators to reach the button; focusing the holder
    // starts the button unfocused, so mouseClicks can see whether a press gives it focus.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
  }
  QPoint inside() const { return button->rect().center(); }
  // Ten pixels past the bottom-right corner in button coordinates: (130, 50) for the 121 by 41
  // button.
  QPoint outside() const { return button->rect().bottomRight() + QPoint(10, 10); }
};

// Converting to RGB32 makes images of equal pixels compare equal whatever format grab returned.
QImage render(QWidget *w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QRgb rgb(TColor c) { return toQColor(c).rgb(); }

// The face colour of row y of a face of height h, as the gradient computes it.
QRgb faceRow(TColor from, TColor to, int h, int y) {
  const QColor f = toQColor(from), t = toQColor(to);
  // Each channel is a + (b − a) / h · y rounded by nearbyint, which under the default rounding
  // mode sends halves to even: from 0 to 10 with h = 8, row 2 gives 2.5 → 2, and with h = 4, row 3
  // gives 7.5 → 8.
  auto ch = [&](int a, int b) { return int(std::nearbyint(a + (b - a) / double(h) * y)); };
  return qRgb(ch(f.red(), t.red()), ch(f.green(), t.green()), ch(f.blue(), t.blue()));
}

QImage solidPicture(int w, int h, QColor colour) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(colour);
  return img;
}

bool near(QRgb a, QRgb b) {
  // Allows one step per channel for rounding when a translucent picture is blended.
  return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1 && qAbs(qBlue(a) - qBlue(b)) <= 1;
}

// The darkest grey level among the pixels of the area.
int darkest(const QImage &img, const QRect &area) {
  // Starts at white, so an empty area yields 255; the rectangle is inclusive of its right and
  // bottom edges.
  int result = 255;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      result = qMin(result, qGray(img.pixel(x, y)));
  return result;
}

} // namespace

class TestMyButtonEx : public QObject {
  Q_OBJECT

private slots:
  void mouseClicks_data();
  void mouseClicks();
  void accelerator_data();
  void accelerator();
  void acceleratorLeavesNoPress();
  void actionRunsOnAcceleratorOnly();
  void face_data();
  void face();
  void caption();
  void picture_data();
  void picture();
  void translucentPicture_data();
  void translucentPicture();
  void focusRectangle_data();
  void focusRectangle();
  void shape();
  void gradientRows_data();
  void gradientRows();
  void repaints_data();
  void repaints();
};

// Steps: pL/rL press/release left, pR/rR right, mIn/mOut moves, dL double
// click, off disables the button.
void TestMyButtonEx::mouseClicks_data() {
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<int>("clicks");
  QTest::addColumn<bool>("pressedAfter");
  QTest::addColumn<bool>("focused");
  QTest::newRow("press and release inside") << QStringList{"pL", "rL"} << 1 << false << true;
  QTest::newRow("pressed while held") << QStringList{"pL"} << 0 << true << true;
  QTest::newRow("drag out and release") << QStringList{"pL", "mOut", "rL"} << 0 << false << true;
  QTest::newRow("drag out and back in") << QStringList{"pL", "mOut", "mIn", "rL"} << 0 << false << true;
  QTest::newRow("move inside keeps the press") << QStringList{"pL", "mIn", "rL"} << 1 << false << true;
  QTest::newRow("double click") << QStringList{"dL"} << 2 << false << true;
  // A right press and release while the left is held still ends with one click and the button
  // released.
  QTest::newRow("right release ends a left press") << QStringList{"pL", "pR", "rR", "rL"} << 1 << false << true;
  // The right button alone neither clicks nor takes focus.
  QTest::newRow("right button alone") << QStringList{"pR", "rR"} << 0 << false << false;
  QTest::newRow("disabled") << QStringList{"off", "pL", "rL"} << 0 << false << false;
  // Disabling while held leaves no click, no press and no focus.
  QTest::newRow("disabled while held") << QStringList{"pL", "off", "rL"} << 0 << false << false;
}

void TestMyButtonEx::mouseClicks() {
  QFETCH(QStringList, steps);
  QFETCH(int, clicks);
  QFETCH(bool, pressedAfter);
  QFETCH(bool, focused);
  Host host;
  host.show();
  QSignalSpy spy(host.button, &TMyButtonEx::clicked);
  // Tracks held buttons so the hand-made move events below carry them, making the button see a
  // drag.
  Qt::MouseButtons held;
  for (const QString &step : steps) {
    if (step == "pL" || step == "pR") {
      const Qt::MouseButton b = step == "pL" ? Qt::LeftButton : Qt::RightButton;
      QTest::mousePress(host.button, b, {}, host.inside());
      held |= b;
    } else if (step == "rL" || step == "rR") {
      const Qt::MouseButton b = step == "rL" ? Qt::LeftButton : Qt::RightButton;
      QTest::mouseRelease(host.button, b, {}, host.inside());
      held &= ~b;
    } else if (step == "mOut" || step == "mIn") {
      QMouseEvent move(QEvent::MouseMove, step == "mOut" ? host.outside() : host.inside(),
                       host.button->mapToGlobal(step == "mOut" ? host.outside() : host.inside()), Qt::NoButton,
                       held, {});
      QApplication::sendEvent(host.button, &move);
    } else if (step == "dL") {
      // What the platform delivers for a double click: the second press
      // comes with a double-click event.
      QTest::mousePress(host.button, Qt::LeftButton, {}, host.inside());
      QTest::mouseRelease(host.button, Qt::LeftButton, {}, host.inside());
      QTest::mousePress(host.button, Qt::LeftButton, {}, host.inside());
      QTest::mouseDClick(host.button, Qt::LeftButton, {}, host.inside());
      QTest::mouseRelease(host.button, Qt::LeftButton, {}, host.inside());
    } else if (step == "off") {
      host.button->setEnabled(false);
    }
  }
  // The click count, the pressed state and focus are all checked after the full sequence.
  QCOMPARE(spy.count(), clicks);
  QCOMPARE(host.button->Pressed(), pressedAfter);
  QCOMPARE(host.button->hasFocus(), focused);
}

void TestMyButtonEx::accelerator_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("visible");
  QTest::addColumn<int>("clicks");
  QTest::newRow("Alt+letter") << "&Import" << int(Qt::Key_I) << true << true << 1;
  QTest::newRow("letter in the middle") << "Ex&port" << int(Qt::Key_P) << true << true << 1;
  QTest::newRow("other letter") << "&Import" << int(Qt::Key_M) << true << true << 0;
  QTest::newRow("no accelerator") << "Import" << int(Qt::Key_I) << true << true << 0;
  // A doubled ampersand is a literal '&', so it names no accelerator key.
  QTest::newRow("doubled ampersand") << "A&&B" << int(Qt::Key_B) << true << true << 0;
  QTest::newRow("disabled") << "&Import" << int(Qt::Key_I) << false << true << 0;
  QTest::newRow("hidden") << "&Import" << int(Qt::Key_I) << true << false << 0;
}

void TestMyButtonEx::accelerator() {
  QFETCH(QString, caption);
  QFETCH(int, key);
  QFETCH(bool, enabled);
  QFETCH(bool, visible);
  QFETCH(int, clicks);
  Host host;
  host.button->setCaption(caption);
  host.button->setEnabled(enabled);
  host.button->setVisible(visible);
  host.show();
  QSignalSpy spy(host.button, &TMyButtonEx::clicked);
  // Alt+key goes to the window, not the button, as an accelerator is matched from the window.
  QTest::keyClick(&host.window, Qt::Key(key), Qt::AltModifier);
  QCOMPARE(spy.count(), clicks);
  // The button handles no other key: Space and Enter do not press it.
  host.button->setFocus();
  QTest::keyClick(host.button, Qt::Key_Space);
  QTest::keyClick(host.button, Qt::Key_Return);
  QCOMPARE(spy.count(), clicks);
}

void TestMyButtonEx::acceleratorLeavesNoPress() {
  Host host;
  host.show();
  // Rendered before any input, as the reference released look.
  const QImage idle = render(host.button);
  QSignalSpy spy(host.button, &TMyButtonEx::clicked);
  QTest::keyClick(&host.window, Qt::Key_I, Qt::AltModifier);
  QCOMPARE(spy.count(), 1);
  QVERIFY(!host.button->Pressed());
  // A focus change repaints at once; the face is the released one.
  host.button->setFocus();
  // Equal to the idle image, so neither the accelerator nor taking focus leaves a visible change
  // here.
  QCOMPARE(render(host.button), idle);
  // A stray release over the button (no press on it) does not click.
  QTest::mouseRelease(host.button, Qt::LeftButton, {}, host.inside());
  QCOMPARE(spy.count(), 1);
}

void TestMyButtonEx::actionRunsOnAcceleratorOnly() {
  Host host;
  QAction action;
  host.button->setAction(&action);
  host.show();
  QSignalSpy triggered(&action, &QAction::triggered);
  QTest::mouseClick(host.button, Qt::LeftButton, {}, host.inside());
  QCOMPARE(triggered.count(), 0);
  QTest::keyClick(&host.window, Qt::Key_I, Qt::AltModifier);
  QCOMPARE(triggered.count(), 1);
}

void TestMyButtonEx::face_data() {
  QTest::addColumn<TColor>("from");
  QTest::addColumn<TColor>("to");
  QTest::addColumn<bool>("pressed");
  QTest::addColumn<bool>("innerLines"); // the white lines inside the top and right border
  QTest::newRow("normal gradient") << TColor(0xF1E2D5) << TColor(0xF1D8C1) << false << true;
  QTest::newRow("pressed gradient") << TColor(0xFCEFC6) << TColor(0xFFE0C8) << true << true;
  QTest::newRow("equal colours are solid") << TColor(0xD0A080) << TColor(0xD0A080) << false << false;
  QTest::newRow("equal pressed colours") << TColor(0x6080A0) << TColor(0x6080A0) << true << false;
}

void TestMyButtonEx::face() {
  QFETCH(TColor, from);
  QFETCH(TColor, to);
  QFETCH(bool, pressed);
  QFETCH(bool, innerLines);
  Host host;
  // No caption, so text cannot cover the sampled face pixels.
  host.button->setCaption(QString());
  if (pressed) {
    host.button->setClickColorFrom(from);
    host.button->setClickColorTo(to);
  } else {
    host.button->setDefaultColorFrom(from);
    host.button->setDefaultColorTo(to);
  }
  host.show();
  // The press stays held, so the rendering shows the click gradient.
  if (pressed)
    QTest::mousePress(host.button, Qt::LeftButton, {}, host.inside());
  const QImage img = render(host.button);
  saveRowRendering(img, QStringLiteral("MyButtonEx-face"));
  const int W = img.width(), H = img.height();
  // Samples the middle column at rows 2, H/2 and H − 2; the gradient spans the full height, so
  // with H = 41 row 20 is faceRow(from, to, 41, 20).
  for (int y : {2, H / 2, H - 2})
    QCOMPARE(QColor(img.pixel(W / 2, y)), QColor(faceRow(from, to, H, y)));
  // Row 1 is white with inner lines, otherwise the face's start colour.
  const QRgb inner = innerLines ? qRgb(255, 255, 255) : rgb(from);
  QCOMPARE(QColor(img.pixel(W / 2, 1)), QColor(inner));
  QCOMPARE(QColor(img.pixel(W - 2, H / 2)), QColor(innerLines ? qRgb(255, 255, 255) : faceRow(from, to, H, H / 2)));
  // The border runs along the outermost pixels.
  for (QPoint p : {QPoint(W / 2, 0), QPoint(0, H / 2), QPoint(W - 1, H / 2), QPoint(W / 2, H - 1), QPoint(1, 1)})
    QCOMPARE(QColor(img.pixel(p)), QColor(rgb(0xDBBF9E)));
}

void TestMyButtonEx::caption() {
  // Enabled: the caption is in the font colour; disabled: 0xC0C0C0, nothing darker.
  Host host;
  host.button->setFontColor(clBlack);
  host.show();
  // A 3-pixel inset keeps the border out of the area searched for caption pixels.
  const QRect textArea = host.button->rect().adjusted(3, 3, -3, -3);
  const QImage enabled = render(host.button);
  QVERIFY2(darkest(enabled, textArea) < 0x40, "the caption is drawn in the font colour");
  host.button->setEnabled(false);
  const QImage disabled = render(host.button);
  // Exactly 0xC0: the disabled caption is the darkest thing in the area, and nothing darker is
  // drawn.
  QCOMPARE(darkest(disabled, textArea), 0xC0);
  // Pressed, the caption moves down by two pixels.
  host.button->setEnabled(true);
  // All face colours are made equal, so released and pressed faces are the same solid colour and
  // only the caption's position differs.
  host.button->setClickColorFrom(host.button->DefaultColorFrom());
  host.button->setClickColorTo(host.button->DefaultColorFrom());
  host.button->setDefaultColorTo(host.button->DefaultColorFrom());
  const QImage up = render(host.button);
  QTest::mousePress(host.button, Qt::LeftButton, {}, host.inside());
  const QImage down = render(host.button);
  const QRect band(20, 8, 80, 20);
  // Row y of the released band equals row y + 2 of the pressed one.
  QCOMPARE(down.copy(band.translated(0, 2)), up.copy(band));
}

void TestMyButtonEx::picture_data() {
  QTest::addColumn<int>("glyphHeight");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("pressed");
  QTest::newRow("enabled") << 16 << true << false;
  QTest::newRow("pressed moves it by 2, 2") << 16 << true << true;
  QTest::newRow("disabled is translucent") << 16 << false << false;
  QTest::newRow("taller than the button is centred") << 61 << true << false;
}

void TestMyButtonEx::picture() {
  QFETCH(int, glyphHeight);
  QFETCH(bool, enabled);
  QFETCH(bool, pressed);
  Host host;
  // A solid 0xE0 face in every state lets the glyph's pixels be told from it.
  host.button->setDefaultColorFrom(0xE0E0E0);
  host.button->setDefaultColorTo(0xE0E0E0);
  host.button->setClickColorFrom(0xE0E0E0);
  host.button->setClickColorTo(0xE0E0E0);
  host.button->setGlyph(solidPicture(16, glyphHeight, Qt::red));
  host.button->setEnabled(enabled);
  host.show();
  if (pressed)
    QTest::mousePress(host.button, Qt::LeftButton, {}, host.inside());
  const QImage img = render(host.button);
  saveRowRendering(img, QStringLiteral("MyButtonEx-picture"));
  // Matches the Host geometry.
  const int W = 121, H = 41;
  const int TW = QFontMetrics(host.button->font()).horizontalAdvance("&Import");
  // Glyph, a 3-pixel gap and the caption are centred together: with TW = 50, X = (121 − 69) / 2 =
  // 26, plus 2 when pressed.
  const int X = (W - (16 + TW + 3)) / 2 + (pressed ? 2 : 0);
  // With a 16-pixel glyph Y = (41 − 16) / 2 = 12; with 61 it is −10, so the glyph overhangs both
  // edges.
  const int Y = (H - glyphHeight) / 2 + (pressed ? 2 : 0);
  // Opaque red, or red at alpha 51 over the face.
  const QRgb expected = enabled ? qRgb(255, 0, 0) : qRgb(qRound((255 * 51 + 0xE0 * 204) / 255.0),
                                                          qRound(0xE0 * 204 / 255.0), qRound(0xE0 * 204 / 255.0));
  // The sample row is clamped to 2..H − 3 to stay off the border; for the 61-pixel glyph it is 20.
  const QPoint centre(X + 8, qBound(2, Y + glyphHeight / 2, H - 3));
  QVERIFY2(near(img.pixel(centre), expected), qPrintable(QColor(img.pixel(centre)).name()));
  QCOMPARE(QColor(img.pixel(X - 1, centre.y())), QColor(qRgb(0xE0, 0xE0, 0xE0)));
  // Only a glyph shorter than the button leaves face above it to check.
  if (glyphHeight < H) {
    QCOMPARE(QColor(img.pixel(X + 8, Y - 1)), QColor(qRgb(0xE0, 0xE0, 0xE0)));
    QVERIFY(near(img.pixel(X + 8, Y), expected));
  }
}

void TestMyButtonEx::translucentPicture_data() {
  QTest::addColumn<QImage>("picture");
  QTest::addColumn<int>("alpha");
  QImage opaque(2, 2, QImage::Format_ARGB32);
  opaque.fill(qRgba(10, 20, 30, 255));
  QImage half(2, 2, QImage::Format_ARGB32);
  half.fill(qRgba(10, 20, 30, 128));
  QImage clear(2, 2, QImage::Format_ARGB32);
  clear.fill(qRgba(10, 20, 30, 0));
  QImage noAlpha(2, 2, QImage::Format_RGB32);
  noAlpha.fill(qRgb(10, 20, 30));
  QImage palette(2, 2, QImage::Format_Indexed8);
  palette.setColorTable({qRgb(10, 20, 30), qRgba(0, 0, 0, 0)});
  palette.fill(0);
  QImage paletteClear = palette;
  paletteClear.fill(1);
  QImage grey(2, 2, QImage::Format_Grayscale8);
  grey.fill(Qt::gray);
  // Expected alphas: 255 becomes 51 and 128 becomes 26, 0 stays 0, a picture without alpha counts
  // as opaque, and palette and grey-scale pictures end at 50.
  QTest::newRow("opaque pixel ends at 51") << opaque << 51;
  QTest::newRow("half alpha") << half << 26;
  QTest::newRow("transparent stays so") << clear << 0;
  QTest::newRow("true colour without alpha") << noAlpha << 51;
  QTest::newRow("palette picture") << palette << 50;
  QTest::newRow("palette's transparent colour") << paletteClear << 0;
  QTest::newRow("grey-scale picture") << grey << 50;
}

void TestMyButtonEx::translucentPicture() {
  QFETCH(QImage, picture);
  QFETCH(int, alpha);
  // Read before blending, to check the colour channel is kept wherever the pixel stays visible.
  const QRgb before = picture.pixel(1, 1);
  makeGlyphBlended(picture, 50);
  QCOMPARE(qAlpha(picture.pixel(1, 1)), alpha);
  if (alpha)
    QCOMPARE(qRed(picture.pixel(1, 1)), qRed(before));
}

void TestMyButtonEx::focusRectangle_data() {
  QTest::addColumn<bool>("drawFocus");
  QTest::addColumn<bool>("focused");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("drawn");
  QTest::newRow("focused with DrawFocus") << true << true << true << true;
  QTest::newRow("DrawFocus off") << false << true << true << false;
  QTest::newRow("not focused") << true << false << true << false;
}

void TestMyButtonEx::focusRectangle() {
  QFETCH(bool, drawFocus);
  QFETCH(bool, focused);
  QFETCH(bool, enabled);
  QFETCH(bool, drawn);
  Host host;
  // On a solid 0xE0 face an inverted pixel reads 0x1F.
  host.button->setDefaultColorFrom(0xE0E0E0);
  host.button->setDefaultColorTo(0xE0E0E0);
  host.button->setDrawFocus(drawFocus);
  host.button->setEnabled(enabled);
  host.show();
  if (focused)
    host.button->setFocus();
  const QImage img = render(host.button);
  saveRowRendering(img, QStringLiteral("MyButtonEx-focus"));
  // Every other pixel of the rectangle (4, 4)-(W-5, H-5) is inverted.
  const QRgb inverted = qRgb(0x1F, 0x1F, 0x1F), face = qRgb(0xE0, 0xE0, 0xE0);
  // The dotted rectangle inverts alternate pixels: (4, 4) and (4, 20) are on the dots and (5, 4)
  // is between them.
  QCOMPARE(QColor(img.pixel(4, 4)), QColor(drawn ? inverted : face));
  QCOMPARE(QColor(img.pixel(5, 4)), QColor(face));
  QCOMPARE(QColor(img.pixel(4, 20)), QColor(drawn ? inverted : face));
}

void TestMyButtonEx::shape() {
  // The corners outside the rounded border belong to the parent.
  Host host;
  host.show();
  const QImage img = render(&host.window);
  saveRendering(img, QStringLiteral("MyButtonEx-normal"));
  // Button-relative pixels are offset by the button's position to read the window rendering.
  const QPoint o = host.button->pos();
  const QRgb parent = qRgb(0x40, 0x80, 0x40), border = rgb(0xDBBF9E);
  struct Pixel { int x, y; bool parentShows; };
  // At the top-left corner the three outermost pixels show the parent and the next diagonal (2,
  // 0), (1, 1), (0, 2) is border; at the other corners only the outermost pixel is checked.
  for (const Pixel p : {Pixel{0, 0, true}, Pixel{1, 0, true}, Pixel{0, 1, true}, Pixel{2, 0, false},
                        Pixel{1, 1, false}, Pixel{0, 2, false}, Pixel{120, 0, true}, Pixel{120, 40, true},
                        Pixel{0, 40, true}, Pixel{119, 39, false}}) {
    const QRgb seen = img.pixel(o + QPoint(p.x, p.y));
    QVERIFY2(p.parentShows ? seen == parent : seen == border, qPrintable(QString("%1,%2").arg(p.x).arg(p.y)));
  }
}

void TestMyButtonEx::gradientRows_data() {
  QTest::addColumn<TColor>("from");
  QTest::addColumn<TColor>("to");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("red");
  // 255 / 25 · 2 = 20.4 → 20; row 24 gives 244.8 → 245; the falling case gives 255 − 127.5 = 127.5
  // → 128, rounding to even.
  QTest::newRow("first painted row") << TColor(0x000000) << TColor(0x0000FF) << 25 << 2 << 20;
  QTest::newRow("last row") << TColor(0x000000) << TColor(0x0000FF) << 25 << 24 << 245;
  QTest::newRow("half rounds to even, down") << TColor(0x000000) << TColor(0x00000A) << 8 << 2 << 2;
  QTest::newRow("half rounds to even, up") << TColor(0x000000) << TColor(0x00000A) << 4 << 3 << 8;
  QTest::newRow("falling") << TColor(0x0000FF) << TColor(0x000000) << 10 << 5 << 128;
}

void TestMyButtonEx::gradientRows() {
  QFETCH(TColor, from);
  QFETCH(TColor, to);
  QFETCH(int, height);
  QFETCH(int, row);
  QFETCH(int, red);
  QImage bitmap(30, height, QImage::Format_RGB32);
  bitmap.fill(Qt::white);
  // FillGradient leaves the top two rows and the right two columns untouched, checked below
  // against the white fill.
  TMyButtonEx::FillGradient(bitmap, bitmap.rect(), from, to);
  QCOMPARE(qRed(bitmap.pixel(0, row)), red);
  QCOMPARE(qRed(bitmap.pixel(27, row)), red);
  // The top two rows and the right two columns are left alone.
  QCOMPARE(bitmap.pixel(5, 0), qRgb(255, 255, 255));
  QCOMPARE(bitmap.pixel(5, 1), qRgb(255, 255, 255));
  QCOMPARE(bitmap.pixel(28, row), qRgb(255, 255, 255));
  QCOMPARE(bitmap.pixel(29, row), qRgb(255, 255, 255));
}

void TestMyButtonEx::repaints_data() {
  QTest::addColumn<QString>("property");
  QTest::addColumn<QVariant>("value");
  QTest::addColumn<bool>("repaint");
  // The click and hover colours repaint but cannot change a released, unhovered button's look,
  // while Default and DrawFocus cause no repaint at all.
  QTest::addColumn<bool>("changesLook"); // of a released button
  QTest::newRow("DefaultColorFrom") << "DefaultColorFrom" << QVariant(0x123456u) << true << true;
  QTest::newRow("DefaultColorTo") << "DefaultColorTo" << QVariant(0x123456u) << true << true;
  QTest::newRow("ClickColorFrom") << "ClickColorFrom" << QVariant(0x123456u) << true << false;
  QTest::newRow("ClickColorTo") << "ClickColorTo" << QVariant(0x123456u) << true << false;
  QTest::newRow("OverColorFrom") << "OverColorFrom" << QVariant(0x123456u) << true << false;
  QTest::newRow("OverColorTo") << "OverColorTo" << QVariant(0x123456u) << true << false;
  QTest::newRow("BorderColor") << "BorderColor" << QVariant(0x123456u) << true << true;
  QTest::newRow("Caption") << "Caption" << QVariant("&Other") << true << true;
  QTest::newRow("Default") << "Default" << QVariant(true) << false << false;
  QTest::newRow("DrawFocus") << "DrawFocus" << QVariant(true) << false << false;
}

void TestMyButtonEx::repaints() {
  QFETCH(QString, property);
  QFETCH(QVariant, value);
  QFETCH(bool, repaint);
  QFETCH(bool, changesLook);
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      // Counts paint events only and returns false so every event still reaches the button.
      paints += e->type() == QEvent::Paint;
      return false;
    }
  } counter;
  Host host;
  host.show();
  // Flushes the paints of showing before the filter is installed.
  QCoreApplication::processEvents();
  host.button->installEventFilter(&counter);
  const QImage before = render(host.button);
  // Reset after the grab, so only paints caused by setProperty count.
  counter.paints = 0;
  // setProperty returns true only for a declared Q_PROPERTY, so this also asserts that each name
  // is a real property.
  QVERIFY(host.button->setProperty(property.toLatin1(), value));
  QCoreApplication::processEvents();
  QCOMPARE(counter.paints > 0, repaint);
  QCOMPARE(render(host.button) != before, changesLook);
}

QTEST_MAIN(TestMyButtonEx)
#include "tst_MyButtonEx.moc"
