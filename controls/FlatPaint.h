#pragma once
// Drawing helpers shared by the flat-look controls: rectangles given by their
// edges, GDI-style rounded shapes drawn pixel by pixel, the 256-band
// gradient, and text measured the way the controls' layout expects.

#include "ControlBase.h"

#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QString>

class QPainter;

namespace controls {

// A rectangle from its left, top, right and bottom edges; right and bottom
// are exclusive, as in the drawing calls the layouts are written for.
inline QRect ltrb(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}

// A one-pixel outline along the outermost pixels of rect.
void frameRect(QPainter &painter, const QRect &rect, const QColor &colour);

// Rounds to the nearest integer, halves to even.
int roundHalfEven(double value);

// A rectangle with its corners cut the way a rounded rectangle with a small
// corner ellipse (3 or 5 pixels) comes out on screen: the region it covers
// and its one-pixel outline, the outermost pixels of that region.
class TRoundShape {
public:
  TRoundShape(const QRect &rect, int ellipse);
  QRegion region() const;
  void drawOutline(QPainter &painter, const QColor &colour) const;

private:
  int inset(int row) const;
  QRect FRect;
  QList<int> FInsets; // pixels cut from each end of the first rows
};

// Fills rect top to bottom from colourFrom to colourTo in 256 horizontal
// bands: band i covers rows round(i*h/256) to round((i+1)*h/256) and takes
// colourFrom + round((i+1)*(colourTo-colourFrom)/256) in each channel.
void fillGradient256(QPainter &painter, const QRect &rect, TColor colourFrom, TColor colourTo);

// The text as shown with mnemonics: a single "&" is dropped, "&&" becomes "&".
QString stripMnemonic(const QString &text);

// Width and height of a possibly multi-line text laid out top-left: the
// widest line (mnemonics stripped) and one line spacing per line, also for
// an empty text.
QSize measureText(const QFontMetrics &metrics, const QString &text);

// Makes a picture translucent in place: each pixel's alpha is scaled to
// (amount+1)/256 of its value (opaque pixels without an alpha channel
// count as 255); grey-scale and palette pictures get alpha amount, except
// fully transparent pixels, which stay so.
void makeGlyphBlended(QImage &picture, int amount);

} // namespace controls
