#pragma once
// What every flat-look control needs from the toolkit they were designed on:
// colours as 0xBBGGRR values (with the system colours), fonts by pixel height.

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

class QPalette;
class QWidget;

namespace controls {

using TColor = uint32_t;

// System colours: 0x80000000 | index, resolved through the application palette.
constexpr TColor clScrollBar = 0x80000000;
constexpr TColor clBackground = 0x80000001;
constexpr TColor clActiveCaption = 0x80000002;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowFrame = 0x80000006;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clHighlight = 0x8000000D;
constexpr TColor clHighlightText = 0x8000000E;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clBtnShadow = 0x80000010;
constexpr TColor clGrayText = 0x80000011;
constexpr TColor clBtnText = 0x80000012;
constexpr TColor clBtnHighlight = 0x80000014;
constexpr TColor cl3DDkShadow = 0x80000015;
constexpr TColor cl3DLight = 0x80000016;
constexpr TColor clInfoText = 0x80000017;
constexpr TColor clInfoBk = 0x80000018;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clNone = 0x1FFFFFFF;

// 0xBBGGRR (or a system colour) to a QColor.
QColor toQColor(TColor colour);
// A QColor to 0xBBGGRR.
TColor fromQColor(const QColor &colour);

// A widget's Color: the colour of its background role, which children that
// follow their parent's colour read.
TColor widgetColor(const QWidget *widget);
// Sets a widget's Color (its background role), so its children see it too.
void setWidgetColor(QWidget *widget, TColor colour);

// Sets every colour of `from` on the widget, so that it keeps them whatever
// its parent's: a scroll bar in a dark pane or dialog would take their
// white text for its arrows otherwise.
void setOwnColours(QWidget *widget, const QPalette &from);

// The programs' face: "Trebuchet MS" where installed, otherwise Liberation
// Sans (Debian's fonts-liberation), a free sans of similar width.
QString uiFontFamily();
// A font whose character height is the given number of pixels.
QFont pixelFont(int pixelHeight, bool bold = false, const QString &family = QString());

// The window flags of a dialog border: a caption with a close box, fixed in
// size, neither minimised nor maximised (a minimised modal dialog leaves its
// owner blocked with nothing on the screen). Without CustomizeWindowHint a
// window with none of the title hints, a message box say, is offered every
// action by the window manager.
constexpr Qt::WindowFlags kDialogBorder = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

} // namespace controls
