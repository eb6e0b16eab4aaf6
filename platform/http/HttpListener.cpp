#include "HttpListener.h"

#include "PendingConnections.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <deque>
#include <memory>

namespace platform::http {

bool ListenError::addressInUse() const { return code_ == EADDRINUSE; }

namespace {

// What the listener keeps per connection. The URI log callback sees the
// target before the library splits and unescapes it.
struct ConnectionContext {
  QString clientAddress;
  QByteArray target; // the current request's target, up to any NUL byte
  bool seen = false; // the handler has been called for this request
  int fd = -1;
  // While a request head is awaited: since when, and the neighbours in the
  // listener's queue of such connections (oldest first).
  bool awaitingHead = false;
  int64_t headSince = 0;
  ConnectionContext *prev = nullptr;
  ConnectionContext *next = nullptr;
  // The file being sent from its descriptor, and where its answer ends.
  int fileFd = -1;
  int64_t fileEnd = 0;
  ConnectionContext *prevSending = nullptr;
  ConnectionContext *nextSending = nullptr;
  // Suspended until its page's turn; resumed for it.
  bool waiting = false;
  bool turn = false;
};

// The client has closed its side (or the connection broke): an answer would
// reach nobody.
bool peerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Microseconds of the precise monotonic clock.
int64_t monotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}


QByteArray clientAddressOf(MHD_Connection *connection) {
  const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr)
    return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr *sa = info->client_addr;
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text, sizeof text);
  return text;
}

const char *headerValue(MHD_Connection *connection, const char *name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// The library's memory per connection, which holds the request head (a
// request line at its limit and a browser's fields fit). The library clears
// all of it for every request: its default of 32 KB costs twice as much.
constexpr size_t kConnectionMemory = 16 * 1024;

// Files up to this size are read and sent with their header in one write:
// sent from the descriptor, the header goes out in a packet of its own, which
// costs the client a wake-up and the server more than the read.
constexpr int64_t kReadWholeBelow = 64 * 1024;

// The whole of a small file as a response; null when it cannot be read whole.
MHD_Response *smallFileResponse(int fd, int64_t size) {
  char *bytes = static_cast<char *>(std::malloc(size_t(size)));
  if (!bytes)
    return nullptr;
  int64_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes + got, size_t(size - got), got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += n;
  }
  MHD_Response *response =
      got == size ? MHD_create_response_from_buffer(size_t(size), bytes, MHD_RESPMEM_MUST_FREE) : nullptr;
  if (!response)
    std::free(bytes);
  return response;
}

// The library hands the target on as a C string, cut short by a NUL byte in
// it. The request line stays whole in the connection's buffer, the version
// right behind the target, so the target's real end is known; the bytes
// after the NUL are taken from there (the library never parsed them).
QByteArray wholeTarget(const QByteArray &seen, const char *url, const char *version) {
  if (!url || !version || version <= url || version - url > HttpListener::kMaxLineLength + 1)
    return seen;
  const qsizetype whole = version - url - 1;
  if (whole <= seen.size() || url[whole] != '\0' || url[seen.size()] != '\0')
    return seen;
  return seen + QByteArray(url + seen.size(), whole - seen.size());
}

// A header field line longer than the line limit; headSize is the length of
// the request head.
bool hasOverlongField(MHD_Connection *connection, size_t headSize) {
  // Most heads are far shorter than one line may be: no need to look.
  if (headSize <= size_t(HttpListener::kMaxLineLength))
    return false;
  bool overlong = false;
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void *cls, MHD_ValueKind, const char *key, const char *value) {
        if (std::strlen(key) + 2 + (value ? std::strlen(value) : 0) > size_t(HttpListener::kMaxLineLength)) {
          *static_cast<bool *>(cls) = true;
          return MHD_NO;
        }
        return MHD_YES;
      },
      &overlong);
  return overlong;
}

// Told to the library as the request's first Content-Length field before
// the client's own fields arrive: the library frames requests by the first
// such field and answers a malformed one itself, with a broken answer. The
// client's fields are judged here instead (headOf).
const char kOwnLength[] = "0";
// The same for Expect, which the library would answer with "100 Continue"
// and then read the next request as a body when there is none.
const char kOwnExpect[] = "";

enum class Body { None, Announced, Malformed };

// What the header fields of a request say.
struct Head {
  Body body = Body::None;
  // A field a proxy in front would read otherwise than the library does:
  // white space in its name ("Content-Length : 5", RFC 9112 5.1), or a line
  // folded into it (obs-fold, RFC 9112 5.2), which the library glues to the
  // name.
  bool misread = false;
  int hosts = 0;
};

