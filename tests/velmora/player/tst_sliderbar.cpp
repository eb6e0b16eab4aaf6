/*
 * Tests the seek bar widget TSliderBar by setting its values, pictures and mouse input, then
 * reading back its stored values, its computed rectangles and the pixels of grabs. Host puts each
 * bar on a magenta parent with a 10-pixel margin, so any bar pixel left unpainted shows the parent
 * colour, and shot() grabs just the bar's area of that window. The track's place is worked out
 * only while painting, so tests grab once before they read BarRect or set a selection. Mouse rows
 * log every callback with isDown and MouseOnPointer to trace a drag step by step.
 */
#include "sliderbar.h"

#include "PlayerTestKit.h"

#include <QPainter>
#include <QScreen>
#include <QtTest>

using namespace playertest;

namespace {

// Only the parent's auto-filled background has this colour, so finding it in a grab proves the bar
// left that pixel unpainted.
const QColor kParent(255, 0, 255); // shows wherever the bar draws nothing

// Builds a one-colour ARGB32 picture, so any pixel read back from a grab tells which picture drew
// it.
QImage solid(int w, int h, const QColor &c) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(c);
  return image;
}

// Row y in a colour of its own: (0, 16 * y, 200).
QImage rowCoded(int w, int h) {
  // Each row is told apart by its green value: row 3 is (0, 48, 200). Green stays within 0..255
  // only for heights up to 16; the test uses 15.
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixelColor(x, y, QColor(0, 16 * y, 200));
  return image;
}

// A bar on a magenta parent, shown, with a pointer picture of the given size.
struct Host {
  // Parent of the bar, so destroying the Host deletes the bar with it.
  QWidget window;
  TSliderBar *bar;
  // The window is 20 pixels larger each way and the bar sits at (10, 10), which leaves parent
  // colour on every side of it. An invalid pointer size skips SetBarPointer, so a skin loaded
  // later can supply the pointer instead.
  Host(int width, int height, QSize pointer = QSize(23, 11), const QColor &pointerColour = Qt::red) {
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, kParent);
    window.setPalette(pal);
    window.resize(width + 20, height + 20);
    bar = new TSliderBar(&window);
    bar->setGeometry(10, 10, width, height);
    if (pointer.isValid())
      bar->SetBarPointer(solid(pointer.width(), pointer.height(), pointerColour));
    window.show();
  }
  // What the user sees of the bar (the parent's background included).
  QImage shot() { return window.grab(bar->geometry()).toImage(); }
};

// Two digits, isDown then MouseOnPointer: "10" means pressed but not on the pointer.
QString flags(const TSliderBar *bar) { return QStringLiteral("%1%2").arg(int(bar->isDown())).arg(int(bar->MouseOnPointer())); }

} // namespace

// QtTest runs the private slots in the order declared. Each test builds its own Host, so no bar
// state passes from one test to the next.
class TestSliderBar : public QObject {
  Q_OBJECT
private slots:
  void startsEmpty();
  void setPosition_data();
  void setPosition();
  void setMax_data();
  void setMax();
  void selection_data();
  void selection();
  void tallTrackSticksOut();
  void pixels_data();
  void pixels();
  void mouse_data();
  void mouse();
  void disablingForgetsTheDrag();
  void skinAndRenderings();
  void screenFollowsValues_data();
  void screenFollowsValues();
};

// Defaults of a bar that was never sized or painted: Max 10, position and selection 0, no
// pictures, and empty rectangles, because the rectangles come from painting.
void TestSliderBar::startsEmpty() {
  TSliderBar bar;
  QCOMPARE(bar.Max(), 10);
  QCOMPARE(bar.Position(), 0);
  QCOMPARE(bar.SelStart(), 0);
  QCOMPARE(bar.SelEnd(), 0);
  QVERIFY(bar.Bar().isNull() && bar.BarPointer().isNull() && bar.BarProgress().isNull());
  QVERIFY(bar.BarRect().isEmpty() && bar.PointerRect().isEmpty() && bar.SelRect().isEmpty());
}

