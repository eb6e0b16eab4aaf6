#include "HttpListener.h"

#include <QSocketNotifier>
#include <QTimer>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <algorithm>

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
};

// Milliseconds of a clock that never jumps; the coarse one costs no syscall.
int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

// A header field line longer than the line limit.
bool hasOverlongField(MHD_Connection *connection) {
  // Most heads are far shorter than one line may be: no need to look.
  const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (info && info->header_size <= size_t(HttpListener::kMaxLineLength))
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

  MHD_Daemon *daemon = nullptr;
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer timer;
  bool inRun = false;
  bool stopPending = false;
  // A connection came or went during a run: the library reconsiders its
  // descriptor set (the listening socket among them) only at the start of a
  // run, so another run must follow, or nothing may ever wake it again.
  bool descriptorsChanged = false;

  ConnectionContext *awaitingFirst = nullptr;
  ConnectionContext *awaitingLast = nullptr;
  QTimer headTimer;

  Impl() {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] { drive(); });
    headTimer.setSingleShot(true);
    QObject::connect(&headTimer, &QTimer::timeout, [this] { expireHeads(); });
  }

  void drive();
  void schedule();
  void shutDown(bool report);

  void awaitHead(ConnectionContext *ctx);
  void headArrived(ConnectionContext *ctx);
  void armHeadTimer();
  void expireHeads();

  MHD_Result dispatch(MHD_Connection *connection, const char *url, const char *method, const char *version,
                      ConnectionContext *context);
  // headOnly: the body is never sent, so it is not read either.
  MHD_Result queueFile(MHD_Connection *connection, const QByteArray &rawPath, bool headOnly = false);
  static MHD_Result queueStatus(MHD_Connection *connection, int status, const char *contentRange = nullptr);
  static MHD_Result queuePage(MHD_Connection *connection, const Answer &answer);
  static MHD_Result queue(MHD_Connection *connection, int status, MHD_Response *response);

  static MHD_Result onAccess(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *version, const char *, size_t *, void **context) {
    return static_cast<Impl *>(cls)->dispatch(connection, url, method, version,
                                              static_cast<ConnectionContext *>(*context));
  }
  static void *onUri(void *, const char *uri, MHD_Connection *connection) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto *ctx = info ? static_cast<ConnectionContext *>(info->socket_context) : nullptr;
    if (ctx) {
      ctx->target = QByteArray(uri);
      ctx->seen = false;
    }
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
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto *ctx = new ConnectionContext;
      const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      ctx->fd = info ? info->connect_fd : -1;
      ctx->clientAddress = QString::fromLatin1(clientAddressOf(connection));
      *socketContext = ctx;
      impl->awaitHead(ctx);
    } else {
      auto *ctx = static_cast<ConnectionContext *>(*socketContext);
      if (ctx)
        impl->headArrived(ctx);
      delete ctx;
      *socketContext = nullptr;
    }
  }
  // An answer is out: the clock for the next request head starts.
  static void onCompleted(void *cls, MHD_Connection *connection, void **, MHD_RequestTerminationCode code) {
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK)
      return;
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (auto *ctx = info ? static_cast<ConnectionContext *>(info->socket_context) : nullptr)
      static_cast<Impl *>(cls)->awaitHead(ctx);
  }
};

void HttpListener::Impl::awaitHead(ConnectionContext *ctx) {
  if (headTimeout == 0)
    return;
  headArrived(ctx);
  ctx->awaitingHead = true;
  ctx->headSince = nowMs();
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
  MHD_stop_daemon(daemon);
  daemon = nullptr;
  headTimer.stop();
  if (report && onStopped)
    onStopped();
}

