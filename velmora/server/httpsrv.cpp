#include "httpsrv.h"

#include "_consts.h"
#include "configManager.h"
#include "core/CodePage.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

using platform::http::Answer;
using platform::http::ListenError;
using platform::http::Request;
using platform::php::RunStatus;
using platform::php::TPHPVariable;

TLogProc gHttpSrvLog;
THttpSrv *gHttpSrv = nullptr;

void HttpSrvAddLog(const QString &Line) {
  if (gHttpSrvLog)
    gHttpSrvLog(Line);
  else if (gHttpSrv && gHttpSrv->FLogOpened)
    gHttpSrv->WriteLogLine(Line);
}

namespace {

// The settings' port text as a port number; ListenError when it is not one.
uint16_t portFromText(const QByteArray &text) {
  const QByteArray digits = text.trimmed();
  bool ok = !digits.isEmpty();
  for (const char c : digits)
    ok = ok && c >= '0' && c <= '9';
  const int port = ok && digits.size() <= 5 ? digits.toInt() : 0;
  if (port < 1 || port > 65535)
    throw ListenError(EINVAL, "Invalid port \"" + text.toStdString() + "\": a number from 1 to 65535 is needed");
  return static_cast<uint16_t>(port);
}

// True when escapeControls would change the text.
bool needsEscape(const QByteArray &text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F)
      return true;
  }
  return false;
}

