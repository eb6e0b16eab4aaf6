#include "logFile.h"

#include "core/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

} // namespace

TLogFile::~TLogFile() { Close(); }

bool TLogFile::Open(const QString &FileName, QString *Error) {
  if (IsOpen())
    return true;
  // A pipe or device in its place is refused without waiting for a reader.
  const int fd = platform::openRegularFile(FileName, O_WRONLY | O_APPEND | O_CREAT, Error);
  if (fd < 0)
    return false;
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
