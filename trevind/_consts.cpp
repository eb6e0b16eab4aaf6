#include "_consts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

QString DefaultOutputFolder;

namespace trevind {

QString gAppFolder;

void setAppFolder(const QString &folder) {
  gAppFolder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

void InitAppFolder() {
  // /proc/self/exe works before any application object exists.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  setAppFolder(exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath());
}

} // namespace trevind

qint64 GetFileSizeByName(const QString &FileName, QString *error) {
  struct stat st {};
  if (::stat(QFile::encodeName(FileName).constData(), &st) != 0) {
    const int code = errno;
    if (error)
      *error = QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code)));
    return -1;
  }
  return static_cast<qint64>(st.st_size);
}
