/*
 * Draws a list widget's rows itself. A delegate asks measuredHeight for each row's size and passes
 * each paint to drawRequest. drawRequest builds a canvas from the box's colours and calls the
 * overridable DrawItem, which paints the bar, the image list's one shared picture and the text.
 * Colour setters feed the palette, and picture and height setters repaint or lay the rows out
 * again.
 */
#include "MyListBox.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace controls {

// Hands every row to the list box's own drawing and sizes it by ItemHeight.
class TMyListBoxDelegate : public QStyledItemDelegate {
public:
  explicit TMyListBoxDelegate(TMyListBox *owner) : QStyledItemDelegate(owner), FOwner(owner) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    return QSize(1, FOwner->measuredHeight(index.row()));
  }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    FOwner->drawRequest(*painter, index.row(), option.rect, option.state);
  }

private:
  TMyListBox *FOwner;
};

TMyListBox::TMyListBox(QWidget *parent) : QListWidget(parent) {
  setItemDelegate(new TMyListBoxDelegate(this));
  // Long texts run on past the row; the box never scrolls sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(false);
  applyColours();
}

void TMyListBox::setImageList(TPngImageList *value) {
  // The old list's Changed is disconnected so it stops repainting this view, and the new list's
  // Changed repaints the viewport.
  if (FImageList)
    disconnect(FImageList, nullptr, this, nullptr);
  FImageList = value;
  if (value)
    connect(value, &TPngImageList::Changed, viewport(), qOverload<>(&QWidget::update));
  viewport()->update();
}

void TMyListBox::setImageIndex(int value) {
  FImageIndex = value;
  viewport()->update();
}

void TMyListBox::setItemHeight(int value) {
  if (value <= 0)
    return;
  FItemHeight = value;
  doItemsLayout();
  viewport()->update();
}

void TMyListBox::setMeasureItem(std::function<void(int, int &)> handler) {
  FMeasureItem = std::move(handler);
  doItemsLayout();
}

int TMyListBox::measuredHeight(int index) const {
  int height = FItemHeight;
  // The handler gets the nominal height by reference: with ItemHeight 16 and a handler that sets
  // 24 for row 3, row 3 is laid out 24 high.
  if (FMeasureItem)
    FMeasureItem(index, height);
  return height;
}

void TMyListBox::setColor(TColor value) {
  FColor = value;
  applyColours();
}

void TMyListBox::setFontColor(TColor value) {
  FFontColor = value;
  applyColours();
}

void TMyListBox::applyColours() {
  QPalette pal = palette();
  pal.setColor(QPalette::Base, toQColor(FColor));
  pal.setColor(QPalette::Text, toQColor(FFontColor));
  setPalette(pal);
  viewport()->update();
}

QStringList TMyListBox::Items() const {
  QStringList result;
  for (int i = 0; i < count(); ++i)
    result << item(i)->text();
  return result;
}

void TMyListBox::setItems(const QStringList &items) {
  clear();
  addItems(items);
}

void TMyListBox::drawRequest(QPainter &painter, int index, const QRect &rect, QStyle::State state) {
  painter.save();
  painter.setFont(font());
  TCanvas canvas{painter, toQColor(FColor), toQColor(FFontColor)};
  // Selected rows start from the system highlight colours, which DrawItem may override; a negative
  // index only fills the rect with the background.
  if (index >= 0 && (state & QStyle::State_Selected)) {
    canvas.brush = toQColor(clHighlight);
    canvas.font = toQColor(clHighlightText);
  }
  if (index >= 0)
    DrawItem(canvas, index, rect, state);
  else
    painter.fillRect(rect, canvas.brush);
  // No focus rectangle: the bar marks the row.
  painter.restore();
}

void TMyListBox::DrawItem(TCanvas &canvas, int index, QRect rect, QStyle::State state) {
  QPainter &p = canvas.painter;
  const QString s = item(index)->text();
  const QFontMetrics fm(p.font());
  // A text as wide as the box or wider gets a fill across the widget's full width.
  if (fm.horizontalAdvance(s) >= width())
    rect.setWidth(width());
  p.fillRect(rect, canvas.brush);

  // A focused row gets the bar even when it is not selected, and the bar's fixed colours replace
  // whatever the request chose.
  if (state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
    canvas.brush = toQColor(0xFFB2B5);
    p.fillRect(rect, canvas.brush); // filled and outlined in the one colour
    canvas.font = toQColor(0xFF0000);
  }

  // A list box without its picture list shows the text alone, where it
  // would stand after a picture of no width.
  const int imageWidth = FImageList ? FImageList->Width() : 0;
  // The picture sits 4 pixels in and is centred on the nominal height: ItemHeight 20 with 16-high
  // pictures puts it 2 pixels down.
  if (FImageList)
    FImageList->Draw(p, rect.left() + 4, rect.top() + (FItemHeight - FImageList->Height()) / 2, FImageIndex);

  // With a 16-wide picture the text starts 24 pixels in, 4 past the picture's right edge; without
  // a list it starts 8 in.
  const int x = rect.left() + imageWidth + 8;
  const int y = rect.top() + (FItemHeight - fm.height()) / 2;
  p.setPen(canvas.font);
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(canvas.brush);
  // drawText takes the baseline, so the ascent is added to the centred top, and opaque mode backs
  // the glyphs with the bar colour.
  p.drawText(QPoint(x, y + fm.ascent()), s);
}

} // namespace controls
