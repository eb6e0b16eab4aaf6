/*
 * Opens and reads files only when they are regular files, refusing a folder, pipe, device or
 * socket with a reason a person can read. openChecked does the checking for both openRegularFile
 * overloads and for readRegularFile. It calls stat() first, so a special file is never opened. It
 * then opens without blocking, calls fstat() on the descriptor to catch a file swapped in
 * meanwhile, and returns the descriptor in blocking mode. readRegularFile then reads the whole
 * file under an optional size limit and reports the kind of failure.
 */
#include "RegularFile.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// openRegularFile() that also tells a refused special file from a failed open.
int openChecked(const QString &path, int flags, unsigned createMode, QString *error, bool *notRegular) {
  *notRegular = false;
  // QFile::encodeName gives the path in the byte form that stat() and open() take.
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  // Refused unopened: even a non-blocking open of a device can have effects.
  if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *notRegular = true;
    if (error)
      *error = notRegularReason(st.st_mode);
    return -1;
  }
  int fd;
  // An open interrupted by a signal is retried rather than reported.
  do
    fd = ::open(name.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, createMode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error)
      *error = systemError(errno);
    return -1;
  }
  // A pipe put in its place since the stat() was opened without waiting; it
  // is refused all the same.
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close() may change it.
    const int code = errno;
    ::close(fd);
    if (error)
      *error = systemError(code);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *notRegular = true;
    if (error)
      *error = notRegularReason(st.st_mode);
    return -1;
  }
  // Blocking mode is restored so that later reads wait normally; if F_GETFL fails, the descriptor
  // stays non-blocking.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0)
    ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

} // namespace

QString notRegularReason(unsigned mode) {
  if (S_ISREG(mode))
    return {};
  if (S_ISDIR(mode))
    return QStringLiteral("it is a folder, not a file");
  if (S_ISFIFO(mode))
    return QStringLiteral("it is a named pipe, not a regular file");
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return QStringLiteral("it is a device, not a regular file");
  if (S_ISSOCK(mode))
    return QStringLiteral("it is a socket, not a regular file");
  return QStringLiteral("it is not a regular file");
}

int openRegularFile(const QString &path, int flags, QString *error, unsigned createMode) {
  bool notRegular = false;
  return openChecked(path, flags, createMode, error, &notRegular);
}

bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error) {
  int flags = O_RDONLY;
  // ReadWrite maps to O_RDWR and WriteOnly to O_WRONLY; Append adds O_APPEND | O_CREAT, so a
  // missing file is created with the default mode 0666.
  if (mode & QIODevice::WriteOnly)
    flags = (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
  if (mode & QIODevice::Append)
    flags |= O_APPEND | O_CREAT;
  const int fd = openRegularFile(path, flags, error);
  if (fd < 0)
    return false;
  // When QFile refuses the descriptor it has not taken it, so it is closed here.
  if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    if (error)
      *error = file.errorString();
    ::close(fd);
    return false;
  }
  return true;
}

bool readRegularFile(const QString &path, QByteArray *bytes, QString *error, qint64 limit, ReadFailure *failure) {
  ReadFailure dummy;
  // With no failure pointer given, `why` writes to the local dummy, so no later line needs a null
  // check.
  ReadFailure &why = failure ? *failure : dummy;
  why = ReadFailure::None;
  bool notRegular = false;
  const int fd = openChecked(path, O_RDONLY, 0, error, &notRegular);
  if (fd < 0) {
    why = notRegular ? ReadFailure::NotRegular : ReadFailure::Unreadable;
    return false;
  }
  // Every failure after the open goes through fail(), which closes the descriptor once.
  auto fail = [&](ReadFailure kind, const QString &reason) {
    ::close(fd);
    why = kind;
    if (error)
      *error = reason;
    return false;
  };
  auto tooLarge = [&](qint64 size) {
    const QLocale c = QLocale::c();
    QString told = c.formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat);
    // The byte count is added only from 1024 up; for example, 1536 bytes reads as "1.5 KB (1536
    // bytes)".
    if (size >= 1024)
      told += QStringLiteral(" (%1 bytes)").arg(size);
    return fail(ReadFailure::TooLarge, QStringLiteral("it is %1, more than the %2 allowed")
                                           .arg(told, c.formattedDataSize(limit, 0, QLocale::DataSizeTraditionalFormat)));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail(ReadFailure::Unreadable, systemError(errno));
  // The size from stat() is checked before any read, but the file may still grow, so the count is
  // checked again at 162 and 175.
  if (limit >= 0 && st.st_size > limit)
    return tooLarge(st.st_size);
  try {
    // One byte more than the size, so that the end is seen without a second
    // buffer; files whose size says nothing (/proc) grow the buffer as needed.
    QByteArray out(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
      if (done == out.size()) {
        if (limit >= 0 && done > limit)
          return tooLarge(done);
        // The buffer at least doubles: a /proc file that reports size 0 starts at 1 byte, then
        // grows to 65537.
        out.resize(out.size() + qMax<qsizetype>(out.size(), 64 * 1024));
      }
      const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail(ReadFailure::Unreadable, systemError(errno));
      if (n == 0)
        break;
      done += n;
    }
    // This catches growth that ended before the buffer filled. For example, with a limit of 100
    // and a reported size of 0, reading 200 bytes and then reaching the end is refused here.
    if (limit >= 0 && done > limit)
      return tooLarge(done);
    out.truncate(done);
    ::close(fd);
    *bytes = std::move(out);
    return true;
  } catch (const std::bad_alloc &) {
    return fail(ReadFailure::Unreadable, QStringLiteral("there is not enough memory to read it"));
  }
}

} // namespace platform