// In every row the track is the bar width minus the 23-pixel pointer, the scale is track over Max,
// and the pointer's left is position times scale, rounded. On the main bar 591 - 23 = 568, so the
// scale is 5.68 and position 50 gives 284.
void TestSliderBar::setPosition_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("max");
  QTest::addColumn<qint64>("before");
  QTest::addColumn<qint64>("value");
  QTest::addColumn<qint64>("position");
  QTest::addColumn<int>("pointerLeft");

  // Pointer 23 wide: the main window's bar has a 568-pixel track.
  QTest::newRow("main bar, middle") << 591 << 100 << qint64(0) << qint64(50) << qint64(50) << 284;
  QTest::newRow("main bar, end of track") << 591 << 100 << qint64(0) << qint64(100) << qint64(100) << 568;
  // 101 maps to 573.68, rounded 574, which is past the track's end at 568, so the call is ignored
  // and 30 stays (pointer at 30 * 5.68 = 170.4, so 170).
  QTest::newRow("beyond the track: ignored") << 591 << 100 << qint64(30) << qint64(101) << qint64(30) << 170;
  // A negative value is stored as given: -5 * 5.68 = -28.4, so the pointer's left is -28.
  QTest::newRow("negative: taken") << 591 << 100 << qint64(30) << qint64(-5) << qint64(-5) << -28;
  // Track 10, Max 30: 31 rounds onto the track's end and stores Max.
  QTest::newRow("pixel at the end stores Max") << 33 << 30 << qint64(0) << qint64(31) << qint64(30) << 10;
  // Width 33 gives a 10-pixel track and a scale of 10 / 30. 32 maps to 10.67, rounded 11, past the
  // end, so 3 stays with its pointer at 1; 31 maps to 10.33, rounded 10, exactly the end, so Max
  // 30 is stored.
  QTest::newRow("past the end by a pixel") << 33 << 30 << qint64(3) << qint64(32) << qint64(3) << 1;
  // Scale 0.5: halves round to the even neighbour.
  QTest::newRow("2.5 rounds down to 2") << 33 << 20 << qint64(0) << qint64(5) << qint64(5) << 2;
  // Only the pointer's pixel is rounded; the position itself is stored unchanged as 5 or 7.
  QTest::newRow("3.5 rounds up to 4") << 33 << 20 << qint64(0) << qint64(7) << qint64(7) << 4;
}

void TestSliderBar::setPosition() {
  QFETCH(int, width);
  QFETCH(int, max);
  QFETCH(qint64, before);
  QFETCH(qint64, value);
  QFETCH(qint64, position);
  QFETCH(int, pointerLeft);

  // Height 11 matches the default 23x11 pointer, so PointerRect spans the full height of the bar.
  Host host(width, 11);
  host.bar->SetMax(max);
  // before is set and checked first, so a row whose value is ignored can show it staying.
  host.bar->SetPosition(before);
  QCOMPARE(host.bar->Position(), before);
  host.bar->SetPosition(value);
  QCOMPARE(host.bar->Position(), position);
  // Grabbing paints the bar, which places the pointer before PointerRect is read.
  const QImage shot = host.shot();
  QCOMPARE(host.bar->PointerRect(), QRect(pointerLeft, 0, 23, 11));
  // A pointer that starts left of 0 has no pixel in the grab to sample.
  if (pointerLeft >= 0) {
    QCOMPARE(shot.pixelColor(pointerLeft, 5), QColor(Qt::red));
    // No track picture is set, so the column just left of the pointer shows the parent.
    if (pointerLeft > 0)
      QCOMPARE(shot.pixelColor(pointerLeft - 1, 5), kParent);
  }
  // Only the main-bar rows have a scale that is exactly 568 / 100.
  if (width == 591 && max == 100)
    QCOMPARE(host.bar->Scale(), 5.68);
}

