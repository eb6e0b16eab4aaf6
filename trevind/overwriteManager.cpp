/*
 * Chooses output folders and output names for converted files, and finds or claims a name that no
 * existing file uses. GetFreeName only looks at the disk. ClaimFreeName calls it repeatedly and
 * creates the file exclusively, so a name taken between the look and the create is skipped. It
 * then reports the new file's device and inode, so a file put later under the same name can be
 * told apart.
 */
#include "overwriteManager.h"

#include "_consts.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TOverwriteManager *gOverwriteManager = nullptr;

namespace {

// Position of the extension's dot in the last path segment, or -1.
qsizetype extensionDot(const QString &path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // A dot before the last slash belongs to a folder: for "a.b/c" the slash is at 3 and the dot at
  // 1, so there is no extension.
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return dot > slash ? dot : -1;
}

QString changeExtension(const QString &path, const QString &ext) {
  const qsizetype dot = extensionDot(path);
  return (dot < 0 ? path : path.left(dot)) + ext;
}

bool fileExists(const QString &path) {
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

} // namespace

QString TOverwriteManager::GetFreeName(const QString &FileName) const {
  const qsizetype dot = extensionDot(FileName);
  const QString ext = dot < 0 ? QString() : FileName.mid(dot);
  QString result = FileName;
  while (fileExists(result))
    result = changeExtension(result, QStringLiteral("_2") + ext);
  return result;
}

QString TOverwriteManager::ClaimFreeName(const QString &FileName, TFileIdentity *Identity, QString *Error,
                                         int *Descriptor) const {
  const qsizetype dot = extensionDot(FileName);
  const QString ext = dot < 0 ? QString() : FileName.mid(dot);
  QString candidate = FileName;
  // Each pass finds the name taken and moves on; a name grows until the
  // system refuses it, so this ends, but not past reason.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const QString name = GetFreeName(candidate);
    // O_CREAT with O_EXCL fails with EEXIST when anything exists at the name, a dangling link
    // included, and does not follow a link there.
    const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat st {};
      // Stat of the descriptor identifies the file just created rather than whatever the name
      // points to later; on failure the identity stays unset.
      const bool known = ::fstat(fd, &st) == 0;
      if (Descriptor)
        *Descriptor = fd;
      else
        ::close(fd);
      if (Identity)
        *Identity = known ? TFileIdentity{quint64(st.st_dev), quint64(st.st_ino)} : TFileIdentity{};
      return name;
    }
    const int code = errno;
    if (code != EEXIST) {
      if (Error)
        *Error = QString::fromLocal8Bit(std::strerror(code));
      return {};
    }
    // Taken meanwhile, or a folder or a link of that name: the next one.
    candidate = changeExtension(name, QStringLiteral("_2") + ext);
  }
  if (Error)
    *Error = QStringLiteral("no free name was found");
  return {};
}

TFileIdentity FileIdentity(const QString &Path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
    return {};
  return {quint64(st.st_dev), quint64(st.st_ino)};
}

QString GetDefaultConvertFolder() { return trevind::gAppFolder + QStringLiteral("convert/"); }

QString GetOutputFolder(const QString &ItemPath) {
  if (!ItemPath.isEmpty())
    return ItemPath;
  if (!DefaultOutputFolder.isEmpty())
    return DefaultOutputFolder;
  return GetDefaultConvertFolder();
}

QString GetOutputName(const QString &FileName, const QString &Ext) {
  // With no slash, lastIndexOf gives -1, so the whole text is the name: "/in/a.b.mp4" with "flv"
  // gives "a.b.flv".
  const QString name = FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1);
  return changeExtension(name, QLatin1Char('.') + Ext);
}
