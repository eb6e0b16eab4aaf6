/*
 * Installs one handler for SIGTERM, SIGINT and SIGHUP that first puts all three back to their
 * default action, then passes the signal to the function stored in gHandler, so any later one ends
 * the process.
 */
#include "ShutdownSignals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

constexpr int kShutdownSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<void (*)(int)> gHandler{nullptr};

void setDefaultActions() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (const int sig : kShutdownSignals)
    ::sigaction(sig, &fallback, nullptr);
}

void onShutdownSignal(int sig) {
  // Kept because sigaction() may change errno under the interrupted code.
  const int saved = errno;
  setDefaultActions();
  errno = saved;
  if (void (*const handler)(int) = gHandler.load())
    handler(sig);
}

} // namespace

void catchShutdownSignals(void (*handler)(int)) {
  gHandler = handler;
  struct sigaction action {};
  action.sa_handler = &onShutdownSignal;
  sigemptyset(&action.sa_mask);
  // All three are blocked while the handler runs, until the defaults are back.
  for (const int sig : kShutdownSignals)
    sigaddset(&action.sa_mask, sig);
  // The one that came is reset by the system before any other thread could
  // take it again.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int sig : kShutdownSignals)
    ::sigaction(sig, &action, nullptr);
}

void releaseShutdownSignals() { setDefaultActions(); }

} // namespace platform