// Each row starts from Max 100 on the main bar, sets position before and then the new Max. A new
// Max clips the position from above only and redoes the scale: 568 / 50 = 11.36, 568 / 200 = 2.84.
// Max 0 keeps the old scale 5.68, clips 80 to 0 but leaves -5 as it is.
void TestSliderBar::setMax_data() {
  QTest::addColumn<qint64>("before");
  QTest::addColumn<qint64>("max");
  QTest::addColumn<qint64>("position");
  QTest::addColumn<double>("scale");

  QTest::newRow("below the position clips it") << qint64(80) << qint64(50) << qint64(50) << 11.36;
  QTest::newRow("above the position keeps it") << qint64(80) << qint64(200) << qint64(80) << 2.84;
  QTest::newRow("zero keeps the scale, clips to 0") << qint64(80) << qint64(0) << qint64(0) << 5.68;
  QTest::newRow("zero leaves a negative position") << qint64(-5) << qint64(0) << qint64(-5) << 5.68;
}

void TestSliderBar::setMax() {
  QFETCH(qint64, before);
  QFETCH(qint64, max);
  QFETCH(qint64, position);
  QFETCH(double, scale);
  Host host(591, 11);
  host.bar->SetMax(100);
  host.bar->SetPosition(before);
  host.bar->SetMax(max);
  QCOMPARE(host.bar->Max(), max);
  QCOMPARE(host.bar->Position(), position);
  QCOMPARE(host.bar->Scale(), scale);
  // A resize works the scale out again, unless Max is 0.
  host.bar->resize(300, 11);
  QCOMPARE(host.bar->Scale(), max ? double(300 - 23) / double(max) : scale);
}

// The calls string is applied word by word in order. With scale 5.68, start 10 gives a left of
// 56.8, rounded 57, and end 50 gives 284 plus the 23-pixel pointer, 307. A setter moves the other
// bound when they would cross: s40 then e20 leaves both at 20 (left 114, width 23). When
// SetSelStart is the last call the rectangle stops at the end's pointer left instead: e50 s10
// gives 57 to 284, and e20 s40 a width of 0 at 227.
void TestSliderBar::selection_data() {
  QTest::addColumn<QString>("calls"); // "s<n>" SetSelStart, "e<n>" SetSelEnd
  QTest::addColumn<qint64>("selStart");
  QTest::addColumn<qint64>("selEnd");
  QTest::addColumn<QRect>("selRect");

  // Scale 5.68; the end reaches 23 pixels (the pointer) further.
  QTest::newRow("start then end") << "s10 e50" << qint64(10) << qint64(50) << QRect(57, 0, 307 - 57, 10);
  QTest::newRow("end below start pulls it down") << "s40 e20" << qint64(20) << qint64(20) << QRect(114, 0, 23, 10);
  QTest::newRow("start above end pushes it up") << "e20 s40" << qint64(40) << qint64(40) << QRect(227, 0, 0, 10);
  QTest::newRow("start alone stops short of the pointer") << "e50 s10" << qint64(10) << qint64(50)
                                                          << QRect(57, 0, 284 - 57, 10);
}

void TestSliderBar::selection() {
  QFETCH(QString, calls);
  QFETCH(qint64, selStart);
  QFETCH(qint64, selEnd);
  QFETCH(QRect, selRect);

  // Gray track and yellow progress picture make track and selection tell apart in the grab.
  Host host(591, 11);
  host.bar->SetBar(solid(44, 10, Qt::gray));
  host.bar->SetBarProgress(solid(10, 10, Qt::yellow));
  host.bar->SetMax(100);
  host.bar->SetPosition(100); // the pointer out of the way, at the right end
  host.shot();                // the track's place is worked out while painting
  for (const QString &call : calls.split(' ')) {
    // The number after the letter: "e50" gives 50.
    const qint64 v = call.mid(1).toLongLong();
    if (call.startsWith('s'))
      host.bar->SetSelStart(v);
    else
      host.bar->SetSelEnd(v);
  }
  QCOMPARE(host.bar->SelStart(), selStart);
  QCOMPARE(host.bar->SelEnd(), selEnd);
  QCOMPARE(host.bar->SelRect(), selRect);
  // The progress picture shows only over a selection that is not empty.
  const QImage shot = host.shot();
  // Sampled at the selection's centre at mid height; an empty selection shows plain track there.
  const QColor inside = shot.pixelColor(selRect.center().x(), 5);
  QCOMPARE(inside, QColor(selEnd > selStart ? Qt::yellow : Qt::gray));
  // The column just before the selection is plain track, so the progress picture does not spill to
  // the left.
  QCOMPARE(shot.pixelColor(selRect.left() - 1, 5), QColor(Qt::gray));
}

