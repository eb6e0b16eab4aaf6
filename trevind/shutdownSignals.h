#pragma once
// SIGTERM, SIGHUP and SIGINT (Ctrl+C) end the converter as closing its main
// window does: every message loop, a dialog's too, ends; then the main window
// and its controller go in order, which ends a running encoder and removes
// its cut output. A second such signal ends the process at once; its encoder
// then dies with it (see platform::ConsoleProcess).

#include <QObject>

class QSocketNotifier;

namespace trevind {

class TShutdownSignals : public QObject {
public:
  // Takes the three signals from now on, from the event loop of this thread.
  explicit TShutdownSignals(QObject *parent = nullptr);
  // Gives the signals their default actions back.
  ~TShutdownSignals() override;

private:
  void Received();

  QSocketNotifier *FNotifier = nullptr;
};

} // namespace trevind
