#pragma once
// velmora's web server: the HTTP listener on the port of the settings, the
// site's pages run as PHP scripts from "script/", every other path answered
// with the file below the program folder, and the request log "velmora.log".

#include "core/NotifyEvent.h"
#include "logFile.h"
#include "http/HttpListener.h"
#include "php/PhpEngine.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The one log function of the program (the shell's AddLog): it shows the line
// and, while gHttpSrv's log file is open, appends it there. Unset, lines go to
// the log file only.
using TLogProc = std::function<void(const QString &Line)>;
extern TLogProc gHttpSrvLog;
void HttpSrvAddLog(const QString &Line);


class THttpSrv : private platform::http::RequestHandler {
public:
  // Starts listening at once when the settings say so, then opens the log
  // file. Failures of either are logged, never thrown. The two reports are
  // bound first, so an autostart's started report is not lost.
  explicit THttpSrv(TNotifyEvent OnStarted = {}, TNotifyEvent OnStopped = {});
  // Stops listening (with its stopped report) and closes the log file.
  ~THttpSrv() override;
  THttpSrv(const THttpSrv &) = delete;
  THttpSrv &operator=(const THttpSrv &) = delete;

  // Listens on the port of the settings; does nothing while running.
  void Start();
  // The same on the given port; 0 lets the system pick a free one (tests
  // that run side by side), which ListeningPort tells.
  void StartOn(uint16_t Port);
  // The port listened on; 0 while stopped.
  uint16_t ListeningPort() const;
  // Closes the listening socket and every connection; nothing unless running.
  void Stop();
  void OpenLogFile();

  // Appends one line and CR LF, in the ANSI code page, to the open log file.
  // False with the reason when it could not be written; the file stays open.
  bool WriteLogLine(const QString &Line, QString *Error = nullptr);
  // The same through the log file's buffer: queued lines reach the file, in
  // order, at the next FlushLog (or WriteLogLine, or when the file closes).
  void QueueLogLine(const QString &Line);
  // False when queued lines could not be written: *Lost of them are gone.
  bool FlushLog(int *Lost = nullptr, QString *Error = nullptr);

  // True for files below the program folder that are never sent, whatever
  // the request; the rule, on names in any letter case:
  //   - PHP source: a path that holds ".php" anywhere, or a name with ".inc",
  //     ".pht", ".phtml" or ".phar" among its extensions (".php.txt",
  //     ".phps", ".phpt", ".php_" and ".php5" included);
  //   - copies editors and tools leave: "#name#", "name~", "name~1", the
  //     endings ".save", ".old", ".orig", ".bak", ".bk", ".backup", ".copy",
  //     ".tmp", ".dist", a bare number (".1"), swap files (".sw" and a
  //     letter, ".kate-swp");
  //   - settings kept aside as unreadable: ".bad", ".bad2" and so on;
  //   - names starting with a dot, in any folder;
  //   - the request log (visitors' addresses) and the PHP settings folder.
  // Bytes as on the disk, '/'-separated below the program folder.
  static bool IsHiddenFile(const QByteArray &RelativePath);
  // The query split into variables: at every '&', an empty last item
  // dropped; each item split at its first '='. Nothing is decoded.
  static QList<platform::php::TPHPVariable> SplitQuery(const QByteArray &Query);

  bool FRunning = false;
  bool FLogOpened = false;
  QString FLogFileName;

private:
  platform::http::Answer get(const platform::http::Request &Request) override;
  void head(const platform::http::Request &Request) override;
  void refused(const platform::http::Request &Request) override;
  void dropped(const platform::http::Request &Request) override;
  platform::http::Answer RunScript(const QByteArray &ScriptName, const QList<platform::php::TPHPVariable> &Variables);
  static QString RequestLine(const platform::http::Request &Request, const char *Method);
  void LogStartFailure(const platform::http::ListenError &Error);

  std::unique_ptr<platform::http::HttpListener> FServer;
  std::unique_ptr<platform::php::TScriptRunner> FPHP;
  TNotifyEvent FOnStarted;
  TNotifyEvent FOnStopped;
  TLogFile FLogFile;
};

// The single server; assigned by the shell once the constructor has returned.
extern THttpSrv *gHttpSrv;
