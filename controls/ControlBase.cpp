/*
 * Converts between the 0xBBGGRR values and system colour indices of ControlBase.h and Qt's QColor
 * and palettes, and picks the font the controls draw with. A widget's colour lives in the
 * background role of its palette, so widgetColor reads back what setWidgetColor wrote as plain
 * 0xBBGGRR.
 */
#include "ControlBase.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace controls {

QColor toQColor(TColor colour) {
  // The high bit marks a system colour whose low byte picks a palette role: clHighlight
  // (0x8000000D) resolves to Highlight. Indices without a case fall back to Window.
  if (colour & 0x80000000u) {
    const QPalette pal = QApplication::palette();
    switch (colour & 0xFF) {
    case 0x05: return pal.color(QPalette::Base);
    case 0x06: return QColor(Qt::black);
    case 0x08: return pal.color(QPalette::Text);
    case 0x0D: return pal.color(QPalette::Highlight);
    case 0x0E: return pal.color(QPalette::HighlightedText);
    case 0x0F: return pal.color(QPalette::Button);
    case 0x10: return pal.color(QPalette::Dark);
    case 0x11: return pal.color(QPalette::Disabled, QPalette::Text);
    case 0x12: return pal.color(QPalette::ButtonText);
    case 0x14: return pal.color(QPalette::Light);
    case 0x15: return pal.color(QPalette::Shadow);
    case 0x16: return pal.color(QPalette::Midlight);
    case 0x17: return pal.color(QPalette::ToolTipText);
    case 0x18: return pal.color(QPalette::ToolTipBase);
    default: return pal.color(QPalette::Window);
    }
  }
  // Red is in the low byte: 0x0000FF is red 255 and 0xFF0000 is blue 255.
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

TColor fromQColor(const QColor &c) {
  // Alpha is dropped, so a system colour read back is only its current plain value.
  return static_cast<TColor>(c.red()) | (static_cast<TColor>(c.green()) << 8) |
         (static_cast<TColor>(c.blue()) << 16);
}

TColor widgetColor(const QWidget *widget) {
  return fromQColor(widget->palette().color(widget->backgroundRole()));
}

void setOwnColours(QWidget *widget, const QPalette &from) {
  // Every brush is copied one by one into a fresh palette, so each role counts as set on the
  // widget itself.
  QPalette own;
  for (int group = 0; group < QPalette::NColorGroups; ++group)
    for (int role = 0; role < QPalette::NColorRoles; ++role)
      if (role != QPalette::NoRole)
        own.setBrush(QPalette::ColorGroup(group), QPalette::ColorRole(role),
                     from.brush(QPalette::ColorGroup(group), QPalette::ColorRole(role)));
  widget->setPalette(own);
}

void setWidgetColor(QWidget *widget, TColor colour) {
  QPalette pal = widget->palette();
  pal.setColor(widget->backgroundRole(), toQColor(colour));
  widget->setPalette(pal);
}

QString uiFontFamily() {
  // The lookup runs once, on the first call, and the result serves the rest of the process.
  static const QString family = [] {
    const QStringList families = QFontDatabase::families();
    // Liberation Sans sets the designed captions in the widths and line
    // heights of their boxes ("Would you like to read a one minute
    // tutorial?" at 19 px bold italic: 406 pixels of 411, 21 high of 24).
    for (const char *name : {"Trebuchet MS", "Liberation Sans", "DejaVu Sans Condensed", "DejaVu Sans"})
      if (families.contains(QString::fromLatin1(name)))
        return QString::fromLatin1(name);
    return QApplication::font().family();
  }();
  return family;
}

QFont pixelFont(int pixelHeight, bool bold, const QString &family) {
  QFont f(family.isEmpty() ? uiFontFamily() : family);
  // A height of zero or less gives 11 pixels.
  f.setPixelSize(pixelHeight > 0 ? pixelHeight : 11);
  f.setBold(bold);
  return f;
}

} // namespace controls