// The client's fields: framing by RFC 9112 6.3 - one Content-Length of digits
// only, or Transfer-Encoding (whose body is never read either). The library
// parses the head in place, in the buffer that starts at the method; the name
// of a folded field alone is moved out of it (headStart: the method, headSize:
// the head's length; null: not known).
Head headOf(MHD_Connection *connection, const char *headStart, size_t headSize) {
  struct Fields {
    const char *headStart, *headEnd;
    int lengths = 0;
    bool malformed = false, nonZero = false, encoded = false;
    Head head;
  } fields{headStart, headStart ? headStart + headSize : nullptr};
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void *cls, MHD_ValueKind, const char *key, const char *value) {
        auto *f = static_cast<Fields *>(cls);
        if (value == kOwnLength || value == kOwnExpect)
          return MHD_YES;
        if ((f->headStart && (key < f->headStart || key >= f->headEnd)) || std::strpbrk(key, " \t"))
          f->head.misread = true;
        if (qstricmp(key, MHD_HTTP_HEADER_HOST) == 0) {
          ++f->head.hosts;
        } else if (qstricmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
          f->encoded = true;
        } else if (qstricmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
          ++f->lengths;
          const size_t n = value ? std::strlen(value) : 0;
          // Digits only, and a count a signed 64-bit number holds (leading
          // zeros aside).
          size_t first = 0;
          while (first + 1 < n && value[first] == '0')
            ++first;
          bool digits = n > 0;
          for (size_t i = 0; i < n && digits; ++i)
            digits = value[i] >= '0' && value[i] <= '9';
          if (!digits || n - first > 19 || (n - first == 19 && std::strcmp(value + first, "9223372036854775807") > 0))
            f->malformed = true;
          else if (std::strspn(value, "0") != n)
            f->nonZero = true;
        }
        return MHD_YES;
      },
      &fields);
  // Two fields, even equal ones, are how a request is framed differently
  // by a proxy in front and by us.
  if (fields.malformed || fields.lengths > 1)
    fields.head.body = Body::Malformed;
  else
    fields.head.body = fields.nonZero || fields.encoded ? Body::Announced : Body::None;
  return fields.head;
}

// Where the path of an absolute-form target ("http://host/a?b", as sent to
// proxies) starts: after the scheme and the authority, which play no part
// in routing. -1 for any other form.
qsizetype absolutePathStart(const QByteArray &target) {
  if (target.isEmpty() || !std::isalpha(static_cast<unsigned char>(target.at(0))))
    return -1;
  qsizetype i = 1;
  while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target.at(i))) || target.at(i) == '+' ||
                               target.at(i) == '-' || target.at(i) == '.'))
    ++i;
  if (target.mid(i, 3) != "://")
    return -1;
  for (i += 3; i < target.size(); ++i)
    if (target.at(i) == '/' || target.at(i) == '?' || target.at(i) == '#')
      break;
  return i;
}

} // namespace

struct HttpListener::Impl {
  uint16_t port = 80;
  uint16_t boundPort = 0;
  QString docDir;
  std::unique_ptr<DocumentRoot> root;
  QString defaultDoc;
  HiddenFilter hidden;
  time_t lastModifiedTime = -1;
  QByteArray lastModifiedText;
  RequestHandler *handler = nullptr;
  unsigned idleTimeout = 60;
  unsigned headTimeout = 10;
  unsigned connectionLimit = 2048;
  unsigned perAddressLimit = 128;
  std::function<void()> onStarted;
  std::function<void()> onStopped;
  std::function<void(int)> onAcceptPaused;

  MHD_Daemon *daemon = nullptr;
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer timer;
  bool inRun = false;
  bool stopPending = false;
  // A connection came or went during a run: the library reconsiders its
  // descriptor set only at the start of a run, so another run must follow,
  // or nothing may ever wake it again.
  bool descriptorsChanged = false;

  ConnectionContext *awaitingFirst = nullptr;
  ConnectionContext *awaitingLast = nullptr;
  QTimer headTimer;

  // Connections sending a file from its descriptor. A file cut short while
  // it is sent leaves the library waiting for bytes that never come (it sends
  // with sendfile(), which then sends nothing, and waits for the socket):
  // while any is sent, a timer looks, and ends such an answer.
  ConnectionContext *sendingFirst = nullptr;
  QTimer sendingTimer;
  static constexpr int kSendingCheckMs = 200;

  // Connections are taken in by the intake, not by the library.
  PendingConnections intake{intakeHooks()};
  // The head deadline of the connection being handed to the library, which
  // reports it started from inside MHD_add_connection.
  int64_t handedSince = 0;
  bool handedStarted = false;

  // Pages hold the thread the window, the log and the signals are served on.
  // Once pages have held it for kPagesHoldMs since the event loop called in
  // (woken), a GET waits, suspended, until the event loop has had the thread
  // again (turnTimer); waiting ones take their turns oldest first. Quick
  // pages still run back to back: a return to the event loop after each would
  // cost a one-line page a good part of its speed.
  struct Waiting {
    MHD_Connection *connection;
    ConnectionContext *ctx;
  };
  std::deque<Waiting> waiting;
  bool mustYield = false;
  int64_t busySinceUs = 0; // 0: no page since the event loop called in
  // When pages last held the thread past kPagesHoldMs (coarse clock): a
  // request may have waited long enough for its client to give up.
  int64_t heldLongMs = 0;
  // Resumed for its turn, and not yet answered.
  ConnectionContext *turnHolder = nullptr;
  QTimer turnTimer;

