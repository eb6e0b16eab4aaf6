#pragma once
// Program-wide names of trevind: its program folder, the default output
// folder, the file-size helper and the records of every row of the file list.

#include <QString>

#include <cstdint>

// ---- The records of the file list.

enum TItemState : int { isWaiting = 0, isConverting = 1, isDone = 2, isFailed = 3 };

struct TItemRootData {
  QString Caption; // never filled or read
};

struct TItemData {
  QString FileName; // full path of the input file
  int Format = 0;   // preset index; may name no preset (see TCommandManager::IsValid)
  QString Path;     // output folder with a trailing '/', or empty for the default
  bool Busy = false; // true while the runner converts this file
  int Marker = 0;    // position of the activity block, 0 to 74
  QString Reason;    // why the file failed in its last run; empty otherwise
};

struct TItemNodeData {
  uint8_t Kind = 1;        // 1 for every file row; nothing reads it
  int State = isWaiting;   // a TItemState; also the index of the row's state picture
  TItemRootData RootData;
  TItemData ItemData;
};

// ---- Program-wide settings.

// The output folder the dialogs call "global path": used for rows without a
// folder of their own. Starts empty; nothing sets it yet.
extern QString DefaultOutputFolder;

namespace trevind {

// trevind's own program folder, with a trailing '/': the presets file
// "command", the encoder "ffmpeg" and the default output folder "convert"
// are found there.
extern QString gAppFolder;

// Sets gAppFolder from the running program's path (once at start-up); tests
// point it elsewhere with setAppFolder().
void InitAppFolder();
void setAppFolder(const QString &folder);

} // namespace trevind

// Gives the memory the C library holds free back to the system. After a
// large list has gone (a list file read or written, the list cleared) the
// library would otherwise keep its many small blocks for good.
void ReturnFreeMemory();

// A name as one line of text: line breaks (a file name may hold them)
// become blanks, as the file list shows them.
QString SingleLine(QString text);

// The size of a file in bytes, whole beyond 4 GiB. When the file cannot be
// looked up: -1, and *error (when given) holds "System Error.  Code: <n>."
// with the system's text on the next line.
qint64 GetFileSizeByName(const QString &FileName, QString *error = nullptr);
