#pragma once
// Runs one console program at a time and reports, on the thread that owns the
// runner, every line it writes and once the end of the process with its exit
// code.
//
// The program gets its arguments as a list, exactly as given: no shell and no
// command-line parsing sit in between. Its standard input is empty (closed at
// once), so it can never wait for an answer; standard output and standard
// error are read as one stream. The process leads a process group of its own,
// so that stop() ends it together with everything it started, and starts
// with the default signal actions and no signal blocked (see ChildProcess.h).
// It is killed when this process dies without ending it (even by SIGKILL),
// and once it has been reaped its id is never signalled again: the system
// may have given it to another process.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

namespace platform {

class ConsoleProcess : public QObject {
  Q_OBJECT
public:
  // The exit code reported for a process ended by stop(): the code by which
  // a process that is still running reports itself.
  static constexpr quint32 kStillActive = 259;
  // The exit code reported for a program that could not be started.
  static constexpr quint32 kNotStarted = 127;

  explicit ConsoleProcess(QObject *parent = nullptr);
  // Ends a running process and its group at once (see kill()), reporting
  // nothing.
  ~ConsoleProcess() override;

  void setProgram(const QString &program, const QStringList &arguments);
  const QString &program() const { return program_; }
  const QStringList &arguments() const { return arguments_; }

  // The text shown for the command in messages; not used to run it.
  void setCommandLine(const QString &text) { commandLine_ = text; }
  const QString &commandLine() const { return commandLine_; }

  // Open descriptors the next program gets under the same numbers (as
  // "/proc/self/fd/N" names the very file open there). They stay the
  // caller's to close.
  void setInheritedFiles(const QList<int> &descriptors) { inheritedFiles_ = descriptors; }

  // Splits a text into arguments by the rules of the Windows C runtime, which
  // is how programs there read the arguments of a command line (the program
  // name aside):
  // - arguments are separated by blanks and tabs, nothing else;
  // - double quotes group, and a quoted part may sit inside an argument;
  // - 2n backslashes before a quote give n backslashes, and the quote groups;
  //   2n+1 backslashes before a quote give n backslashes and a literal quote;
  //   backslashes anywhere else are literal;
  // - inside quotes, "" gives a literal quote and the quoted part goes on;
  // - single quotes and every other character are ordinary;
  // - a quote left open runs to the end of the text.
  static QStringList splitCommand(const QString &text);

  // Starts the program. Does nothing without a program. A process still held
  // from an earlier execute() is ended first without a report.
  void execute();

  // Ends the running process and everything in its process group, then
  // reports terminated(kStillActive) before returning. Does nothing when no
  // end is outstanding.
  void stop();

  // Ends the running process and everything in its group at once, with no
  // grace period, and waits only for the system to reap it; reports nothing.
  // For when the program's own clean-up is not wanted, as when its owner
  // goes away.
  void kill();

  // True from execute() until the end has been reported.
  bool isRunning() const { return running_; }
  // The running process's id, or 0.
  qint64 processId() const;
  // Why the last program could not be started (the system's reason), from
  // its terminated(kNotStarted) report until the next execute(); empty when
  // it started.
  const QString &startError() const { return startError_; }

signals:
  // One line of output, split at CR, LF or CR LF, without the line break.
  void newLine(const QString &line);
  // The end of the process: its exit code (128 + signal after a crash,
  // kStillActive after stop(), kNotStarted when it could not be started).
  void terminated(quint32 exitCode);
  // Follows terminated() when the program could not be started, with the
  // command line shown for it and the system's reason.
  void startFailed(const QString &commandLine, const QString &reason);

private:
  void readOutput(bool atEnd);
  void onFinished(int exitCode, bool crashed);
  void onFailedToStart();
  // Ends the held process (and its group) and forgets it; no report.
  // Graceful: SIGTERM first, SIGKILL after a grace period.
  void release(bool graceful = true);

  QString program_;
  QStringList arguments_;
  QString commandLine_;
  QString startError_;
  QList<int> inheritedFiles_;
  QProcess *process_ = nullptr;
  // Refers to the held process itself, even once it has been reaped; -1 when
  // none could be had.
  int pidFd_ = -1;
  bool running_ = false;
  quint64 generation_ = 0; // each execute() and stop() begins a new one
  QByteArray pending_;     // the unfinished last line
  bool skipLf_ = false;    // the last byte seen was CR
};

} // namespace platform
