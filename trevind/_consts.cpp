/*
 * Holds the program-wide folders and small system helpers: the program folder resolved from
 * /proc/self/exe, a stat-based file size, glibc heap trimming, and flattening text to one line.
 */
#include "_consts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstring>

QString DefaultOutputFolder;

namespace trevind {

QString gAppFolder;

void setAppFolder(const QString &folder) {
  // Guarantees the trailing '/', so names can be appended directly: "/opt/t" becomes "/opt/t/",
  // and "/opt/t/" stays as it is.
  gAppFolder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

void InitAppFolder() {
  // /proc/self/exe works before any application object exists.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  // Falls back to the current folder when the link cannot be resolved.
  setAppFolder(exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath());
}

} // namespace trevind

qint64 GetFileSizeByName(const QString &FileName, QString *error) {
  struct stat st {};
  if (::stat(QFile::encodeName(FileName).constData(), &st) != 0) {
    // errno is saved at once, before the string work can change it.
    const int code = errno;
    if (error)
      *error = QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code)));
    return -1;
  }
  return static_cast<qint64>(st.st_size);
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

QString SingleLine(QString text) {
  for (QChar &c : text)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\v') || c == QLatin1Char('\f') ||
        c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QChar(0x85))
      c = QLatin1Char(' ');
  return text;
}
