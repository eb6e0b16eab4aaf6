#pragma once
// The file side of the HTTP listener, free of any socket: how a request path
// becomes a file below the document folder, its content type, byte ranges
// and HTTP dates.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>

namespace platform::http {

// Relative path below the document folder ('/'-separated, no leading '/') ->
// true when that file must never be sent.
using HiddenFilter = std::function<bool(const QString &relativePath)>;

enum class FileStatus { Ok, BadRequest, Forbidden, NotFound };

struct ResolvedFile {
  FileStatus status = FileStatus::NotFound;
  QByteArray fsPath;    // the file as opened, symlinks resolved
  QString relativePath; // as requested, decoded and folded (default document appended)
};

// Decodes "%HH" once; false for a malformed escape or a decoded NUL byte.
bool percentDecode(const QByteArray &raw, QByteArray *decoded);

// Maps a raw request path (no query) to a regular file below docDir, which
// must be a canonical folder path without trailing '/':
//   - decoded once, "." and ".." folded; climbing above the folder, or a
//     symlink that leads out of it, is Forbidden;
//   - a folder gets defaultDoc appended (no listings);
//   - a path the filter hides, as requested or after resolving symlinks, is
//     NotFound, as is anything that is not a readable regular file.
ResolvedFile resolveFile(const QByteArray &docDir, const QByteArray &rawPath, const QString &defaultDoc,
                         const HiddenFilter &hidden);

// Content type by the file name's extension (any letter case).
QByteArray contentTypeFor(const QString &fileName);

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
