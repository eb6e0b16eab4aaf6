#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

bool fail(QString *error, const QString &path, const QString &why) {
  if (error)
    *error = QStringLiteral("Unable to write \"%1\": %2").arg(path, why);
  return false;
}

// Flushes a folder's entries (the rename) to the disk. File systems that
// cannot flush a folder say EINVAL; only a real I/O error counts.
bool syncFolder(const QByteArray &folder, int *code) {
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return true;
  const bool ok = ::fsync(fd) == 0 || (errno != EIO && errno != ENOSPC);
  if (!ok)
    *code = errno;
  ::close(fd);
  return ok;
}

bool writeAll(int fd, const char *data, qint64 size, int *code) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      *code = errno;
      return false;
    }
    if (n == 0) {
      *code = ENOSPC;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

} // namespace

bool writeFileAtomically(const QString &path, const std::function<bool(const ByteSink &, QString *)> &produce,
                         QString *error, WriteMode mode) {
  QString target = path;
  // A link is followed, so that the file it names gets the new contents.
  const QFileInfo info(path);
  if (info.isSymLink() && info.exists())
    target = info.canonicalFilePath();
  const QByteArray targetName = QFile::encodeName(target);
  struct stat old {};
  const bool exists = ::stat(targetName.constData(), &old) == 0;
  if (exists && mode == WriteMode::NoReplace)
    return fail(error, path, systemError(EEXIST));
  if (exists && !S_ISREG(old.st_mode))
    return fail(error, path, QStringLiteral("it is not a regular file"));
  if (exists && ::access(targetName.constData(), W_OK) != 0)
    return fail(error, path, systemError(errno));

  const QFileInfo targetInfo(target);
  const QByteArray folder = QFile::encodeName(targetInfo.absolutePath());
  QByteArray temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = folder + "/." + QFile::encodeName(targetInfo.fileName()) + '.' +
           QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
    // 0666 less the umask, as any new file; an existing file's rights are kept below.
    fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      return fail(error, path, systemError(errno));
  }
  if (fd < 0)
    return fail(error, path, systemError(EEXIST));

  int code = 0;
  bool sinkFailed = false;
  const ByteSink sink = [&](const char *data, qint64 size) {
    if (sinkFailed)
      return false;
    sinkFailed = !writeAll(fd, data, size, &code);
    return !sinkFailed;
  };
  QString produceError;
  bool ok = produce(sink, &produceError) && !sinkFailed;
  if (ok && exists && ::fchmod(fd, old.st_mode & 07777) != 0) {
    code = errno;
    ok = false;
  }
  if (ok && ::fsync(fd) != 0) {
    code = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    code = errno;
    ok = false;
  }
  if (ok) {
    if (mode == WriteMode::Replace) {
      if (::rename(temp.constData(), targetName.constData()) != 0) {
        code = errno;
        ok = false;
      }
    } else {
      // Either refuses an existing target, so a file that appeared meanwhile
      // is never replaced; link() serves file systems without the flag.
      if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, targetName.constData(), RENAME_NOREPLACE) != 0) {
        code = errno;
        if (code == EINVAL || code == ENOSYS) {
          code = ::link(temp.constData(), targetName.constData()) == 0 ? 0 : errno;
          if (code == 0)
            ::unlink(temp.constData());
        }
        ok = code == 0;
      }
    }
  }
  if (!ok) {
    ::unlink(temp.constData());
    if (!sinkFailed && !produceError.isEmpty() && code == 0) {
      if (error)
        *error = produceError;
      return false;
    }
    return fail(error, path, systemError(code ? code : EIO));
  }
  if (!syncFolder(folder, &code))
    return fail(error, path, systemError(code));
  return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error, WriteMode mode) {
  return writeFileAtomically(
      path, [&](const ByteSink &sink, QString *) { return sink(bytes.constData(), bytes.size()); }, error, mode);
}

bool copyFileAtomically(const QString &source, const QString &target, QString *error, WriteMode mode,
                        const std::function<bool(qint64, qint64)> &progress) {
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (error)
      *error = QStringLiteral("Unable to read \"%1\": %2").arg(source, systemError(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    if (error)
      *error = QStringLiteral("Unable to read \"%1\": it is not a regular file").arg(source);
    return false;
  }
  const bool ok = writeFileAtomically(
      target,
      [&](const ByteSink &sink, QString *why) {
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        qint64 done = 0;
        for (;;) {
          const ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
          if (n < 0 && errno == EINTR)
            continue;
          if (n < 0) {
            *why = QStringLiteral("Unable to read \"%1\": %2").arg(source, systemError(errno));
            return false;
          }
          if (n == 0)
            return true;
          if (!sink(buffer.constData(), n))
            return false;
          done += n;
          if (progress && !progress(done, st.st_size)) {
            *why = QStringLiteral("The copy of \"%1\" was cancelled.").arg(source);
            return false;
          }
        }
      },
      error, mode);
  ::close(in);
  return ok;
}

QString moveAside(const QString &path) {
  QString target = path + QStringLiteral(".bad");
  for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
    target = path + QStringLiteral(".bad%1").arg(n);
  // The system's rename only: QFile::rename falls back to copying, which
  // would open a pipe and wait, or fail on a folder.
  return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0 ? target
                                                                                                 : QString();
}

bool isRegularFile(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace platform