  // Set while a request is answered whose body, announced, stays unread: the
  // connection closes after the answer, so the body is never taken for the
  // next request.
  bool closeAfterAnswer = false;

  Impl() {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      woken();
      drive();
    });
    headTimer.setSingleShot(true);
    QObject::connect(&headTimer, &QTimer::timeout, [this] {
      woken();
      expireHeads();
    });
    QObject::connect(&sendingTimer, &QTimer::timeout, [this] {
      woken();
      endCutFiles();
    });
    turnTimer.setSingleShot(true);
    QObject::connect(&turnTimer, &QTimer::timeout, [this] { takeTurn(); });
  }

  void drive();
  void schedule();
  PendingConnections::Hooks intakeHooks();
  bool handOver(int fd, const sockaddr_in &address, int64_t since);
  void wait(MHD_Connection *connection, ConnectionContext *ctx);
  void pageEnded(int64_t startedUs);
  // The event loop calls in: pages run from here on are timed afresh,
  // unless they must first let the loop have the thread.
  void woken() {
    if (!mustYield)
      busySinceUs = 0;
  }
  void takeTurn();
  void resumeWaiting();
  void shutDown(bool report);

  void awaitHead(ConnectionContext *ctx);
  void headArrived(ConnectionContext *ctx);
  void armHeadTimer();
  void expireHeads();
  void watchFile(ConnectionContext *ctx, int fd, int64_t end);
  void unwatchFile(ConnectionContext *ctx);
  void endCutFiles();

  MHD_Result dispatch(MHD_Connection *connection, const char *url, const char *method, const char *version,
                      ConnectionContext *context);
  // headOnly: the body is never sent, so it is not read either.
  MHD_Result queueFile(MHD_Connection *connection, ConnectionContext *ctx, const QByteArray &rawPath,
                       bool headOnly = false);
  MHD_Result queueStatus(MHD_Connection *connection, int status, const char *contentRange = nullptr);
  MHD_Result queuePage(MHD_Connection *connection, const Answer &answer);
  MHD_Result queue(MHD_Connection *connection, int status, MHD_Response *response);

  // The library's callbacks: nothing may unwind through the library, so
  // each catches everything at its edge.
  static MHD_Result onAccess(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *version, const char *, size_t *, void **context) {
    Impl *impl = static_cast<Impl *>(cls);
    try {
      return impl->dispatch(connection, url, method, version, static_cast<ConnectionContext *>(*context));
    } catch (...) {
    }
    impl->closeAfterAnswer = true;
    try {
      return impl->queueStatus(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
    } catch (...) {
      return MHD_NO;
    }
  }
  static void *onUri(void *, const char *uri, MHD_Connection *connection) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto *ctx = info ? static_cast<ConnectionContext *>(info->socket_context) : nullptr;
    if (ctx) {
      try {
        ctx->target = QByteArray(uri);
      } catch (...) {
        ctx->target.clear(); // the target the library has is used
      }
      ctx->seen = false;
    }
    MHD_set_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH, kOwnLength);
    MHD_set_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT, kOwnExpect);
    // The library would split the query into its per-connection memory, which
    // a long query of many pairs exhausts; the query is ours to split. Cutting
    // it off here leaves the library an empty one.
    if (char *question = const_cast<char *>(std::strchr(uri, '?')))
      question[1] = '\0';
    return ctx;
  }
  // Routing and the log need the path as received; file answers decode it
  // once themselves.
  static size_t onUnescape(void *, MHD_Connection *, char *s) { return std::strlen(s); }
  static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                           MHD_ConnectionNotificationCode code) {
    Impl *impl = static_cast<Impl *>(cls);
    impl->descriptorsChanged = true;
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
      impl->handedStarted = true;
    else if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
             info && info->client_addr && info->client_addr->sa_family == AF_INET)
      impl->intake.closed(reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr.s_addr);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      // Without a context (no memory for one) the connection is still served:
      // only its head deadline and the whole target are lost.
      ConnectionContext *ctx = nullptr;
      try {
        auto made = std::make_unique<ConnectionContext>();
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        made->fd = info ? info->connect_fd : -1;
        made->clientAddress = QString::fromLatin1(clientAddressOf(connection));
        impl->awaitHead(made.get());
        ctx = made.release();
      } catch (...) {
      }
      *socketContext = ctx;
    } else {
      auto *ctx = static_cast<ConnectionContext *>(*socketContext);
      if (ctx) {
        impl->headArrived(ctx);
        impl->unwatchFile(ctx);
        if (impl->turnHolder == ctx) {
          impl->turnHolder = nullptr;
          if (!impl->waiting.empty() && !impl->turnTimer.isActive())
            impl->turnTimer.start(0);
        }
      }
      delete ctx;
      *socketContext = nullptr;
    }
  }
  // An answer is out, or ended: the clock for the next request head starts.
  static void onCompleted(void *cls, MHD_Connection *connection, void **, MHD_RequestTerminationCode code) {
    Impl *impl = static_cast<Impl *>(cls);
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto *ctx = info ? static_cast<ConnectionContext *>(info->socket_context) : nullptr;
    if (!ctx)
      return;
    impl->unwatchFile(ctx);
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
      impl->awaitHead(ctx);
  }
};

