#pragma once
// Program-wide helpers of velmora: the program folder, the host's own
// addresses, the tick count, storage names and the picture helpers used for
// thumbnails.

#include <QImage>
#include "core/XmlDocument.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class QPainter;

// ---- Library records: the data of every node of the library tree.

enum TVideoLibraryNodeKind : uint8_t { nkRoot = 0, nkCategory = 1, nkItem = 2 };

struct TVideoLibraryRootData {
  QString Caption; // always "Video Library"
};

struct TVideoLibraryCategoryData {
  QString Name;    // the label typed by the user
  QString Caption; // the subtitle typed by the user
  QString Path;    // the category's folder inside "video/" (a storage name)
};

struct TVideoLibraryItemData {
  QString Name;
  uint8_t Flag = 0; // 1 for videos added by the user or read from the top level; never stored
  QString Caption;  // read and written unchanged; empty for videos the program adds
  QString Uri;      // base name of the video's ".flv" in its folder
  QString Thumb;    // base name of its ".jpg" thumbnail
  QString Comment;
};

// All three parts are present; only the one Kind names is filled.
struct TVideoLibraryNodeData {
  uint8_t Kind = nkRoot; // also the node's picture index
  TVideoLibraryRootData Root;
  TVideoLibraryCategoryData Category;
  TVideoLibraryItemData Item;
};

// ---- Program-wide helpers.

// The folder of the running program, with a trailing '/'. Every file and
// folder name of the program is built from it.
extern QString gAppFolder;

// Sets gAppFolder from the running program's path (done once at start-up);
// tests point it elsewhere with setAppFolder().
void InitAppFolder();
void setAppFolder(const QString &folder);

// What became of one of the program's files ("list", "config") at start-up.
struct TLoadedFile {
  QString Warning; // for the user, or empty when it loaded (or did not exist)
  QString Kept;    // the file, when it stays where it is unread: never to be saved over
};

// Loads fileName into doc when it exists. A file that is not a document of
// ours (malformed, larger than limit, a folder or pipe in its place) is moved
// aside; one that could not be read (an I/O error, no permission, not enough
// memory) stays untouched. Either way doc is then empty and the warning
// names the file (as `what`), why, and `fallback`, what the program does
// instead. Never throws: the program starts whatever the file holds.
TLoadedFile LoadProgramFile(platform::XmlDocument &doc, const QString &fileName, const QString &what,
                            const QString &fallback, qint64 limit);

// The same file named two ways: a save over Kept is refused by comparing.
bool SameFile(const QString &a, const QString &b);

// Removes the writer's temporaries that a kill left in the program folder
// and anywhere under "video/"; called once the program folder is ours.
void RemoveWriterLeftovers();

// Milliseconds since the system started, wrapping at 32 bits.
uint32_t GetTickCount32();

// The host's IPv4 addresses of interfaces that are up, loopback excluded, in
// interface order; empty when none can be read.
QStringList GetLocalIPList();

// CRC-32 in its BZIP2 form (MSB first, init and final XOR all ones).
uint32_t Crc32Bzip2(const QByteArray &bytes);

// Eight lower-case hex digits: the CRC of the typed name (ANSI code page)
// followed by the tick count in signed decimal, least significant byte first.
QString MakeStorageName(const QString &typedName, uint32_t tickCount);

// The suffix that makes a taken storage name free: the short date (reduced to
// characters that are safe in file names and URLs) and the tick count in
// unsigned decimal.
QString StorageNameSuffix(uint32_t tickCount);

// A 32-bit picture (bytes blue, green, red, fourth), the thumbnails' working
// bitmap.
class TFastDIB {
public:
  int Width() const { return img_.width(); }
  int Height() const { return img_.height(); }
  int Bpp() const { return img_.isNull() ? 0 : img_.depth(); }
  bool Empty() const { return img_.isNull(); }
  void SetSize(int width, int height);
  uchar *Row(int y) { return img_.scanLine(y); }
  const uchar *Row(int y) const { return img_.constScanLine(y); }
  const QImage &Image() const { return img_; }
  QImage &Image() { return img_; }

private:
  QImage img_;
};

// Copies count 32-bit pixels; nothing when both addresses are the same.
void MovePixels(const void *source, void *dest, int count);

// Fills the whole DIB from a frame of DIB.Width() x DIB.Height() pixels whose
// first row is the top of the picture, so the picture stands upright.
void CopyFrameToDIB(const void *framePixels, TFastDIB &dib);

// Makes dest a copy of source scaled, up or down, to fit a w x h box with the
// source's aspect ratio (touching the box on at least one side). An empty
// source leaves dest untouched.
void FitDIB(const TFastDIB &source, TFastDIB &dest, int w, int h);

// Paints a w x h area in colour (0xBBGGRR) and draws the DIB centred on it.
void DrawDIBCentered(const TFastDIB &dib, QPainter &painter, int w, int h, uint32_t colour);
