#pragma once
// Opening the files that the programs read or append to. A named pipe,
// device or socket in a file's place would make open() or read() wait for
// ever (a pipe waits for its other end), so such a file is refused with its
// reason, before it is opened and, should one be swapped in meanwhile,
// right after, without ever waiting on it.

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

namespace platform {

// Opens path with the given open() flags (O_RDONLY, or O_WRONLY | O_APPEND |
// O_CREAT, ...) only when it is a regular file, or is created as one. Returns
// the descriptor (close-on-exec, blocking) or -1 with *error saying why, as
// "No such file or directory" or "it is a named pipe, not a regular file".
int openRegularFile(const QString &path, int flags, QString *error = nullptr, unsigned createMode = 0666);

// The same for readers that want a QIODevice: the QFile owns the descriptor.
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error = nullptr);

// Why a file whose stat mode is `mode` is refused, or empty for a regular file.
QString notRegularReason(unsigned mode);

enum class ReadFailure {
  None,
  NotRegular, // a folder, pipe, device or socket in the file's place; not opened
  TooLarge,   // more than the limit; not read
  Unreadable, // could not be opened or read (no permission, an I/O error, no memory)
  Malformed   // read whole, but not what the reader takes (XmlDocument::load)
};

// Reads a whole regular file into *bytes. A limit >= 0 refuses a larger file
// before anything is read. Every read is checked: a failure part way is
// Unreadable, never a shorter text.
bool readRegularFile(const QString &path, QByteArray *bytes, QString *error = nullptr, qint64 limit = -1,
                     ReadFailure *failure = nullptr);

} // namespace platform
