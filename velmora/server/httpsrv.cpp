#include "httpsrv.h"

#include "_consts.h"
#include "configManager.h"
#include "core/CodePage.h"

#include <QDateTime>

#include <cerrno>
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

// Control bytes as %HH, so that a request cannot break or forge log lines.
QByteArray escapeControls(const QByteArray &text) {
  QByteArray out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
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
}

THttpSrv::~THttpSrv() {
  FPHP.reset();
  FServer->stop();
  FRunning = false;
  FServer.reset();
  if (FLogOpened) {
    FLogFile.close();
    FLogOpened = false;
  }
}

void THttpSrv::Start() {
  if (FRunning)
    return;
  const QByteArray portText = gConfigManager ? gConfigManager->FConfig.Port : QByteArray("80");
  try {
    FServer->setPort(portFromText(portText));
    FServer->start();
    FRunning = true;
  } catch (const ListenError &e) {
    HttpSrvAddLog(QStringLiteral("!!! Unable to start server !!!"));
    if (e.addressInUse())
      HttpSrvAddLog(QStringLiteral("!!! Port %1 already used by another application !!!").arg(FServer->port()));
    else
      HttpSrvAddLog(QStringLiteral("**** %1: %2 ****")
                        .arg(QLatin1String(ListenError::className()), QString::fromLocal8Bit(e.what())));
  }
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
  FLogFile.setFileName(FLogFileName);
  const QByteArray opening =
      platform::toAnsi(QStringLiteral("[%1 Log file opened.]")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss yyyy/MM/dd")))) +
      "\r\n";
  // Each line is flushed as written, so the log survives a crash.
  if (!FLogFile.open(QIODevice::WriteOnly | QIODevice::Append) || FLogFile.write(opening) != opening.size() ||
      !FLogFile.flush()) {
    FLogFile.close();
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
  const QByteArray bytes = platform::toAnsi(Line) + "\r\n";
  if (FLogFile.write(bytes) != bytes.size() || !FLogFile.flush()) {
    if (Error)
      *Error = FLogFile.errorString();
    FLogFile.unsetError();
    return false;
  }
  return true;
}

bool THttpSrv::IsHiddenFile(const QString &RelativePath) {
  return RelativePath.endsWith(QLatin1String(".php"), Qt::CaseInsensitive) ||
         RelativePath.compare(QLatin1String("velmora.log"), Qt::CaseInsensitive) == 0 ||
         RelativePath.compare(QLatin1String("php"), Qt::CaseInsensitive) == 0 ||
         RelativePath.startsWith(QLatin1String("php/"), Qt::CaseInsensitive);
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
  return QStringLiteral("[%1 %2] : %3 %4 %5")
      .arg(shownTime, Request.clientAddress,
           platform::fromAnsi(Request.version), QLatin1String(Method),
           platform::fromAnsi(escapeControls(Request.path)));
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
