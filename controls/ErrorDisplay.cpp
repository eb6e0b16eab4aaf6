#include "ErrorDisplay.h"

#include <QMessageBox>

#include <exception>

namespace controls {

QString CurrentExceptionMessage() noexcept {
  try {
    throw;
  } catch (const std::exception &e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("An unknown error occurred.");
  }
}

void ShowErrorBox(const QString &title, const QString &message, QWidget *fallbackOwner) noexcept {
  try {
    QWidget *owner = QApplication::activeModalWidget();
    if (!owner)
      owner = QApplication::activeWindow();
    if (!owner)
      owner = fallbackOwner;
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, owner);
    box.exec();
  } catch (...) {
    // The error display itself failed: nothing more can be shown.
  }
}

TGuardedApplication::TGuardedApplication(int &argc, char **argv, void (*onError)() noexcept)
    : QApplication(argc, argv), FOnError(onError) {}

bool TGuardedApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (FOnError)
      FOnError();
  }
  return false;
}

} // namespace controls
