/*
 * Keeps pictures of one cell size in a list, emitting Changed on every edit so views repaint, and
 * builds icons whose disabled state is a half-transparent copy.
 */
#include "PngImageList.h"

#include <QPainter>
#include <QPixmap>

namespace controls {

void TPngImageList::setSize(int width, int height) {
  FWidth = qMax(0, width);
  FHeight = qMax(0, height);
  emit Changed();
}

int TPngImageList::Add(const QImage &image) {
  FImages.append(image);
  emit Changed();
  return Count() - 1;
}

QImage TPngImageList::Image(int index) const {
  return index >= 0 && index < Count() ? FImages[index] : QImage();
}

void TPngImageList::Clear() {
  FImages.clear();
  emit Changed();
}

void TPngImageList::Draw(QPainter &painter, int x, int y, int index) const {
  if (index < 0 || index >= Count())
    return;
  const QImage &image = FImages[index];
  // The source is cut to the cell: a 20x20 picture in a 16x16 list draws its top-left 16x16, and a
  // 10x10 one draws whole.
  painter.drawImage(QPoint(x, y), image, QRect(0, 0, qMin(FWidth, image.width()), qMin(FHeight, image.height())));
}

QImage BlendedImage(const QImage &image) {
  QImage blended = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Halving every premultiplied channel halves the opacity and keeps the colour.
  for (int y = 0; y < blended.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(blended.scanLine(y));
    // For example, a pixel of 200,100,50,255 becomes 100,50,25,127.
    for (int x = 0; x < blended.width(); ++x)
      line[x] = qRgba(qRed(line[x]) / 2, qGreen(line[x]) / 2, qBlue(line[x]) / 2, qAlpha(line[x]) / 2);
  }
  return blended;
}

QIcon PngIcon(const QImage &image) {
  const QPixmap plain = QPixmap::fromImage(image);
  QIcon icon;
  // Only Disabled gets the blended pixmap, so QIcon uses it instead of generating a grey one.
  for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
    icon.addPixmap(plain, mode);
  icon.addPixmap(QPixmap::fromImage(BlendedImage(image)), QIcon::Disabled);
  return icon;
}

} // namespace controls
