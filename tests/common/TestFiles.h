#pragma once
// Whole-file reads and writes for tests that check stored bytes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtTest>

#include <sys/stat.h>

namespace testing {

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A fixture file, with its folders; fails the running test when it cannot be written.
inline void writeAll(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(f.write(bytes), bytes.size());
}

// What a hostile-file test puts in a file's place: "fifo" (a named pipe),
// "folder" (holding a file of those bytes), "sparse" (a file of zeros, as
// many as the bytes say in decimal) or "file" (those bytes).
inline void makeEntry(const QString &path, const QString &kind, const QByteArray &bytes) {
  if (kind == "fifo") {
    QVERIFY2(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0, qPrintable(path));
  } else if (kind == "folder") {
    QVERIFY(QDir().mkpath(path));
    writeAll(path + "/inside", bytes);
  } else if (kind == "sparse") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(bytes.toLongLong()));
  } else {
    writeAll(path, bytes);
  }
}

// True when `path` still holds what makeEntry put there; looks without opening.
inline bool isEntry(const QString &path, const QString &kind, const QByteArray &bytes) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return false;
  if (kind == "fifo")
    return S_ISFIFO(st.st_mode);
  if (kind == "folder")
    return S_ISDIR(st.st_mode) && readAll(path + "/inside") == bytes;
  if (kind == "sparse")
    return S_ISREG(st.st_mode) && st.st_size == bytes.toLongLong();
  return S_ISREG(st.st_mode) && readAll(path) == bytes;
}

// Well-formed XML nested `depth` elements deep under a root of that name.
inline QByteArray nestedXml(const QByteArray &root, int depth) {
  return "<" + root + ">" + QByteArray("<a>").repeated(depth - 1) + QByteArray("</a>").repeated(depth - 1) + "</" +
         root + ">";
}

// A start tag's `count` attributes of distinct names and empty values,
// each with its space before it.
inline QByteArray manyAttributes(int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i)
    out.append(" a").append(QByteArray::number(i, 36)).append("=\"\"");
  return out;
}

// A text of `count` ampersands that start no reference, 200 bytes apart,
// with one ';' at its end.
inline QByteArray manyAmpersands(int count) { return ("&" + QByteArray(199, 'x')).repeated(count) + ";"; }

// Reading a file of the sizes above takes well under a second in time linear
// in its size; one slowing with the square of it takes minutes. The bound is
// far from both, for a loaded machine.
constexpr qint64 kLinearReadBoundMs = 20000;

} // namespace testing