MHD_Result HttpListener::Impl::queue(MHD_Connection *connection, int status, MHD_Response *response) {
  if (!response)
    return MHD_NO;
  const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result HttpListener::Impl::queueStatus(MHD_Connection *connection, int status, const char *contentRange) {
  const QByteArray text = QByteArray::number(status) + ' ' + MHD_get_reason_phrase_for(static_cast<unsigned>(status));
  const QByteArray body = "<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>";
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

MHD_Result HttpListener::Impl::queueFile(MHD_Connection *connection, const QByteArray &rawPath, bool headOnly) {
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
      status = MHD_HTTP_NOT_MODIFIED;
      response = MHD_create_response_from_buffer(0, const_cast<char *>(""), MHD_RESPMEM_PERSISTENT);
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
    if (ownsDescriptor)
      file.release();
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
  if (ctx && !ctx->seen) {
    ctx->seen = true;
    headArrived(ctx);
    ctx->target = wholeTarget(ctx->target, url, version);
    if (std::strlen(method) + ctx->target.size() + std::strlen(version) + 2 > size_t(kMaxLineLength))
      return queueStatus(connection, MHD_HTTP_URI_TOO_LONG);
    if (hasOverlongField(connection))
      return queueStatus(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE);
    const char *length = headerValue(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const bool hasBody = (length && std::strcmp(length, "0") != 0) ||
                         headerValue(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (getOrHead && !hasBody)
      return MHD_YES;
  }

  // The usual methods and versions are shared texts, not copies: this runs
  // for every request.
  static const QByteArray kGet = MHD_HTTP_METHOD_GET, kHead = MHD_HTTP_METHOD_HEAD;
  static const QByteArray kHttp11 = MHD_HTTP_VERSION_1_1, kHttp10 = MHD_HTTP_VERSION_1_0;
  Request request;
  request.method = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0    ? kGet
                   : std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0 ? kHead
                                                                    : QByteArray(method);
  request.target = ctx ? ctx->target : QByteArray(url);
  const qsizetype question = request.target.indexOf('?');
  request.path = question < 0 ? request.target : request.target.left(question);
  request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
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
    if (request.method == MHD_HTTP_METHOD_GET) {
      const Answer answer = handler ? handler->get(request) : Answer::file();
      switch (answer.kind) {
      case Answer::Kind::File:
        return queueFile(connection, request.path);
      case Answer::Kind::Status:
        return queueStatus(connection, answer.status);
      case Answer::Kind::Page:
        return queuePage(connection, answer);
      }
    }
    if (request.method == MHD_HTTP_METHOD_HEAD) {
      if (handler)
        handler->head(request);
      return queueFile(connection, request.path);
    }
  } catch (...) {
    // Nothing may unwind through the library.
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
bool HttpListener::listening() const { return d->daemon != nullptr; }
uint16_t HttpListener::listeningPort() const { return d->daemon ? d->boundPort : 0; }

unsigned HttpListener::connectionCount() const {
  if (!d->daemon)
    return 0;
  const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info ? info->num_connections : 0;
}

void HttpListener::start() {
  if (d->daemon)
    return;

  // Files go out with sendfile(), which raises SIGPIPE on a connection the
  // client has closed; the library may use it only when that is ignored.
  static const bool sigpipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;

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

  d->daemon = MHD_start_daemon(
      MHD_USE_EPOLL, boundPort, nullptr, nullptr, &Impl::onAccess, d.get(), MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(), MHD_OPTION_URI_LOG_CALLBACK, &Impl::onUri,
      d.get(), MHD_OPTION_UNESCAPE_CALLBACK, &Impl::onUnescape, d.get(), MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::onCompleted, d.get(), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, d->idleTimeout, MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, d->perAddressLimit, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
  if (!d->daemon) {
    if (::fcntl(fd, F_GETFD) != -1)
      ::close(fd);
    throw ListenError(0, "The HTTP listener could not be started on port " + std::to_string(d->port));
  }

  const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  d->notifier = std::make_unique<QSocketNotifier>(info->epoll_fd, QSocketNotifier::Read);
  QObject::connect(d->notifier.get(), &QSocketNotifier::activated, [impl = d.get()] { impl->drive(); });
  d->boundPort = boundPort;
  d->schedule();
  if (d->onStarted)
    d->onStarted();
}

void HttpListener::stop() { d->shutDown(true); }

} // namespace platform::http
