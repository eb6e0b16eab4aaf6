/*
 * Draws a bordered progress bar pixel by pixel into a QImage: a background gradient, a foreground
 * gradient over the filled share, two divider lines, then a one-pixel border. Colours come from a
 * named scheme or from SetColors. The Position, Min, Max and Step setters repaint at once while
 * the bar is visible; scheme, colour and orientation changes only schedule an update.
 */
#include "FSProgressBar.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace controls {

namespace {

struct Scheme {
  TColor border, backFace, backGrad, foreFace, foreGrad;
};

// Indexed by TColorScheme; csCustom's row is never used.
constexpr Scheme kSchemes[] = {
    {0, 0, 0, 0, 0},
    {0x005680, 0xC6ECFF, 0xFFFFFF, 0x9BDEFF, 0x007BB7}, // csDesert
    {0x156F37, 0xCBF5DC, 0xFFFFFF, 0xC9F5DB, 0x28C162}, // csGrass
    {0x6B6B6B, 0xE0E0E0, 0xFFFFFF, 0xF0F0F0, 0xADADAD}, // csSilver
    {0xB35900, 0xFFEAD5, 0xFFFFFF, 0xFFEEDD, 0xFFAE5E}, // csSky
    {0x00009D, 0xD7D7FF, 0xFFFFFF, 0xE8E8FF, 0x8080FF}, // csRose
    {0x006464, 0xCEFFFF, 0xFFFFFF, 0xDFFFFF, 0x05BCDC}, // csSun
    {0x000000, 0x005500, 0x008000, 0x91ECAE, 0x00AA00}, // csHackers
    {0x000000, 0x804000, 0xA85400, 0xFFCB97, 0xEC7600}, // csNight
    {0x000000, 0x000059, 0x46468C, 0x9F9FF2, 0x4848BB}, // csVelvet
    {0x000000, 0x464646, 0x6F6F6F, 0xCECECE, 0x737373}, // csMetal
    {0x000000, 0x800040, 0xCA0065, 0xFFB7DB, 0xFF3399}, // csViolet
    {0x000000, 0x2C5656, 0x3E7B7B, 0xBCDEDE, 0x468E8E}, // csToxic
};

// Halves go to the even neighbour (the default rounding mode).
int roundEven(double v) { return int(std::nearbyint(v)); }

// A run of n + 1 lines (k = 0..n) from face to grad; the channels are carried
// in double precision and advanced by one step per line.
template <typename DrawLine>
void gradient(TColor face, TColor grad, int n, DrawLine drawLine) {
  const QColor f = toQColor(face), g = toQColor(grad);
  double r = f.red(), gr = f.green(), b = f.blue();
  // Each step is the channel difference divided by n, so line n lands on grad: red 0 to 255 with n
  // = 5 advances 51 per line. With n = 0 only face is drawn, and with negative n nothing is.
  const double dr = n > 0 ? (g.red() - r) / n : 0;
  const double dg = n > 0 ? (g.green() - gr) / n : 0;
  const double db = n > 0 ? (g.blue() - b) / n : 0;
  for (int k = 0; k <= n; ++k) {
    drawLine(k, qRgb(std::clamp(roundEven(r), 0, 255), std::clamp(roundEven(gr), 0, 255),
                     std::clamp(roundEven(b), 0, 255)));
    r += dr;
    gr += dg;
    b += db;
  }
}

// The filled share of `span` pixels: computed in floating point, so neither a
// huge range overflows nor an empty one (Min = Max) divides by zero; an empty
// range is full once Position is past it.
double filledShare(double span, int position, int min, int max) {
  if (max == min)
    return position > min ? span : 0;
  // For example, a span of 98 with Position 25 in 0..100 gives 24.5, which clampCoord rounds to
  // 24.
  return span * (double(position) - min) / std::fabs(double(max) - min);
}

// Clamps a computed coordinate into a range that keeps loops short.
int clampCoord(double v, int limit) { return roundEven(std::clamp(v, -1.0, double(limit) + 1)); }

// Reads outside the image return white and writes outside it are dropped, so callers may pass
// coordinates one past an edge.
class Pixels {
public:
  explicit Pixels(QImage &image) : FImage(image) {}
  bool has(int x, int y) const { return x >= 0 && y >= 0 && x < FImage.width() && y < FImage.height(); }
  QRgb get(int x, int y) const { return has(x, y) ? FImage.pixel(x, y) : qRgb(255, 255, 255); }
  void hline(int y, int x0, int x1, QRgb c) {
    for (int x = std::max(x0, 0); x <= std::min(x1, FImage.width() - 1); ++x)
      if (has(x, y))
        FImage.setPixel(x, y, c);
  }
  void vline(int x, int y0, int y1, QRgb c) {
    for (int y = std::max(y0, 0); y <= std::min(y1, FImage.height() - 1); ++y)
      if (has(x, y))
        FImage.setPixel(x, y, c);
  }

private:
  QImage &FImage;
};

} // namespace

