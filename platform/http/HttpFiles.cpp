/*
 * Turns a raw request path into an open regular file below the document folder, and supplies the
 * content type, single byte ranges and HTTP dates for its answer. DocumentRoot::open decodes the
 * path once with percentDecode, folds dot segments, and calls lookup, which opens below the held
 * folder descriptor with openat2 so that the kernel keeps every step inside. A path that meets a
 * symlink, or a kernel without openat2, takes a realpath detour whose result must still start with
 * the canonical folder path. The OpenedFile that comes back owns its descriptor until release().
 * gNoOpenat2 is shared by every DocumentRoot: once set, all later lookups take the detour.
 */
#include "HttpFiles.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::http {

namespace {

// -1 marks a non-hex character, which makes percentDecode refuse the whole path.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// English names indexed by tm_wday and tm_mon, so that the locale plays no part; parseHttpDate
// reuses kMonths.
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Non-negative decimal; saturates instead of overflowing. False when empty or
// not all digits.
bool parseCount(const QByteArray &text, int64_t *value) {
  if (text.isEmpty())
    return false;
  int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    // (INT64_MAX - 9) / 10 is the largest v for which v * 10 + 9 still fits; a saturated value
    // stays above it, so a 25-digit count ends as INT64_MAX.
    if (v > (INT64_MAX - 9) / 10)
      v = INT64_MAX;
    else
      v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

} // namespace

bool percentDecode(const QByteArray &raw, QByteArray *decoded) {
  QByteArray out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    char c = raw.at(i);
    if (c == '%') {
      // "%2e" gives hi 2 and lo 14, which is byte 46 ('.'); a '%' with fewer than two characters
      // after it gets -1 and fails.
      const int hi = i + 1 < raw.size() ? hexValue(raw.at(i + 1)) : -1;
      const int lo = i + 2 < raw.size() ? hexValue(raw.at(i + 2)) : -1;
      if (hi < 0 || lo < 0)
        return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Catches a literal NUL and a decoded "%00" alike, since the name is later passed to system
    // calls as a C string.
    if (c == '\0')
      return false;
    out.append(c);
  }
  *decoded = out;
  return true;
}

// The descriptor moves through release(), so the source's destructor finds -1 and closes nothing.
OpenedFile::OpenedFile(OpenedFile &&other) noexcept
    : status(other.status), relativePath(std::move(other.relativePath)), fd(other.release()), info(other.info) {}

OpenedFile &OpenedFile::operator=(OpenedFile &&other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak when overwritten.
    if (fd >= 0)
      ::close(fd);
    status = other.status;
    relativePath = std::move(other.relativePath);
    info = other.info;
    fd = other.release();
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd >= 0)
    ::close(fd);
}

// The caller takes over the descriptor; this object will no longer close it.
int OpenedFile::release() {
  const int f = fd;
  fd = -1;
  return f;
}

namespace {

bool gNoOpenat2 = false; // the kernel predates openat2()

// Opens name below the folder dirFd; the kernel refuses any way out of it.
// O_NONBLOCK: opening a FIFO must not stall the server.
int openBeneath(int dirFd, const QByteArray &name, uint64_t resolve) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!gNoOpenat2) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirFd, name.constData(), &how, sizeof how);
    // Only ENOSYS switches to openat(), for this call and every later one; any other failure is
    // returned with errno intact for the caller to judge.
    if (fd >= 0 || errno != ENOSYS)
      return static_cast<int>(fd);
    gNoOpenat2 = true;
  }
  // Only reached with a name free of symlinks and dot segments.
  return ::openat(dirFd, name.constData(), flags | O_NOFOLLOW);
}

} // namespace

