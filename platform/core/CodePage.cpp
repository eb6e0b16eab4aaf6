#include "CodePage.h"

#include <array>

namespace platform {
namespace {

// 0x80..0x9F of Windows-1252. The five holes map to the C1 control of the same
// value, as the system conversion does, so every byte round-trips.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

bool toAnsiByte(char32_t c, char *byte) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    *byte = static_cast<char>(c);
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) {
      *byte = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
}

QChar fromAnsiByte(char byte) {
  const unsigned char b = static_cast<unsigned char>(byte);
  return (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(b);
}

QByteArray toAnsi(const QString &text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text.at(i);
    if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out.append('?'); // outside the BMP: never representable
      ++i;
      continue;
    }
    char b = '?';
    toAnsiByte(ch.unicode(), &b);
    out.append(b);
  }
  return out;
}

QString fromAnsi(const char *bytes, qsizetype size) {
  QString out;
  out.resize(size);
  QChar *d = out.data();
  for (qsizetype i = 0; i < size; ++i)
    d[i] = fromAnsiByte(bytes[i]);
  return out;
}

QString fromAnsi(const QByteArray &bytes) { return fromAnsi(bytes.constData(), bytes.size()); }

} // namespace platform
