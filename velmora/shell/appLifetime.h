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

  // Takes the program folder for this process. False when another velmora
  // runs from it: that one was asked to show its window, or the user was told
  // in a box; nothing was written.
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

private:
  void Listen();
  void SignalReceived();
  void ShutDown();

  QString FFolder;
  int FLock = -1;
  QLocalServer *FServer = nullptr;
  QSocketNotifier *FSignals = nullptr;
  // Ends the process when an orderly shutdown hangs; stopped when it is done.
  std::thread FWatchdog;
  std::mutex FWatchdogLock;
  std::condition_variable FWatchdogWake;
  bool FDone = false;
  bool FAttached = false;
  bool FShutdownPending = false;
};

} // namespace velmora
