/*
 * Tests TFSProgressBar by its values and by the pixels of the image that render() returns.
 * Expected colours come from schemes_data's table, and gradient pixels from gradientAt, which
 * recomputes a painted gradient step. Setter rules are checked through a small script of steps,
 * and the fill share through a count of lit inside pixels. paintsAtOnce counts paint events with
 * PaintCounter to tell painting inside a setter from painting later. Some renderings are saved
 * through saveRendering for a person to look at.
 */
#include "TestPictures.h"
#include "FSProgressBar.h"

#include <QDir>
#include <QtTest>

#include <climits>
#include <cmath>

using namespace testing;

using namespace controls;

// Lets the two enums be data columns read back with QFETCH.
Q_DECLARE_METATYPE(controls::TColorScheme)
Q_DECLARE_METATYPE(controls::TProgressBarOrientation)

namespace {

// The QRgb that a pixel painted in c is compared against.
QRgb rgb(TColor c) { return toQColor(c).rgb(); }

// Channel by channel Face + (Grad - Face) * k / n, halves to even.
QRgb gradientAt(TColor face, TColor grad, int k, int n) {
  const QColor f = toQColor(face), g = toQColor(grad);
  auto ch = [&](int a, int b) { return int(std::nearbyint(a + (b - a) * double(k) / n)); };
  return qRgb(ch(f.red(), g.red()), ch(f.green(), g.green()), ch(f.blue(), g.blue()));
}

} // namespace

class TestFSProgressBar : public QObject {
  Q_OBJECT

private slots:
  void defaults() {
    TFSProgressBar bar;
    QCOMPARE(bar.size(), QSize(200, 16));
    QCOMPARE(bar.Min(), 0);
    QCOMPARE(bar.Max(), 100);
    QCOMPARE(bar.Step(), 10);
    QCOMPARE(bar.Position(), 0);
    QCOMPARE(bar.Orientation(), pbHorizontal);
    QCOMPARE(bar.ColorScheme(), csDesert);
    QCOMPARE(bar.ColorBorder(), TColor(0x005680));
  }

  void schemes_data() {
    QTest::addColumn<TColorScheme>("scheme");
    // The order is border, back face, back grad, fore face, fore grad, as read back into got
    // below.
    QTest::addColumn<QList<uint>>("colours");
    QTest::newRow("desert") << csDesert << QList<uint>{0x005680, 0xC6ECFF, 0xFFFFFF, 0x9BDEFF, 0x007BB7};
    QTest::newRow("grass") << csGrass << QList<uint>{0x156F37, 0xCBF5DC, 0xFFFFFF, 0xC9F5DB, 0x28C162};
    QTest::newRow("silver") << csSilver << QList<uint>{0x6B6B6B, 0xE0E0E0, 0xFFFFFF, 0xF0F0F0, 0xADADAD};
    QTest::newRow("sky") << csSky << QList<uint>{0xB35900, 0xFFEAD5, 0xFFFFFF, 0xFFEEDD, 0xFFAE5E};
    QTest::newRow("rose") << csRose << QList<uint>{0x00009D, 0xD7D7FF, 0xFFFFFF, 0xE8E8FF, 0x8080FF};
    QTest::newRow("sun") << csSun << QList<uint>{0x006464, 0xCEFFFF, 0xFFFFFF, 0xDFFFFF, 0x05BCDC};
    QTest::newRow("hackers") << csHackers << QList<uint>{0x000000, 0x005500, 0x008000, 0x91ECAE, 0x00AA00};
    QTest::newRow("night") << csNight << QList<uint>{0x000000, 0x804000, 0xA85400, 0xFFCB97, 0xEC7600};
    QTest::newRow("velvet") << csVelvet << QList<uint>{0x000000, 0x000059, 0x46468C, 0x9F9FF2, 0x4848BB};
    QTest::newRow("metal") << csMetal << QList<uint>{0x000000, 0x464646, 0x6F6F6F, 0xCECECE, 0x737373};
    QTest::newRow("violet") << csViolet << QList<uint>{0x000000, 0x800040, 0xCA0065, 0xFFB7DB, 0xFF3399};
    QTest::newRow("toxic") << csToxic << QList<uint>{0x000000, 0x2C5656, 0x3E7B7B, 0xBCDEDE, 0x468E8E};
  }