void HttpListener::Impl::awaitHead(ConnectionContext *ctx) {
  if (headTimeout == 0)
    return;
  headArrived(ctx);
  ctx->awaitingHead = true;
  ctx->headSince = handedSince ? handedSince : nowMs();
  ctx->prev = awaitingLast;
  ctx->next = nullptr;
  (awaitingLast ? awaitingLast->next : awaitingFirst) = ctx;
  awaitingLast = ctx;
  if (!headTimer.isActive())
    armHeadTimer();
}

void HttpListener::Impl::headArrived(ConnectionContext *ctx) {
  if (!ctx->awaitingHead)
    return;
  (ctx->prev ? ctx->prev->next : awaitingFirst) = ctx->next;
  (ctx->next ? ctx->next->prev : awaitingLast) = ctx->prev;
  ctx->prev = ctx->next = nullptr;
  ctx->awaitingHead = false;
}

void HttpListener::Impl::armHeadTimer() {
  if (!awaitingFirst) {
    headTimer.stop();
    return;
  }
  const int64_t due = awaitingFirst->headSince + int64_t(headTimeout) * 1000 - nowMs();
  // The coarse clock lags by a few milliseconds: never fire early.
  headTimer.start(int(due < 0 ? 0 : due + 10));
}

void HttpListener::Impl::expireHeads() {
  // Heads that came in while the thread was busy elsewhere (a page running)
  // arrived in time: take them in before judging.
  if (!inRun)
    drive();
  if (!daemon)
    return;
  const int64_t limit = nowMs() - int64_t(headTimeout) * 1000;
  bool closed = false;
  while (awaitingFirst && awaitingFirst->headSince <= limit) {
    ConnectionContext *ctx = awaitingFirst;
    headArrived(ctx);
    // The library owns the socket; once both directions are shut it sees the
    // end of the connection and closes it in its next run.
    if (ctx->fd >= 0)
      ::shutdown(ctx->fd, SHUT_RDWR);
    closed = true;
  }
  armHeadTimer();
  if (closed && !inRun)
    drive();
}

void HttpListener::Impl::watchFile(ConnectionContext *ctx, int fd, int64_t end) {
  unwatchFile(ctx);
  ctx->fileFd = fd;
  ctx->fileEnd = end;
  ctx->prevSending = nullptr;
  ctx->nextSending = sendingFirst;
  if (sendingFirst)
    sendingFirst->prevSending = ctx;
  sendingFirst = ctx;
  if (!sendingTimer.isActive())
    sendingTimer.start(kSendingCheckMs);
}

void HttpListener::Impl::unwatchFile(ConnectionContext *ctx) {
  if (ctx->fileFd < 0)
    return;
  (ctx->prevSending ? ctx->prevSending->nextSending : sendingFirst) = ctx->nextSending;
  if (ctx->nextSending)
    ctx->nextSending->prevSending = ctx->prevSending;
  ctx->prevSending = ctx->nextSending = nullptr;
  ctx->fileFd = -1;
  if (!sendingFirst)
    sendingTimer.stop();
}

void HttpListener::Impl::endCutFiles() {
  bool ended = false;
  for (ConnectionContext *ctx = sendingFirst; ctx;) {
    ConnectionContext *next = ctx->nextSending;
    struct stat st {};
    // The descriptor is the answer's own until the answer ends, and that
    // unwatches it first.
    if (::fstat(ctx->fileFd, &st) == 0 && st.st_size < ctx->fileEnd) {
      unwatchFile(ctx);
      // Once both directions are shut the library sees the end of the
      // connection and closes it in its next run.
      if (ctx->fd >= 0)
        ::shutdown(ctx->fd, SHUT_RDWR);
      ended = true;
    }
    ctx = next;
  }
  if (ended && !inRun)
    drive();
}

PendingConnections::Hooks HttpListener::Impl::intakeHooks() {
  PendingConnections::Hooks hooks;
  hooks.held = [this] {
    const MHD_DaemonInfo *info = daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS) : nullptr;
    return info ? info->num_connections : 0u;
  };
  hooks.handOver = [this](int fd, const sockaddr_in &address, int64_t since) { return handOver(fd, address, since); };
  hooks.refused = [this](const Request &request) {
    if (handler)
      handler->refused(request);
  };
  hooks.woken = [this] { woken(); };
  hooks.backedOff = [this](int error) {
    if (onAcceptPaused)
      onAcceptPaused(error);
  };
  return hooks;
}

