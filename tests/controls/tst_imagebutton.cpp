/*
 * Checks a picture button: which of its four pictures it draws after each run of hover, press,
 * release and enable steps, where that picture sits, and when a release counts as a click. A
 * Fixture puts a 40 x 40 button on a white host, gives it pictures smaller than itself and counts
 * its Click signals. It then replays a script of synthetic events and repaints after every step.
 * The picture test compares ImageRect and grabbed pixels, the click test compares the count, and
 * two more tests cover the button's own Enabled flag and blending over the parent.
 */
#include "TestPictures.h"
#include "imagebutton.h"

#include <QDir>
#include <QPainter>
#include <QtTest>

using namespace testing;

using namespace controls;

namespace {

// One solid colour per picture, so a single grabbed pixel tells which picture was drawn; all
// differ from the host's white.
const QColor kNormal(200, 0, 0), kOver(0, 200, 0), kDown(0, 0, 200), kDisabled(128, 128, 128);

// The colours are opaque, so the premultiplied format stores them unchanged and grabbed pixels
// match the constants exactly.
QImage solid(const QColor &colour, int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(colour);
  return img;
}

// A button of 40 x 40 on a white host, its pictures smaller than itself:
// normal and pressed 20 x 20, hover 24 x 24, disabled 16 x 16.
struct Fixture {
  QWidget host;
  TImageButton *button;
  int clicks = 0;

  // The argument selects the optional pictures by substring: "all" sets every one, "" leaves only
  // the normal picture, and "over down" sets hover and pressed. The normal picture is always set.
  explicit Fixture(const QString &pictures = QStringLiteral("all")) {
    host.resize(100, 100);
    // A white auto-filled host makes every button pixel outside the drawn picture read as white in
    // a grab.
    host.setAutoFillBackground(true);
    host.setPalette(QPalette(Qt::white));
    button = new TImageButton(&host);
    button->setGeometry(10, 10, 40, 40);
    button->setImage(solid(kNormal, 20, 20));
    if (pictures.contains("over") || pictures == "all")
      button->setImageOver(solid(kOver, 24, 24));
    if (pictures.contains("down") || pictures == "all")
      button->setImageDown(solid(kDown, 20, 20));
    if (pictures.contains("disabled") || pictures == "all")
      button->setImageDisable(solid(kDisabled, 16, 16));
    // The lambda captures this and bumps clicks on each Click; the QWidget member already makes
    // Fixture non-copyable, so this stays valid.
    QObject::connect(button, &TImageButton::Click, [this] { ++clicks; });
    host.show();
  }

  // repaint() paints at once, so a grab right after it shows the state of the last step without
  // running the event loop.
  void paint() { button->repaint(); }

  void enter() {
    // The enter event is delivered directly at local (1, 1), so hover does not depend on where the
    // real cursor is.
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), button->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(button, &e);
  }
  void leave() {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(button, &e);
  }
  // A release or press handed on by another widget, as a label lying over the
  // button does: always at the button's origin.
  void forward(QEvent::Type type) {
    // A press reports the left button as held, a release reports no buttons, as Qt does once the
    // button is up.
    QMouseEvent e(type, QPointF(0, 0), button->mapToGlobal(QPointF(0, 0)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &e);
  }

  // Runs a script of steps separated by ';': "enter", "leave", "press x y",
  // "rpress x y" (right button), "move x y", "release x y", "rrelease x y",
  // "fpress", "frelease", "disable", "enable". The button repaints after each
  // step, as the event loop would.
  void run(const QString &script) {
    // SkipEmptyParts makes an empty script run no steps and makes a trailing ';' harmless.
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
      // simplified() trims and collapses spaces, so " press 5 5" after a ';' still splits into
      // exactly three words.
      const QStringList w = step.simplified().split(' ');
      // Only three-word steps carry a point; the other steps ignore it.
      const QPoint at = w.size() == 3 ? QPoint(w[1].toInt(), w[2].toInt()) : QPoint();
      // An unknown step aborts through qFatal, so a mistyped script fails instead of being
      // skipped.
      if (w[0] == "enter")
        enter();
      else if (w[0] == "leave")
        leave();
      else if (w[0] == "press")
        QTest::mousePress(button, Qt::LeftButton, {}, at);
      else if (w[0] == "rpress")
        QTest::mousePress(button, Qt::RightButton, {}, at);
      else if (w[0] == "move")
        QTest::mouseMove(button, at);
      else if (w[0] == "release")
        QTest::mouseRelease(button, Qt::LeftButton, {}, at);
      else if (w[0] == "rrelease")
        QTest::mouseRelease(button, Qt::RightButton, {}, at);
      else if (w[0] == "fpress")
        forward(QEvent::MouseButtonPress);
      else if (w[0] == "frelease")
        forward(QEvent::MouseButtonRelease);
      else if (w[0] == "disable")
        button->setEnabled(false);
      else if (w[0] == "enable")
        button->setEnabled(true);
      else
        qFatal("unknown step %s", qPrintable(step));
      paint();
    }
  }
};

} // namespace

