#pragma once
// The binding of the frame decoder library (decoder.so in the program
// folder). Every live TDecoder has a library module of its own: the first
// loads the installed file, every further one a private copy, so that
// decoders on different threads never share the library's state.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

// The library's record of the open video, as velmora reads it.
struct TDecoderFileInfo {
  uint8_t Reserved0[8];
  int32_t FrameWidth;  // width of the delivered frames
  int32_t FrameHeight; // height of the delivered frames
  int32_t VideoWidth;  // the picture as shown to the user
  int32_t VideoHeight;
  double FrameRate;
  uint8_t Reserved1[8];
  int32_t Hours;
  int32_t Minutes;
  int32_t Seconds;
  uint8_t Reserved2[4];
  int32_t Length; // milliseconds, the unit of Seek
};
static_assert(offsetof(TDecoderFileInfo, FrameWidth) == 8);
static_assert(offsetof(TDecoderFileInfo, FrameRate) == 24);
static_assert(offsetof(TDecoderFileInfo, Hours) == 40);
static_assert(offsetof(TDecoderFileInfo, Length) == 56);

// One decoded frame: FrameHeight rows of FrameWidth pixels (blue, green, red,
// fourth byte), top row first, rows without gaps. Valid until the next call
// into the decoder.
struct TDecoderFrame {
  const uint8_t *Pixels;
};
static_assert(offsetof(TDecoderFrame, Pixels) == 0);

// The library cannot be loaded, or lacks an entry point.
class EOSError : public std::runtime_error {
public:
  EOSError(int code, const QString &text);
  int ErrorCode() const { return code_; }

private:
  int code_;
};

// The library rejected a video, or delivered no frame of it.
class EMPEG2Error : public std::runtime_error {
public:
  explicit EMPEG2Error(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The number of live decoders; changed only atomically.
extern std::atomic<int32_t> gDecoderCount;

class TDecoder {
public:
  // Loads the library from dllFolder (velmora passes gAppFolder). Throws
  // EOSError when it cannot be loaded or lacks one of its seven entry points;
  // nothing then stays loaded or counted.
  explicit TDecoder(const QString &dllFolder);
  ~TDecoder();
  TDecoder(const TDecoder &) = delete;
  TDecoder &operator=(const TDecoder &) = delete;

  // Opens a video; arg1 and arg2 go to the library unchanged (callers pass 0).
  // Throws EMPEG2Error "Unable to open video file: " + fileName.
  void Open(const QString &fileName, int arg1 = 0, int arg2 = 0);
  // Positions the video (milliseconds); returns the library's result.
  int Seek(int position);
  // The next frame in showing order; throws EMPEG2Error when the library
  // delivers none.
  const TDecoderFrame *NextFrame();

  // Valid after Open until the decoder is destroyed; nullptr before.
  const TDecoderFileInfo *FileInfo() const { return fileInfo_; }
  int FrameWidth() const { return frameWidth_; }
  int FrameHeight() const { return frameHeight_; }
  // The private copy this decoder loaded; empty when it loaded the installed file.
  QString TempFile() const { return tempFile_; }

  // From any thread, also while another one works on this decoder: its
  // reading stops soon, and the call under way and every later one on its
  // video, or else the next Open, fail. For a decoder whose work is no
  // longer wanted. Does nothing with a library that cannot be told so.
  void Cancel();
  // Removes the private copies of all live decoders now; their modules stay
  // loaded. For a program that ends without destroying them.
  static void RemovePrivateCopies();

  // The library file name in the program folder.
  static const char *const LibraryName;

private:
  using OpenFileFn = int32_t (*)(const char *, int32_t, int32_t);
  using InfoFn = int32_t (*)();
  using FileInfoFn = const TDecoderFileInfo *(*)();
  using FrameFn = const TDecoderFrame *(*)();
  using SeekFn = int32_t (*)(int32_t);
  using CancelFn = void (*)();

  void load(const QString &dllFolder);
  void loadPrivateCopy(const QString &source);
  void bind();
  void release();

  void *library_ = nullptr;
  QString tempFile_;
  QString fileName_;
  const TDecoderFileInfo *fileInfo_ = nullptr;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  OpenFileFn openFile_ = nullptr;
  InfoFn getFrameInfo_ = nullptr;
  FileInfoFn getFileInfo_ = nullptr;
  void *getFrame_ = nullptr;
  FrameFn getNextFrame_ = nullptr;
  SeekFn seek_ = nullptr;
  CancelFn cancel_ = nullptr;
};