bool HttpListener::Impl::handOver(int fd, const sockaddr_in &address, int64_t since) {
  if (!daemon) {
    ::close(fd);
    return false;
  }
  handedSince = since;
  handedStarted = false;
  const MHD_Result added = MHD_add_connection(daemon, fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  handedSince = 0;
  descriptorsChanged = true;
  if (!inRun)
    drive();
  return added == MHD_YES || handedStarted;
}

void HttpListener::Impl::wait(MHD_Connection *connection, ConnectionContext *ctx) {
  MHD_suspend_connection(connection);
  ctx->waiting = true;
  waiting.push_back({connection, ctx});
  if (!turnTimer.isActive())
    turnTimer.start(0);
}

void HttpListener::Impl::pageEnded(int64_t startedUs) {
  if (!busySinceUs)
    busySinceUs = startedUs;
  if (!mustYield && monotonicUs() - busySinceUs >= int64_t(kPagesHoldMs) * 1000) {
    mustYield = true;
    heldLongMs = nowMs();
    if (!turnTimer.isActive())
      turnTimer.start(0);
  }
}

void HttpListener::Impl::takeTurn() {
  mustYield = false;
  busySinceUs = 0;
  // The one resumed last has not been run yet: it goes first.
  while (!turnHolder && !mustYield && !waiting.empty() && daemon && !inRun) {
    const Waiting next = waiting.front();
    waiting.pop_front();
    next.ctx->waiting = false;
    next.ctx->turn = true;
    turnHolder = next.ctx;
    MHD_resume_connection(next.connection);
    descriptorsChanged = true;
    drive();
  }
}

void HttpListener::Impl::resumeWaiting() {
  // The library must not be stopped with suspended connections.
  for (const Waiting &w : waiting) {
    w.ctx->waiting = false;
    MHD_resume_connection(w.connection);
  }
  waiting.clear();
  turnHolder = nullptr;
  turnTimer.stop();
  mustYield = false;
  busySinceUs = 0;
}

void HttpListener::Impl::drive() {
  if (!daemon)
    return;
  inRun = true;
  descriptorsChanged = false;
  MHD_run(daemon);
  inRun = false;
  if (stopPending) {
    stopPending = false;
    shutDown(true);
    return;
  }
  schedule();
}

void HttpListener::Impl::schedule() {
  MHD_UNSIGNED_LONG_LONG ms = 0;
  if (descriptorsChanged) {
    ms = 0;
  } else if (MHD_get_timeout(daemon, &ms) != MHD_YES) {
    timer.stop();
    return;
  }
  const int wanted = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  // A run already due no later does as well, and costs no new timer.
  if (!timer.isActive() || timer.remainingTime() > wanted)
    timer.start(wanted);
}

void HttpListener::Impl::shutDown(bool report) {
  if (!daemon)
    return;
  if (inRun) {
    // Never inside the library's own loop: finish there, then stop.
    stopPending = true;
    return;
  }
  notifier.reset();
  timer.stop();
  intake.close();
  resumeWaiting();
  MHD_stop_daemon(daemon);
  daemon = nullptr;
  headTimer.stop();
  if (report && onStopped)
    onStopped();
}

MHD_Result HttpListener::Impl::queue(MHD_Connection *connection, int status, MHD_Response *response) {
  if (!response)
    return MHD_NO;
  if (closeAfterAnswer)
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result HttpListener::Impl::queueStatus(MHD_Connection *connection, int status, const char *contentRange) {
  const QByteArray text = QByteArray::number(status) + ' ' + MHD_get_reason_phrase_for(static_cast<unsigned>(status));
  const QByteArray body = statusPage(text);
  MHD_Response *response = MHD_create_response_from_buffer(static_cast<size_t>(body.size()),
                                                           const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
  if (!response)
    return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html");
  if (contentRange)
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, contentRange);
  return queue(connection, status, response);
}

MHD_Result HttpListener::Impl::queuePage(MHD_Connection *connection, const Answer &answer) {
  MHD_Response *response = MHD_create_response_from_buffer(
      static_cast<size_t>(answer.body.size()), const_cast<char *>(answer.body.constData()), MHD_RESPMEM_MUST_COPY);
  if (!response)
    return MHD_NO;
  if (!answer.contentType.isEmpty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.constData());
  return queue(connection, answer.status, response);
}

MHD_Result HttpListener::Impl::queueFile(MHD_Connection *connection, ConnectionContext *ctx,
                                         const QByteArray &rawPath, bool headOnly) {
  OpenedFile file = root->open(rawPath, defaultDoc, hidden);
  switch (file.status) {
  case FileStatus::Ok:
    break;
  case FileStatus::BadRequest:
    return queueStatus(connection, MHD_HTTP_BAD_REQUEST);
  case FileStatus::Forbidden:
    return queueStatus(connection, MHD_HTTP_FORBIDDEN);
  case FileStatus::NotFound:
    return queueStatus(connection, MHD_HTTP_NOT_FOUND);
  }
  const struct stat &st = file.info;
  const int64_t size = st.st_size;
  // The date text of the last file answered serves again for files changed
  // in the same second, as most are.
  if (st.st_mtime != lastModifiedTime) {
    lastModifiedTime = st.st_mtime;
    lastModifiedText = httpDate(st.st_mtime);
  }
  const QByteArray lastModified = lastModifiedText;

  int status = MHD_HTTP_OK;
  ByteRange range;
  const char *rangeHeader = headerValue(connection, MHD_HTTP_HEADER_RANGE);
  const char *ifModifiedSince = headerValue(connection, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
  MHD_Response *response = nullptr;
  if (ifModifiedSince && !rangeHeader) {
    const time_t since = parseHttpDate(ifModifiedSince);
    if (since >= 0 && st.st_mtime <= since) {
      // Without a Content-Length (the library would send 0, which is not
      // the file's): a response of unknown size that is never read, which the
      // library ends by closing the connection (RFC 9110 8.6).
      status = MHD_HTTP_NOT_MODIFIED;
      response = MHD_create_response_from_callback(
          MHD_SIZE_UNKNOWN, 1, [](void *, uint64_t, char *, size_t) -> ssize_t { return MHD_CONTENT_READER_END_OF_STREAM; },
          nullptr, nullptr);
      if (!response || MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END) != MHD_YES)
        return queueStatus(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
    }
  }
  if (!response && rangeHeader) {
    // A range of another version of the file is no use to the client.
    const char *ifRange = headerValue(connection, MHD_HTTP_HEADER_IF_RANGE);
    if (!ifRange || lastModified == ifRange)
      range = parseRange(rangeHeader, size);
  }

  if (!response) {
    bool ownsDescriptor = false;
    switch (range.kind) {
    case ByteRange::Unsatisfiable: {
      const QByteArray contentRange = "bytes */" + QByteArray::number(size);
      return queueStatus(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE, contentRange.constData());
    }
    case ByteRange::Partial: {
      status = MHD_HTTP_PARTIAL_CONTENT;
      response = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(range.last - range.first + 1),
                                                         file.fd, static_cast<uint64_t>(range.first));
      ownsDescriptor = true;
      if (response) {
        const QByteArray contentRange = "bytes " + QByteArray::number(range.first) + '-' +
                                        QByteArray::number(range.last) + '/' + QByteArray::number(size);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, contentRange.constData());
      }
      break;
    }
    case ByteRange::Whole:
      if (size == 0)
        response = MHD_create_response_from_buffer(0, const_cast<char *>(""), MHD_RESPMEM_PERSISTENT);
      else if (size <= kReadWholeBelow && !headOnly)
        response = smallFileResponse(file.fd, size);
      else {
        response = MHD_create_response_from_fd64(static_cast<uint64_t>(size), file.fd);
        ownsDescriptor = true;
      }
      break;
    }
    if (!response)
      return queueStatus(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
    // A response from the descriptor owns it now and closes it when done.
    if (ownsDescriptor) {
      if (ctx && !headOnly)
        watchFile(ctx, file.fd, range.kind == ByteRange::Partial ? range.last + 1 : size);
      file.release();
    }
  }
  if (status != MHD_HTTP_NOT_MODIFIED)
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentTypeFor(file.relativePath).constData());
  MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, lastModified.constData());
  MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
  return queue(connection, status, response);
}

