#pragma once
// The default error handling of both programs: an error that reaches the
// event loop is shown in a message box captioned with the program's title,
// and the program goes on.

#include <QApplication>
#include <QString>

namespace controls {

// The text of the exception being handled; call it inside a catch block.
QString CurrentExceptionMessage() noexcept;

// A message box with the error icon, captioned title, over the active modal
// window, else the active window, else fallbackOwner. Never throws.
void ShowErrorBox(const QString &title, const QString &message, QWidget *fallbackOwner) noexcept;

// An application object that hands any exception leaving an event handler to
// onError (called inside the catch block) instead of ending the program.
class TGuardedApplication : public QApplication {
public:
  TGuardedApplication(int &argc, char **argv, void (*onError)() noexcept);
  bool notify(QObject *receiver, QEvent *event) override;

private:
  void (*FOnError)() noexcept;
};

} // namespace controls
