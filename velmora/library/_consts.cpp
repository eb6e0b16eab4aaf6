/*
 * Gives the program its folder, start-up file loading, path comparison, a tick count, IPv4
 * addresses, storage names and thumbnail bitmaps. gAppFolder is set first, by InitAppFolder or
 * setAppFolder, because RemoveWriterLeftovers builds its paths from it. LoadProgramFile sorts a
 * failed load into "kept in place" or "moved aside" and returns a warning instead of throwing.
 * MakeStorageName hashes with Crc32Bzip2, and StorageNameSuffix supplies the variant used when
 * that name is taken. TFastDIB wraps an RGB32 QImage, which CopyFrameToDIB fills row by row
 * through MovePixels, FitDIB rescales and DrawDIBCentered paints.
 */
#include "_consts.h"

#include "core/AtomicFile.h"
#include "core/CodePage.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>

QString gAppFolder;

// The trailing '/' lets callers append names directly, so "/opt/app" becomes "/opt/app/" and then
// "/opt/app/video".
static QString withSeparator(QString folder) {
  if (!folder.endsWith(QLatin1Char('/')))
    folder += QLatin1Char('/');
  return folder;
}

void setAppFolder(const QString &folder) { gAppFolder = withSeparator(folder); }

void InitAppFolder() {
  // /proc/self/exe works before any application object exists.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  // When the link cannot be resolved, the working folder stands in.
  setAppFolder(exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath());
}

TLoadedFile LoadProgramFile(platform::XmlDocument &doc, const QString &fileName, const QString &what,
                            const QString &fallback, qint64 limit) {
  TLoadedFile result;
  QString error;
  platform::ReadFailure failure = platform::ReadFailure::None;
  try {
    // A missing file and a successful load both return an empty result, with no warning and
    // nothing kept.
    if (!QFileInfo::exists(fileName) || doc.load(fileName, &error, limit, &failure))
      return result;
  } catch (const std::exception &e) {
    error = QString::fromLocal8Bit(e.what());
    failure = platform::ReadFailure::Unreadable;
  }
  // Emptied so that nothing half-read is used.
  doc.clear();
  if (failure == platform::ReadFailure::Unreadable) {
    // It may be whole: kept in place, and nothing is saved over it.
    result.Kept = fileName;
    result.Warning = QStringLiteral("The %1 \"%2\" could not be read (%3); it is left as it is and not saved over "
                                    "in this run, and %4.")
                         .arg(what, fileName, error, fallback);
    return result;
  }
  // Never overwritten: kept aside for the user.
  const QString kept = platform::moveAside(fileName);
  // An empty name from moveAside means the file could not be moved, and the warning then names no
  // copy.
  result.Warning = kept.isEmpty()
      ? QStringLiteral("The %1 \"%2\" could not be read (%3); %4.").arg(what, fileName, error, fallback)
      : QStringLiteral("The %1 \"%2\" could not be read (%3); it was kept as \"%4\" and %5.")
            .arg(what, fileName, error, kept, fallback);
  return result;
}

bool SameFile(const QString &a, const QString &b) {
  const QFileInfo x(a), y(b);
  // Equal absolute paths settle it without the disk; canonical paths exist only for existing
  // files, so two spellings of a missing file compare unequal.
  if (x.absoluteFilePath() == y.absoluteFilePath())
    return true;
  const QString cx = x.canonicalFilePath();
  return !cx.isEmpty() && cx == y.canonicalFilePath();
}

void RemoveWriterLeftovers() {
  // Only the program's own folders: a temporary left in a folder that the
  // user exported a list to stays there, as nothing says the program owns it.
  platform::removeLeftoverTemporaries(gAppFolder, false);
  platform::removeLeftoverTemporaries(gAppFolder + QStringLiteral("video"), true);
}

uint32_t GetTickCount32() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The sum is taken in 64 bits and then cut to 32, so 4294967296 ms reads as 0.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

QStringList GetLocalIPList() {
  QStringList list;
  ifaddrs *addrs = nullptr;
  if (getifaddrs(&addrs) != 0)
    return list;
  for (ifaddrs *a = addrs; a; a = a->ifa_next) {
    // Entries without an address, and every non-IPv4 family, are skipped.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
      continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
      list.append(QString::fromLatin1(text));
  }
  freeifaddrs(addrs);
  return list;
}

uint32_t Crc32Bzip2(const QByteArray &bytes) {
  // Built once; each entry puts its index in the top byte and runs eight MSB-first shift steps
  // with the polynomial.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k)
        c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes)
    crc = (crc << 8) ^ table[((crc >> 24) ^ static_cast<uint8_t>(ch)) & 0xFF];
  return ~crc;
}

QString MakeStorageName(const QString &typedName, uint32_t tickCount) {
  // The cast makes large ticks signed, so 4294967295 appends "-1".
  const QByteArray joined = platform::toAnsi(typedName) + QByteArray::number(static_cast<int32_t>(tickCount));
  const uint32_t crc = Crc32Bzip2(joined);
  QString out;
  for (int i = 0; i < 4; ++i)
    out += QStringLiteral("%1").arg((crc >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0'));
  return out;
}

QString StorageNameSuffix(uint32_t tickCount) {
  // The locale's short date may hold '/', '.', spaces and the like; the name
  // ends up in paths and URLs, so every other character becomes '-'.
  QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
  for (QChar &c : date)
    if (!(c.isLetterOrNumber() && c.unicode() < 128))
      c = QLatin1Char('-');
  // Unlike MakeStorageName, the tick count here is unsigned.
  return date + QString::number(tickCount);
}

void TFastDIB::SetSize(int width, int height) {
  // A zero or negative side gives a null image, so Empty() is true and Bpp() is 0.
  img_ = (width > 0 && height > 0) ? QImage(width, height, QImage::Format_RGB32) : QImage();
  if (!img_.isNull())
    img_.fill(Qt::black);
}

void MovePixels(const void *source, void *dest, int count) {
  if (source == dest || count <= 0)
    return;
  std::memmove(dest, source, static_cast<size_t>(count) * 4);
}

void CopyFrameToDIB(const void *framePixels, TFastDIB &dib) {
  const int w = dib.Width();
  const auto *src = static_cast<const uchar *>(framePixels);
  for (int y = 0; y < dib.Height(); ++y)
    MovePixels(src + static_cast<size_t>(y) * w * 4, dib.Row(y), w);
}

void FitDIB(const TFastDIB &source, TFastDIB &dest, int w, int h) {
  const int sw = source.Width();
  const int sh = source.Height();
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0)
    return;
  int dw, dh;
  // Halves round to the even neighbour (the default rounding mode).
  if (static_cast<double>(sw) / sh > static_cast<double>(w) / h) {
    dw = w;
    dh = static_cast<int>(std::nearbyint(static_cast<double>(int64_t(w) * sh) / sw));
  } else {
    dw = static_cast<int>(std::nearbyint(static_cast<double>(int64_t(sw) * h) / sh));
    dh = h;
  }
  // The clamp keeps extreme aspect ratios from giving a zero side.
  dw = qMax(1, dw);
  dh = qMax(1, dh);
  dest.Image() = source.Image().scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32);
}

void DrawDIBCentered(const TFastDIB &dib, QPainter &painter, int w, int h, uint32_t colour) {
  // Red is the low byte, so 0x0000FF paints red.
  const QColor c(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  painter.fillRect(0, 0, w, h, c);
  if (!dib.Empty())
    painter.drawImage((w - dib.Width()) / 2, (h - dib.Height()) / 2, dib.Image());
}
