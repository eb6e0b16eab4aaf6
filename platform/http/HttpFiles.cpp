#include "HttpFiles.h"

#include <QFile>
#include <QList>

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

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
      const int hi = i + 1 < raw.size() ? hexValue(raw.at(i + 1)) : -1;
      const int lo = i + 2 < raw.size() ? hexValue(raw.at(i + 2)) : -1;
      if (hi < 0 || lo < 0)
        return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0')
      return false;
    out.append(c);
  }
  *decoded = out;
  return true;
}

ResolvedFile resolveFile(const QByteArray &docDir, const QByteArray &rawPath, const QString &defaultDoc,
                         const HiddenFilter &hidden) {
  ResolvedFile r;
  QByteArray decoded;
  if (!rawPath.startsWith('/') || !percentDecode(rawPath, &decoded)) {
    r.status = FileStatus::BadRequest;
    return r;
  }

  QList<QByteArray> segments;
  for (const QByteArray &s : decoded.split('/')) {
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
  QByteArray rel = segments.join('/');
  const auto isHidden = [&](const QByteArray &relBytes) { return hidden && hidden(QFile::decodeName(relBytes)); };
  r.relativePath = QFile::decodeName(rel);
  if (isHidden(rel))
    return r;

  // A trailing '/' after a file name is kept so that the lookup fails the way
  // the file system says (not a folder).
  QByteArray path = rel.isEmpty() ? docDir : docDir + '/' + rel;
  if (!rel.isEmpty() && decoded.endsWith('/'))
    path += '/';
  struct stat st {};
  if (::stat(path.constData(), &st) != 0)
    return r;
  if (S_ISDIR(st.st_mode)) {
    if (defaultDoc.isEmpty())
      return r;
    rel = rel.isEmpty() ? QFile::encodeName(defaultDoc) : rel + '/' + QFile::encodeName(defaultDoc);
    r.relativePath = QFile::decodeName(rel);
    if (isHidden(rel))
      return r;
    path = docDir + '/' + rel;
    if (::stat(path.constData(), &st) != 0)
      return r;
  }
  if (!S_ISREG(st.st_mode))
    return r;

  char *real = ::realpath(path.constData(), nullptr);
  if (!real)
    return r;
  const QByteArray canonical(real);
  ::free(real);
  if (!canonical.startsWith(docDir + '/')) {
    r.status = FileStatus::Forbidden;
    return r;
  }
  if (isHidden(canonical.mid(docDir.size() + 1)))
    return r;
  r.fsPath = canonical;
  r.status = FileStatus::Ok;
  return r;
}

QByteArray contentTypeFor(const QString &fileName) {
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
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  if (dot > slash) {
    const QString ext = fileName.mid(dot + 1).toLower();
    for (const auto &t : kTypes)
      if (ext == QLatin1String(t.ext))
        return t.type;
  }
  return "application/octet-stream";
}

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
  if (std::sscanf(t.constData(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", day, &mday, month, &year,
                  &hour, &min, &sec, &used) != 7 ||
      used != t.size())
    return -1;
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (qstricmp(month, kMonths[i]) == 0)
      mon = i;
  if (mon < 0 || mday < 1 || mday > 31 || hour > 23 || min > 59 || sec > 60)
    return -1;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = mday;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return timegm(&tm);
}

} // namespace platform::http
