/*
 * Paints the flat controls pixel by pixel: one-pixel frames, rounded shapes whose corners are cut
 * by per-row insets, a 256-band gradient and a translucent copy of a glyph, and it measures text
 * the way mnemonics show it. TRoundShape keeps only its rectangle and a short inset list. inset
 * answers one row at a time, and both region and drawOutline walk the rows through it, so a mask
 * and an outline made from the same rect and ellipse line up pixel for pixel. Rounding of
 * fractional values goes through roundHalfEven.
 */
#include "FlatPaint.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace controls {

int roundHalfEven(double value) {
  // The default floating-point rounding mode is round-to-nearest-even.
  return static_cast<int>(std::nearbyint(value));
}

// bottom() and right() are the last pixel row and column inside rect, so a rect one pixel tall
// gets its single row filled twice.
void frameRect(QPainter &painter, const QRect &rect, const QColor &colour) {
  if (rect.width() <= 0 || rect.height() <= 0)
    return;
  painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), colour);
  painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), colour);
  painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), colour);
  painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), colour);
}

// An ellipse below 3 leaves the inset list empty, so the corners stay square.
TRoundShape::TRoundShape(const QRect &rect, int ellipse) : FRect(rect) {
  // How many pixels a corner ellipse of this size cuts from the first rows.
  if (ellipse >= 5)
    FInsets = {2, 1};
  else if (ellipse >= 3)
    FInsets = {1};
}

// Insets mirror top to bottom: with {2, 1} and h = 25, rows 0 and 24 give 2, rows 1 and 23 give 1,
// and every other row gives 0.
int TRoundShape::inset(int row) const {
  const int n = int(FInsets.size());
  const int h = FRect.height();
  if (row < 0 || row >= h)
    return FRect.width(); // outside: nothing of the row is covered
  if (row < n)
    return FInsets[row];
  if (row >= h - n)
    return FInsets[h - 1 - row];
  return 0;
}

QRegion TRoundShape::region() const {
  QRegion result;
  const int w = FRect.width(), h = FRect.height();
  for (int row = 0; row < h; ++row) {
    // The clamp to half the width keeps the run from going negative on narrow shapes; an odd width
    // keeps its middle pixel.
    const int in = std::min(inset(row), w / 2);
    result += QRect(FRect.left() + in, FRect.top() + row, w - 2 * in, 1);
  }
  return result;
}

void TRoundShape::drawOutline(QPainter &painter, const QColor &colour) const {
  const int w = FRect.width(), h = FRect.height();
  if (w <= 0 || h <= 0)
    return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  const int x0 = FRect.left(), y0 = FRect.top();
  for (int row = 0; row < h; ++row) {
    const int in = std::min(inset(row), w / 2);
    const int y = y0 + row;
    if (row == 0 || row == h - 1) {
      painter.fillRect(x0 + in, y, w - 2 * in, 1, colour);
      continue;
    }
    // The outline steps inwards along the corner: the run reaches up to one
    // pixel short of the neighbouring rows' start.
    const int reach = std::max(in, std::max(inset(row - 1), inset(row + 1)) - 1);
    // Worked for ellipse 5: row 1 has in 1 and neighbours 2 and 0, so reach is 1 and one pixel
    // sits at each end; row 2 has in 0 and reach 0, also one pixel, so the outline steps
    // diagonally out from row 0's start at 2. The min keeps both runs inside narrow shapes.
    const int run = std::min(reach - in + 1, w - 2 * in);
    painter.fillRect(x0 + in, y, run, 1, colour);
    painter.fillRect(x0 + w - in - run, y, run, 1, colour);
  }
  painter.restore();
}

void fillGradient256(QPainter &painter, const QRect &rect, TColor colourFrom, TColor colourTo) {
  const int h = rect.height();
  if (h <= 0 || rect.width() <= 0)
    return;
  const QColor from = toQColor(colourFrom), to = toQColor(colourTo);
  const int dr = to.red() - from.red(), dg = to.green() - from.green(), db = to.blue() - from.blue();
  for (int i = 0; i < 256; ++i) {
    // Bands shorter than a row round to zero height and are skipped: with h = 10, bands 0 to 11
    // are empty and band 12 covers row 0, coloured from + round(13*dr/256).
    const int top = roundHalfEven(i * double(h) / 256.0);
    const int bottom = roundHalfEven((i + 1) * double(h) / 256.0);
    if (bottom <= top)
      continue;
    // Band i uses step i + 1, so the last band reaches colourTo exactly (256*dr/256 = dr), while
    // band 0 is at most one step away from colourFrom.
    const QColor band(from.red() + roundHalfEven((i + 1) * dr / 256.0),
                      from.green() + roundHalfEven((i + 1) * dg / 256.0),
                      from.blue() + roundHalfEven((i + 1) * db / 256.0));
    painter.fillRect(QRect(rect.left(), rect.top() + top, rect.width(), bottom - top), band);
  }
}

QString stripMnemonic(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A trailing lone "&" has no next character and is kept: "Save&" stays "Save&", while "a&&b"
    // gives "a&b".
    if (text[i] == u'&' && i + 1 < text.size())
      ++i; // "&x" shows x, "&&" shows "&"
    out += text[i];
  }
  return out;
}

QSize measureText(const QFontMetrics &metrics, const QString &text) {
  // Splitting an empty text still yields one empty line, and that line gives the one-line height.
  const QStringList lines = stripMnemonic(text).split(u'\n');
  int width = 0;
  for (const QString &line : lines)
    width = std::max(width, metrics.horizontalAdvance(line));
  return QSize(width, int(lines.size()) * metrics.lineSpacing());
}

void makeGlyphBlended(QImage &picture, int amount) {
  if (picture.isNull())
    return;
  // Grey-scale and palette pictures are rebuilt as true colour with one
  // alpha for every visible pixel.
  const QImage::Format f = picture.format();
  const bool greyOrPalette = f == QImage::Format_Indexed8 || f == QImage::Format_Grayscale8 ||
                             f == QImage::Format_Grayscale16 || f == QImage::Format_Mono ||
                             f == QImage::Format_MonoLSB;
  // Formats without alpha convert with every alpha at 255, so their pixels are scaled like opaque
  // ones.
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const int a = qAlpha(line[x]);
      int na;
      if (a == 0)
        na = 0;
      else if (greyOrPalette)
        na = amount;
      else
        na = roundHalfEven(a / 256.0 * (amount + 1));
      // With amount 50, alpha 255 gives round(255/256*51) = 51 and alpha 128 gives round(25.5) =
      // 26, half to even; the clamp keeps amounts above 255 or below 0 in range.
      line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), std::clamp(na, 0, 255));
    }
  }
  picture = out;
}

} // namespace controls