TFSProgressBar::TFSProgressBar(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 16);
  setColorScheme(csDesert);
}

void TFSProgressBar::SetColors(int index, TColor value) {
  switch (index) {
  case ciBorder: FColorBorder = value; break;
  case ciBackFace: FBackColorFace = value; break;
  case ciBackGrad: FBackColorGrad = value; break;
  case ciForeFace: FForeColorFace = value; break;
  case ciForeGrad: FForeColorGrad = value; break;
  default: return;
  }
  // Changing any single colour leaves the named scheme, so the scheme then reads csCustom.
  FColorScheme = csCustom;
  update();
}

void TFSProgressBar::setColorScheme(TColorScheme value) {
  FColorScheme = value;
  // For csCustom or an out-of-range value the five colours stay as they were.
  if (value > csCustom && value <= csToxic) {
    const Scheme &s = kSchemes[value];
    FColorBorder = s.border;
    FBackColorFace = s.backFace;
    FBackColorGrad = s.backGrad;
    FForeColorFace = s.foreFace;
    FForeColorGrad = s.foreGrad;
  }
  update();
}

void TFSProgressBar::setOrientation(TProgressBarOrientation value) {
  FOrientation = value;
  update();
}

void TFSProgressBar::setPosition(int value) {
  // Values below Min are ignored, not clamped. Nothing stops Position from exceeding Max; drawing
  // then clips the fill at the bar's edge.
  if (value < FMin)
    return;
  FPosition = value;
  paintNow();
}

void TFSProgressBar::setMin(int value) {
  if (value > FMax)
    return;
  FMin = value;
  paintNow();
}

void TFSProgressBar::setMax(int value) {
  if (value < FMin)
    return;
  FMax = value;
  paintNow();
}

void TFSProgressBar::setStep(int value) {
  FStep = value;
  paintNow();
}

void TFSProgressBar::StepIt() {
  // The sum is taken in 64 bits and clamped, so stepping past INT_MAX or INT_MIN stops at the
  // limit instead of wrapping.
  const long long next = static_cast<long long>(FPosition) + FStep;
  FPosition = int(std::clamp<long long>(next, INT_MIN, INT_MAX));
  paintNow();
}

void TFSProgressBar::paintNow() {
  if (isVisible())
    repaint();
}

QImage TFSProgressBar::render() const {
  const int W = width(), H = height();
  QImage image(std::max(W, 1), std::max(H, 1), QImage::Format_RGB32);
  image.fill(Qt::white);
  Pixels px(image);

  if (FOrientation == pbHorizontal) {
    gradient(FBackColorFace, FBackColorGrad, H - 2,
             [&](int k, QRgb c) { px.hline(k, 1, W - 1, c); });
    // B is the filled width inside the border: W = 100 with Position 50 of 0..100 gives 49. Both
    // divider lines copy pixels already drawn, so they must come after the gradients.
    const int B = clampCoord(filledShare(W - 2, FPosition, FMin, FMax), W);
    if (B > 0)
      gradient(FForeColorFace, FForeColorGrad, H,
               [&](int k, QRgb c) { px.hline(k, 0, B - 1, c); });
    px.vline(1, 1, H - 1, px.get(1, 1));
    px.vline(B, 1, H - 1, px.get(2, H - 2));
  } else {
    gradient(FBackColorFace, FBackColorGrad, W - 2,
             [&](int k, QRgb c) { px.vline(k, 1, H - 1, c); });
    // Vertical bars fill from the bottom. R is the filled height plus one and T = H - R is the top
    // of the fill; H = 100 at half range gives R = 50 and T = 50.
    const int R = clampCoord(filledShare(H - 2, FPosition, FMin, FMax) + 1, H);
    const int T = H - R;
    gradient(FForeColorFace, FForeColorGrad, W,
             [&](int k, QRgb c) { px.vline(k, T, H - 1, c); });
    px.hline(H - 2, 1, W - 1, px.get(2, H - 2));
    px.hline(T, 1, W - 1, px.get(W - 3, H - 3));
  }

  // The border is drawn last so that it covers the outer edges of both gradients.
  const QRgb border = toQColor(FColorBorder).rgb();
  px.hline(0, 0, W - 1, border);
  px.hline(H - 1, 0, W - 1, border);
  px.vline(0, 0, H - 1, border);
  px.vline(W - 1, 0, H - 1, border);
  return image;
}

void TFSProgressBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawImage(0, 0, render());
}

} // namespace controls
