#pragma once
// Making folders with the system's reason when it fails, which QDir::mkpath
// does not give.

#include <QString>

namespace platform {

// Makes the folder and any missing parents (like mkdir -p). Returns false and
// fills *error (when given) with the system's reason when one of them could
// not be made or a part of the path is not a folder.
bool makeFolders(const QString &path, QString *error = nullptr);

} // namespace platform
