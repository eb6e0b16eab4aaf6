#pragma once
// Where a converted file goes, and the free-name rule that never lets a
// conversion replace an existing file.

#include <QString>

class TOverwriteManager {
public:
  // FileName itself when no file of that name exists; otherwise "_2" goes
  // before the extension, again and again until the name is free:
  // x.flv, x_2.flv, x_2_2.flv, ... A folder of that name does not count.
  QString GetFreeName(const QString &FileName) const;
};

extern TOverwriteManager *gOverwriteManager;

// The output folder of a row: its own when set, else DefaultOutputFolder
// when set, else the folder "convert" of the program folder. Folders carry
// their trailing '/'; the name is appended directly.
QString GetOutputFolder(const QString &ItemPath);
// The program folder's "convert/".
QString GetDefaultConvertFolder();
// The input's name without its folder, its last extension replaced by
// "." + Ext (appended when it has none).
QString GetOutputName(const QString &FileName, const QString &Ext);
