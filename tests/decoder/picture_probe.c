/* Loads the decoder library alone and works one video through it the way its
 * users do: open, read frames, seek to six places, convert the frame to a few
 * sizes. Run by the tests under a checking allocator, which stops the program
 * when a buffer was written past its end.
 *
 * picture_probe LIBRARY VIDEO [--checked] WxH...
 * --checked: fail unless glibc's checking allocator is loaded.
 * Exits with 0 when every step succeeded; prints what failed otherwise. */
#define _GNU_SOURCE
#include "decoder_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char *what) {
  fprintf(stderr, "%s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3)
    return fail("usage: picture_probe LIBRARY VIDEO [--checked] WxH...");
  int first_size = 3;
  if (argc > 3 && strcmp(argv[3], "--checked") == 0) {
    ++first_size;
    void *checker = dlopen("libc_malloc_debug.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!checker || !getenv("MALLOC_CHECK_"))
      return fail("the checking allocator is not loaded");
    dlclose(checker);
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib)
    return fail(dlerror());
  int32_t (*open_file)(const char *, int32_t, int32_t) = (int32_t(*)(const char *, int32_t, int32_t))dlsym(lib, "openFile");
  TDecoderFileInfo *(*file_info)(void) = (TDecoderFileInfo * (*)(void)) dlsym(lib, "getFileInfo");
  TDecoderFrame *(*next_frame)(void) = (TDecoderFrame * (*)(void)) dlsym(lib, "getNextFrame");
  int32_t (*seek)(int32_t) = (int32_t(*)(int32_t))dlsym(lib, "seek");
  int32_t (*convert)(uint8_t *, int32_t, int32_t) = (int32_t(*)(uint8_t *, int32_t, int32_t))dlsym(lib, "convert");
  if (!open_file || !file_info || !next_frame || !seek || !convert)
    return fail("an entry point is missing");

  if (open_file(argv[2], 0, 0) != 0)
    return fail("openFile failed");
  const TDecoderFileInfo *info = file_info();
  const int width = info->FrameWidth, height = info->FrameHeight;
  printf("frame %dx%d length %d\n", width, height, info->Length);
  if (width <= 0 || height <= 0)
    return fail("no frame size");
  const size_t frame_bytes = (size_t)width * (size_t)height * 4;

  for (int i = 0; i < 10; ++i) {
    const TDecoderFrame *f = next_frame();
    if (!f || !f->Pixels || f->Width != width || f->Height != height)
      return fail("a frame read in turn is missing or of another size");
  }
  for (int i = 0; i < 6; ++i) {
    if (seek(i * (info->Length / 6)) != 0)
      return fail("seek failed");
    const TDecoderFrame *f = next_frame();
    if (!f || !f->Pixels || f->Width != width || f->Height != height)
      return fail("the frame after a seek is missing or of another size");
    /* At the frame's own size the conversion is a copy. */
    uint8_t *same = malloc(frame_bytes);
    if (!same || convert(same, width, height) != 0 || memcmp(same, f->Pixels, frame_bytes) != 0)
      return fail("the frame converted to its own size differs from it");
    free(same);
    for (int k = first_size; k < argc; ++k) {
      int w = 0, h = 0;
      if (sscanf(argv[k], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
        return fail("a size is not WxH");
      /* Exactly the picture's bytes, as a caller allocates them. */
      uint8_t *dest = malloc((size_t)w * (size_t)h * 4);
      if (!dest || convert(dest, w, h) != 0)
        return fail("convert failed");
      free(dest);
    }
  }
  dlclose(lib);
  printf("ok\n");
  return 0;
}