MHD_Result HttpListener::Impl::dispatch(MHD_Connection *connection, const char *url, const char *method,
                                        const char *version, ConnectionContext *ctx) {
  // A request without a body is answered on the library's second call, which
  // keeps the connection open for the next request. One with a body is
  // answered on the first call, before any of the body is read: the body is
  // never buffered, and the connection is closed after the answer.
  const bool getOrHead = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  // The second call of a request without a body, or its call on its turn.
  const bool answerCall = ctx && ctx->seen;
  closeAfterAnswer = false;
  if (!ctx || !ctx->seen) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    const size_t headSize = info ? info->header_size : 0;
    if (ctx) {
      ctx->seen = true;
      headArrived(ctx);
      ctx->target = wholeTarget(ctx->target, url, version);
      // A request line the intake did not see (a later one on the connection,
      // or one that came in pieces) is held to the same rule for its blanks.
      if (Request request; isMisshapenSplit(method, url, version, ctx->target, &request)) {
        closeAfterAnswer = true;
        request.clientAddress = ctx->clientAddress;
        if (handler && getOrHead && !request.method.isEmpty()) {
          try {
            handler->refused(request);
          } catch (...) {
          }
        }
        return queueStatus(connection, MHD_HTTP_BAD_REQUEST);
      }
      if (std::strlen(method) + ctx->target.size() + std::strlen(version) + 2 > size_t(kMaxLineLength))
        return queueStatus(connection, MHD_HTTP_URI_TOO_LONG);
      if (hasOverlongField(connection, info ? headSize : SIZE_MAX))
        return queueStatus(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE);
    }
    const Head head = headOf(connection, info ? method : nullptr, headSize);
    // Fields framed otherwise by a proxy in front: whatever follows on the
    // connection is no request of ours.
    if (head.body == Body::Malformed || head.misread) {
      closeAfterAnswer = true;
      return queueStatus(connection, MHD_HTTP_BAD_REQUEST);
    }
    // RFC 9112 3.2: one Host field, which HTTP/1.0 may leave out. Like every
    // answer made on this first call, it ends the connection.
    if (head.hosts > 1 || (head.hosts == 0 && std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0)) {
      closeAfterAnswer = true;
      return queueStatus(connection, MHD_HTTP_BAD_REQUEST);
    }
    if (ctx && getOrHead && head.body == Body::None)
      return MHD_YES;
    closeAfterAnswer = head.body == Body::Announced;
  }

  // The usual methods and versions are shared texts, not copies: this runs
  // for every request.
  static const QByteArray kGet = MHD_HTTP_METHOD_GET, kHead = MHD_HTTP_METHOD_HEAD;
  static const QByteArray kHttp11 = MHD_HTTP_VERSION_1_1, kHttp10 = MHD_HTTP_VERSION_1_0;
  Request request;
  request.method = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0    ? kGet
                   : std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0 ? kHead
                                                                    : QByteArray(method);
  request.target = ctx && !ctx->target.isEmpty() ? ctx->target : QByteArray(url);
  // An absolute-form target names the resource by the path after its
  // authority (RFC 9112 3.2.2); the usual origin form starts with '/'.
  const qsizetype pathStart = request.target.startsWith('/') ? 0 : absolutePathStart(request.target);
  const QByteArray origin = pathStart <= 0 ? request.target : request.target.mid(pathStart);
  const qsizetype question = origin.indexOf('?');
  request.path = question < 0 ? origin : origin.left(question);
  request.query = question < 0 ? QByteArray() : origin.mid(question + 1);
  if (pathStart > 0) {
    const qsizetype fragment = request.path.indexOf('#');
    if (fragment >= 0)
      request.path.truncate(fragment);
    if (!request.path.startsWith('/'))
      request.path.prepend('/');
  }
  if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0)
    request.version = kHttp11;
  else if (std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0 || !*version)
    request.version = kHttp10;
  else
    request.version = QByteArray(version).trimmed().toUpper();
  if (request.version.isEmpty())
    request.version = kHttp10;
  request.clientAddress = ctx ? ctx->clientAddress : QString::fromLatin1(clientAddressOf(connection));

  try {
    // A NUL byte would cut a name short wherever it is used.
    if (request.target.contains('\0')) {
      if (handler && (request.method == kGet || request.method == kHead))
        handler->refused(request);
      return queueStatus(connection, MHD_HTTP_BAD_REQUEST);
    }
    if (request.method == MHD_HTTP_METHOD_GET) {
      if (answerCall) {
        if (!ctx->turn && (mustYield || !waiting.empty())) {
          wait(connection, ctx);
          return MHD_YES;
        }
        if (ctx->turn) {
          ctx->turn = false;
          turnHolder = nullptr;
          if (!waiting.empty() && !turnTimer.isActive())
            turnTimer.start(0);
        }
        // A client that has gone (it gave up while pages held the thread) is
        // not served: its page would run for nobody. Only a request that
        // waited its turn, or came while pages held the thread lately, can
        // have waited that long.
        if ((ctx->turn || (heldLongMs && nowMs() - heldLongMs < 1000)) && peerGone(ctx->fd)) {
          if (handler)
            handler->dropped(request);
          return MHD_NO;
        }
      }
      const int64_t startedUs = busySinceUs ? 0 : monotonicUs();
      const Answer answer = handler ? handler->get(request) : Answer::file();
      if (answer.kind != Answer::Kind::File)
        pageEnded(startedUs);
      switch (answer.kind) {
      case Answer::Kind::File:
        return queueFile(connection, ctx, request.path);
      case Answer::Kind::Status:
        return queueStatus(connection, answer.status);
      case Answer::Kind::Page:
        return queuePage(connection, answer);
      }
    }
    if (request.method == MHD_HTTP_METHOD_HEAD) {
      if (handler)
        handler->head(request);
      return queueFile(connection, ctx, request.path, true);
    }
  } catch (...) {
    // The handler's failure is this request's alone.
    return queueStatus(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
  }
  // No handler takes posted data.
  if (request.method == MHD_HTTP_METHOD_POST)
    return queueStatus(connection, MHD_HTTP_NOT_FOUND);
  return queueStatus(connection, MHD_HTTP_NOT_IMPLEMENTED);
}

