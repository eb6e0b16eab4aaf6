#include "ChildProcess.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

void resetChildSignals() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &action, nullptr); // refused for SIGKILL and SIGSTOP, which need nothing
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

QString systemReason(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Writes all of an int to a pipe; async-signal-safe.
void writeCode(int fd, int code) {
  const char *p = reinterpret_cast<const char *>(&code);
  size_t left = sizeof code;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    p += n;
    left -= size_t(n);
  }
}

} // namespace

bool startDetached(const QString &program, const QStringList &arguments, QString *error) {
  const auto fail = [error](const QString &why) {
    if (error)
      *error = why;
    return false;
  };
  const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
  if (path.isEmpty())
    return fail(systemReason(ENOENT));

  // Everything the children use is made here: after a fork in a program with
  // threads, only async-signal-safe calls are allowed.
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(path));
  for (const QString &argument : arguments)
    storage.push_back(QFile::encodeName(argument));
  std::vector<char *> argv;
  for (QByteArray &text : storage)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return fail(systemReason(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(systemReason(code));
  }
  if (child == 0) {
    // Leaves this process's session, then hands the program to the system's
    // first process by ending before it runs.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      resetChildSignals();
      ::execv(argv[0], argv.data());
      writeCode(report[1], errno);
      ::_exit(127);
    }
    if (grandchild < 0)
      writeCode(report[1], errno);
    ::_exit(0);
  }
  ::close(report[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t got = 0;
  do
    got = ::read(report[0], &code, sizeof code);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == ssize_t(sizeof code))
    return fail(systemReason(code));
  return true;
}

bool openWithDesktop(const QString &address, QString *error) {
  return startDetached(QStringLiteral("xdg-open"), {address}, error);
}

namespace {

const char *const kSchemes[] = {"http", "https", "file"};

class DesktopOpener : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~DesktopOpener() override {
    for (const char *scheme : kSchemes)
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  Q_INVOKABLE void open(const QUrl &url) {
    openWithDesktop(url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded));
  }
};

} // namespace

void routeUrlsThroughDesktopOpener() {
  static QPointer<DesktopOpener> opener;
  if (opener || QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
    return;
  opener = new DesktopOpener(QCoreApplication::instance());
  for (const char *scheme : kSchemes)
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "open");
}

} // namespace platform

#include "ChildProcess.moc"
