/*
 * Creates a folder and each missing folder above it, by calling mkdir on every prefix of the
 * cleaned path in turn.
 */
#include "Folders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform {

bool makeFolders(const QString &path, QString *error) {
  const QString clean = QDir::cleanPath(path);
  // Every prefix ending before a '/', then the whole path; existing folders
  // are passed over.
  for (qsizetype end = clean.indexOf(QLatin1Char('/'), 1);; end = clean.indexOf(QLatin1Char('/'), end + 1)) {
    // For "a/b/c" the parts are "a", "a/b", then the whole "a/b/c" once no further '/' is found.
    const QString part = end < 0 ? clean : clean.left(end);
    const QByteArray name = QFile::encodeName(part);
    if (::mkdir(name.constData(), 0777) != 0) {
      const int code = errno;
      struct stat st {};
      // An existing folder is passed over; a file or other non-folder in the way is reported as
      // ENOTDIR.
      if (code != EEXIST || ::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error)
          *error = QString::fromLocal8Bit(std::strerror(code == EEXIST ? ENOTDIR : code));
        return false;
      }
    }
    if (end < 0)
      return true;
  }
}

} // namespace platform
