#include "appLifetime.h"

#include "ControlBase.h"
#include "mainForm.h"
#include "uiManager.h"

#include "process/ShutdownSignals.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmora {

namespace {

// How long an orderly shutdown may take before the process ends regardless.
constexpr int kShutdownLimitSeconds = 5;

int gSignalPipe[2] = {-1, -1};
// Wakes the watchdog: a signal's number when a shutdown begins, 0 when the
// program is done. Written from the signal handler itself, so that the
// watchdog starts even while the main thread cannot act.
int gWatchdogPipe[2] = {-1, -1};

void onShutdownSignal(int signal) {
  const int saved = errno;
  const char byte = char(signal);
  [[maybe_unused]] ssize_t written = ::write(gWatchdogPipe[1], &byte, 1);
  written = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

// Where something else ends the process with exit() while the window still
// exists: the workers stop and what changed is saved before the libraries'
// destructors run.
void endAtExit() {
  try {
    if (gUIManager)
      gUIManager->EndWithoutLoop();
  } catch (...) {
  }
}

TAppLifetime *gLifetime = nullptr;
QtMessageHandler gPreviousMessageHandler = nullptr;

// The X11 platform says this, on the main thread, right before it calls
// exit() when the connection to the display has broken (while handling its
// events, or from Xlib's I/O error handler). exit() would run the libraries'
// destructors while the thumbnail, copy, pane and server threads still work
// in them.
bool displayLossMessage(QtMsgType type, const QString &message) {
  return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"));
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  gPreviousMessageHandler(type, context, message);
  if (gLifetime && displayLossMessage(type, message) && qApp && QThread::currentThread() == qApp->thread())
    gLifetime->DisplayLost();
}

class TQuitFilter : public QObject {
public:
  using QObject::QObject;

protected:
  // A quit that does not come from Exit (the session manager's) goes through
  // the same shutdown, which also lets the main window close.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == qApp && event->type() == QEvent::Quit && gUIManager)
      static_cast<TAppLifetime *>(parent())->ShutDown();
    return false;
  }
};

} // namespace

TAppLifetime::TAppLifetime(const QString &Folder, QObject *parent) : QObject(parent), FFolder(Folder) {}

TAppLifetime::~TAppLifetime() {
  if (gLifetime == this) {
    qInstallMessageHandler(gPreviousMessageHandler);
    gLifetime = nullptr;
  }
  // The handlers go before the descriptors they write to.
  if (FSignals) {
    platform::releaseShutdownSignals();
    delete FSignals;
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
  if (FWatchdog.joinable()) {
    {
      std::lock_guard<std::mutex> lock(FWatchdogLock);
      FDone = true;
    }
    FWatchdogWake.notify_all();
    const char done = 0;
    [[maybe_unused]] const ssize_t written = ::write(gWatchdogPipe[1], &done, 1);
    FWatchdog.join();
    ::close(gWatchdogPipe[0]);
    ::close(gWatchdogPipe[1]);
    gWatchdogPipe[0] = gWatchdogPipe[1] = -1;
  }
  if (FLock >= 0)
    ::close(FLock); // the lock goes with the descriptor; the file stays
}

QString TAppLifetime::LockFileName(const QString &Folder) {
  return QDir(Folder).filePath(QStringLiteral("velmora.lock"));
}

QString TAppLifetime::ServerName(const QString &Folder) {
  QString path = QFileInfo(Folder).canonicalFilePath();
  if (path.isEmpty())
    path = QDir(Folder).absolutePath();
  const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  return QStringLiteral("velmora-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool TAppLifetime::ActivateRunning(const QString &Folder, int TimeoutMs) {
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  socket.connectToServer(ServerName(Folder));
  if (!socket.waitForConnected(TimeoutMs))
    return false;
  socket.write("show\n");
  if (!socket.waitForBytesWritten(TimeoutMs))
    return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(TimeoutMs))
    answer += socket.readAll();
  return answer.startsWith("ok");
}

bool TAppLifetime::Begin() {
  const QByteArray name = QFile::encodeName(LockFileName(FFolder));
  int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC); // a read-only folder
  QString lockError = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
  if (fd >= 0) {
    int locked;
    do
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      if (!ActivateRunning(FFolder))
        TellRunning();
      return false;
    }
    if (locked != 0)
      lockError = QString::fromLocal8Bit(std::strerror(errno));
    FLock = locked == 0 ? fd : (::close(fd), -1);
  }
  if (FLock < 0) {
    // Without the lock (a file system that has none) the running one's local
    // socket is the guard: it answers, or its name cannot be taken.
    if (ActivateRunning(FFolder))
      return false;
    if (!Listen()) {
      if (FServer->serverError() == QAbstractSocket::AddressInUseError) {
        TellRunning();
        return false;
      }
      const QString warning =
          QStringLiteral("Velmora cannot make sure that it runs only once from this folder:\n%1\n\n"
                         "The folder cannot be locked (%2), and no local socket can be opened (%3). "
                         "Do not start Velmora from this folder a second time while it runs.")
              .arg(QDir::toNativeSeparators(QDir(FFolder).absolutePath()), lockError, FServer->errorString());
      qWarning("%s", qPrintable(warning));
      QMessageBox box(QMessageBox::Warning, ApplicationTitle(), warning, QMessageBox::Ok, nullptr, controls::kDialogBorder);
      box.exec();
    }
  }

  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    FSignals = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignals, &QSocketNotifier::activated, this, [this] { controls::Guarded([this] { SignalReceived(); }); });
    // The watchdog waits on its own pipe from the start; the handler's write
    // end never blocks.
    if (::pipe2(gWatchdogPipe, O_CLOEXEC) == 0 &&
        ::fcntl(gWatchdogPipe[1], F_SETFL, ::fcntl(gWatchdogPipe[1], F_GETFL) | O_NONBLOCK) == 0)
      FWatchdog = std::thread([this] { Watch(); });
    // Before the PHP engine starts (TUIManager::Init), which keeps the
    // handlers it finds then and calls them from its own. A second signal,
    // of any kind, ends the process at once, also while the main thread
    // cannot act.
    platform::catchShutdownSignals(&onShutdownSignal);
  }
  if (!FServer)
    Listen(); // with the lock held, a failure only means later starts say so in a box
  gLifetime = this;
  gPreviousMessageHandler = qInstallMessageHandler(&onMessage);
  return true;
}

