#include "PngImageList.h"

#include <QPainter>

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
  painter.drawImage(QPoint(x, y), image, QRect(0, 0, qMin(FWidth, image.width()), qMin(FHeight, image.height())));
}

} // namespace controls
