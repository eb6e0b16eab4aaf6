#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace platform {

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error) {
  QSaveFile file(path);
  // QSaveFile writes to a temporary file in the same folder and renames it
  // over the target on commit; it refuses a read-only target.
  if (!file.open(QIODevice::WriteOnly)) {
    if (error)
      *error = QStringLiteral("Unable to write \"%1\": %2").arg(path, file.errorString());
    return false;
  }
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    if (error)
      *error = QStringLiteral("Unable to write \"%1\": %2").arg(path, file.errorString());
    file.cancelWriting();
    return false;
  }
  return true;
}

QString moveAside(const QString &path) {
  QString target = path + QStringLiteral(".bad");
  for (int n = 2; QFileInfo::exists(target); ++n)
    target = path + QStringLiteral(".bad%1").arg(n);
  return QFile::rename(path, target) ? target : QString();
}

} // namespace platform
