#pragma once
// The file side of the HTTP listener, free of any socket: how a request path
// becomes a file below the document folder, its content type, byte ranges
// and HTTP dates.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>

namespace platform::http {

// Relative path below the document folder ('/'-separated, no leading '/', the
// file system's bytes) -> true when that file must never be sent.
using HiddenFilter = std::function<bool(const QByteArray &relativePath)>;

enum class FileStatus { Ok, BadRequest, Forbidden, NotFound };

// A file opened for an answer; owns its descriptor until released.
struct OpenedFile {
  FileStatus status = FileStatus::NotFound;
  QByteArray relativePath; // as requested, decoded and folded (default document appended)
  int fd = -1;
  struct stat info {};

  OpenedFile() = default;
  OpenedFile(OpenedFile &&other) noexcept;
  OpenedFile &operator=(OpenedFile &&other) noexcept;
  OpenedFile(const OpenedFile &) = delete;
  OpenedFile &operator=(const OpenedFile &) = delete;
  ~OpenedFile();
  int release();
};

// Decodes "%HH" once; false for a malformed escape or a decoded NUL byte.
bool percentDecode(const QByteArray &raw, QByteArray *decoded);

// The document folder, held open so that lookups are made below it.
class DocumentRoot {
public:
  // Resolves the folder (symlinks too) and opens it; a folder that cannot be
  // opened answers every lookup NotFound.
  explicit DocumentRoot(const QString &folder);
  ~DocumentRoot();
  DocumentRoot(const DocumentRoot &) = delete;
  DocumentRoot &operator=(const DocumentRoot &) = delete;

  const QByteArray &path() const { return path_; }

  // Maps a raw request path (no query) to a regular file below the folder:
  //   - decoded once, "." and ".." folded; climbing above the folder, or a
  //     symlink that leads out of it, is Forbidden;
  //   - a folder gets defaultDoc appended (no listings);
  //   - a path the filter hides, as requested or after resolving symlinks,
  //     is NotFound, as is anything that is not a readable regular file.
  OpenedFile open(const QByteArray &rawPath, const QString &defaultDoc, const HiddenFilter &hidden) const;

private:
  OpenedFile lookup(const QByteArray &rel, bool asFolder, const HiddenFilter &hidden) const;

  QByteArray path_; // canonical, without a trailing '/'
  int fd_ = -1;
};

// Content type by the file name's extension (any letter case).
QByteArray contentTypeFor(const QByteArray &fileName);

struct ByteRange {
  enum Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Whole;
  int64_t first = 0; // inclusive
  int64_t last = -1; // inclusive
};

// One "Range: bytes=..." value against a file of size bytes. Anything other
// than a single well-formed byte range is ignored (Whole), as servers may.
ByteRange parseRange(const QByteArray &header, int64_t size);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
QByteArray httpDate(time_t t);
// -1 when the text is not an IMF-fixdate.
time_t parseHttpDate(const QByteArray &text);

} // namespace platform::http