DocumentRoot::DocumentRoot(const QString &folder) {
  // realpath gives the canonical form that lookup compares resolved paths against; when it fails,
  // the cleaned absolute path is kept instead.
  const QString absolute = QDir(folder).absolutePath();
  char *real = ::realpath(QFile::encodeName(absolute).constData(), nullptr);
  path_ = real ? QByteArray(real) : QFile::encodeName(QDir::cleanPath(absolute));
  ::free(real);
  // For "/" this leaves path_ empty, so the open below uses "/" and lookup's prefix test becomes
  // startsWith("/").
  if (path_.endsWith('/'))
    path_.chop(1); // the root folder
  // O_PATH serves only as a base for openat; on failure fd_ stays -1 and lookup returns the
  // default NotFound.
  fd_ = ::open(path_.isEmpty() ? "/" : path_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

DocumentRoot::~DocumentRoot() {
  if (fd_ >= 0)
    ::close(fd_);
}

OpenedFile DocumentRoot::lookup(const QByteArray &rel, bool asFolder, const HiddenFilter &hidden) const {
  OpenedFile f;
  if (fd_ < 0)
    return f;
  // An empty path names the folder itself; the trailing '/' for asFolder makes the kernel refuse
  // anything that is not a folder.
  QByteArray name = rel.isEmpty() ? QByteArray(".") : rel;
  if (asFolder)
    name += '/';
  // Most paths hold no symlink: one call, and the kernel keeps it inside.
  f.fd = gNoOpenat2 ? -1 : openBeneath(fd_, name, RESOLVE_NO_SYMLINKS);
  // ELOOP is how RESOLVE_NO_SYMLINKS reports a symlink on the way, so only then (or without
  // openat2) are links resolved.
  if (f.fd < 0 && (gNoOpenat2 || errno == ELOOP)) {
    // Resolve the symlinks to see where the path really leads.
    char *real = ::realpath((path_ + '/' + name).constData(), nullptr);
    // A path that does not exist makes realpath fail, which answers NotFound.
    if (!real)
      return f;
    const QByteArray canonical(real);
    ::free(real);
    // The '/' after path_ keeps "/srv/www2/x" from passing as below "/srv/www".
    if (canonical != path_ && !canonical.startsWith(path_ + '/')) {
      f.status = FileStatus::Forbidden;
      return f;
    }
    // The resolved path is checked against the filter too, so a link cannot reach a hidden file
    // under another name.
    const QByteArray target = canonical.mid(path_.size() + 1);
    if (hidden && hidden(target))
      return f;
    // Opened again without following links: if a symlink appears here after realpath ran, the open
    // fails and is not followed.
    f.fd = openBeneath(fd_, target.isEmpty() ? QByteArray(".") : target, RESOLVE_NO_SYMLINKS);
  }
  if (f.fd < 0) {
    // Only EACCES becomes Forbidden; ENOENT, ENOTDIR, ELOOP and the rest stay NotFound.
    if (errno == EACCES)
      f.status = FileStatus::Forbidden;
    return f;
  }
  // f's destructor closes the descriptor that fstat could not describe.
  if (::fstat(f.fd, &f.info) != 0)
    return OpenedFile();
  f.status = FileStatus::Ok;
  return f;
}

OpenedFile DocumentRoot::open(const QByteArray &rawPath, const QString &defaultDoc, const HiddenFilter &hidden) const {
  OpenedFile r;
  QByteArray rel;
  bool asFolder = false;
  // Most paths need neither decoding nor folding: taken as they are.
  if (rawPath.size() > 1 && rawPath.startsWith('/') && !rawPath.contains('%') && !rawPath.contains("/.") &&
      !rawPath.contains("//") && !rawPath.endsWith('/') && !rawPath.contains('\0')) {
    rel = rawPath.mid(1);
  } else {
    QByteArray decoded;
    // A target not starting with '/' (such as "*") cannot name a file.
    if (!rawPath.startsWith('/') || !percentDecode(rawPath, &decoded)) {
      r.status = FileStatus::BadRequest;
      return r;
    }
    QList<QByteArray> segments;
    const QList<QByteArray> parts = decoded.split('/');
    // "/a/../../b": "a" is pushed, then popped, then ".." finds nothing left and answers
    // Forbidden.
    for (const QByteArray &s : parts) {
      if (s.isEmpty() || s == ".")
        continue;
      if (s == "..") {
        if (segments.isEmpty()) {
          r.status = FileStatus::Forbidden;
          return r;
        }
        segments.removeLast();
        continue;
      }
      segments.append(s);
    }
    rel = segments.join('/');
    // A path that ends in "/", "/." or "/.." names a folder (as dot segments
    // fold, RFC 3986 5.2.4): after a file name the lookup then fails the way
    // the file system says (not a folder).
    const QByteArray &last = parts.last();
    // "/a/b/" and "/a/b/.." end in a folder marker; "/" gives an empty rel, opened as "." without
    // the marker.
    asFolder = !rel.isEmpty() && (last.isEmpty() || last == "." || last == "..");
  }
  const auto isHidden = [&](const QByteArray &relBytes) { return hidden && hidden(relBytes); };
  r.relativePath = rel;
  if (isHidden(rel))
    return r;

  OpenedFile f = lookup(rel, asFolder, hidden);
  // "docs" with defaultDoc "index.html" becomes "docs/index.html"; an empty defaultDoc answers
  // NotFound instead of a listing.
  if (f.status == FileStatus::Ok && S_ISDIR(f.info.st_mode)) {
    if (defaultDoc.isEmpty())
      return r;
    rel = rel.isEmpty() ? QFile::encodeName(defaultDoc) : rel + '/' + QFile::encodeName(defaultDoc);
    r.relativePath = rel;
    if (isHidden(rel))
      return r;
    f = lookup(rel, false, hidden);
  }
  // Folders, FIFOs and devices answer NotFound; f's destructor closes their descriptor.
  if (f.status == FileStatus::Ok && !S_ISREG(f.info.st_mode))
    return r;
  // The requested path, not the resolved target, decides the content type.
  f.relativePath = r.relativePath;
  return f;
}

QByteArray contentTypeFor(const QByteArray &fileName) {
  static const struct {
    const char *ext;
    const char *type;
  } kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "application/javascript"},
      {"json", "application/json"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"xml", "text/xml"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},
      {"swf", "application/x-shockwave-flash"},
      {"flv", "video/x-flv"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
  };
  const qsizetype dot = fileName.lastIndexOf('.');
  const qsizetype slash = fileName.lastIndexOf('/');
  // Only a dot in the last segment counts: "a.d/file" has none, and without dots both are -1, so
  // the comparison fails.
  if (dot > slash) {
    const char *ext = fileName.constData() + dot + 1;
    for (const auto &t : kTypes)
      if (qstricmp(ext, t.ext) == 0)
        return QByteArray::fromRawData(t.type, qsizetype(std::strlen(t.type)));
  }
  return "application/octet-stream";
}

// Size 1000: "bytes=-500" gives 500-999, "bytes=-2000" gives 0-999, "bytes=100-" gives 100-999,
// "bytes=1000-" is Unsatisfiable, and "bytes=5-2" is ignored as Whole.
ByteRange parseRange(const QByteArray &header, int64_t size) {
  ByteRange whole;
  const QByteArray value = header.trimmed();
  if (value.size() < 6 || qstrnicmp(value.constData(), "bytes=", 6) != 0)
    return whole;
  const QByteArray spec = value.mid(6).trimmed();
  if (spec.contains(','))
    return whole; // several ranges: the whole file is a valid answer
  const qsizetype dash = spec.indexOf('-');
  if (dash < 0)
    return whole;
  const QByteArray a = spec.left(dash).trimmed();
  const QByteArray b = spec.mid(dash + 1).trimmed();

  ByteRange r;
  r.kind = ByteRange::Partial;
  int64_t first = 0, last = 0;
  if (a.isEmpty()) {
    // Suffix: the last b bytes.
    if (!parseCount(b, &last))
      return whole;
    // A zero-byte suffix, or any range of an empty file, selects nothing.
    if (last == 0 || size == 0) {
      r.kind = ByteRange::Unsatisfiable;
      return r;
    }
    r.first = last >= size ? 0 : size - last;
    r.last = size - 1;
    return r;
  }
  if (!parseCount(a, &first))
    return whole;
  if (b.isEmpty())
    last = INT64_MAX;
  else if (!parseCount(b, &last) || last < first)
    return whole;
  if (first >= size) {
    r.kind = ByteRange::Unsatisfiable;
    return r;
  }
  r.first = first;
  r.last = last >= size ? size - 1 : last;
  return r;
}

QByteArray httpDate(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

time_t parseHttpDate(const QByteArray &text) {
  char day[4] = {}, month[4] = {};
  int mday = 0, year = 0, hour = 0, min = 0, sec = 0, used = 0;
  const QByteArray t = text.trimmed();
  // %n records how many characters were consumed without counting as a conversion, so used !=
  // t.size() refuses trailing text.
  if (std::sscanf(t.constData(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", day, &mday, month, &year,
                  &hour, &min, &sec, &used) != 7 ||
      used != t.size())
    return -1;
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (qstricmp(month, kMonths[i]) == 0)
      mon = i;
  // A second of 60 allows a leap second, which timegm carries into the next minute.
  if (mon < 0 || mday < 1 || mday > 31 || hour > 23 || min > 59 || sec > 60)
    return -1;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = mday;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, the inverse of gmtime_r in httpDate.
  return timegm(&tm);
}

} // namespace platform::http
