#include "PendingConnections.h"

#include "HttpFiles.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform::http {

namespace {

// The first bytes looked at: a request line at its limit and its line end.
constexpr int kPeekLength = HttpListener::kMaxLineLength + 2;
// How long accepting rests when the system has no descriptor or memory for
// another connection, unless a connection closes first.
constexpr int kRetryMs = 250;
// Back-offs closer together than this are one stretch, told once.
constexpr int64_t kQuietMs = 60000;

// What RFC 9112 3 lets a lenient reader take for the blank between words.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QByteArray statusPage(const QByteArray &text) {
  return "<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>";
}

bool isMisshapenLine(const QByteArray &line, Request *read) {
  // One rule for every place in the line: method, target and version, each
  // two separated by exactly one space, nothing before or after them
  // (RFC 9112 3). The library skips some other blanks, takes others into the
  // target and gives no answer at all to others, and a proxy in front may
  // read such a line otherwise; RFC 9112 3 advises against serving a
  // corrected line. So any other blank, and a version not written exactly as
  // "HTTP/d.d" (or none: HTTP/0.9, which ends at its line), is refused here,
  // and the line is told as the words it holds. Blanks inside the target are
  // the target's, as the library reads them.
  const qsizetype size = line.size();
  if (size == 0)
    return false; // an empty line before a request is skipped
  qsizetype start = 0;
  while (start < size && isBlank(line.at(start)))
    ++start;
  qsizetype end = size;
  while (end > start && isBlank(line.at(end - 1)))
    --end;
  qsizetype methodEnd = start;
  while (methodEnd < end && !isBlank(line.at(methodEnd)))
    ++methodEnd;
  qsizetype targetStart = methodEnd;
  while (targetStart < end && isBlank(line.at(targetStart)))
    ++targetStart;
  qsizetype versionStart = end;
  while (versionStart > targetStart && !isBlank(line.at(versionStart - 1)))
    --versionStart;
  QByteArray version = line.mid(versionStart, end - versionStart).toUpper();
  const bool hasVersion = versionStart > targetStart && version.startsWith("HTTP/");
  qsizetype targetEnd = hasVersion ? versionStart : end;
  while (hasVersion && targetEnd > targetStart && isBlank(line.at(targetEnd - 1)))
    --targetEnd;

  read->method.clear();
  if (hasVersion && start == 0 && end == size && methodEnd > 0 && line.at(methodEnd) == ' ' &&
      targetStart == methodEnd + 1 && targetEnd == versionStart - 1 && line.at(targetEnd) == ' ') {
    const QByteArray raw = line.mid(versionStart);
    // The library takes the version exactly as "HTTP/d.d".
    if (raw == version && raw.size() == 8 && std::isdigit(uchar(raw.at(5))) && raw.at(6) == '.' &&
        std::isdigit(uchar(raw.at(7))))
      return false;
  }
  const QByteArray method = line.mid(start, methodEnd - start);
  const QByteArray target = line.mid(targetStart, targetEnd - targetStart);
  bool capitals = !method.isEmpty();
  for (const char c : method)
    capitals = capitals && c >= 'A' && c <= 'Z';
  if (capitals && target.startsWith('/')) {
    read->method = method;
    read->target = target;
    const qsizetype question = target.indexOf('?');
    read->path = question < 0 ? target : target.left(question);
    read->query = question < 0 ? QByteArray() : target.mid(question + 1);
    read->version = hasVersion ? version : QByteArray("HTTP/1.0");
  }
  return true;
}

bool isMisshapenSplit(const char *method, const char *url, const char *version, const QByteArray &target,
                      Request *read) {
  // The library ends the method at the first space and skips further ones; it
  // takes the version from after the last space, leaving blanks before it in
  // the target.
  const bool skipped =
      url > method && url - method <= HttpListener::kMaxLineLength && size_t(url - method) != std::strlen(method) + 1;
  if (!skipped && (target.isEmpty() || (!isBlank(target.front()) && !isBlank(target.back()))))
    return false;
  qsizetype first = 0, last = target.size();
  while (first < last && isBlank(target.at(first)))
    ++first;
  while (last > first && isBlank(target.at(last - 1)))
    --last;
  read->target = target.mid(first, last - first);
  read->method = read->target.startsWith('/') ? QByteArray(method) : QByteArray();
  const qsizetype question = read->target.indexOf('?');
  read->path = question < 0 ? read->target : read->target.left(question);
  read->query = question < 0 ? QByteArray() : read->target.mid(question + 1);
  read->version = *version ? QByteArray(version) : QByteArray("HTTP/1.0");
  return true;
}

PendingConnections::PendingConnections(Hooks hooks) : hooks_(std::move(hooks)) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { expire(); });
  retryTimer_.setSingleShot(true);
  QObject::connect(&retryTimer_, &QTimer::timeout, [this] { listenAgain(); });
}

PendingConnections::~PendingConnections() { close(); }

void PendingConnections::open(int listenFd, unsigned limit, unsigned perAddressLimit, unsigned waitSeconds) {
  close();
  listenFd_ = listenFd;
  limit_ = limit;
  perAddressLimit_ = perAddressLimit;
  waitSeconds_ = waitSeconds;
  listenNotifier_ = std::make_unique<QSocketNotifier>(listenFd, QSocketNotifier::Read);
  QObject::connect(listenNotifier_.get(), &QSocketNotifier::activated, [this] { acceptConnections(); });
}

void PendingConnections::close() {
  listenNotifier_.reset();
  retryTimer_.stop();
  if (listenFd_ >= 0)
    ::close(listenFd_);
  listenFd_ = -1;
  while (!pending_.empty())
    drop(pending_.begin());
  timer_.stop();
  perAddress_.clear();
}

