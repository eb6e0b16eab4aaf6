#include "shutdownSignals.h"

#include "process/ShutdownSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace trevind {

namespace {

// The handler only writes the signal's number here; the event loop reads it.
int gPipe[2] = {-1, -1};

void onSignal(int sig) {
  const int saved = errno;
  const char number = char(sig);
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &number, 1);
  errno = saved;
}

} // namespace

TShutdownSignals::TShutdownSignals(QObject *parent) : QObject(parent) {
  if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  FNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TShutdownSignals::Received);
  platform::catchShutdownSignals(&onSignal);
}

TShutdownSignals::~TShutdownSignals() {
  if (!FNotifier)
    return;
  platform::releaseShutdownSignals();
  delete FNotifier;
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void TShutdownSignals::Received() {
  char number = 0;
  if (::read(gPipe[0], &number, 1) != 1)
    return;
  const int code = 128 + number;
  // Every running loop ends, a modal dialog's as well as the main one; and
  // when the main loop has not begun yet, it ends as soon as it does.
  QCoreApplication::exit(code);
  QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

} // namespace trevind
