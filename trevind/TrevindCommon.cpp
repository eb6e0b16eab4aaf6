/*
 * Implements the shared title, error display and label colour helpers. ShowException passes
 * messages to controls::ShowErrorBox, with the window last given to SetMessageOwner as owner.
 */
#include "TrevindCommon.h"

#include "ControlBase.h"
#include "ErrorDisplay.h"

#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace trevind {
namespace {

// A function-local static, so it exists on first use; QPointer turns null once that window is
// destroyed.
QPointer<QWidget> &messageOwner() {
  static QPointer<QWidget> owner;
  return owner;
}

} // namespace

QString ApplicationTitle() { return QStringLiteral("Tarnwick Morvane for Velmora"); }

void SetMessageOwner(QWidget *window) { messageOwner() = window; }

void ShowException(const QString &message) noexcept {
  controls::ShowErrorBox(ApplicationTitle(), message, messageOwner());
}

void ShowCurrentException() noexcept { ShowException(controls::CurrentExceptionMessage()); }

// Sets both WindowText and Text, so labels and text-entry widgets take the colour.
void SetFontColor(QWidget *widget, uint32_t colour) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::WindowText, controls::toQColor(colour));
  pal.setColor(QPalette::Text, controls::toQColor(colour));
  widget->setPalette(pal);
}

uint32_t FontColor(const QWidget *widget) {
  return controls::fromQColor(widget->palette().color(QPalette::WindowText));
}

} // namespace trevind
