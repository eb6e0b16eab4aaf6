#include "ConsoleProcess.h"

#include "ChildProcess.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#ifndef P_PIDFD
#define P_PIDFD idtype_t(3)
#endif

namespace {

// The system's own calls: the C library's wrappers cannot be linked from C++
// in every version.
int openPidFd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int sendSignal(int pidFd, int sig) { return int(::syscall(SYS_pidfd_send_signal, pidFd, sig, nullptr, 0)); }

} // namespace

namespace platform {
namespace {

// How long a stopped program may take to end on SIGTERM before it is killed.
constexpr int kGraceMs = 3000;

// Whether the child pidFd refers to has not been reaped yet: running, or
// ended and waiting to be. Until then its id, and the id of the group it
// leads, cannot go to another process.
bool unreaped(int pidFd) {
  siginfo_t info{};
  return ::waitid(P_PIDFD, id_t(pidFd), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

// Signals the process group led by the child, or, while the child has not
// yet made its group (just after the fork), the child itself; nothing once
// the child has been reaped.
void signalGroup(int pidFd, pid_t pid, int sig) {
  if (!unreaped(pidFd))
    return;
  if (::kill(-pid, sig) != 0)
    sendSignal(pidFd, sig);
}

// Waits up to timeoutMs (-1: without limit) for the child to end, without
// reaping it; true once it has ended.
bool awaitEnd(int pidFd, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
  for (;;) {
    pollfd ended{pidFd, POLLIN, 0};
    const int n = ::poll(&ended, 1, deadline.isForever() ? -1 : int(deadline.remainingTime()));
    if (n > 0)
      return true;
    if (n == 0 || errno != EINTR)
      return false;
  }
}

} // namespace

ConsoleProcess::ConsoleProcess(QObject *parent) : QObject(parent) {}

ConsoleProcess::~ConsoleProcess() { release(false); }

void ConsoleProcess::setProgram(const QString &program, const QStringList &arguments) {
  program_ = program;
  arguments_ = arguments;
}

QStringList ConsoleProcess::splitCommand(const QString &text) {
  QStringList arguments;
  QString current;
  bool inArgument = false; // an argument has begun, even an empty quoted one
  bool quoted = false;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size;) {
    const QChar c = text[i];
    if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
      if (inArgument)
        arguments.append(current);
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == QLatin1Char('\\')) {
      qsizetype backslashes = 0;
      while (i < size && text[i] == QLatin1Char('\\')) {
        ++backslashes;
        ++i;
      }
      if (i < size && text[i] == QLatin1Char('"')) {
        current += QString(backslashes / 2, QLatin1Char('\\'));
        if (backslashes % 2 == 1) {
          current += QLatin1Char('"');
          ++i;
        }
        // An even run leaves the quote to group, below.
      } else {
        current += QString(backslashes, QLatin1Char('\\'));
      }
      continue;
    }
    if (c == QLatin1Char('"')) {
      if (quoted && i + 1 < size && text[i + 1] == QLatin1Char('"')) {
        current += QLatin1Char('"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      continue;
    }
    current += c;
    ++i;
  }
  if (inArgument)
    arguments.append(current);
  return arguments;
}

qint64 ConsoleProcess::processId() const {
  return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

void ConsoleProcess::execute() {
  if (program_.isEmpty())
    return;
  release();
  ++generation_;
  pending_.clear();
  skipLf_ = false;
  startError_.clear();

  auto *p = new QProcess(this);
  p->setProcessChannelMode(QProcess::MergedChannels);
  p->setStandardInputFile(QProcess::nullDevice());
  const pid_t parent = ::getpid();
  p->setChildProcessModifier([parent, inherited = inheritedFiles_] {
    resetChildSignals();
    ::setpgid(0, 0);
    // The program must not outlive this process, even one killed outright;
    // one that died before this was set is no longer the parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(int(kNotStarted));
    for (const int fd : inherited)
      ::fcntl(fd, F_SETFD, 0);
  });
  connect(p, &QProcess::readyReadStandardOutput, this, [this, p] {
    if (p == process_)
      readOutput(false);
  });
  connect(p, &QProcess::finished, this, [this, p](int exitCode, QProcess::ExitStatus status) {
    if (p == process_)
      onFinished(exitCode, status == QProcess::CrashExit);
  });
  connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError error) {
    if (p == process_ && error == QProcess::FailedToStart)
      onFailedToStart();
  });
  process_ = p;
  running_ = true;
  p->start(program_, arguments_);
  // Both sides set the group, so that a stop right after the start finds it.
  // The process is reaped only when its end is handled here, later, so the
  // id still names it.
  if (const qint64 pid = p->processId(); pid > 0) {
    ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
    pidFd_ = openPidFd(static_cast<pid_t>(pid));
  }
}

void ConsoleProcess::stop() {
  if (!running_)
    return;
  release();
  running_ = false;
  ++generation_; // drops a start failure still waiting to be reported
  pending_.clear();
  emit terminated(kStillActive);
}

void ConsoleProcess::kill() {
  release(false);
  running_ = false;
  ++generation_;
  pending_.clear();
}

void ConsoleProcess::release(bool graceful) {
  if (!process_)
    return;
  QProcess *p = process_;
  process_ = nullptr;
  const int pidFd = std::exchange(pidFd_, -1);
  disconnect(p, nullptr, this, nullptr);
  if (p->state() != QProcess::NotRunning && pidFd >= 0) {
    const auto pid = static_cast<pid_t>(p->processId());
    signalGroup(pidFd, pid, graceful ? SIGTERM : SIGKILL);
    if (!awaitEnd(pidFd, graceful ? kGraceMs : -1)) {
      signalGroup(pidFd, pid, SIGKILL);
      awaitEnd(pidFd, -1);
    }
    // Whatever the program started and left behind in its group, while the
    // ended program, not yet reaped, still holds the group's id.
    signalGroup(pidFd, pid, SIGKILL);
    p->waitForFinished(-1); // reaps it
  } else if (p->state() != QProcess::NotRunning) {
    // Without a descriptor for the process (a system without them) only the
    // process itself is ended; QProcess signals it only while it holds it.
    graceful ? p->terminate() : p->kill();
    if (!p->waitForFinished(graceful ? kGraceMs : -1)) {
      p->kill();
      p->waitForFinished(-1);
    }
  }
  if (pidFd >= 0)
    ::close(pidFd);
  // Later, not now: we may be inside one of its signals, even while the
  // runner itself is being destroyed.
  p->setParent(nullptr);
  p->deleteLater();
}

void ConsoleProcess::readOutput(bool atEnd) {
  QStringList lines;
  const QByteArray chunk = process_->readAllStandardOutput();
  for (const char c : chunk) {
    if (skipLf_ && c == '\n') {
      skipLf_ = false;
      continue;
    }
    skipLf_ = false;
    if (c == '\r' || c == '\n') {
      lines.append(QString::fromLocal8Bit(pending_));
      pending_.clear();
      skipLf_ = c == '\r';
    } else {
      pending_.append(c);
    }
  }
  if (atEnd && !pending_.isEmpty()) {
    lines.append(QString::fromLocal8Bit(pending_));
    pending_.clear();
  }
  // A receiver may stop, restart or destroy the runner; what it read then
  // is dropped.
  const QPointer<ConsoleProcess> self(this);
  const quint64 generation = generation_;
  for (const QString &line : lines) {
    if (!self || generation != generation_)
      return;
    emit newLine(line);
  }
}

void ConsoleProcess::onFinished(int exitCode, bool crashed) {
  const QPointer<ConsoleProcess> self(this);
  const quint64 generation = generation_;
  readOutput(true);
  if (!self || generation != generation_ || !running_)
    return;
  running_ = false;
  quint32 code = static_cast<quint32>(exitCode);
  if (crashed)
    code = 128u + (exitCode > 0 ? static_cast<quint32>(exitCode) : static_cast<quint32>(SIGKILL));
  emit terminated(code);
}

void ConsoleProcess::onFailedToStart() {
  // Reported from the event loop, never from inside execute(): a receiver
  // that starts the next program at once must not recurse.
  const quint64 generation = generation_;
  const QString line = commandLine_.isEmpty() ? program_ : commandLine_;
  const QString reason = process_->errorString();
  QTimer::singleShot(0, this, [this, generation, line, reason] {
    if (generation != generation_ || !running_)
      return;
    running_ = false;
    startError_ = reason;
    const QPointer<ConsoleProcess> self(this);
    emit terminated(kNotStarted);
    if (self)
      emit startFailed(line, reason);
  });
}

} // namespace platform
