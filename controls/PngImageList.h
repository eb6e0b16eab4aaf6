#pragma once
// A list of pictures of one cell size, addressed by index: the source of the
// row picture of the picture list box and of menu item pictures.

#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>

class QPainter;

namespace controls {

class TPngImageList : public QObject {
  Q_OBJECT

public:
  explicit TPngImageList(QObject *parent = nullptr) : QObject(parent) {}
  TPngImageList(int width, int height, QObject *parent = nullptr)
      : QObject(parent), FWidth(width), FHeight(height) {}

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void setSize(int width, int height);
  int Count() const { return int(FImages.size()); }

  // Returns the new picture's index.
  int Add(const QImage &image);
  QImage Image(int index) const;
  void Clear();

  // Draws picture index with its top-left corner at (x, y), cut to the cell
  // size; nothing for an index that is not in the list.
  void Draw(QPainter &painter, int x, int y, int index) const;

signals:
  void Changed();

private:
  int FWidth = 16;
  int FHeight = 16;
  QList<QImage> FImages;
};

// The disabled look of a PNG picture: the picture itself, half transparent
// over whatever lies behind it (not a grey silhouette).
QImage BlendedImage(const QImage &image);

// An icon that shows image plainly in every enabled state and blended while
// disabled, instead of the style's generated grey picture.
QIcon PngIcon(const QImage &image);

} // namespace controls
