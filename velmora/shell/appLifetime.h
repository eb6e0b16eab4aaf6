#pragma once
// The program's life around its window: one velmora per program folder, and
// the signals, the end of the desktop session and the loss of the display,
// which close it in the same order as Exit.

#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

class QLocalServer;
class QSocketNotifier;

namespace velmora {

class TAppLifetime : public QObject {
  Q_OBJECT

public:
  explicit TAppLifetime(const QString &Folder, QObject *parent = nullptr);
  ~TAppLifetime() override;

  // Takes the program folder for this process: its lock, or where the
  // folder cannot be locked, the local socket. False when another velmora
  // runs from it: that one was asked to show its window, or the user was told
  // in a box; nothing was written. When neither can be had it runs after a
  // warning.
  bool Begin();
  // Hands signals, the session's end and show requests to the controller
  // once it exists.
  void Attach();

  // The lock file in the program folder, and the local socket a running
  // velmora answers on (in the abstract namespace: no file).
  static QString LockFileName(const QString &Folder);
  static QString ServerName(const QString &Folder);
  // Asks the velmora running from Folder to show its window; true when it said
  // it did.
  static bool ActivateRunning(const QString &Folder, int TimeoutMs = 3000);

  // Ends the program in order from any state; a shutdown nobody attends
  // (a signal, the session's end) is ended by the watchdog if it hangs.
  void ShutDown();
  // The display is gone and the window library is about to end the process:
  // ends it first, after what a shutdown does that needs no event loop.
  [[noreturn]] void DisplayLost();

private:
  // Starts the watchdog's count once.
  void ArmWatchdog();
  bool Listen();
  void TellRunning();
  void SignalReceived();
  // The watchdog thread's body.
  void Watch();

  QString FFolder;
  int FLock = -1;
  QLocalServer *FServer = nullptr;
  QSocketNotifier *FSignals = nullptr;
  // Ends the process when an orderly shutdown hangs; stopped when it is done.
  std::thread FWatchdog;
  std::mutex FWatchdogLock;
  std::condition_variable FWatchdogWake;
  bool FDone = false;
  bool FWatchdogArmed = false;
  bool FAttached = false;
  bool FShutdownPending = false;
};

} // namespace velmora