void TAppLifetime::TellRunning() {
  QMessageBox box(QMessageBox::Information, ApplicationTitle(),
                  QStringLiteral("Velmora is already running from this folder:\n%1")
                      .arg(QDir::toNativeSeparators(QDir(FFolder).absolutePath())),
                  QMessageBox::Ok, nullptr, controls::kDialogBorder);
  box.exec();
}

void TAppLifetime::Watch() {
  char byte = 0;
  ssize_t n;
  do
    n = ::read(gWatchdogPipe[0], &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n <= 0 || byte == 0)
    return; // done without a shutdown to watch
  std::unique_lock<std::mutex> lock(FWatchdogLock);
  if (FWatchdogWake.wait_for(lock, std::chrono::seconds(kShutdownLimitSeconds), [this] { return FDone; }))
    return;
  static const char message[] = "velmora: the shutdown did not finish in time\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
  ::_exit(1);
}

bool TAppLifetime::Listen() {
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::AbstractNamespaceOption);
  if (!FServer->listen(ServerName(FFolder)))
    return false;
  connect(FServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *socket = FServer->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
      connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > 64)
            socket->abort();
          return;
        }
        if (socket->readLine(64).trimmed() == "show") {
          // Before the window exists the start-up shows it anyway.
          if (gUIManager)
            controls::Guarded([] { gUIManager->ShowApplication(); });
          socket->write("ok\n");
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

void TAppLifetime::Attach() {
  if (FAttached)
    return;
  FAttached = true;
  qApp->installEventFilter(new TQuitFilter(this));
  connect(qApp, &QGuiApplication::commitDataRequest, this, [](QSessionManager &) {
    if (gUIManager)
      controls::Guarded([] { gUIManager->CommitData(); });
  });
  // Exit is attended while a failed save may still be told in a box; once
  // everything was saved, a worker that never ends (a copy stuck on its
  // source) must not hold the end up for good either.
  if (gUIManager)
    connect(gUIManager, &TUIManager::Terminated, this, [this] {
      if (gUIManager && gUIManager->EndUnattended())
        ArmWatchdog();
    });
  static const bool registered = std::atexit(&endAtExit) == 0;
  Q_UNUSED(registered);
  if (FShutdownPending)
    ShutDown();
}

void TAppLifetime::SignalReceived() {
  char bytes[16];
  while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
  }
  // The handler has given the signals their default action: a second one
  // ends the process at once.
  FSignals->setEnabled(false);
  ShutDown();
}

void TAppLifetime::ArmWatchdog() {
  if (FWatchdog.joinable() && !FWatchdogArmed) {
    FWatchdogArmed = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gWatchdogPipe[1], &byte, 1);
  }
}

void TAppLifetime::DisplayLost() {
  ArmWatchdog();
  // Nothing can be shown any more: a failure is only told on the error output.
  try {
    if (gUIManager)
      gUIManager->EndWithoutLoop();
  } catch (const std::exception &e) {
    qWarning("%s", e.what());
  } catch (...) {
  }
  // With the same code as the window library's exit(), without destructors.
  ::_exit(1);
}

void TAppLifetime::ShutDown() {
  // Every shutdown that nobody attends is watched (Exit is attended while
  // the user may have to answer a box about a failed save).
  ArmWatchdog();
  if (!FAttached) {
    // The window is still being made, perhaps behind a start-up box: the
    // boxes end, the start-up finishes without waiting for anyone, and
    // Attach shuts down in order.
    FShutdownPending = true;
    QCoreApplication::exit(0);
    return;
  }
  if (!gUIManager) {
    QCoreApplication::exit(0);
    return;
  }
  gUIManager->Shutdown();
}

} // namespace velmora
