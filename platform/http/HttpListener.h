#pragma once
// The HTTP listener: accepts connections on one port of every local IPv4
// address and parses requests; GET and HEAD reach a handler of ours, every
// file answer is made here from the document folder. Driven by the Qt event
// loop of the thread that starts it, so every handler call runs there.

#include "HttpFiles.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace platform::http {

// One request as the client sent it.
struct Request {
  QByteArray method;
  QByteArray target;  // the request target exactly as received
  // The target up to, not including, the first '?', and what follows it. Of
  // an absolute-form target ("http://host/a?b") only what follows the
  // authority counts: the path "/a" and the query "b".
  QByteArray path;
  QByteArray query;
  QByteArray version; // "HTTP/1.1", in capitals
  QString clientAddress;
};

// What a GET handler wants sent.
struct Answer {
  enum class Kind { File, Status, Page };
  Kind kind = Kind::File;
  int status = 200;
  QByteArray contentType;
  QByteArray body;

  // The listener's own file answer for the request path.
  static Answer file() { return {}; }
  // A status with a short page saying it.
  static Answer error(int status) { return {Kind::Status, status, {}, {}}; }
  // "200 OK" with this body.
  static Answer page(QByteArray body, QByteArray contentType) {
    return {Kind::Page, 200, std::move(contentType), std::move(body)};
  }
};

class RequestHandler {
public:
  virtual ~RequestHandler() = default;
  // GET: what to answer. The target never holds a NUL byte.
  virtual Answer get(const Request &request) = 0;
  // HEAD: told only; HEAD is always answered as a file request.
  virtual void head(const Request &request) = 0;
  // A GET or HEAD whose target holds a NUL byte, or whose request line is
  // not its three words each two separated by one space (a blank more, a
  // tab, a blank at either end, no version, one in lower case): told only,
  // answered "400 Bad Request" by the listener. Of such a line, the parts
  // are its words as read, version in capitals ("HTTP/1.0" when there is
  // none).
  virtual void refused(const Request &request) = 0;
  // A GET whose client closed its connection before the request's turn came
  // (pages run one at a time): told only, never answered.
  virtual void dropped(const Request &request) = 0;
};

// A failure to start listening. code() is the errno value, or 0.
class ListenError : public std::runtime_error {
public:
  ListenError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  bool addressInUse() const;
  // The name under which the error is reported.
  static const char *className() { return "EListenError"; }

private:
  int code_;
};

class HttpListener {
public:
  // The longest request line and header field line taken: beyond, "414 URI
  // Too Long" and "431 Request Header Fields Too Large".
  static constexpr int kMaxLineLength = 8192;
  // GETs answered otherwise than with a file (pages) run back to back only
  // until they have held the thread this long since its event loop last had
  // it; then the event loop has it again before the next GET is handled.
  static constexpr int kPagesHoldMs = 10;

  HttpListener();
  // Stops listening (without a stopped report).
  ~HttpListener();
  HttpListener(const HttpListener &) = delete;
  HttpListener &operator=(const HttpListener &) = delete;

  // 0: a free port the system picks at each start (listeningPort() tells
  // which), so that programs started side by side never race for one.
  void setPort(uint16_t port);
  uint16_t port() const;
  // The port listened on; 0 while not listening.
  uint16_t listeningPort() const;
  // Where file answers come from; resolved (symlinks too) at start.
  void setDocDir(const QString &folder);
  // Appended to a request for a folder; there are no folder listings.
  void setDefaultDoc(const QString &name);
  // Files the filter names are answered "404 Not Found".
  void setHiddenFilter(HiddenFilter filter);
  void setHandler(RequestHandler *handler);
  // A connection without traffic for this long is closed (0: never).
  void setIdleTimeout(unsigned seconds);
  // A request head (request line and header fields) must be whole within this
  // many seconds of the connection's opening or of the previous answer, or
  // the connection is closed (0: no limit). Trickling bytes do not extend it.
  void setHeadTimeout(unsigned seconds);
  // Connections held at once, in all and from one client address (0: no cap
  // of its own); further ones wait in the listen queue or are refused. Read
  // at start.
  void setConnectionLimit(unsigned count);
  void setPerAddressLimit(unsigned count);
  void setOnStarted(std::function<void()> callback);
  void setOnStopped(std::function<void()> callback);
  // Told when accepting connections pauses because the system has no
  // descriptor or memory for another (the errno value): accepting resumes
  // when a connection closes or after a short rest. Told once for a stretch
  // of such pauses.
  void setOnAcceptPaused(std::function<void(int error)> callback);

  // Binds and listens; the started report comes before it returns. Throws
  // ListenError. Does nothing while listening.
  void start();
  // Closes the listening socket and every connection, then the stopped
  // report. Does nothing unless listening.
  void stop();
  bool listening() const;
  unsigned connectionCount() const;

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

} // namespace platform::http