class TestImageButton : public QObject {
  Q_OBJECT

private slots:
  // A new button shifts when pressed, has its own Enabled flag on, and has no normal picture yet.
  void defaults() {
    TImageButton button;
    QVERIFY(button.UseDown());
    QVERIFY(button.Enabled());
    QVERIFY(button.Image().isNull());
  }

  // An invalid shown colour together with an empty imageRect means that no picture is drawn at
  // all.
  void picture_data() {
    QTest::addColumn<QString>("pictures");
    QTest::addColumn<bool>("useDown");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QColor>("shown");
    QTest::addColumn<QRect>("imageRect");

    const QRect normal(0, 0, 20, 20);
    QTest::newRow("normal") << "all" << true << "" << kNormal << normal;
    QTest::newRow("hover") << "all" << true << "enter" << kOver << QRect(0, 0, 24, 24);
    QTest::newRow("hover without hover picture") << "down" << true << "enter" << kNormal << normal;
    QTest::newRow("left again") << "all" << true << "enter; leave" << kNormal << normal;
    // With UseDown the pressed picture moves 2 pixels right and down: QRect(2, 2, 20, 20).
    QTest::newRow("pressed, shifted") << "all" << true << "press 5 5" << kDown << QRect(2, 2, 20, 20);
    QTest::newRow("pressed, not shifted") << "all" << false << "press 5 5" << kDown << normal;
    QTest::newRow("right button pressed") << "all" << false << "rpress 5 5" << kDown << normal;
    // Without a pressed picture the hover picture stands in and is still shifted, giving QRect(2,
    // 2, 24, 24).
    QTest::newRow("pressed without pressed picture") << "over" << true << "press 5 5" << kOver << QRect(2, 2, 24, 24);
    QTest::newRow("pressed with neither") << "" << true << "press 5 5" << kNormal << QRect(2, 2, 20, 20);
    // Moving to (30, 30) leaves the 20 x 20 picture while staying inside the 40 x 40 button, and
    // that already ends the pressed look.
    QTest::newRow("dragged out ends pressed") << "all" << false << "press 5 5; move 30 30" << kNormal << normal;
    QTest::newRow("released") << "all" << false << "press 5 5; release 5 5" << kNormal << normal;
    QTest::newRow("disabled") << "all" << true << "disable" << kDisabled << QRect(0, 0, 16, 16);
    QTest::newRow("disabled beats pressed and hover") << "all" << true << "disable; enter; press 5 5" << kDisabled << QRect(0, 0, 16, 16);
    // The press lands while the flag is off, and switching it back on shows the pressed picture.
    QTest::newRow("re-enabled while pressed") << "all" << false << "disable; press 5 5; enable" << kDown << normal;
    // With no disabled picture nothing is drawn, so the host's white shows at (10, 10).
    QTest::newRow("disabled without picture") << "over down" << true << "disable" << QColor() << QRect();
  }

  // Exactly one picture shows, at its own size: disabled before pressed
  // before hover before normal.
  void picture() {
    QFETCH(QString, pictures);
    QFETCH(bool, useDown);
    QFETCH(QString, script);
    QFETCH(QColor, shown);
    QFETCH(QRect, imageRect);
    Fixture f(pictures);
    QVERIFY(QTest::qWaitForWindowExposed(&f.host));
    f.button->setUseDown(useDown);
    f.run(script);
    // Emptiness is compared first because two empty rectangles can differ in position and still
    // both mean that nothing is drawn.
    QCOMPARE(f.button->ImageRect().isEmpty(), imageRect.isEmpty());
    if (!imageRect.isEmpty())
      QCOMPARE(f.button->ImageRect(), imageRect);

    // The grab is taken from the host over the button's geometry, so the picture shows on the
    // host's real white background.
    const QImage img = f.host.grab(f.button->geometry()).toImage();
    if (!shown.isValid()) {
      QCOMPARE(img.pixelColor(10, 10), QColor(Qt::white));
      return;
    }
    QCOMPARE(img.pixelColor(imageRect.center()), shown);
    // White just past the bottom-right corner shows the picture is drawn at its own size, not
    // stretched to 40 x 40. For QRect(2, 2, 24, 24) that pixel is (26, 26).
    QCOMPARE(img.pixelColor(imageRect.bottomRight() + QPoint(1, 1)), QColor(Qt::white));
    // The top-left neighbour exists in the grab only when the picture is shifted; for (2, 2) it is
    // (1, 1).
    if (imageRect.left() > 0)
      QCOMPARE(img.pixelColor(imageRect.topLeft() - QPoint(1, 1)), QColor(Qt::white));
    saveRowRendering(img, QStringLiteral("imagebutton"));
  }