  // A scheme sets all five colours, and a bar painted with it shows them: the
  // border, the background's first and last rows, the bar's first row.
  void schemes() {
    QFETCH(TColorScheme, scheme);
    QFETCH(QList<uint>, colours);
    TFSProgressBar bar;
    // Switches to another scheme first, so that setting scheme is a real change even when it
    // equals the default, desert.
    bar.setColorScheme(csSilver == scheme ? csDesert : csSilver);
    bar.setColorScheme(scheme);
    QCOMPARE(bar.ColorScheme(), scheme);
    const QList<uint> got{bar.ColorBorder(), bar.BackColorFace(), bar.BackColorGrad(), bar.ForeColorFace(), bar.ForeColorGrad()};
    QCOMPARE(got, colours);

    bar.setPosition(50);
    const QImage img = bar.render();
    QCOMPARE(img.pixel(0, 0), rgb(colours[0]));
    // Position 50 fills about the left half, so x 150 is background. Row 1 is the first inside row
    // and takes step 1 of the background's 14, while row 14 takes the grad colour itself.
    QCOMPARE(img.pixel(150, 1), gradientAt(colours[1], colours[2], 1, 14));
    QCOMPARE(img.pixel(150, 14), rgb(colours[2]));
    // The bar's gradient divides by 16 here, unlike the background's 14, as horizontalPixels also
    // expects.
    QCOMPARE(img.pixel(50, 1), gradientAt(colours[3], colours[4], 1, 16));
    saveRendering(img, QStringLiteral("progressbar-%1").arg(QTest::currentDataTag()));
  }

  // One colour set by hand makes the scheme custom; choosing custom keeps
  // the colours.
  void customScheme() {
    TFSProgressBar bar;
    bar.setForeColorGrad(0x123456);
    QCOMPARE(bar.ColorScheme(), csCustom);
    QCOMPARE(bar.ColorBorder(), TColor(0x005680));
    bar.setColorScheme(csNight);
    bar.setColorScheme(csCustom);
    QCOMPARE(bar.ColorScheme(), csCustom);
    QCOMPARE(bar.BackColorFace(), TColor(0x804000));
  }

  void setters_data() {
    // Steps are separated by ';': "min n", "max n", "pos n", "step n" set a value, and "stepit"
    // calls StepIt.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("position");
    QTest::newRow("position below min ignored") << "min 10; pos 5" << 10 << 100 << 0;
    QTest::newRow("position above max accepted") << "pos 150" << 0 << 100 << 150;
    QTest::newRow("min above max ignored") << "min 101" << 0 << 100 << 0;
    QTest::newRow("max below min ignored") << "min 50; max 49" << 50 << 100 << 0;
    QTest::newRow("min equal max accepted") << "min 100" << 100 << 100 << 0;
    QTest::newRow("max equal min accepted") << "min 20; max 20" << 20 << 20 << 0;
    QTest::newRow("step without bound") << "step 60; stepit; stepit" << 0 << 100 << 120;
    QTest::newRow("negative step below min") << "step -7; stepit" << 0 << 100 << -7;
    // 2147483600 + 1000 does not fit in an int, so the position must stop at INT_MAX rather than
    // wrap.
    QTest::newRow("step saturates") << "pos 2147483600; step 1000; stepit" << 0 << 100 << INT_MAX;
  }

