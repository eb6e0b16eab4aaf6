#pragma once
// Shared by the GUI tests: saving renderings for a person to look at, and
// counting pixels in grabbed renderings.

#include <QDir>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QtDebug>

namespace testing {

// Saves a rendering as <build>/<test folder>/renderings/<name>.png.
inline void saveRendering(const QImage &image, const QString &name) {
  QDir().mkpath(QStringLiteral(RENDERINGS_DIR));
  if (!image.save(QStringLiteral(RENDERINGS_DIR "/%1.png").arg(name)))
    qWarning("could not save rendering %s", qPrintable(name));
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

} // namespace testing
