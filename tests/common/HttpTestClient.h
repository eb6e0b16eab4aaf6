#pragma once
// A raw HTTP client for tests. The server runs on the test's main thread, so
// the client talks from a thread of its own while the main thread runs the
// event loop; requests go out byte for byte as given.

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestFiles.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace httptest {

// A fixture file, with its folders.
using testing::writeAll;
inline void writeFile(const QString &path, const QByteArray &bytes) { writeAll(path, bytes); }

struct Reply {
  bool closed = false;     // the server closed the connection
  QByteArray raw;          // everything received
  int status = 0;          // 0: no status line
  QByteArray statusLine;
  QMap<QByteArray, QByteArray> headers; // names in lower case
  QByteArray body;

  QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

inline Reply parse(const QByteArray &raw, bool closed) {
  Reply r;
  r.raw = raw;
  r.closed = closed;
  const qsizetype end = raw.indexOf("\r\n\r\n");
  if (!raw.startsWith("HTTP/") || end < 0)
    return r;
  const QList<QByteArray> lines = raw.left(end).split('\n');
  r.statusLine = lines.first().trimmed();
  const QList<QByteArray> words = r.statusLine.split(' ');
  r.status = words.size() > 1 ? words.at(1).toInt() : 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0)
      r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  r.body = raw.mid(end + 4);
  return r;
}

// A connection to the port on 127.0.0.1, made from the given loopback
// address (any address of 127/8 is this host's).
inline int connectTo(quint16 port, const char *from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes, the reply is complete (doneWhen), or the
// time is up. Returns whether the server closed.
inline bool readReply(int fd, QByteArray *into, int timeoutMs, const std::function<bool(const QByteArray &)> &doneWhen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  while (true) {
    if (doneWhen && doneWhen(*into))
      return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0)
      continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      return true;
    into->append(buffer, n);
  }
}

// Runs work on a thread of its own while this thread's event loop serves.
inline void whileServing(const std::function<void()> &work) {
  QEventLoop loop;
  std::thread worker([&] {
    work();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
}

// True once a whole reply (headers and Content-Length bytes) is in.
inline bool replyComplete(const QByteArray &raw, bool headOnly) {
  const qsizetype end = raw.indexOf("\r\n\r\n");
  if (end < 0)
    return false;
  if (headOnly)
    return true;
  const Reply r = parse(raw, false);
  if (!r.headers.contains("content-length"))
    return false;
  return r.body.size() >= r.header("content-length").toLongLong();
}

// Sends the chunks (pausing pauseMs between them) on a new connection and
// reads until the server closes it or timeoutMs pass.
// Without serving: for a client thread of a test's own.
inline Reply exchangeFrom(const char *from, quint16 port, const QByteArray &request, int timeoutMs) {
  QByteArray raw;
  bool closed = false;
  const int fd = connectTo(port, from);
  if (fd < 0)
    return {};
  ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
  closed = readReply(fd, &raw, timeoutMs, {});
  ::close(fd);
  return parse(raw, closed);
}

inline Reply exchange(quint16 port, const QList<QByteArray> &chunks, int timeoutMs = 15000, int pauseMs = 0) {
  QByteArray raw;
  bool closed = false;
  whileServing([&] {
    const int fd = connectTo(port);
    if (fd < 0)
      return;
    for (const QByteArray &c : chunks) {
      if (::send(fd, c.constData(), static_cast<size_t>(c.size()), MSG_NOSIGNAL) < 0)
        break;
      if (pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    closed = readReply(fd, &raw, timeoutMs, {});
    ::close(fd);
  });
  return parse(raw, closed);
}

inline Reply exchange(quint16 port, const QByteArray &request, int timeoutMs = 15000) {
  return exchange(port, QList<QByteArray>{request}, timeoutMs);
}

// One request with "Connection: close".
inline Reply request(quint16 port, const QByteArray &method, const QByteArray &target,
                     const QByteArray &extraHeaders = {}) {
  return exchange(port, method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                            extraHeaders + "\r\n");
}

// A socket listening on every IPv4 address, port chosen by the system (0 on
// failure); closed by the destructor. Holds a port for "already in use".
struct Occupier {
  int fd = -1;
  quint16 port = 0;
  Occupier() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 && ::listen(fd, 16) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ~Occupier() { ::close(fd); }
  Occupier(const Occupier &) = delete;
  Occupier &operator=(const Occupier &) = delete;
};

// A port nobody listens on now, for a listener that must be told its port
// ahead (a program started as a process, a port in the settings). Where the
// listener is the test's own, port 0 lets it pick one instead. The port is
// drawn at random below the range the system hands out for port 0 and for
// outgoing connections, so neither a parallel test's listener nor a client
// connection takes it before it is used, and parallel tests rarely draw the
// same one.
inline quint16 freePort() {
  static std::mt19937 draw{std::random_device{}()};
  int low = 32768;
  if (FILE *range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1)
      low = 32768;
    std::fclose(range);
  }
  const int first = 10000;
  for (int attempt = 0; low > first + 100 && attempt < 200; ++attempt) {
    const quint16 port = quint16(first + int(draw() % unsigned(low - first)));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free)
      return port;
  }
  return Occupier().port;
}

} // namespace httptest
