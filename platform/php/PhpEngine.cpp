#include "PhpEngine.h"

#include "bridge/PhpBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform::php {

namespace {

// The runtime's own stack: room for a page's deep recursion inside the
// runtime's C code (nested data, magic methods) until the memory limit ends
// it. Only the pages touched are ever committed; where the system will not
// map that much, less is taken.
constexpr size_t kStackSize = size_t(1) << 30;
constexpr size_t kSmallestStack = size_t(64) << 20;
// Below this depth a page is deep: what it touched there is given back.
constexpr size_t kUsualDepth = size_t(8) << 20;

// The stack every call into the runtime runs on. The calling thread switches
// onto it and back, so calls stay synchronous and all of them come from that
// one thread, as the runtime needs. (A thread of its own would do the same at
// the price of waking it for every page, which on a busy machine costs more
// than a short page takes.)
class RuntimeStack {
public:
  bool start(QString *error) {
    if (low_)
      return true;
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    for (size_t size = kStackSize; size >= kSmallestStack; size /= 2) {
      void *mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                         -1, 0);
      if (mem == MAP_FAILED)
        continue;
      // A page that no access may pass at the end, as a thread's stack has.
      if (::mprotect(mem, page, PROT_NONE) != 0) {
        ::munmap(mem, size);
        break;
      }
      mapped_ = static_cast<char *>(mem);
      mappedSize_ = size;
      low_ = mapped_ + page;
      page_ = page;
      break;
    }
    if (!low_) {
      if (error)
        *error = QStringLiteral("Unable to make a stack for the PHP runtime: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    mark_ = low_ + ((size() - kUsualDepth) & ~(page_ - 1));
    ::getcontext(&runtime_);
    runtime_.uc_stack.ss_sp = low_;
    runtime_.uc_stack.ss_size = size();
    runtime_.uc_link = nullptr;
    ::makecontext(&runtime_, &RuntimeStack::loop, 0);
    return true;
  }

  char *low() const { return low_; }
  size_t size() const { return mappedSize_ - page_; }

  void call(const std::function<void()> &job) {
    job_ = &job;
    ::swapcontext(&caller_, &runtime_);
    job_ = nullptr;
    releaseIfDeep();
  }

  // Only once the runtime is shut down: the stack goes, with the job loop
  // that was waiting on it.
  void stop() {
    if (!low_)
      return;
    ::munmap(mapped_, mappedSize_);
    mapped_ = low_ = mark_ = nullptr;
    mappedSize_ = 0;
  }

private:
  static void loop();

  // So that one runaway page does not leave the program that much bigger
  // for good. The page at the mark is resident only when a page went past it.
  void releaseIfDeep() const {
    unsigned char resident = 0;
    if (::mincore(mark_, page_, &resident) == 0 && (resident & 1))
      ::madvise(low_, static_cast<size_t>(mark_ - low_) + page_, MADV_DONTNEED);
  }

  char *mapped_ = nullptr;
  size_t mappedSize_ = 0;
  char *low_ = nullptr;
  char *mark_ = nullptr;
  size_t page_ = 0;
  ucontext_t caller_{};
  ucontext_t runtime_{};
  const std::function<void()> *job_ = nullptr;
};

RuntimeStack gStack;

void RuntimeStack::loop() {
  for (;;) {
    (*gStack.job_)();
    ::swapcontext(&gStack.runtime_, &gStack.caller_);
  }
}

const velmora_php_bridge *gBridge = nullptr;
bool gRunning = false;
QString gStartNotice;

// Called by the runtime: nothing may unwind into it.
int appendOutput(void *context, const char *data, size_t length) noexcept {
  try {
    static_cast<QByteArray *>(context)->append(data, static_cast<qsizetype>(length));
    return 0;
  } catch (...) {
    return -1;
  }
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

bool PhpEngine::start(const QString &settingsFolder, const QString &modulePath, QString *error, Redirection redirection) {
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
  if (!gStack.start(error))
    return false;
  char message[512] = {};
  const QByteArray folder = QFile::encodeName(settingsFolder);
  int rc = 0;
  const int flags = redirection == Redirection::Refused ? VELMORA_PHP_NO_REDIRECTION : 0;
  gStack.call([&] {
    rc = gBridge->startup(folder.constData(), gStack.low(), gStack.size(), flags, message, sizeof message);
  });
  if (rc != 0) {
    gStack.stop();
    setError(error, QString::fromLocal8Bit(message));
    return false;
  }
  gRunning = true;
  if (const char *notice = gBridge->start_notice())
    gStartNotice = QString::fromLocal8Bit(notice);
  return true;
}

QString PhpEngine::takeStartNotice() { return std::exchange(gStartNotice, QString()); }

bool PhpEngine::running() { return gRunning; }

void PhpEngine::shutdown() {
  if (!gRunning)
    return;
  gStack.call([] { gBridge->shutdown(); });
  gStack.stop();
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
  gStack.call([&] { ran = gBridge->run(script.constData(), fd, query.constData(), &appendOutput, &result.Output); });
  if (ran == VELMORA_PHP_ABORTED)
    result.Status = RunStatus::Aborted;
  else if (ran == VELMORA_PHP_NOT_STARTED)
    result.Status = RunStatus::EngineNotRunning;
  else if (ran != VELMORA_PHP_RAN)
    result.Status = RunStatus::Failed;
  return result;
}

} // namespace platform::php

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds only (VELMORA_SANITIZE): the runtime loads its
// extensions with RTLD_DEEPBIND, which the sanitizer refuses. Defined in the
// program, this dlopen comes before the runtime's and drops the flag; the
// extensions then bind to the program's symbols first, which ours never clash
// with.
extern "C" void *dlopen(const char *file, int mode) noexcept {
  using Open = void *(*)(const char *, int);
  static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
  return next(file, mode & ~RTLD_DEEPBIND);
}
#endif