// A 15-row track in an 11-row bar is centred: (11 - 15) / 2 = -2, so BarRect starts at y -2 and
// spans the whole 591 width.
void TestSliderBar::tallTrackSticksOut() {
  Host host(591, 11);
  host.bar->SetBar(rowCoded(44, 15));
  // The grab paints the bar, which places the track before BarRect is read.
  const QImage shot = host.shot();
  QCOMPARE(host.bar->BarRect(), QRect(0, -2, 591, 15));
  // Rows 2 to 12 of the picture fill the bar; the rest lies outside it.
  for (int y = 0; y < 11; ++y)
    QCOMPARE(shot.pixelColor(300, y), QColor(0, 16 * (y + 2), 200));
  // Setting the track again forgets its place until the next paint.
  host.bar->SetBar(QImage());
  QVERIFY(host.bar->BarRect().isNull());
}

// Pixels of the main bar with 44-pixel caps at both ends, the stretched track between them,
// selection 10..30 (57 to 170 + 23 = 193) and the pointer at 284..306. x 20 lies in the left cap
// and 570 in the right one; row 10 of the 11-row bar is not covered by the 10-row track; row 0 of
// the track is transparent.
void TestSliderBar::pixels_data() {
  QTest::addColumn<bool>("dragging");
  QTest::addColumn<QPoint>("at");
  QTest::addColumn<QColor>("colour");

  QTest::newRow("left cap") << false << QPoint(20, 5) << QColor(Qt::blue);
  QTest::newRow("right cap") << false << QPoint(570, 5) << QColor(Qt::green);
  QTest::newRow("track, stretched") << false << QPoint(400, 5) << QColor(Qt::gray);
  QTest::newRow("selection") << false << QPoint(100, 5) << QColor(Qt::yellow);
  QTest::newRow("pointer") << false << QPoint(290, 5) << QColor(Qt::red);
  QTest::newRow("below the track: the parent") << false << QPoint(400, 10) << kParent;
  QTest::newRow("transparent track pixel: the parent") << false << QPoint(400, 0) << kParent;
  QTest::newRow("pressed pointer while dragged") << true << QPoint(290, 5) << QColor(Qt::white);
  QTest::newRow("track unchanged while dragged") << true << QPoint(400, 5) << QColor(Qt::gray);
}

void TestSliderBar::pixels() {
  QFETCH(bool, dragging);
  QFETCH(QPoint, at);
  QFETCH(QColor, colour);

  Host host(591, 11);
  QImage track = solid(44, 10, Qt::gray);
  track.setPixelColor(0, 0, Qt::transparent); // stretched: the whole top row goes
  // Every pixel of the top row is cleared, so whichever columns the stretch repeats, row 0 of the
  // middle part is transparent.
  for (int x = 0; x < 44; ++x)
    track.setPixelColor(x, 0, Qt::transparent);
  host.bar->SetBar(track);
  host.bar->SetBarLeft(solid(44, 10, Qt::blue));
  host.bar->SetBarRight(solid(44, 10, Qt::green));
  host.bar->SetBarProgress(solid(5, 10, Qt::yellow));
  host.bar->SetBarPointerDown(solid(23, 11, Qt::white));
  host.bar->SetMax(100);
  host.bar->SetPosition(50); // pointer at 284
  // The first grab places the track, so the selection set next has a place to be drawn.
  host.shot();
  host.bar->SetSelStart(10);
  host.bar->SetSelEnd(30);
  // The second grab paints the selection before any press.
  host.shot();
  if (dragging)
    press(host.bar, Qt::LeftButton, QPoint(290, 5));
  QCOMPARE(host.bar->isDown(), dragging);
  QCOMPARE(host.shot().pixelColor(at), colour);
}

