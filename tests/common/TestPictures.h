#pragma once
// Shared by the GUI tests: saving renderings for a person to look at, and
// counting pixels in grabbed renderings.

#include <QDir>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTest>
#include <QtDebug>

#include <cmath>

namespace testing {

// Saves a rendering as <build>/<test folder>/renderings/<name>.png. People
// look at these files, so one that can't be written fails the running test.
inline void saveRendering(const QImage &image, const QString &name) {
  const QString path = QStringLiteral(RENDERINGS_DIR "/%1.png").arg(name);
  if (!QDir().mkpath(QStringLiteral(RENDERINGS_DIR)) || !image.save(path))
    QTest::qFail(qPrintable(QStringLiteral("could not save the rendering %1").arg(path)), __FILE__, __LINE__);
}

// Saves the rendering of the running data row as <prefix>-<row name>.png,
// the row name's spaces as dashes and without commas. Written by the test
// that checks the row's pixels, so that every picture shows a checked look.
inline void saveRowRendering(const QImage &image, const QString &prefix) {
  saveRendering(image, prefix + QLatin1Char('-') +
                           QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
}

// How many pixels of the area have exactly the colour.
inline int countColour(const QImage &img, const QRect &area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      n += img.pixel(x, y) == colour;
  return n;
}

// The bounding box of the pixels of the area that differ from the background.
inline QRect inkBox(const QImage &img, const QRect &area, QRgb background) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (img.pixel(x, y) != background)
        box |= QRect(x, y, 1, 1);
  return box;
}

// The bounding box of the pixels of the area that have exactly the colour.
inline QRect colourBox(const QImage &img, const QRect &area, QRgb colour) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (img.pixel(x, y) == colour)
        box |= QRect(x, y, 1, 1);
  return box;
}

// Counts the paint events of the widgets it is installed on.
struct PaintCounter : QObject {
  int count = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint)
      ++count;
    return false;
  }
};

// The contrast of two colours as WCAG counts it: 1 for equal colours up to 21
// for black against white; 4.5 keeps normal text readable.
inline double contrastRatio(const QColor &a, const QColor &b) {
  const auto luminance = [](const QColor &c) {
    const auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  };
  const double la = luminance(a), lb = luminance(b);
  return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The darkest pixel of the image (white for an empty one).
inline QColor darkestPixel(const QImage &img) {
  QColor darkest = Qt::white;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y).lightness() < darkest.lightness())
        darkest = img.pixelColor(x, y);
  return darkest;
}

} // namespace testing
