/* One open video: demuxing, decoding, accurate seeking and conversion of
 * frames to 32-bit pictures, on FFmpeg. */
#ifndef VELMORA_FRAMESOURCE_H
#define VELMORA_FRAMESOURCE_H

#include "decoder_api.h"

typedef struct FrameSource FrameSource;

/* Opens the local file at path, to be decoded on the given number of threads
 * (0: as many as the machine has); on success *out holds the new source.
 * The source belongs to the count cancels of frame_source_cancels(): any
 * later frame_source_cancel_all stops it. Returns one of the DECODER_* codes. */
int frame_source_open(FrameSource **out, const char *path, int threads, unsigned cancels);
void frame_source_close(FrameSource **source);

TDecoderFileInfo *frame_source_info(FrameSource *source);
TDecoderFrame *frame_source_next(FrameSource *source);
int frame_source_seek(FrameSource *source, int32_t position);
int32_t frame_source_position(const FrameSource *source);
int frame_source_scale_last(FrameSource *source, uint8_t *dest, int32_t width, int32_t height);
/* Every read of every source opened so far fails from now on (any thread);
 * sources opened later are not touched. */
void frame_source_cancel_all(void);
/* The number of frame_source_cancel_all calls so far. */
unsigned frame_source_cancels(void);

#endif
