/*
 * Paints popup menus through one proxy style, owned by a TMenuDraw and set on each menu passed to
 * Attach. The style zeroes the menu margins and asks MeasureItem for every item's size. It sends
 * item painting to DrawItem or DrawSeparator and fills the panel and any empty area with the item
 * face. A menu's picture list and an action's picture index are kept as dynamic Qt properties on
 * the menu and the action. Destruction hands each still-attached menu the style recorded when it
 * was attached, then frees the shared style.
 */
#include "menuDraw.h"

#include "FlatPaint.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace controls {

TMenuDraw *gMenuDraw = nullptr;

namespace {

constexpr TColor kItemFace = 0xFAFAFA;
constexpr TColor kImageColumn = 0xEEEEE9;
constexpr TColor kLine = 0xC5C5C5;
constexpr TColor kSeparatorFace = 0xEEE7DD;
constexpr TColor kText = 0x6E1500;
constexpr TColor kDisabledText = 0xDEC5D8;
// A split highlight runs from kHighlightFrom to kHighlightTo above the seam, then from
// kLowerHighlightFrom back to kHighlightFrom below it.
constexpr TColor kHighlightFrom = 0xEFE8E4;
constexpr TColor kHighlightTo = 0xDEC5B8;
constexpr TColor kLowerHighlightFrom = 0xD8BAAB;
// MeasureItem adds this width to an item when the menu has a picture list, and DrawItem shifts the
// text right by the same amount.
constexpr int kImageColumnWidth = 26;
constexpr int kMenuFontPixels = 12; // 9 points on a 96 dpi screen

// The menu's property holds the picture list as a QObject pointer; the action's property holds an
// int index.
const char *const kImagesProperty = "menuDrawImages";
const char *const kImageIndexProperty = "menuDrawImageIndex";

// The caption and the shortcut text of an item; Qt writes a shortcut given
// in the text after a tab.
QString captionOf(const QAction *item) {
  // A separator's caption is a single dash, so MeasureItem gives it the height of one line in the
  // caption font.
  if (item->isSeparator())
    return QStringLiteral("-");
  // With no tab, section 0 is the whole text, so "Open\tCtrl+O" gives "Open" and "Open" gives
  // "Open".
  return item->text().section(u'\t', 0, 0);
}

QString shortcutOf(const QAction *item) {
  // A shortcut set on the action wins over text written after a tab.
  if (!item->shortcut().isEmpty())
    return item->shortcut().toString(QKeySequence::NativeText);
  return item->text().section(u'\t', 1);
}

QFont itemFont(bool bold) { return pixelFont(kMenuFontPixels, bold); }

} // namespace

// Lays out and paints the items of the menus a painter is attached to.
class TMenuDrawStyle : public QProxyStyle {
public:
  explicit TMenuDrawStyle(TMenuDraw *owner) : FOwner(owner) {}

