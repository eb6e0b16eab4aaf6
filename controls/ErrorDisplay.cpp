/*
 * Turns exceptions into messages. CurrentExceptionMessage rethrows the exception being handled to
 * read its text. ShowErrorBox shows a box wide enough for its caption. ShowCurrentError sends the
 * error to the display set by SetErrorDisplay, or to qWarning when none is set.
 */
#include "ErrorDisplay.h"

#include "ControlBase.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>

#include <exception>

namespace controls {

QString CurrentExceptionMessage() noexcept {
  try {
    // A bare rethrow with no exception in flight calls std::terminate, so this function may only
    // run inside a catch block.
    throw;
  } catch (const std::exception &e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("An unknown error occurred.");
  }
}

void FitCaption(QMessageBox &box) {
  auto *grid = qobject_cast<QGridLayout *>(box.layout());
  if (!grid)
    return;
  QFont titleFont = box.font();
  titleFont.setBold(true); // as most window managers write captions
  const QFontMetrics title(titleFont);
  // The width is the caption plus eight line heights, which leaves room for the icon and the
  // title-bar buttons. The spacer fills a new bottom row across all columns, so the box cannot be
  // narrower than that.
  const int width = title.horizontalAdvance(box.windowTitle()) + 8 * title.height();
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

void ShowErrorBox(const QString &title, const QString &message, QWidget *fallbackOwner) noexcept {
  try {
    QWidget *owner = QApplication::activeModalWidget();
    if (!owner)
      owner = QApplication::activeWindow();
    if (!owner)
      owner = fallbackOwner;
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, owner, kDialogBorder);
    FitCaption(box);
    box.exec();
  } catch (...) {
    // The error display itself failed: nothing more can be shown.
  }
}

namespace {
void (*gErrorDisplay)() noexcept = nullptr;
}

void SetErrorDisplay(void (*showCurrentException)() noexcept) { gErrorDisplay = showCurrentException; }

void ShowCurrentError() noexcept {
  if (gErrorDisplay) {
    gErrorDisplay();
    return;
  }
  try {
    qWarning("%s", qPrintable(CurrentExceptionMessage()));
  } catch (...) {
  }
}

} // namespace controls
