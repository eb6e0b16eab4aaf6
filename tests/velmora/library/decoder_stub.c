/* Stand-ins for the frame decoder library, one per way the binding must
 * cope with it (chosen by STUB_* at build time). */
#include <stddef.h>
#include <stdint.h>

struct info {
  uint8_t reserved0[8];
  int32_t frame_width, frame_height, video_width, video_height;
  double frame_rate;
  uint8_t reserved1[8];
  int32_t hours, minutes, seconds;
  uint8_t reserved2[4];
  int32_t length;
};

static struct info file_info = {{0}, 4, 2, 4, 2, 25.0, {0}, 0, 0, 1, {0}, 1000};
static uint8_t pixels[4 * 2 * 4];
static struct {
  uint8_t *pixels;
} frame = {pixels};

int32_t openFile(const char *path, int32_t a, int32_t b) {
  (void)path;
  (void)a;
  (void)b;
#ifdef STUB_REJECT
  return 7;
#else
  return 0;
#endif
}

void *getFileInfo(void) { return &file_info; }
int32_t getFrameInfo(void) { return 0; }
void *getFrame(int32_t position) {
  (void)position;
  return NULL;
}

void *getNextFrame(void) {
#ifdef STUB_NOFRAME
  return NULL;
#else
  return &frame;
#endif
}

int32_t seek(int32_t position) {
#ifdef STUB_NOSEEK
  return position > 0 ? 4 : 0;
#else
  return position;
#endif
}

#ifndef STUB_NOCONVERT
int32_t convert(void) { return 0; }
#endif