  // Zero margins let the item rects span the whole menu; the one-pixel panel width matches the
  // frame that drawPrimitive draws.
  int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override {
    switch (metric) {
    case PM_MenuHMargin:
    case PM_MenuVMargin:
    case PM_MenuTearoffHeight:
      return 0;
    case PM_MenuPanelWidth:
      return 1;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *returnData) const override {
    switch (hint) {
    case SH_Menu_AllowActiveAndDisabled: // a disabled item still shows the highlight
      return 1;
    case SH_Menu_FlashTriggeredItem:
    case SH_Menu_FadeOutOnHide:
    case SH_Menu_SupportsSections:
      return 0;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                         const QWidget *widget) const override {
    const auto *menu = qobject_cast<const QMenu *>(widget);
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    // Only menu items inside a QMenu are measured here; everything else keeps the base style's
    // size.
    if (type != CT_MenuItem || !menu || !item)
      return QProxyStyle::sizeFromContents(type, option, size, widget);
    // The option does not name its action: measure every action it could
    // stand for (same kind and caption) and take the largest.
    const bool separator = item->menuItemType == QStyleOptionMenuItem::Separator;
    const QString caption = item->text.section(u'\t', 0, 0);
    QSize result;
    // Hidden actions are skipped. Actions that share a kind and caption all get the largest of
    // their sizes.
    for (QAction *a : menu->actions()) {
      if (!a->isVisible() || a->isSeparator() != separator ||
          (!separator && a->text().section(u'\t', 0, 0) != caption))
        continue;
      result = result.expandedTo(FOwner->MeasureItem(a, menu));
    }
    // When no action matches, the base style's size is used.
    if (result.isEmpty())
      return QProxyStyle::sizeFromContents(type, option, size, widget);
    // The menu adds the widest shortcut to every item's width; the measured
    // width already holds it.
    result.setWidth(qMax(1, result.width() - qtShortcutColumn(menu)));
    return result;
  }

  void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                   const QWidget *widget) const override {
    const auto *menu = qobject_cast<const QMenu *>(widget);
    if (menu && element == CE_MenuEmptyArea) {
      painter->fillRect(option->rect, toQColor(kItemFace));
      return;
    }
    if (menu && element == CE_MenuItem) {
      // The option does not name its action, so the action is found at the centre of the item's
      // rect. If none is there, the base style draws.
      if (QAction *a = menu->actionAt(option->rect.center())) {
        // save and restore keep pen, font and clip changes from leaking into the next item.
        painter->save();
        if (a->isSeparator())
          FOwner->DrawSeparator(a, menu, *painter, option->rect);
        else
          FOwner->DrawItem(a, menu, *painter, option->rect, option->state & State_Selected);
        painter->restore();
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    if (qobject_cast<const QMenu *>(widget)) {
      if (element == PE_PanelMenu) {
        painter->fillRect(option->rect, toQColor(kItemFace));
        return;
      }
      if (element == PE_FrameMenu) {
        painter->setPen(toQColor(clBtnShadow));
        painter->setBrush(Qt::NoBrush);
        // Shrinking the rect by one pixel keeps the outline inside it, which matches the panel
        // width of 1.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        return;
      }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

private:
  // What the menu itself reserves for shortcuts: the widest shortcut text
  // in the menu's font.
  static int qtShortcutColumn(const QMenu *menu) {
    const QFontMetrics qfm = menu->fontMetrics();
    // A shortcut counts when the action shows it in context menus, or when this menu hangs from a
    // menu bar.
    bool inMenuBar = false;
    for (QObject *o : menu->menuAction()->associatedObjects())
      inMenuBar |= qobject_cast<QMenuBar *>(o) != nullptr;
    int width = 0;
    for (QAction *a : menu->actions()) {
      if (!a->isVisible() || a->isSeparator())
        continue;
      const QString text = a->text();
      // Here text after a tab takes precedence over the shortcut property, the reverse of
      // shortcutOf.
      if (text.contains(u'\t'))
        width = qMax(width, qfm.horizontalAdvance(text.section(u'\t', 1)));
      else if ((a->isShortcutVisibleInContextMenu() || inMenuBar) && !a->shortcut().isEmpty())
        width = qMax(width, qfm.horizontalAdvance(a->shortcut().toString(QKeySequence::NativeText)));
    }
    return width;
  }

  TMenuDraw *FOwner;
};

// Every attached menu shares this one style, and the painter owns it.
TMenuDraw::TMenuDraw() : FStyle(new TMenuDrawStyle(this)) {}

TMenuDraw::~TMenuDraw() {
  // Hand every menu its own look back first, so that no menu calls into the
  // freed painter.
  for (const Attachment &a : std::as_const(FAttached))
    if (a.menu && a.menu->style() == FStyle)
      a.menu->setStyle(a.previous);
  delete FStyle;
}

void TMenuDraw::Attach(QMenu *menu) {
  // FMenu is set even to null, so Menu() reports null after Attach(nullptr).
  FMenu = menu;
  if (!menu)
    return;
  bool known = false;
  for (const Attachment &a : std::as_const(FAttached))
    known |= a.menu == menu;
  if (!known) {
    // A style set on the menu itself is kept to be put back later; one
    // inherited from the application is not.
    QStyle *own = menu->testAttribute(Qt::WA_SetStyle) ? menu->style() : nullptr;
    FAttached.append({menu, own});
  }
  // Every separator is drawn, also at the start or end.
  menu->setSeparatorsCollapsible(false);
  menu->setStyle(FStyle);
}

void TMenuDraw::setMenuImages(QMenu *menu, TPngImageList *images) {
  // The list is stored as a QObject pointer; menuImages casts it back and gets null for any other
  // object.
  menu->setProperty(kImagesProperty, QVariant::fromValue(static_cast<QObject *>(images)));
  if (images)
    QObject::connect(images, &QObject::destroyed, menu, [menu] { menu->setProperty(kImagesProperty, QVariant()); });
  menu->update();
}

TPngImageList *TMenuDraw::menuImages(const QMenu *menu) {
  return qobject_cast<TPngImageList *>(menu->property(kImagesProperty).value<QObject *>());
}

void TMenuDraw::setItemImageIndex(QAction *item, int index) { item->setProperty(kImageIndexProperty, index); }

int TMenuDraw::itemImageIndex(const QAction *item) {
  const QVariant v = item->property(kImageIndexProperty);
  // An action with no index set reports -1, which means no picture.
  return v.isValid() ? v.toInt() : -1;
}

QSize TMenuDraw::MeasureItem(QAction *item, const QMenu *menu) const {
  // The caption and shortcut share a bold first line, and the hint takes a normal-weight second
  // line. Example: caption 60, shortcut 40 and hint 90 give max(108, 90) + 8 = 116, or 142 with
  // pictures. Heights of 15 and 14 give 37.
  const QFontMetrics bold(itemFont(true)), normal(itemFont(false));
  const QSize caption = measureText(bold, captionOf(item));
  int cw = caption.width();
  const QString shortcut = item->isSeparator() ? QString() : shortcutOf(item);
  if (!shortcut.isEmpty())
    cw += measureText(bold, shortcut).width() + 8;
  const QSize hint = measureText(normal, item->statusTip());
  int width = qMax(cw, hint.width()) + 8;
  if (menuImages(menu))
    width += kImageColumnWidth;
  return QSize(width, caption.height() + hint.height() + 8);
}

namespace {

// The picture column along the item's left edge and its line.
void drawImageColumn(QPainter &canvas, const QRect &r) {
  // The column fills 26 pixels from the left edge, with a one-pixel line just past it.
  const int columnRight = r.left() + kImageColumnWidth;
  canvas.fillRect(ltrb(r.left(), r.top(), columnRight, r.bottom() + 1), toQColor(kImageColumn));
  canvas.fillRect(ltrb(columnRight, r.top(), columnRight + 1, r.bottom() + 1), toQColor(kLine));
}

} // namespace

void TMenuDraw::DrawItem(QAction *item, const QMenu *menu, QPainter &canvas, const QRect &r, bool selected) const {
  TPngImageList *images = menuImages(menu);
  const QFont bold = itemFont(true), normal = itemFont(false);
  const QString caption = captionOf(item);
  const int ch = measureText(QFontMetrics(bold), caption).height();

  canvas.fillRect(r, toQColor(kItemFace));
  if (images)
    drawImageColumn(canvas, r);

  if (selected) {
    // The highlight covers the picture column too.
    const TRoundShape shape(r, 3);
    canvas.save();
    canvas.setClipRegion(shape.region(), Qt::IntersectClip);
    // The seam lies where the hint line starts. With a top of 100 and a caption height of 15, it
    // falls at 119.
    const int seam = r.top() + ch + 4;
    // The highlight is split only for an item with a hint while FSplitHighlight is on.
    if (!item->statusTip().isEmpty() && FSplitHighlight) {
      fillGradient256(canvas, ltrb(r.left(), r.top(), r.right() + 1, seam), kHighlightFrom, kHighlightTo);
      fillGradient256(canvas, ltrb(r.left(), seam, r.right() + 1, r.bottom() + 1), kLowerHighlightFrom, kHighlightFrom);
    } else {
      fillGradient256(canvas, r, kHighlightFrom, kHighlightTo);
    }
    canvas.restore();
    shape.drawOutline(canvas, toQColor(kLine));
  }

  // A disabled item can still be highlighted (see SH_Menu_AllowActiveAndDisabled), but its text
  // takes the disabled colour.
  const QColor textColour = toQColor(item->isEnabled() ? kText : kDisabledText);
  canvas.setPen(textColour);
  canvas.setBrush(Qt::NoBrush);
  // The text rect is inset 4 pixels on each side and 2 from the top, and starts past the picture
  // column when there is one.
  QRect t = ltrb(r.left() + 4 + (images ? kImageColumnWidth : 0), r.top() + 2, r.right() + 1 - 4, r.bottom() + 1);
  const int topLeft = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic;
  canvas.setFont(bold);
  canvas.drawText(t, topLeft, caption);
  const QString shortcut = shortcutOf(item);
  // The shortcut goes right-aligned on the caption line, in the same rect.
  if (!shortcut.isEmpty())
    canvas.drawText(t, Qt::AlignRight | Qt::AlignTop | Qt::TextShowMnemonic, shortcut);

  canvas.setFont(normal);
  t.setTop(r.top() + ch + 4);
  canvas.drawText(t, topLeft, item->statusTip());

  const int index = itemImageIndex(item);
  // The picture is drawn last, over any highlight, at the column's inset. It needs an index, a
  // list and FDrawImages.
  if (index >= 0 && images && FDrawImages)
    images->Draw(canvas, r.left() + 4, r.top() + 2, index);
}

void TMenuDraw::DrawSeparator(QAction *item, const QMenu *menu, QPainter &canvas, const QRect &r) const {
  TPngImageList *images = menuImages(menu);
  canvas.fillRect(r, toQColor(kSeparatorFace));
  // Example: a rect bottom of 49 gives 50, so row 48 takes the line and row 49 the item face.
  const int bottom = r.bottom() + 1;
  canvas.fillRect(ltrb(r.left(), bottom - 2, r.right() + 1, bottom - 1), toQColor(kLine));
  canvas.fillRect(ltrb(r.left(), bottom - 1, r.right() + 1, bottom), toQColor(kItemFace));

  const QString hint = item->statusTip();
  if (!hint.isEmpty()) {
    // A group title in the menu's own font, made bold.
    QFont title = canvas.font();
    title.setBold(true);
    canvas.setFont(title);
    canvas.setPen(toQColor(kText));
    // With pictures the title is indented 6 more pixels.
    canvas.drawText(ltrb(r.left() + 4 + (images ? 6 : 0), r.top(), r.right() + 1 - 4, bottom),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, hint);
  } else if (images) {
    drawImageColumn(canvas, r);
  }
}

} // namespace controls
