#pragma once
// Test helpers for looking at the processes a test started.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace processProbe {

// False once the process has ended, reaped or not.
inline bool alive(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return false;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The process ids a test script wrote, one a line.
inline QList<qint64> readPids(const QString &path) {
  QFile f(path);
  QList<qint64> pids;
  if (f.open(QIODevice::ReadOnly))
    for (const QByteArray &line : f.readAll().split('\n'))
      if (!line.trimmed().isEmpty())
        pids.append(line.trimmed().toLongLong());
  return pids;
}

// Writes an executable shell script; false when it could not be written.
inline bool writeScript(const QString &path, const QByteArray &body) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  const QByteArray text = body.startsWith("#!") ? body : "#!/bin/sh\n" + body;
  const bool written = f.write(text) == text.size();
  f.close();
  return written && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace processProbe
