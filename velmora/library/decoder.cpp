#include "decoder.h"

#include "core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::atomic<int32_t> gDecoderCount{0};

namespace {
// The private copies of the live decoders.
QMutex gCopiesLock;
QSet<QString> gCopies;
} // namespace

const char *const TDecoder::LibraryName = "decoder.so";

EOSError::EOSError(int code, const QString &text)
    : std::runtime_error(QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(text).toStdString()),
      code_(code) {}

namespace {

QString libraryPath(const QString &folder) {
  if (folder.isEmpty())
    return QString::fromLatin1(TDecoder::LibraryName);
  return folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
         QString::fromLatin1(TDecoder::LibraryName);
}

QString lastLoaderError() {
  const char *text = dlerror();
  return text ? QString::fromLocal8Bit(text) : QString();
}

// The error for a library at path that did not load. The loader keeps no
// error number of its own; its text says what went wrong.
EOSError loadError(const QString &path) {
  const int code = errno ? errno : QFileInfo::exists(path) ? ENOEXEC : ENOENT;
  return EOSError(code, lastLoaderError());
}

QString programFolder() {
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

struct CopyFolder {
  QString path;
  bool ours; // made by us when missing
};

// Folders a private copy may be made in, best first: the temporary folder,
// then the user's runtime folder and a cache folder of ours, for systems
// whose temporary folder does not allow loading programs from it.
QList<CopyFolder> privateFolders() {
  QList<CopyFolder> folders{{QDir::tempPath(), false}};
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    folders.append({QFile::decodeName(runtime), false});
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (!cache.isEmpty())
    folders.append({cache + QStringLiteral("/velmora"), true});
  return folders;
}

// A folder fit for a copy that is about to be loaded: programs may be mapped
// from it, and no other user can swap our file for another between the
// check and the load (a sticky folder such as /tmp, or one only we write to).
bool fitForCopy(const QString &folder) {
  const QByteArray path = QFile::encodeName(folder);
  struct stat st {};
  struct statvfs fs {};
  if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::statvfs(path.constData(), &fs) != 0)
    return false;
  if (fs.f_flag & ST_NOEXEC)
    return false;
  const bool sticky = st.st_mode & S_ISVTX;
  const bool ours = st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
  return sticky || ours;
}

// Writes bytes through fd and reads them back: a full disk or a failing
// device must not leave a short copy behind that then gets loaded.
bool writeVerified(int fd, const QByteArray &bytes) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += n;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size != bytes.size())
    return false;
  QByteArray back(bytes.size(), Qt::Uninitialized);
  qint64 read = 0;
  while (read < back.size()) {
    const ssize_t n = ::pread(fd, back.data() + read, static_cast<size_t>(back.size() - read), read);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    read += n;
  }
  return back == bytes;
}

} // namespace

TDecoder::TDecoder(const QString &dllFolder) {
  try {
    load(dllFolder);
    bind();
  } catch (...) {
    release();
    throw;
  }
}

TDecoder::~TDecoder() { release(); }

