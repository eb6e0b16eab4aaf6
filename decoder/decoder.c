/* The library's entry points: one open video per loaded module. */
#define _GNU_SOURCE
#include "decoder_api.h"
#include "framesource.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>

#include <dlfcn.h>

static FrameSource *g_source;
/* The cancels counted when the last openFile ended; the module's work belongs
 * to them. */
static unsigned g_cancels;

/* Keeps the FFmpeg libraries resident once this module has pulled them in.
 * The module itself is loaded and unloaded once per decoder; unloading and
 * mapping the codec libraries (and their many dependencies) again each time
 * would be slow, and not every one of them is made to be unloaded. */
static void keep_resident(const void *symbol) {
  Dl_info info;
  if (dladdr(symbol, &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

__attribute__((constructor)) static void on_load(void) {
  /* FFmpeg's reports on damaged data ("Packet corrupt", "illegal dc") are
   * no business of the program's standard error: decoding failures reach
   * the caller as results. */
  av_log_set_level(AV_LOG_QUIET);
  keep_resident((const void *)avutil_version);
  keep_resident((const void *)avcodec_version);
  keep_resident((const void *)avformat_version);
  keep_resident((const void *)swscale_version);
}

__attribute__((destructor)) static void on_unload(void) { frame_source_close(&g_source); }

int32_t openFile(const char *path, int32_t threads, int32_t reserved) {
  (void)reserved;
  /* A cancel made between two opens is meant for the work coming next: this
   * open. One made during an open stops that open or the video it opened. */
  if (frame_source_cancels() != g_cancels) {
    g_cancels = frame_source_cancels();
    return DECODER_ERROR_FILE;
  }
  FrameSource *opened = NULL;
  const int32_t result = frame_source_open(&opened, path, threads, g_cancels);
  g_cancels = frame_source_cancels();
  if (result != DECODER_OK)
    return result; /* the video open before stays open, its record valid */
  frame_source_close(&g_source);
  g_source = opened;
  return DECODER_OK;
}

TDecoderFileInfo *getFileInfo(void) { return g_source ? frame_source_info(g_source) : NULL; }

int32_t getFrameInfo(void) { return g_source ? frame_source_position(g_source) : -1; }

TDecoderFrame *getNextFrame(void) { return g_source ? frame_source_next(g_source) : NULL; }

int32_t seek(int32_t position) { return g_source ? frame_source_seek(g_source, position) : DECODER_ERROR_FILE; }

TDecoderFrame *getFrame(int32_t position) {
  return g_source && frame_source_seek(g_source, position) == 0 ? frame_source_next(g_source) : NULL;
}

void cancel(void) { frame_source_cancel_all(); }

int32_t convert(uint8_t *dest, int32_t width, int32_t height) {
  return g_source ? frame_source_scale_last(g_source, dest, width, height) : -1;
}
