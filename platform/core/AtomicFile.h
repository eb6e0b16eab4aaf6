#pragma once
// Replacing a file's contents so that a failed write never leaves a partial
// file behind: the bytes go to a temporary file beside it, which then takes
// the old file's place in one rename.

#include <QByteArray>
#include <QString>

namespace platform {

// Returns false and fills *error (when given) if the file could not be written;
// the old file is then left as it was.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Moves a file that could not be used out of the way (to "<name>.bad", or
// "<name>.bad2", ... when that exists) and returns the new name, or an empty
// text when it could not be moved.
QString moveAside(const QString &path);

} // namespace platform
