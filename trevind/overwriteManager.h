#pragma once
// Where a converted file goes, and the free-name rule that never lets a
// conversion replace an existing file.

#include <QString>

// A file as the file system knows it, whatever name it goes by: a file put
// in place under the same name later is another file.
struct TFileIdentity {
  quint64 Device = 0;
  quint64 Inode = 0;
  bool IsSet() const { return Inode != 0; }
  bool operator==(const TFileIdentity &) const = default;
};

class TOverwriteManager {
public:
  // FileName itself when no file of that name exists; otherwise "_2" goes
  // before the extension, again and again until the name is free:
  // x.flv, x_2.flv, x_2_2.flv, ... A folder of that name does not count.
  QString GetFreeName(const QString &FileName) const;

  // Takes the free name for FileName by creating the file there, empty, in
  // one step that fails when anything already has the name: a name taken
  // after GetFreeName looked (by another converter, the user, any program)
  // is passed over for the next free one; a link there is never followed.
  // Returns the name taken, the new file's identity and, with Descriptor,
  // the file open for writing (closed on exec; the caller closes it), or an
  // empty text and the system's reason when no file can be made there.
  QString ClaimFreeName(const QString &FileName, TFileIdentity *Identity, QString *Error,
                        int *Descriptor = nullptr) const;
};

// The identity of the file a path names now (symbolic links not followed);
// not set when there is none.
TFileIdentity FileIdentity(const QString &Path);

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
