#pragma once
// The PHP engine and the script runner. The PHP runtime sits in a module that
// is loaded when the engine starts; when it cannot be loaded or started the
// engine just stays stopped and every run says so. The runtime is not
// thread-safe: start, run and shut it down from one thread. Each of these
// calls runs on a large stack of the runtime's own, so that a page's deep
// recursion ends by its memory limit or the runtime's stack guard.

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform::php {

class PhpEngine {
public:
  // The runtime module's name and its place beside the running program.
  static QString moduleFileName();
  static QString defaultModulePath();

  // Whether the runtime's own calls of the C library are taken over, so that
  // a page can neither end the program nor outlast its time limit. Refused
  // stands for a system that will not have them taken over.
  enum class Redirection { Made, Refused };

  // Loads the module and starts the runtime once per process, with php.ini
  // from settingsFolder. True when running (also when it already was);
  // otherwise false and the reason in *error.
  static bool start(const QString &settingsFolder, const QString &modulePath = defaultModulePath(),
                    QString *error = nullptr, Redirection redirection = Redirection::Made);
  // Once, after a start: what the runtime could not be made to do on this
  // system, in words for its owner; empty when nothing is missing.
  static QString takeStartNotice();
  static bool running();
  // Stops the runtime for good; it cannot be started again in this process.
  static void shutdown();
};

// One GET query variable, taken as received (not decoded).
struct TPHPVariable {
  QByteArray Name;
  QByteArray Value;
};

enum class RunStatus {
  Ok,               // the script ran; Output holds what it printed
  Aborted,          // a fatal error, the time or memory limit or the output
                    // cap ended the script, or its output could not be kept;
                    // Output holds what it printed
  EngineNotRunning, // nothing ran
  ScriptNotFound,   // FileName is not a readable file
  Failed            // the runtime could not begin a request; it runs no more
};

struct RunResult {
  RunStatus Status = RunStatus::Ok;
  QByteArray Output;
};

// Runs one script file through the engine with Variables as its GET query.
// A fatal error or exit in the script ends that run only; the output printed
// until then is returned.
class TScriptRunner {
public:
  QList<TPHPVariable> Variables;
  QString FileName;

  RunResult Execute() const;

  // The query the script sees: name=value pairs joined with '&'.
  static QByteArray JoinVariables(const QList<TPHPVariable> &variables);
};

} // namespace platform::php