void TDecoder::load(const QString &dllFolder) {
  const QString installed = libraryPath(dllFolder);
  if (gDecoderCount.fetch_add(1) + 1 == 1) {
    // The loader would wait for ever on a pipe in the library's place.
    struct stat st {};
    if (::stat(QFile::encodeName(installed).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
      gDecoderCount.fetch_sub(1);
      throw EOSError(ENOEXEC, installed + QStringLiteral(": ") + platform::notRegularReason(st.st_mode));
    }
    errno = 0;
    library_ = ::dlopen(QFile::encodeName(installed).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
      const EOSError error = loadError(installed);
      gDecoderCount.fetch_sub(1);
      throw error;
    }
    return;
  }
  const QString source = dllFolder.isEmpty() ? libraryPath(programFolder()) : installed;
  try {
    loadPrivateCopy(source);
  } catch (...) {
    gDecoderCount.fetch_sub(1);
    throw;
  }
}

void TDecoder::loadPrivateCopy(const QString &source) {
  QByteArray bytes;
  QString why;
  platform::ReadFailure failure = platform::ReadFailure::None;
  if (!platform::readRegularFile(source, &bytes, &why, -1, &failure))
    throw EOSError(failure == platform::ReadFailure::NotRegular || !QFileInfo::exists(source) ? ENOENT : EIO,
                   source + QStringLiteral(": ") + why);
  if (bytes.isEmpty())
    throw EOSError(EIO, source + QStringLiteral(": the file is empty"));

  EOSError error(ENOENT, QStringLiteral("no folder to copy %1 to").arg(source));
  for (const auto &[folder, ours] : privateFolders()) {
    if (ours && !QFileInfo::exists(folder) && QDir().mkpath(folder))
      ::chmod(QFile::encodeName(folder).constData(), 0700);
    if (folder.isEmpty() || !fitForCopy(folder))
      continue;
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/decoder-XXXXXX.so"));
    const int fd = ::mkstemps(name.data(), 3);
    if (fd < 0) {
      error = EOSError(errno, QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
      continue;
    }
    const bool copied = writeVerified(fd, bytes);
    ::close(fd);
    const QString copy = QFile::decodeName(name);
    if (copied) {
      errno = 0;
      library_ = ::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
      if (library_) {
        tempFile_ = copy;
        QMutexLocker lock(&gCopiesLock);
        gCopies.insert(copy);
        return;
      }
      error = loadError(copy);
    } else {
      error = EOSError(EIO, QStringLiteral("%1: the copy of %2 is incomplete").arg(copy, source));
    }
    ::unlink(name.constData());
  }
  throw error;
}

void TDecoder::bind() {
  const auto entry = [this](const char *name) {
    dlerror();
    void *address = ::dlsym(library_, name);
    if (!address)
      throw EOSError(ENOSYS, lastLoaderError());
    return address;
  };
  openFile_ = reinterpret_cast<OpenFileFn>(entry("openFile"));
  getFrameInfo_ = reinterpret_cast<InfoFn>(entry("getFrameInfo"));
  getFileInfo_ = reinterpret_cast<FileInfoFn>(entry("getFileInfo"));
  getFrame_ = entry("getFrame");
  getNextFrame_ = reinterpret_cast<FrameFn>(entry("getNextFrame"));
  seek_ = reinterpret_cast<SeekFn>(entry("seek"));
  entry("convert"); // required of the library, never called
  cancel_ = reinterpret_cast<CancelFn>(::dlsym(library_, "cancel")); // optional
}

void TDecoder::release() {
  if (library_) {
    ::dlclose(library_);
    library_ = nullptr;
    gDecoderCount.fetch_sub(1);
  }
  if (!tempFile_.isEmpty()) {
    QMutexLocker lock(&gCopiesLock);
    // Not again when RemovePrivateCopies took it: the name may be another's by now.
    if (gCopies.remove(tempFile_))
      QFile::remove(tempFile_);
    tempFile_.clear();
  }
}

void TDecoder::Cancel() {
  if (cancel_)
    cancel_();
}

void TDecoder::RemovePrivateCopies() {
  QMutexLocker lock(&gCopiesLock);
  for (const QString &copy : std::as_const(gCopies))
    QFile::remove(copy);
  gCopies.clear();
}

void TDecoder::Open(const QString &fileName, int arg1, int arg2) {
  const QString error = QStringLiteral("Unable to open video file: ") + fileName;
  if (openFile_(QFile::encodeName(fileName).constData(), arg1, arg2) != 0)
    throw EMPEG2Error(error);
  const TDecoderFileInfo *info = getFileInfo_();
  getFrameInfo_();
  // Frames are copied by these sizes; a library that gives none has not
  // opened anything usable.
  if (!info || info->FrameWidth <= 0 || info->FrameHeight <= 0) {
    fileInfo_ = nullptr; // the library has let go of the video opened before
    frameWidth_ = frameHeight_ = 0;
    throw EMPEG2Error(error);
  }
  fileName_ = fileName;
  fileInfo_ = info;
  frameWidth_ = info->FrameWidth;
  frameHeight_ = info->FrameHeight;
}

int TDecoder::Seek(int position) { return seek_(position); }

const TDecoderFrame *TDecoder::NextFrame() {
  const TDecoderFrame *frame = getNextFrame_();
  getFrameInfo_();
  if (!frame || !frame->Pixels)
    throw EMPEG2Error(QStringLiteral("Unable to decode video file: ") + fileName_);
  return frame;
}