HttpListener::HttpListener() : d(std::make_unique<Impl>()) {}

HttpListener::~HttpListener() {
  d->inRun = false;
  d->shutDown(false);
}

void HttpListener::setPort(uint16_t port) { d->port = port; }
uint16_t HttpListener::port() const { return d->port; }
void HttpListener::setDocDir(const QString &folder) { d->docDir = folder; }
void HttpListener::setDefaultDoc(const QString &name) { d->defaultDoc = name; }
void HttpListener::setHiddenFilter(HiddenFilter filter) { d->hidden = std::move(filter); }
void HttpListener::setHandler(RequestHandler *handler) { d->handler = handler; }
void HttpListener::setIdleTimeout(unsigned seconds) { d->idleTimeout = seconds; }
void HttpListener::setHeadTimeout(unsigned seconds) { d->headTimeout = seconds; }
void HttpListener::setConnectionLimit(unsigned count) { d->connectionLimit = count; }
void HttpListener::setPerAddressLimit(unsigned count) { d->perAddressLimit = count; }
void HttpListener::setOnStarted(std::function<void()> callback) { d->onStarted = std::move(callback); }
void HttpListener::setOnStopped(std::function<void()> callback) { d->onStopped = std::move(callback); }
void HttpListener::setOnAcceptPaused(std::function<void(int)> callback) { d->onAcceptPaused = std::move(callback); }
bool HttpListener::listening() const { return d->daemon != nullptr; }
uint16_t HttpListener::listeningPort() const { return d->daemon ? d->boundPort : 0; }