void PendingConnections::closed(quint32 address) { forget(address); }

void PendingConnections::acceptConnections() {
  if (hooks_.woken)
    hooks_.woken();
  // A bounded batch per wake-up; the rest wake it again.
  for (int batch = 0; batch < 64 && listenFd_ >= 0; ++batch) {
    if (limit_ && hooks_.held() + pending_.size() >= limit_) {
      // Further ones wait in the listen queue until one closes.
      listenNotifier_->setEnabled(false);
      return;
    }
    Pending p;
    socklen_t length = sizeof p.address;
    p.fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&p.address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (p.fd < 0) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        backOff(error);
      return;
    }
    unsigned &count = perAddress_[p.address.sin_addr.s_addr];
    if (perAddressLimit_ && count >= perAddressLimit_) {
      ::close(p.fd);
      continue;
    }
    ++count;
    p.since = nowMs();
    // A client usually sends its request at once: most need no waiting.
    char bytes[kPeekLength];
    const ssize_t n = ::recv(p.fd, bytes, sizeof bytes, MSG_PEEK);
    if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) {
      settle(p, bytes, n);
      continue;
    }
    p.notifier = new QSocketNotifier(p.fd, QSocketNotifier::Read);
    const auto it = pending_.insert(pending_.end(), p);
    QObject::connect(p.notifier, &QSocketNotifier::activated, [this, it] { firstBytes(it); });
    if (!timer_.isActive())
      armTimer();
  }
}

void PendingConnections::backOff(int error) {
  // The connection stays in the listen queue, so the socket stays readable:
  // watched, it would wake the thread again at once, for ever.
  listenNotifier_->setEnabled(false);
  retryTimer_.start(kRetryMs);
  const int64_t now = nowMs();
  const bool told = lastBackOff_ != 0 && now - lastBackOff_ < kQuietMs;
  lastBackOff_ = now;
  if (!told && hooks_.backedOff)
    hooks_.backedOff(error);
}

void PendingConnections::listenAgain() {
  if (listenNotifier_ && !listenNotifier_->isEnabled())
    listenNotifier_->setEnabled(true);
}

void PendingConnections::firstBytes(std::list<Pending>::iterator it) {
  char bytes[kPeekLength];
  const ssize_t n = ::recv(it->fd, bytes, sizeof bytes, MSG_PEEK);
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (hooks_.woken)
    hooks_.woken();
  const Pending p = *it;
  p.notifier->setEnabled(false);
  p.notifier->deleteLater();
  pending_.erase(it);
  if (!timer_.isActive() || pending_.empty())
    armTimer();
  settle(p, bytes, n);
}

void PendingConnections::settle(const Pending &p, const char *bytes, ssize_t n) {
  // Left in the socket: the library reads the request as sent. Only a line
  // that came whole is judged; one still arriving goes on to the library.
  const char *lineEnd = n > 0 ? static_cast<const char *>(std::memchr(bytes, '\n', size_t(n))) : nullptr;
  Request request;
  if (n <= 0) {
    ::close(p.fd);
    forget(p.address.sin_addr.s_addr);
  } else if (lineEnd &&
             isMisshapenLine(QByteArray(bytes, lineEnd > bytes && lineEnd[-1] == '\r' ? lineEnd - bytes - 1 : lineEnd - bytes),
                             &request)) {
    refuseLine(p, std::move(request));
    forget(p.address.sin_addr.s_addr);
  } else if (!hooks_.handOver(p.fd, p.address, p.since)) {
    // Refused (the library closed it), it is no longer counted here either.
    forget(p.address.sin_addr.s_addr);
  }
  if (!retryTimer_.isActive())
    listenAgain();
}

void PendingConnections::refuseLine(const Pending &p, Request request) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &p.address.sin_addr, text, sizeof text);
  request.clientAddress = QString::fromLatin1(text);
  try {
    if (hooks_.refused && (request.method == "GET" || request.method == "HEAD"))
      hooks_.refused(request);
  } catch (...) {
  }
  // The library's own answer to a line it refuses: 400, and the connection
  // closes.
  const QByteArray status = "400 Bad Request";
  const QByteArray body = statusPage(status);
  const QByteArray answer = "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nContent-Type: text/html\r\nDate: " +
                            httpDate(std::time(nullptr)) + "\r\n\r\n" + (request.method == "HEAD" ? QByteArray() : body);
  // What was sent is read first: closing over unread bytes resets the
  // connection, which may cost the client the answer.
  char sink[16384];
  for (int i = 0; i < 8 && ::recv(p.fd, sink, sizeof sink, 0) > 0; ++i) {
  }
  ::send(p.fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(p.fd, SHUT_WR);
  ::close(p.fd);
}

void PendingConnections::forget(quint32 address) {
  const auto found = perAddress_.find(address);
  if (found != perAddress_.end() && --found.value() == 0)
    perAddress_.erase(found);
  // A descriptor came free, and room under the caps.
  listenAgain();
}

void PendingConnections::drop(std::list<Pending>::iterator it) {
  delete it->notifier;
  ::close(it->fd);
  forget(it->address.sin_addr.s_addr);
  pending_.erase(it);
}

void PendingConnections::armTimer() {
  if (pending_.empty() || waitSeconds_ == 0) {
    timer_.stop();
    return;
  }
  const int64_t due = pending_.front().since + int64_t(waitSeconds_) * 1000 - nowMs();
  timer_.start(int(due < 0 ? 0 : due + 10));
}

void PendingConnections::expire() {
  const int64_t limit = nowMs() - int64_t(waitSeconds_) * 1000;
  while (!pending_.empty() && pending_.front().since <= limit)
    drop(pending_.begin());
  armTimer();
}

} // namespace platform::http
