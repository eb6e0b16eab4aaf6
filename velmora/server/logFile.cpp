#include "logFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

} // namespace

TLogFile::~TLogFile() { Close(); }

bool TLogFile::Open(const QString &FileName, QString *Error) {
  if (IsOpen())
    return true;
  const QByteArray name = QFile::encodeName(FileName);
  const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (Error)
      *Error = systemError(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (Error)
      *Error = QStringLiteral("Not a regular file");
    ::close(fd);
    return false;
  }
  FFile = fd;
  return true;
}

bool TLogFile::Close(int *Lost, QString *Error) {
  if (!IsOpen())
    return true;
  const bool flushed = Flush(Lost, Error);
  const bool closed = ::close(FFile) == 0;
  if (!closed && flushed && Error)
    *Error = systemError(errno);
  FFile = -1;
  return flushed && closed;
}

void TLogFile::Append(const QByteArray &Line) {
  FBuffer += Line;
  FBuffer += "\r\n";
  FLineEnds.append(FBuffer.size());
}

bool TLogFile::Flush(int *Lost, QString *Error) {
  if (Lost)
    *Lost = 0;
  if (FBuffer.isEmpty())
    return true;
  if (!IsOpen()) {
    if (Lost)
      *Lost = int(FLineEnds.size());
    if (Error)
      *Error = QStringLiteral("The log file is not open");
    FBuffer.clear();
    FLineEnds.clear();
    return false;
  }
  // Where this flush starts: the only writer appends, so a failed flush can
  // cut the file back to a line end.
  const off_t start = ::lseek(FFile, 0, SEEK_END);
  qsizetype done = 0;
  int failure = 0;
  while (done < FBuffer.size()) {
    const ssize_t n = ::write(FFile, FBuffer.constData() + done, size_t(FBuffer.size() - done));
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  bool ok = failure == 0;
  if (!ok) {
    // The lines written whole stay; a cut line is taken back out.
    const auto whole = std::upper_bound(FLineEnds.cbegin(), FLineEnds.cend(), done) - FLineEnds.cbegin();
    const qsizetype kept = whole ? FLineEnds.at(whole - 1) : 0;
    QString reason = systemError(failure);
    if (kept != done) {
      const int cut = start < 0 ? EINVAL : ::ftruncate(FFile, start + off_t(kept)) == 0 ? 0 : errno;
      if (cut)
        reason += QStringLiteral("; a cut line stays in the file: ") + systemError(cut);
    }
    if (Lost)
      *Lost = int(FLineEnds.size() - whole);
    if (Error)
      *Error = reason;
  }
  FBuffer.clear();
  FLineEnds.clear();
  return ok;
}
