/* The frame decoder library (decoder.so): opens one video at a time, seeks
 * in it and hands out decoded frames as 32-bit pictures.
 *
 * One loaded module holds one open video; a program that needs several at
 * once loads the module several times (from copies of the file). Records
 * returned by the library belong to it: the file record stays valid until the
 * next openFile or until the module is unloaded, a frame record until the
 * next call into the library. */
#ifndef VELMORA_DECODER_API_H
#define VELMORA_DECODER_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The open video's facts. Offsets are part of the binary interface. */
typedef struct TDecoderFileInfo {
  int64_t Duration;    /*  0: duration in microseconds; 0 when unknown */
  int32_t FrameWidth;  /*  8: width of the delivered frames, pixels */
  int32_t FrameHeight; /* 12: height of the delivered frames, pixels */
  int32_t VideoWidth;  /* 16: picture width as shown (pixel aspect applied) */
  int32_t VideoHeight; /* 20: picture height as shown */
  double FrameRate;    /* 24: frames per second; 0 when unknown */
  int64_t FrameCount;  /* 32: estimated number of frames; 0 when unknown */
  int32_t Hours;       /* 40: the duration split up */
  int32_t Minutes;     /* 44 */
  int32_t Seconds;     /* 48 */
  int32_t Milliseconds;/* 52 */
  int32_t Length;      /* 56: duration in milliseconds, the unit of seek() */
} TDecoderFileInfo;

/* One decoded frame: FrameHeight rows of FrameWidth pixels, top row first,
 * rows without gaps, each pixel the bytes blue, green, red, 255. */
typedef struct TDecoderFrame {
  uint8_t *Pixels;  /*  0 */
  int32_t Width;    /*  8: equal to FrameWidth */
  int32_t Height;   /* 12: equal to FrameHeight */
  int32_t Position; /* 16: the frame's time in milliseconds from the start */
  int32_t KeyFrame; /* 20: 1 for a key frame */
} TDecoderFrame;

/* openFile results. */
enum {
  DECODER_OK = 0,
  DECODER_ERROR_FILE = 1,     /* missing, not a regular file, unreadable */
  DECODER_ERROR_FORMAT = 2,   /* not a video container we accept */
  DECODER_ERROR_NO_VIDEO = 3, /* no video stream, or no decoder for it */
  DECODER_ERROR_DECODE = 4,   /* no frame could be decoded */
  DECODER_ERROR_MEMORY = 5
};

#if defined(DECODER_BUILDING)
#define DECODER_API __attribute__((visibility("default")))
#else
#define DECODER_API
#endif

/* Opens the video file at path (a local file name, never a URL). threads is
 * the number of decoding threads, 0 for as many as the machine has; reserved
 * is 0.
 * On success the video opened before is closed; on failure it stays open.
 * 0 on success. */
DECODER_API int32_t openFile(const char *path, int32_t threads, int32_t reserved);

/* The open video's facts; NULL when none is open. */
DECODER_API TDecoderFileInfo *getFileInfo(void);

/* The position in milliseconds of the frame last delivered; -1 before any. */
DECODER_API int32_t getFrameInfo(void);

/* The next frame in showing order. At the end of the video the last frame is
 * delivered again. NULL only when no frame can be delivered at all. */
DECODER_API TDecoderFrame *getNextFrame(void);

/* Positions the video so that the next frame is the one shown at position
 * (milliseconds from the start; clamped to the video). 0 on success. */
DECODER_API int32_t seek(int32_t position);

/* seek(position) followed by getNextFrame(). */
DECODER_API TDecoderFrame *getFrame(int32_t position);

/* Scales the frame last delivered into dest: height rows of width pixels in
 * the frame layout. 0 on success. */
DECODER_API int32_t convert(uint8_t *dest, int32_t width, int32_t height);

/* May be called from any thread, also while another thread is inside one of
 * the calls above: that call and every later one on the open video stop
 * reading the file soon and fail (openFile with DECODER_ERROR_FILE,
 * getNextFrame with the frame last delivered or NULL). Made while no openFile
 * runs, it also fails the next openFile; made during one, it stops that one
 * or the video it opens instead. An openFile after that opens its video
 * afresh. For a module whose work is no longer wanted; the open video's record
 * stays valid. Not required of a library: a program goes without it where a
 * library lacks it. */
DECODER_API void cancel(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define DECODER_STATIC_ASSERT static_assert
#else
#define DECODER_STATIC_ASSERT _Static_assert
#endif
DECODER_STATIC_ASSERT(offsetof(TDecoderFileInfo, FrameWidth) == 8, "layout");
DECODER_STATIC_ASSERT(offsetof(TDecoderFileInfo, FrameRate) == 24, "layout");
DECODER_STATIC_ASSERT(offsetof(TDecoderFileInfo, Hours) == 40, "layout");
DECODER_STATIC_ASSERT(offsetof(TDecoderFileInfo, Length) == 56, "layout");
DECODER_STATIC_ASSERT(offsetof(TDecoderFrame, Pixels) == 0, "layout");

#endif