unsigned HttpListener::connectionCount() const {
  if (!d->daemon)
    return 0;
  const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return (info ? info->num_connections : 0) + d->intake.count();
}

void HttpListener::start() {
  if (d->daemon)
    return;

  // Files go out with sendfile(), which raises SIGPIPE on a connection the
  // client has closed; the library may use it only when that does not end
  // the process. The signal is caught by a handler that does nothing rather
  // than ignored: the write fails with EPIPE all the same, and a caught
  // signal goes back to its default action across exec, so no program this
  // one starts inherits an ignored SIGPIPE.
  static const bool sigpipeHandled = [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGPIPE, &action, nullptr) == 0;
  }();
  (void)sigpipeHandled;

  d->root = std::make_unique<DocumentRoot>(d->docDir);

  // Each connection holds a descriptor: make room for the cap, or lower it
  // to the room there is, keeping some for the rest of the program.
  const rlim_t spare = 256;
  unsigned connectionLimit = d->connectionLimit;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
      files.rlim_cur < connectionLimit + spare) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? connectionLimit + spare
                                                      : std::min<rlim_t>(connectionLimit + spare, files.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      files = raised;
    if (files.rlim_cur < connectionLimit + spare)
      connectionLimit = unsigned(files.rlim_cur > 2 * spare ? files.rlim_cur - spare : files.rlim_cur / 2);
  }

  // Our own socket, so that the cause of a failure is known.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int err = errno;
    throw ListenError(err, std::string("Unable to create a socket: ") + std::strerror(err));
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(d->port);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    throw ListenError(err, "Unable to listen on port " + std::to_string(d->port) + ": " + std::strerror(err));
  }
  socklen_t addrLength = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &addrLength) != 0) {
    const int err = errno;
    ::close(fd);
    throw ListenError(err, std::string("Unable to learn the port listened on: ") + std::strerror(err));
  }
  const uint16_t boundPort = ntohs(addr.sin_port);

  // The library gets no listening socket: connections are taken in by the
  // intake and handed to it.
  d->daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Impl::onAccess, d.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(), MHD_OPTION_URI_LOG_CALLBACK, &Impl::onUri,
      d.get(), MHD_OPTION_UNESCAPE_CALLBACK, &Impl::onUnescape, d.get(), MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::onCompleted, d.get(), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, d->idleTimeout, MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, d->perAddressLimit, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
  if (!d->daemon) {
    ::close(fd);
    throw ListenError(0, "The HTTP listener could not be started on port " + std::to_string(boundPort));
  }

  const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (!info || info->epoll_fd < 0) {
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    ::close(fd);
    throw ListenError(0, "The HTTP listener has no event descriptor to wait on");
  }
  d->notifier = std::make_unique<QSocketNotifier>(info->epoll_fd, QSocketNotifier::Read);
  QObject::connect(d->notifier.get(), &QSocketNotifier::activated, [impl = d.get()] {
    impl->woken();
    impl->drive();
  });
  d->intake.open(fd, connectionLimit, d->perAddressLimit, d->headTimeout ? d->headTimeout : d->idleTimeout);
  d->boundPort = boundPort;
  d->schedule();
  if (d->onStarted)
    d->onStarted();
}

void HttpListener::stop() { d->shutDown(true); }

} // namespace platform::http