  void setters() {
    QFETCH(QString, script);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, position);
    TFSProgressBar bar;
    for (const QString &step : script.split(';')) {
      const QStringList w = step.simplified().split(' ');
      // A word outside the five is skipped.
      if (w[0] == "min") bar.setMin(w[1].toInt());
      else if (w[0] == "max") bar.setMax(w[1].toInt());
      else if (w[0] == "pos") bar.setPosition(w[1].toInt());
      else if (w[0] == "step") bar.setStep(w[1].toInt());
      else if (w[0] == "stepit") bar.StepIt();
    }
    QCOMPARE(bar.Min(), min);
    QCOMPARE(bar.Max(), max);
    QCOMPARE(bar.Position(), position);
    // The image is dropped; the call only has to paint without failing for positions outside the
    // range.
    bar.render(); // paints whatever the values
  }

  void fill_data() {
    QTest::addColumn<TProgressBarOrientation>("orientation");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("share"); // of the inside, 0 to 1
    // Every row is added once for each orientation, its name prefixed with the orientation.
    for (auto o : {pbHorizontal, pbVertical}) {
      const char *name = o == pbHorizontal ? "horizontal" : "vertical";
      QTest::addRow("%s empty", name) << o << 0 << 100 << 0 << 0.0;
      QTest::addRow("%s full", name) << o << 0 << 100 << 100 << 1.0;
      QTest::addRow("%s past max", name) << o << 0 << 100 << 250 << 1.0;
      QTest::addRow("%s half", name) << o << 0 << 100 << 50 << 0.5;
      QTest::addRow("%s offset range", name) << o << -50 << 50 << 0 << 0.5;
      QTest::addRow("%s min equals max, at it", name) << o << 7 << 7 << 7 << 0.0;
      QTest::addRow("%s min equals max, past it", name) << o << 7 << 7 << 8 << 1.0;
      // The span from INT_MIN to INT_MAX is itself beyond int.
      QTest::addRow("%s whole int range, top", name) << o << INT_MIN << INT_MAX << INT_MAX << 1.0;
      QTest::addRow("%s whole int range, middle", name) << o << INT_MIN << INT_MAX << 0 << 0.5;
      // Position times range, 10^9 × 2·10^9, is far beyond int.
      QTest::addRow("%s huge product", name) << o << 0 << 2000000000 << 1000000000 << 0.5;
    }
  }

  // The bar covers its share of the inside of the border; an empty range or
  // huge values neither divide by zero nor overflow.
  void fill() {
    QFETCH(TProgressBarOrientation, orientation);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, position);
    QFETCH(double, share);
    TFSProgressBar bar;
    bar.setOrientation(orientation);
    if (orientation == pbVertical)
      bar.resize(16, 200);
    bar.setColorScheme(csHackers); // dark background, light bar
    // Max is set before Min, so that any min up to the new max is accepted; a min above the
    // current max would be ignored.
    bar.setMax(max);
    bar.setMin(min);
    bar.setPosition(position);
    QCOMPARE(bar.Position(), position);
    const QImage img = bar.render();
    int lit = 0;
    // Skips the one-pixel border all round and counts only the inside.
    for (int y = 1; y < img.height() - 1; ++y)
      for (int x = 1; x < img.width() - 1; ++x)
        if (img.pixelColor(x, y).green() > 0x95) // the bar's greens are light
          ++lit;
    const int inside = (img.width() - 2) * (img.height() - 2);
    // Allows two lines across the bar for rounding at its end. Horizontally the inside is 198 × 14
    // = 2772, the half share is 1386, and the slack is 2 × 16 = 32.
    QVERIFY2(qAbs(lit - share * inside) <= 2 * (orientation == pbHorizontal ? img.height() : img.width()),
             qPrintable(QStringLiteral("%1 of %2 lit").arg(lit).arg(inside)));
    // Saved only for rows with share 0.5 that start at 0.
    if (share == 0.5 && min == 0)
      saveRendering(img, QStringLiteral("progressbar-%1-half").arg(orientation == pbHorizontal ? "horizontal" : "vertical"));
  }

  // Background rows follow their gradient; the bar's rows theirs; the edge
  // lines take the colours the algorithm picks.
  void horizontalPixels() {
    TFSProgressBar bar;
    bar.setColorScheme(csSky);
    bar.setPosition(30);
    const QImage img = bar.render();
    const int B = 59; // (200 - 2) * 30 / 100 = 59.4
    for (int y = 1; y <= 14; ++y) {
      // Right of the bar, each row y takes step y of the background's 14 steps.
      QCOMPARE(img.pixel(B + 1, y), gradientAt(0xFFEAD5, 0xFFFFFF, y, 14));
      QCOMPARE(img.pixel(198, y), gradientAt(0xFFEAD5, 0xFFFFFF, y, 14));
      QCOMPARE(img.pixel(B - 1, y), gradientAt(0xFFEEDD, 0xFFAE5E, y, 16));
      // The bar's first column takes the colour of step 1 in every row, and its end column at x =
      // B takes step 14.
      QCOMPARE(img.pixel(1, y), gradientAt(0xFFEEDD, 0xFFAE5E, 1, 16));
      QCOMPARE(img.pixel(B, y), gradientAt(0xFFEEDD, 0xFFAE5E, 14, 16));
    }
    // The top and bottom rows are the border along the whole width.
    for (int x = 0; x < 200; ++x) {
      QCOMPARE(img.pixel(x, 0), rgb(0xB35900));
      QCOMPARE(img.pixel(x, 15), rgb(0xB35900));
    }
  }

  void verticalPixels() {
    TFSProgressBar bar;
    bar.resize(16, 100);
    bar.setOrientation(pbVertical);
    bar.setColorScheme(csRose);
    bar.setPosition(25);
    const QImage img = bar.render();
    const int T = 74; // 100 - R, R = 98 * 25 / 100 + 1 = 25.5, which rounds to even
    for (int x = 1; x <= 14; ++x) {
      // Vertically the gradients run across x: column x takes step x of 14 in the background and
      // step x of 16 in the bar.
      QCOMPARE(img.pixel(x, 20), gradientAt(0xD7D7FF, 0xFFFFFF, x, 14));
      QCOMPARE(img.pixel(x, T + 1), gradientAt(0xE8E8FF, 0x8080FF, x, 16));
      // The bar's top row takes step 13, and its bottom inside row (98) takes step 2.
      QCOMPARE(img.pixel(x, T), gradientAt(0xE8E8FF, 0x8080FF, 13, 16));
      QCOMPARE(img.pixel(x, 98), gradientAt(0xE8E8FF, 0x8080FF, 2, 16));
    }
  }

  // Min 0, Max 6, Step 1: six steps fill the bar.
  void sixSteps() {
    TFSProgressBar bar;
    bar.setColorScheme(csHackers);
    bar.setMax(6);
    bar.setStep(1);
    for (int i = 0; i < 6; ++i)
      bar.StepIt();
    QCOMPARE(bar.Position(), 6);
    const QImage img = bar.render();
    // Row 8 is mid-height; every inside column must be lit once the bar is full.
    for (int x = 1; x < 199; ++x)
      QVERIFY(img.pixelColor(x, 8).green() > 0x95);
  }

  // Range and position changes paint before the setter returns; colour
  // changes wait for the event loop.
  void paintsAtOnce() {
    TFSProgressBar bar;
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Lets the paints that showing the window queued happen first, so the counter starts from what
    // the setters cause.
    QCoreApplication::processEvents();
    PaintCounter counter;
    bar.installEventFilter(&counter);
    bar.setPosition(40);
    QCOMPARE(counter.count, 1);
    bar.StepIt();
    bar.setMax(200);
    bar.setMin(10);
    bar.setStep(3);
    // StepIt, setMax, setMin and setStep each paint once, giving 1 + 4 = 5.
    QCOMPARE(counter.count, 5);
    bar.setBackColorFace(0x000000);
    // A colour change only schedules a paint, so the count stays put until the event loop runs.
    QCOMPARE(counter.count, 5);
    QTRY_VERIFY(counter.count > 5);
  }

  // Sizes too small for the algorithm's reference pixels still paint.
  void tinySizes_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1x1") << QSize(1, 1);
    QTest::newRow("2x2") << QSize(2, 2);
    QTest::newRow("3x1") << QSize(3, 1);
    QTest::newRow("0x0") << QSize(0, 0);
  }

  void tinySizes() {
    QFETCH(QSize, size);
    for (auto o : {pbHorizontal, pbVertical}) {
      TFSProgressBar bar;
      bar.setOrientation(o);
      bar.resize(size);
      // Position 100 fills the bar, so the bar's painting runs as well as the background's.
      bar.setPosition(100);
      QVERIFY(!bar.render().isNull());
    }
  }
};

QTEST_MAIN(TestFSProgressBar)
#include "tst_FSProgressBar.moc"
