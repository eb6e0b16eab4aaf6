#include "AtomicFile.h"

#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// ".<name>.<seven base-36 digits>.tmp": a random 32-bit number, so that the
// first digit is 0 or 1. Only this exact form is ever removed as a leftover.
QByteArray temporaryName(const QByteArray &fileName) {
  const QByteArray random = QByteArray::number(QRandomGenerator::global()->generate(), 36).rightJustified(7, '0');
  return '.' + fileName + '.' + random + ".tmp";
}

bool isTemporaryName(const char *name) {
  const qsizetype size = qsizetype(std::strlen(name));
  // "." + at least one byte of name + "." + 7 digits + ".tmp"
  if (size < 14 || name[0] != '.' || std::strcmp(name + size - 4, ".tmp") != 0 || name[size - 12] != '.')
    return false;
  bool ok = false;
  const qulonglong value = QByteArray(name + size - 11, 7).toULongLong(&ok, 36);
  const bool lower = std::all_of(name + size - 11, name + size - 4, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
  return ok && lower && value <= 0xFFFFFFFFull;
}

// Without locks (a file system that has none) nothing can be told; the
// clean-up then goes by age instead.
bool noLocks(int code) { return code == ENOLCK || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS; }

bool lockTemporary(int fd, const QByteArray &temp) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return noLocks(errno);
  struct stat mine {}, named {};
  return ::fstat(fd, &mine) == 0 && ::stat(temp.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

// The new file gets the old one's owner and group where the system allows:
// only an administrator may give a file away, a user may still keep its group.
void keepOwner(int fd, const struct stat &old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid))
    return;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0)
    ::fchown(fd, uid_t(-1), old.st_gid);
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
    temp = folder + '/' + temporaryName(QFile::encodeName(targetInfo.fileName()));
    // 0666 less the umask, as any new file; an existing file's rights are kept below.
    fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      return fail(error, path, systemError(errno));
    // Locked while it lives, so that removeLeftoverTemporaries() tells it
    // from one left by a kill. Taken by that clean-up in between, the name
    // is gone or going: another is tried.
    if (fd >= 0 && !lockTemporary(fd, temp)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0)
    return fail(error, path, systemError(EEXIST));
  // Keeps the lock after the checked close below, until the rename is done.
  const int lockFd = ::dup(fd);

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
  if (ok && exists)
    keepOwner(fd, old);
  // After the owner: a change of owner clears the set-user-ID bits.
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
  if (!ok)
    ::unlink(temp.constData());
  if (lockFd >= 0)
    ::close(lockFd);
  if (!ok) {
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
  QString why;
  const int in = openRegularFile(source, O_RDONLY, &why);
  if (in < 0) {
    if (error)
      *error = QStringLiteral("Unable to read \"%1\": %2").arg(source, why);
    return false;
  }
  struct stat st {};
  ::fstat(in, &st);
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

namespace {

// Removes the leftover `name` in the open folder `dir`, unless a writer holds it.
bool removeLeftover(int dir, const char *name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return false;
  bool remove = false;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove = true; // its writer is gone: a living one keeps the lock to the end
    } else if (noLocks(errno)) {
      // Nothing to ask: a file untouched for ten minutes has no writer left.
      remove = std::time(nullptr) - opened.st_mtime > 600;
    }
  }
  // Still the same file under that name: a finished writer renamed its own away.
  struct stat now {};
  remove = remove && ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == opened.st_ino &&
           now.st_dev == opened.st_dev && ::unlinkat(dir, name, 0) == 0;
  ::close(fd);
  return remove;
}

} // namespace

int removeLeftoverTemporaries(const QString &folder, bool subfolders) {
  int removed = 0;
  // Folder names, not open folders: a library of many categories would run
  // out of descriptors.
  std::vector<QByteArray> pending{QFile::encodeName(folder)};
  // The folder given may be a link (a video folder on another disk); a link
  // below it is not followed.
  int follow = 0;
  while (!pending.empty()) {
    const QByteArray path = std::move(pending.back());
    pending.pop_back();
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    follow = O_NOFOLLOW;
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      if (fd >= 0)
        ::close(fd);
      continue;
    }
    while (const dirent *entry = ::readdir(dir)) {
      const char *name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        continue;
      if (isTemporaryName(name) && removeLeftover(fd, name))
        ++removed;
      else if (subfolders && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
        pending.push_back(path + '/' + name);
    }
    ::closedir(dir);
  }
  return removed;
}

} // namespace platform
