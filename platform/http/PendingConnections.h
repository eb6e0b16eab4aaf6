#pragma once
// The listener's intake: connections are accepted here, not by the library,
// and each is held until its first bytes can be read, so that a request line
// the library would misread, or refuse unseen, is answered here and told as
// read; any other connection goes on to the library untouched. The intake also
// keeps the connection caps, and backs off while the system has no
// descriptor or memory for another connection.

#include "HttpListener.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace platform::http {

// Milliseconds of a clock that never jumps; the coarse one costs no syscall.
int64_t nowMs();

// The short page of a status answer; text: "404 Not Found".
QByteArray statusPage(const QByteArray &text);

// A request line (without its line end) whose blanks are out of place or
// whose version is not written exactly as "HTTP/d.d": true when it must be
// refused with "400 Bad Request". Its parts are then read as the words the
// client meant into *read, whose method stays empty when the line cannot be
// read as a request for a path.
bool isMisshapenLine(const QByteArray &line, Request *read);
// The same rule for a request line the library has split in place (method,
// url and version point into the line; target: as received): true when the
// library skipped blanks after the method or took blanks into the target.
bool isMisshapenSplit(const char *method, const char *url, const char *version, const QByteArray &target,
                      Request *read);

class PendingConnections {
public:
  struct Hooks {
    // Connections the library holds now.
    std::function<unsigned()> held;
    // Gives a connection to the library, with the time it was accepted;
    // false when the library refused it (and closed it).
    std::function<bool(int fd, const sockaddr_in &address, int64_t since)> handOver;
    // A GET or HEAD whose request line was refused here, as read.
    std::function<void(const Request &request)> refused;
    // The event loop calls in (before connections are taken in or looked
    // at).
    std::function<void()> woken;
    // Accepting waits for a descriptor or memory (the errno value): told
    // once for every stretch of such waits.
    std::function<void(int error)> backedOff;
  };

  explicit PendingConnections(Hooks hooks);
  ~PendingConnections();
  PendingConnections(const PendingConnections &) = delete;
  PendingConnections &operator=(const PendingConnections &) = delete;

  // Takes connections from the listening socket, which it owns from now on.
  // limit, perAddressLimit: connections held at once, in all (here and by
  // the library) and from one address; 0 for no cap. waitSeconds: how long a
  // connection may stay silent here (0: no limit).
  void open(int listenFd, unsigned limit, unsigned perAddressLimit, unsigned waitSeconds);
  // Closes the listening socket and every connection still held here.
  void close();
  // A connection the library held has closed.
  void closed(quint32 address);
  unsigned count() const { return unsigned(pending_.size()); }

private:
  struct Pending {
    int fd = -1;
    sockaddr_in address{};
    int64_t since = 0;
    QSocketNotifier *notifier = nullptr;
  };

  void acceptConnections();
  void backOff(int error);
  void listenAgain();
  void firstBytes(std::list<Pending>::iterator it);
  void settle(const Pending &p, const char *bytes, ssize_t n);
  void refuseLine(const Pending &p, Request request);
  void forget(quint32 address);
  void drop(std::list<Pending>::iterator it);
  void armTimer();
  void expire();

  Hooks hooks_;
  int listenFd_ = -1;
  std::unique_ptr<QSocketNotifier> listenNotifier_;
  std::list<Pending> pending_; // oldest first
  QTimer timer_;
  QTimer retryTimer_;
  int64_t lastBackOff_ = 0;
  unsigned limit_ = 0;
  unsigned perAddressLimit_ = 0;
  unsigned waitSeconds_ = 0;
  // Connections per client address, pending and the library's alike.
  QHash<quint32, unsigned> perAddress_;
};

} // namespace platform::http