// Control bytes and blanks as %HH, so that a request cannot break, cut
// short or forge log lines (blanks would pad a path into what looks like
// another line once the pane wraps it).
QByteArray escapeControls(const QByteArray &text) {
  QByteArray out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace

THttpSrv::THttpSrv(TNotifyEvent OnStarted, TNotifyEvent OnStopped)
    : FServer(std::make_unique<platform::http::HttpListener>()), FOnStarted(std::move(OnStarted)),
      FOnStopped(std::move(OnStopped)) {
  FServer->setHandler(this);
  FServer->setOnStarted([this] {
    if (FOnStarted)
      FOnStarted(FServer.get());
  });
  FServer->setOnStopped([this] {
    if (FOnStopped)
      FOnStopped(FServer.get());
  });
  QString docDir = gAppFolder;
  if (docDir.size() > 1 && docDir.endsWith(QLatin1Char('/')))
    docDir.chop(1);
  FServer->setDocDir(docDir);
  FServer->setDefaultDoc(QStringLiteral("index.php"));
  FServer->setHiddenFilter(&THttpSrv::IsHiddenFile);

  if (gConfigManager && gConfigManager->FConfig.AutoStart)
    Start();

  FLogOpened = false;
  FLogFileName = gAppFolder + QStringLiteral("velmora.log");
  OpenLogFile();

  FPHP = std::make_unique<platform::php::TScriptRunner>();
  // Said once, by the first server of the run: what the PHP runtime cannot
  // be made to do on this system.
  const QString notice = platform::php::PhpEngine::takeStartNotice();
  if (!notice.isEmpty())
    HttpSrvAddLog(QStringLiteral("*** %1 ***").arg(notice));
}

THttpSrv::~THttpSrv() {
  FPHP.reset();
  FServer->stop();
  FRunning = false;
  FServer.reset();
  if (FLogOpened) {
    int lost = 0;
    QString error;
    if (!FLogFile.Close(&lost, &error))
      qWarning("%d lines could not be written to %s: %s", lost, qPrintable(FLogFileName), qPrintable(error));
    FLogOpened = false;
  }
}

void THttpSrv::Start() {
  if (FRunning)
    return;
  const QByteArray portText = gConfigManager ? gConfigManager->FConfig.Port : QByteArray("80");
  uint16_t port = 0;
  try {
    port = portFromText(portText);
  } catch (const ListenError &e) {
    LogStartFailure(e);
    return;
  }
  StartOn(port);
}

void THttpSrv::StartOn(uint16_t Port) {
  if (FRunning)
    return;
  try {
    FServer->setPort(Port);
    FServer->start();
    FRunning = true;
  } catch (const ListenError &e) {
    LogStartFailure(e);
  }
}

uint16_t THttpSrv::ListeningPort() const { return FServer->listeningPort(); }

void THttpSrv::LogStartFailure(const ListenError &Error) {
  HttpSrvAddLog(QStringLiteral("!!! Unable to start server !!!"));
  if (Error.addressInUse()) {
    HttpSrvAddLog(QStringLiteral("!!! Port %1 already used by another application !!!").arg(FServer->port()));
    return;
  }
  HttpSrvAddLog(QStringLiteral("**** %1: %2 ****")
                    .arg(QLatin1String(ListenError::className()), QString::fromLocal8Bit(Error.what())));
  // Ports below 1024, the default 80 among them, need rights a normal
  // user lacks: say what to do.
  if (Error.code() == EACCES && FServer->port() < 1024)
    HttpSrvAddLog(QStringLiteral("!!! Ports below 1024 need administrator rights on Linux: "
                                 "Preference sets another port, such as 8080 !!!"));
}

void THttpSrv::Stop() {
  if (!FRunning)
    return;
  FServer->stop();
  FRunning = false;
}

void THttpSrv::OpenLogFile() {
  if (FLogOpened)
    return;
  const QByteArray opening =
      platform::toAnsi(QStringLiteral("[%1 Log file opened.]")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss yyyy/MM/dd"))));
  bool opened = FLogFile.Open(FLogFileName);
  if (opened) {
    FLogFile.Append(opening);
    opened = FLogFile.Flush();
  }
  if (!opened) {
    FLogFile.Close();
    FLogOpened = false;
    HttpSrvAddLog(QStringLiteral("*** Unable to open log file ***"));
    return;
  }
  FLogOpened = true;
}

bool THttpSrv::WriteLogLine(const QString &Line, QString *Error) {
  if (!FLogOpened) {
    if (Error)
      *Error = QStringLiteral("The log file is not open");
    return false;
  }
  QueueLogLine(Line);
  return FlushLog(nullptr, Error);
}

void THttpSrv::QueueLogLine(const QString &Line) {
  if (FLogOpened)
    FLogFile.Append(platform::toAnsi(Line));
}

bool THttpSrv::FlushLog(int *Lost, QString *Error) { return FLogFile.Flush(Lost, Error); }

bool THttpSrv::IsHiddenFile(const QByteArray &RelativePath) {
  const auto is = [&](const char *name) { return qstricmp(RelativePath.constData(), name) == 0; };
  if (is("velmora.log") || is("php") || qstrnicmp(RelativePath.constData(), "php/", 4) == 0)
    return true;
  // Names starting with a dot, in any folder.
  if (RelativePath.startsWith('.') || RelativePath.contains("/."))
    return true;
  // PHP source in any form. Pages that run never come here: they are routed
  // to PHP before any file is looked for.
  if (QLatin1StringView(RelativePath).contains(QLatin1StringView(".php"), Qt::CaseInsensitive))
    return true;
  const QByteArrayView name = QByteArrayView(RelativePath).sliced(RelativePath.lastIndexOf('/') + 1);
  // Editors' copies: Emacs's "#name#", "name~", and "name~1" as tools
  // number theirs.
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (const auto *tilde =
          name.isEmpty() ? nullptr : static_cast<const char *>(::memrchr(name.data(), '~', size_t(name.size())));
      tilde && std::all_of(tilde + 1, name.data() + name.size(), isDigit))
    return true;
  if (name.size() > 1 && name.startsWith('#') && name.endsWith('#'))
    return true;
  const qsizetype firstDot = name.indexOf('.');
  if (firstDot < 0)
    return false;
  // Every extension of the name, the last one last.
  QByteArrayView extension;
  for (QByteArrayView rest = name.sliced(firstDot + 1);;) {
    const qsizetype dot = rest.indexOf('.');
    extension = dot < 0 ? rest : rest.first(dot);
    static constexpr QByteArrayView kSources[] = {"inc", "pht", "phtml", "phar"};
    for (const QByteArrayView source : kSources)
      if (extension.size() == source.size() && extension.compare(source, Qt::CaseInsensitive) == 0)
        return true;
    if (dot < 0)
      break;
    rest = rest.sliced(dot + 1);
  }
  // What the last one says: a copy (a backup, a leftover, a swap file, a
  // numbered one), or settings kept aside as unreadable (".bad", ".bad2").
  static constexpr QByteArrayView kCopies[] = {"save", "old",  "orig", "bak",  "bk",
                                               "backup", "copy", "tmp", "dist", "kate-swp"};
  for (const QByteArrayView copy : kCopies)
    if (extension.size() == copy.size() && extension.compare(copy, Qt::CaseInsensitive) == 0)
      return true;
  if (extension.size() == 3 && extension.first(2).compare(QByteArrayView("sw"), Qt::CaseInsensitive) == 0 &&
      std::isalpha(static_cast<unsigned char>(extension.at(2))))
    return true;
  const auto allDigits = [&](QByteArrayView text) { return std::all_of(text.begin(), text.end(), isDigit); };
  if (!extension.isEmpty() && allDigits(extension))
    return true;
  return extension.size() >= 3 && extension.first(3).compare(QByteArrayView("bad"), Qt::CaseInsensitive) == 0 &&
         allDigits(extension.sliced(3));
}

QList<TPHPVariable> THttpSrv::SplitQuery(const QByteArray &Query) {
  QList<QByteArray> items = Query.split('&');
  if (!items.isEmpty() && items.last().isEmpty())
    items.removeLast();
  QList<TPHPVariable> variables;
  variables.reserve(items.size());
  for (const QByteArray &item : items) {
    const qsizetype eq = item.indexOf('=');
    variables.append(eq < 0 ? TPHPVariable{item, {}} : TPHPVariable{item.left(eq), item.mid(eq + 1)});
  }
  return variables;
}

QString THttpSrv::RequestLine(const Request &Request, const char *Method) {
  // The local time is worked out once a second, not for every request.
  static time_t shownSecond = -1;
  static QString shownTime;
  const time_t now = std::time(nullptr);
  if (now != shownSecond) {
    shownSecond = now;
    shownTime = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  }
  // Built in one piece, character by character: this runs for every
  // request, and the parts are short.
  const QString version = platform::fromAnsi(Request.version);
  const QString path = platform::fromAnsi(needsEscape(Request.path) ? escapeControls(Request.path) : Request.path);
  const QLatin1String method(Method);
  QString line(shownTime.size() + Request.clientAddress.size() + version.size() + method.size() + path.size() + 8,
               Qt::Uninitialized);
  QChar *out = line.data();
  const auto put = [&out](QStringView part) {
    for (const QChar c : part)
      *out++ = c;
  };
  *out++ = QLatin1Char('[');
  put(shownTime);
  *out++ = QLatin1Char(' ');
  put(Request.clientAddress);
  put(u"] : ");
  put(version);
  *out++ = QLatin1Char(' ');
  for (const char c : method)
    *out++ = QLatin1Char(c);
  *out++ = QLatin1Char(' ');
  put(path);
  return line;
}

Answer THttpSrv::get(const Request &Request) {
  HttpSrvAddLog(RequestLine(Request, "GET"));
  const QByteArray &path = Request.path;
  if (path.compare("/index", Qt::CaseInsensitive) == 0)
    return RunScript("index.php", {});

  // The extension: from the last dot on, unless a backslash or colon follows.
  const qsizetype dot = path.lastIndexOf('.');
  if (dot >= 0 && path.indexOf('\\', dot) < 0 && path.indexOf(':', dot) < 0 && path.mid(dot) == ".php") {
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    if (name.contains('\\') || name.contains(':'))
      return Answer::error(404);
    return RunScript(name, SplitQuery(Request.query));
  }
  return Answer::file();
}

void THttpSrv::head(const Request &Request) { HttpSrvAddLog(RequestLine(Request, "HEAD")); }

void THttpSrv::refused(const Request &Request) {
  HttpSrvAddLog(RequestLine(Request, Request.method == "HEAD" ? "HEAD" : "GET"));
}

Answer THttpSrv::RunScript(const QByteArray &ScriptName, const QList<TPHPVariable> &Variables) {
  // Cleared for every run: a script sees only its own request's pairs.
  FPHP->Variables = Variables;
  FPHP->FileName = gAppFolder + QStringLiteral("script/") + QFile::decodeName(ScriptName);
  const platform::php::RunResult result = FPHP->Execute();
  switch (result.Status) {
  case RunStatus::Ok:
    return Answer::page(result.Output, "text/html");
  case RunStatus::Aborted:
    // As PHP's own servers answer a page that died: 500 with what it printed.
    return {Answer::Kind::Page, 500, "text/html", result.Output};
  case RunStatus::ScriptNotFound:
    return Answer::error(404);
  case RunStatus::EngineNotRunning:
    return Answer::error(503);
  case RunStatus::Failed:
    break;
  }
  return Answer::error(500);
}
