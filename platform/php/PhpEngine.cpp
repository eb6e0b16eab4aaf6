#include "PhpEngine.h"

#include "bridge/PhpBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::php {

namespace {

// The stack of the runtime's thread: room for a page's deep recursion inside
// the runtime's C code (nested data, magic methods) until the memory limit
// ends it. Only the pages touched are ever committed; where the system will
// not reserve that much, less is taken.
constexpr size_t kStackSize = size_t(1) << 30;
constexpr size_t kSmallestStack = size_t(64) << 20;

// The one thread that makes every call into the runtime. A caller hands it a
// job and waits for it, so calls stay synchronous.
class RuntimeThread {
public:
  bool start(QString *error) {
    if (started_)
      return true;
    int rc = 0;
    for (size_t size = kStackSize;; size /= 2) {
      pthread_attr_t attr;
      rc = ::pthread_attr_init(&attr);
      if (rc != 0)
        break;
      rc = ::pthread_attr_setstacksize(&attr, size);
      if (rc == 0)
        rc = ::pthread_create(&thread_, &attr, &RuntimeThread::main, this);
      ::pthread_attr_destroy(&attr);
      if ((rc != EAGAIN && rc != ENOMEM) || size <= kSmallestStack)
        break;
    }
    if (rc != 0) {
      if (error)
        *error = QStringLiteral("Unable to start the PHP runtime's thread: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(rc)));
      return false;
    }
    started_ = true;
    return true;
  }

  void call(const std::function<void()> &job) {
    const std::lock_guard<std::mutex> lock(callers_);
    job_ = &job;
    handOver(Phase::Job);
    waitFor(Phase::Done);
    job_ = nullptr;
  }

  void stop() {
    if (!started_)
      return;
    call([this] { quit_ = true; });
    ::pthread_join(thread_, nullptr);
    started_ = false;
    quit_ = false;
  }

private:
  enum Phase : int { Done, Job };

  static void *main(void *self) {
    auto *t = static_cast<RuntimeThread *>(self);
    const StackMark mark;
    while (!t->quit_) {
      t->waitFor(Phase::Job);
      (*t->job_)();
      mark.releaseIfReached();
      t->handOver(Phase::Done);
    }
    return nullptr;
  }

  // A page deep in the stack that only a deep recursion touches. Once a
  // page went that deep, the memory it touched there and below is given
  // back, so one runaway page does not leave the program that much bigger.
  class StackMark {
  public:
    StackMark() {
      pthread_attr_t attr;
      if (::pthread_getattr_np(::pthread_self(), &attr) != 0)
        return;
      void *low = nullptr;
      size_t size = 0;
      if (::pthread_attr_getstack(&attr, &low, &size) == 0 && size > 2 * kUsualDepth) {
        page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        low_ = static_cast<char *>(low);
        mark_ = low_ + ((size - kUsualDepth) & ~(page_ - 1));
      }
      ::pthread_attr_destroy(&attr);
    }
    void releaseIfReached() const {
      unsigned char resident = 0;
      if (mark_ && ::mincore(mark_, page_, &resident) == 0 && (resident & 1))
        ::madvise(low_, static_cast<size_t>(mark_ - low_) + page_, MADV_DONTNEED);
    }

  private:
    static constexpr size_t kUsualDepth = size_t(8) << 20;
    char *low_ = nullptr;
    char *mark_ = nullptr;
    size_t page_ = 0;
  };

  // Plain futex calls. The standard library's waits spin and yield the
  // processor first, which on a busy machine hands it to other programs for
  // far longer than a page takes; spinning of our own did no better.
  void handOver(Phase to) {
    phase_.store(to, std::memory_order_release);
    ::syscall(SYS_futex, &phase_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  void waitFor(Phase wanted) {
    for (int seen; (seen = phase_.load(std::memory_order_acquire)) != wanted;)
      ::syscall(SYS_futex, &phase_, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }

  pthread_t thread_{};
  bool started_ = false;
  bool quit_ = false; // only touched by the thread, or by the caller while it waits
  std::mutex callers_;
  std::atomic<int> phase_{Done};
  const std::function<void()> *job_ = nullptr;
};

const velmora_php_bridge *gBridge = nullptr;
RuntimeThread gThread;
bool gRunning = false;

void appendOutput(void *context, const char *data, size_t length) {
  static_cast<QByteArray *>(context)->append(data, static_cast<qsizetype>(length));
}

void setError(QString *error, const QString &text) {
  if (error)
    *error = text;
}

} // namespace

QString PhpEngine::moduleFileName() { return QStringLiteral("libvelmora_php.so"); }

QString PhpEngine::defaultModulePath() {
  const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                      : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  return folder + QLatin1Char('/') + moduleFileName();
}

bool PhpEngine::start(const QString &settingsFolder, const QString &modulePath, QString *error) {
  if (gRunning)
    return true;
  if (!gBridge) {
    // Global, so that the runtime's own extensions find its symbols.
    void *module = ::dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) {
      setError(error, QStringLiteral("Unable to load the PHP runtime: %1").arg(QString::fromLocal8Bit(::dlerror())));
      return false;
    }
    const auto entry = reinterpret_cast<velmora_php_bridge_entry>(::dlsym(module, VELMORA_PHP_BRIDGE_ENTRY));
    const velmora_php_bridge *bridge = entry ? entry() : nullptr;
    if (!bridge || bridge->abi != VELMORA_PHP_BRIDGE_ABI) {
      setError(error, QStringLiteral("%1 is not a PHP runtime module of this program").arg(modulePath));
      ::dlclose(module);
      return false;
    }
    gBridge = bridge; // stays loaded: the runtime cannot be unloaded safely
  }
  if (!gThread.start(error))
    return false;
  char message[512] = {};
  const QByteArray folder = QFile::encodeName(settingsFolder);
  int rc = 0;
  gThread.call([&] { rc = gBridge->startup(folder.constData(), message, sizeof message); });
  if (rc != 0) {
    gThread.stop();
    setError(error, QString::fromLocal8Bit(message));
    return false;
  }
  gRunning = true;
  return true;
}

bool PhpEngine::running() { return gRunning; }

void PhpEngine::shutdown() {
  if (!gRunning)
    return;
  gThread.call([] { gBridge->shutdown(); });
  gThread.stop();
  gRunning = false;
}

QByteArray TScriptRunner::JoinVariables(const QList<TPHPVariable> &variables) {
  QByteArray query;
  for (qsizetype i = 0; i < variables.size(); ++i) {
    if (i > 0)
      query += '&';
    query += variables[i].Name + '=' + variables[i].Value;
  }
  return query;
}

RunResult TScriptRunner::Execute() const {
  RunResult result;
  if (!gRunning) {
    result.Status = RunStatus::EngineNotRunning;
    return result;
  }
  // A NUL would cut the name short and run some other file.
  if (FileName.contains(QChar(0))) {
    result.Status = RunStatus::ScriptNotFound;
    return result;
  }
  // Opened here, so that a missing script is told apart from a failing one
  // without a separate look-up that could race with the open.
  const QByteArray script = QFile::encodeName(QFileInfo(FileName).absoluteFilePath());
  const int fd = ::open(script.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0)
      ::close(fd);
    result.Status = RunStatus::ScriptNotFound;
    return result;
  }
  const QByteArray query = JoinVariables(Variables);
  int ran = VELMORA_PHP_NOT_STARTED;
  gThread.call([&] { ran = gBridge->run(script.constData(), fd, query.constData(), &appendOutput, &result.Output); });
  if (ran == VELMORA_PHP_ABORTED)
    result.Status = RunStatus::Aborted;
  else if (ran == VELMORA_PHP_NOT_STARTED)
    result.Status = RunStatus::EngineNotRunning;
  else if (ran != VELMORA_PHP_RAN)
    result.Status = RunStatus::Failed;
  return result;
}

} // namespace platform::php
