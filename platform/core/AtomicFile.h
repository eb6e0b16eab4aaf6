#pragma once
// The one writer for every file the programs save. The bytes go to a
// temporary file beside the target; every write is checked, the file is
// flushed to the disk and closed with a check, then renamed over the target
// and the folder flushed, so that a full disk, a kill or a power cut leaves
// either the old file whole or the new one whole, never a cut one.

#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

enum class WriteMode {
  Replace,   // the new file takes the place of an existing one
  NoReplace  // fails when the target exists (a new storage file)
};

// Returns false and fills *error (when given) if the file could not be written;
// the old file is then left as it was and no temporary file stays behind.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                         WriteMode mode = WriteMode::Replace);

// As above for contents too large to hold in memory: `produce` is called with
// a sink until it returns false (failure; its own message in *error) or true
// (done). The sink returns false once a write failed; `produce` should stop.
using ByteSink = std::function<bool(const char *data, qint64 size)>;
bool writeFileAtomically(const QString &path, const std::function<bool(const ByteSink &, QString *)> &produce,
                         QString *error = nullptr, WriteMode mode = WriteMode::Replace);

// Copies a file through the writer above; `progress` (when given) is told the
// bytes copied so far and may return false to cancel.
bool copyFileAtomically(const QString &source, const QString &target, QString *error = nullptr,
                        WriteMode mode = WriteMode::NoReplace,
                        const std::function<bool(qint64 done, qint64 total)> &progress = {});

// Moves a file that could not be used (or a folder, pipe or device in its
// place) out of the way, to "<name>.bad", or "<name>.bad2", ... when that
// exists, and returns the new name, or an empty text when it could not be moved.
QString moveAside(const QString &path);

// True for a regular file (after following links); false for a folder, a
// pipe, a device or a socket, which the readers refuse rather than block on.
bool isRegularFile(const QString &path);

// Removes what the writer above left in `folder` (and, with subfolders, in
// every folder below it, links not followed) when its process was killed:
// regular files of exactly its temporary name form, ".<name>.<7 digits>.tmp",
// that no living writer holds. Any other file, hidden or not, stays. Returns
// how many were removed.
int removeLeftoverTemporaries(const QString &folder, bool subfolders);

} // namespace platform