void TestSliderBar::mouse_data() {
  // Gestures on the main window's bar (Max 100, pointer at 0..22): "pL 10"
  // press, "m 294" move, "rL 294" release; L, M, R for the button.
  QTest::addColumn<QString>("gesture");
  QTest::addColumn<QString>("events"); // D, M, U with isDown and MouseOnPointer
  QTest::addColumn<qint64>("position");

  // Pressing at x 10 grabs the pointer 10 pixels from its left; moving to 294 puts its left at
  // 284, and 284 / 5.68 = 50. In these rows each step yields two log entries, except the right
  // press, which yields one; the first D entry shows 00 and the second 11, the drag having started
  // between them.
  QTest::newRow("left drag to the middle") << "pL 10, m 294, rL 294" << "D00 D11 M11 M11 U11 U00" << qint64(50);
  // Grabbed at 20, the same move puts the left at 274: 274 / 5.68 = 48.2, stored as 48.
  QTest::newRow("grab offset kept") << "pL 20, m 294, rL 294" << "D00 D11 M11 M11 U11 U00" << qint64(48);
  QTest::newRow("middle button drags too") << "pM 10, m 294, rM 294" << "D00 D11 M11 M11 U11 U00"
                                           << qint64(50);
  // x 300 misses the pointer at 0..22, so no drag begins and the position stays 0.
  QTest::newRow("press beside the pointer") << "pL 300, m 400, rL 400" << "D00 D00 M00 M00 U00 U00" << qint64(0);
  QTest::newRow("right press: one down, no drag") << "pR 10, m 294, rR 294" << "D00 M00 M00 U00 U00" << qint64(0);
  // 300 gives a left of 290 (51), 575 gives 565 (99.47, so 99), and 600 gives 590, past the
  // 568-pixel track, which is ignored and leaves 99.
  QTest::newRow("past the right end") << "pL 10, m 300, m 575, m 600, rL 600"
                                      << "D00 D11 M11 M11 M11 M11 M11 M11 U11 U00" << qint64(99);
  // 578 puts the left at 568, the track's end, so 100 is stored; 579 gives 569, past it, and is
  // ignored.
  QTest::newRow("onto the track's end") << "pL 10, m 578, m 579, rL 579" << "D00 D11 M11 M11 M11 M11 U11 U00"
                                        << qint64(100);
  // 5 would put the left at -5; the drag leaves 50 in place instead of going below the track's
  // start.
  QTest::newRow("left of the start") << "pL 10, m 294, m 5, rL 5" << "D00 D11 M11 M11 M11 M11 U11 U00"
                                     << qint64(50);
  // 100 gives a left of 90, 90 / 5.68 = 15.8, stored as 16; the right-button release ends the left
  // drag, so the last move changes nothing.
  QTest::newRow("any release ends the drag") << "pL 10, m 100, rR 100, m 294"
                                             << "D00 D11 M11 M11 U11 U00 M00 M00" << qint64(16);
  // Moves without a press never set either flag.
  QTest::newRow("hover") << "m 50, m 60" << "M00 M00 M00 M00" << qint64(0);
}

