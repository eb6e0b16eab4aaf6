#pragma once
// The state of the running process that code run inside it (a PHP page) must
// leave as it found it, read as the system shows it, and what changed.

#include <QByteArrayList>
#include <QFile>

#include <clocale>
#include <csignal>
#include <fcntl.h>

namespace testing {

// What a page must not change in the program's process, as the system shows
// it: resource limits; process group, session and nice value (of the main
// thread, where pages run); umask, user and group ids, signal actions; and the
// program's locale and the status flags of its standard descriptors.
inline QByteArray processState() {
  QByteArray state;
  QFile limits("/proc/self/limits");
  if (limits.open(QIODevice::ReadOnly))
    state += limits.readAll();
  QFile stat("/proc/self/stat");
  if (stat.open(QIODevice::ReadOnly)) {
    // The fields after the command's name, counted from its state (3).
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 16)
      state += "pgrp " + fields[2] + " session " + fields[3] + " nice " + fields[16] + '\n';
  }
  QFile status("/proc/self/status");
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray &line : status.readAll().split('\n'))
      for (const char *key : {"Umask:", "Uid:", "Gid:", "Groups:", "SigIgn:", "SigCgt:"})
        if (line.startsWith(key))
          state += line + '\n';
  state += QByteArray("locale ") + std::setlocale(LC_ALL, nullptr) + '\n';
  for (int fd = 0; fd < 3; ++fd)
    state += "fd " + QByteArray::number(fd) + " flags " + QByteArray::number(::fcntl(fd, F_GETFL)) + '\n';
  return state;
}

// Choices of the program's own that differ from what the runtime would set:
// a locale other than the runtime's, and an action for SIGPROF. False when
// they could not be made.
inline bool makeProgramChoices() {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  return std::setlocale(LC_ALL, "C.UTF-8") && ::sigaction(SIGPROF, &ignored, nullptr) == 0;
}

// One "before -> after" entry for each line that differs.
inline QByteArrayList stateChanges(const QByteArray &before, const QByteArray &after) {
  QByteArrayList changed;
  const QByteArrayList was = before.split('\n'), is = after.split('\n');
  for (qsizetype i = 0; i < qMax(was.size(), is.size()); ++i)
    if (was.value(i) != is.value(i))
      changed << was.value(i).simplified() + " -> " + is.value(i).simplified();
  return changed;
}

} // namespace testing
