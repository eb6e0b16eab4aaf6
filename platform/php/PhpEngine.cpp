#include "PhpEngine.h"

#include "bridge/PhpBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::php {

namespace {

const velmora_php_bridge *gBridge = nullptr;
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
  char message[512] = {};
  if (gBridge->startup(QFile::encodeName(settingsFolder).constData(), message, sizeof message) != 0) {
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
  gBridge->shutdown();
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
  const int ran = gBridge->run(script.constData(), fd, static_cast<size_t>(st.st_size), query.constData(),
                               &appendOutput, &result.Output);
  if (ran == VELMORA_PHP_NOT_STARTED)
    result.Status = RunStatus::EngineNotRunning;
  else if (ran != VELMORA_PHP_RAN)
    result.Status = RunStatus::Failed;
  return result;
}

} // namespace platform::php