void TestSliderBar::mouse() {
  QFETCH(QString, gesture);
  QFETCH(QString, events);
  QFETCH(qint64, position);

  Host host(591, 11);
  TSliderBar *bar = host.bar;
  bar->SetMax(100);
  // The grab paints the bar, placing the pointer at 0..22 before any press is tested against it.
  host.shot();
  QStringList log;
  // Each callback appends its letter and the flags as they are at the moment it runs.
  bar->OnMouseDown = [&](QObject *sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    QCOMPARE(sender, bar);
    log << "D" + flags(bar);
  };
  bar->OnMouseMove = [&](QObject *, Qt::MouseButtons, Qt::KeyboardModifiers, int, int) { log << "M" + flags(bar); };
  bar->OnMouseUp = [&](QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { log << "U" + flags(bar); };

  // Buttons held so far, passed with each move as a real drag would send them.
  Qt::MouseButtons held;
  for (const QString &step : gesture.split(", ")) {
    const QStringList parts = step.split(' ');
    const QPoint at(parts[1].toInt(), 5);
    // The step's second character picks the button; for a move step it is a blank, which gives
    // RightButton, a value moves never use.
    const Qt::MouseButton button = step.size() > 1 && step[1] == 'L'   ? Qt::LeftButton
                                   : step.size() > 1 && step[1] == 'M' ? Qt::MiddleButton
                                                                       : Qt::RightButton;
    if (step[0] == 'p') {
      press(bar, button, at);
      held |= button;
    } else if (step[0] == 'r') {
      release(bar, button, at);
      held &= ~Qt::MouseButtons(button);
    } else {
      move(bar, held, at);
    }
  }
  QCOMPARE(log.join(' '), events);
  QCOMPARE(bar->Position(), position);
  // No gesture leaves a drag behind.
  QVERIFY(!bar->isDown());
}

void TestSliderBar::disablingForgetsTheDrag() {
  Host host(591, 11);
  TSliderBar *bar = host.bar;
  bar->SetBarPointerDown(solid(23, 11, Qt::white));
  bar->SetMax(100);
  host.shot();
  int ups = 0;
  bar->OnMouseUp = [&](QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++ups; };

  // Press on the pointer at 10, then move to 294: left 284, position 50.
  press(bar, Qt::LeftButton, QPoint(10, 5));
  move(bar, Qt::LeftButton, QPoint(294, 5));
  QVERIFY(bar->isDown());
  QCOMPARE(bar->Position(), 50);

  // The player stops and disables the bar while the user still holds it;
  // the release then goes nowhere.
  bar->setEnabled(false);
  // The release reaches a disabled bar: no OnMouseUp runs, yet both flags end cleared.
  release(bar, Qt::LeftButton, QPoint(294, 5));
  QCOMPARE(ups, 0);
  QVERIFY(!bar->isDown());
  QVERIFY(!bar->MouseOnPointer());

  bar->setEnabled(true);
  // x 290 lies within the pointer at 284..306; red means the normal picture, not the white pressed
  // one.
  QCOMPARE(host.shot().pixelColor(290, 5), QColor(Qt::red)); // the normal pointer again
  // No drag left over: moves do not carry the pointer, the owner can set it.
  move(bar, Qt::NoButton, QPoint(400, 5));
  QCOMPARE(bar->Position(), 50);
  bar->SetPosition(10);
  QCOMPARE(bar->Position(), 10);
}

void TestSliderBar::skinAndRenderings() {
  QWidget strip;
  strip.setAutoFillBackground(true);
  QPalette pal = strip.palette();
  pal.setColor(QPalette::Window, Qt::black); // the player's control strip
  strip.setPalette(pal);
  strip.resize(611, 31);
  auto *bar = new TSliderBar(&strip);
  // Same geometry as the main bar, so the numbers of the other tests hold here.
  bar->setGeometry(10, 10, 591, 11);
  // The skin fills every picture; the sizes checked below are those the other tests build by hand.
  LoadSeekBarSkin(bar);
  QCOMPARE(bar->Bar().size(), QSize(44, 10));
  QCOMPARE(bar->BarLeft().size(), QSize(44, 10));
  QCOMPARE(bar->BarRight().size(), QSize(44, 10));
  QCOMPARE(bar->BarPointer().size(), QSize(23, 11));
  QCOMPARE(bar->BarPointerDown().size(), QSize(23, 11));
  // The track picture has an alpha channel, so the strip's black shows through its transparent
  // parts.
  QVERIFY(bar->Bar().hasAlphaChannel());
  bar->SetMax(100);
  strip.show();

  QStringList unsaved;
  // Saves each state of the strip as a PNG under outputPath and keeps the grab for the pixel
  // checks; names that fail to save are collected and reported together.
  const auto save = [&](const QString &name) {
    const QImage image = strip.grab().toImage();
    if (!image.save(outputPath("seekbar-" + name + ".png")))
      unsaved << name;
    return image;
  };
  const QImage start = save("start");
  bar->SetPosition(50);
  const QImage middle = save("middle");
  // 284 + 11 is the middle of the pointer at position 50, so the press grabs it 11 pixels from its
  // left.
  press(bar, Qt::LeftButton, QPoint(284 + 11, 5));
  const QImage dragging = save("dragging");
  // Moving to 579 puts the pointer's left at 579 - 11 = 568, the track's end: position 100.
  move(bar, Qt::LeftButton, QPoint(568 + 11, 5));
  const QImage end = save("dragged-to-end");
  release(bar, Qt::LeftButton, QPoint(568 + 11, 5));
  bar->setEnabled(false);
  save("disabled");
  QVERIFY2(unsaved.isEmpty(), qPrintable(unsaved.join(", ")));

  // The pointer moved with the position, and changed its look while held.
  const QPoint pointerMiddle(10 + 284 + 11, 10 + 5);
  // In strip coordinates the bar starts at (10, 10), so the pointer's middle at position 50 is
  // (305, 15).
  QVERIFY(start.pixelColor(pointerMiddle) != middle.pixelColor(pointerMiddle));
  QVERIFY(dragging.pixelColor(pointerMiddle) != middle.pixelColor(pointerMiddle));
  QCOMPARE(bar->Position(), 100);
  // At position 0 and at 100 the pointer lies elsewhere, so both grabs show the same plain track
  // at that point.
  QCOMPARE(end.pixelColor(pointerMiddle), start.pixelColor(pointerMiddle));
  // Rounded ends: the corner of the groove is the strip's black.
  QVERIFY(qGray(start.pixel(10, 10 + 2)) < 8);
  QVERIFY(qGray(start.pixel(10 + 300, 10 + 4)) > 32);
}


void TestSliderBar::screenFollowsValues_data() {
  // "m<n>" SetMax, "p<n>" SetPosition, each painted before the next.
  QTest::addColumn<QSize>("pointer"); // invalid: the player's skin
  QTest::addColumn<QString>("calls");

  // Max 140 gives a scale of 568 / 140, about 4.06, so each step moves the pointer only a few
  // pixels.
  QTest::newRow("skin, small steps") << QSize() << "m140 p0 p1 p2 p3 p5 p8 p13 p14 p14 p15";
  QTest::newRow("skin, jumps back and forth") << QSize() << "m100 p10 p90 p20 p100 p0";
  QTest::newRow("skin, maximum moves the pointer") << QSize() << "m100 p50 m200 m200 m60 m40 m0 m100";
  QTest::newRow("skin, ignored and negative") << QSize() << "m100 p30 p101 p-3 p-30 p5";
  // A 23x15 pointer is taller than the 11-row bar.
  QTest::newRow("pointer taller than the bar") << QSize(23, 15) << "m100 p10 p11 p60 m50 p-2";
}

// The bar on the screen after any run of position and maximum changes is the
// bar drawn afresh: no pointer is left behind at an old place.
void TestSliderBar::screenFollowsValues() {
  QFETCH(QSize, pointer);
  QFETCH(QString, calls);

  // Host needs a valid size; for the skin rows a 23x11 pointer is set first and then replaced by
  // the skin's.
  Host host(591, 11, pointer.isValid() ? pointer : QSize(23, 11));
  if (!pointer.isValid())
    LoadSeekBarSkin(host.bar);
  // grabWindow reads what the window system shows, so the window must be exposed before the first
  // call.
  QVERIFY(QTest::qWaitForWindowExposed(&host.window));
  for (const QString &call : calls.split(' ')) {
    const qint64 value = call.mid(1).toLongLong();
    if (call.startsWith('m'))
      host.bar->SetMax(value);
    else
      host.bar->SetPosition(value);
    // Runs the repaints the call queued, so the screen holds their result before it is read.
    QCoreApplication::processEvents();
    // What the earlier paints left on the screen, cut to the bar's area; fresh is the bar rendered
    // anew. Both are converted to RGB32 so alpha plays no part in the comparison.
    const QImage onScreen = host.window.screen()
                                ->grabWindow(host.window.winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32)
                                .copy(host.bar->geometry());
    const QImage fresh = host.shot().convertToFormat(QImage::Format_RGB32);
    // A mismatch names the call and the values it left.
    QVERIFY2(onScreen == fresh, qPrintable(QStringLiteral("after %1 (position %2, max %3)")
                                               .arg(call)
                                               .arg(host.bar->Position())
                                               .arg(host.bar->Max())));
  }
}

// QTEST_MAIN builds the application object widget tests need and runs the slots.
QTEST_MAIN(TestSliderBar)
#include "tst_sliderbar.moc"