  void click_data() {
    QTest::addColumn<QString>("pictures");
    QTest::addColumn<bool>("useDown");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("clicks");

    QTest::newRow("click") << "all" << true << "enter; press 5 5; release 5 5" << 1;
    QTest::newRow("dragged out and back") << "all" << true << "press 5 5; move 30 30; move 5 5; release 5 5" << 1;
    QTest::newRow("released outside") << "all" << true << "press 5 5; move 60 60; release 60 60" << 0;
    // (30, 30) is inside the button but outside the 20 x 20 normal picture, so the picture, not
    // the widget, is the hit area.
    QTest::newRow("released in the margin") << "all" << false << "press 5 5; release 30 30" << 0;
    // A release with no press before it still counts as a click.
    QTest::newRow("release alone") << "all" << false << "release 5 5" << 1;
    QTest::newRow("right button") << "all" << true << "rpress 5 5; rrelease 5 5" << 0;
    QTest::newRow("disabled") << "all" << true << "disable; press 5 5; release 5 5" << 0;
    QTest::newRow("re-enabled") << "all" << true << "disable; enable; press 5 5; release 5 5" << 1;
    // Only the 24 x 24 hover picture is set and was last drawn, so the release at (22, 22) falls
    // inside it.
    QTest::newRow("hover picture is the hit area") << "over" << false << "enter; press 5 5; release 22 22" << 1;
    QTest::newRow("pressed and hover pictures empty") << "" << true << "press 5 5; release 5 5" << 1;
    // Forwarded events arrive at (0, 0). That point is inside the unshifted picture, but with
    // UseDown the pressed picture starts at (2, 2), so the next row gets no click.
    QTest::newRow("forwarded, not shifted") << "all" << false << "enter; fpress; frelease" << 1;
    QTest::newRow("forwarded, shifted") << "all" << true << "enter; fpress; frelease" << 0;
    QTest::newRow("two clicks") << "all" << true << "press 5 5; release 5 5; press 6 6; release 6 6" << 2;
  }

  // The release alone decides: over the picture last drawn, with the left
  // button, while the own Enabled is on.
  void click() {
    QFETCH(QString, pictures);
    QFETCH(bool, useDown);
    QFETCH(QString, script);
    QFETCH(int, clicks);
    Fixture f(pictures);
    QVERIFY(QTest::qWaitForWindowExposed(&f.host));
    f.button->setUseDown(useDown);
    // Something must have been drawn before the script runs, because the release is tested against
    // the picture last drawn; "release alone" relies on this.
    f.paint();
    f.run(script);
    QCOMPARE(f.clicks, clicks);
  }

  // The own flag, also set through the property as generic code does: the
  // widget stays enabled for Qt, keeps its mouse input and shows the
  // disabled picture.
  void enabledKeepsMouseInput() {
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.host));
    QObject *asObject = f.button;
    asObject->setProperty("Enabled", false);
    QVERIFY(!f.button->Enabled());
    // The flag is separate from QWidget's enabled state, so Qt still delivers mouse events to the
    // button.
    QVERIFY(f.button->isEnabled());
    f.run("enter; press 5 5");
    QVERIFY(f.button->Pressed());
    QVERIFY(f.button->MouseOver());
    // (8, 8) lies inside the 16 x 16 disabled picture, and UseDown is on by default.
    QCOMPARE(f.host.grab(f.button->geometry()).toImage().pixelColor(8, 8), kDisabled);
    asObject->setProperty("Enabled", true);
    // Changing the property does not repaint by itself here, so the test repaints before it grabs.
    f.paint();
    QVERIFY(f.button->Enabled());
    // The button is still pressed, so the pressed picture returns.
    QCOMPARE(f.host.grab(f.button->geometry()).toImage().pixelColor(8, 8), kDown);
  }

  // Transparent parts of a picture show the parent's background.
  void alphaBlendsOverParent() {
    Fixture f;
    QImage half(20, 20, QImage::Format_ARGB32);
    half.fill(QColor(0, 0, 0, 128));
    f.button->setImage(half);
    // Clearing the hover picture means a hover state would still fall back to the half-transparent
    // normal picture.
    f.button->setImageOver(QImage());
    QVERIFY(QTest::qWaitForWindowExposed(&f.host));
    const QColor c = f.host.grab(f.button->geometry()).toImage().pixelColor(5, 5);
    // Black at alpha 128 over white gives 255 × (1 − 128/255) = 127 in every channel, within 2.
    QVERIFY2(qAbs(c.red() - 127) <= 2 && c.red() == c.green() && c.green() == c.blue(), qPrintable(c.name()));
  }
};

QTEST_MAIN(TestImageButton)
#include "tst_imagebutton.moc"
