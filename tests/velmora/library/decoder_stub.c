/* Stand-ins for the frame decoder library, one per way the binding must
 * cope with it (chosen by STUB_* at build time). */
#ifdef STUB_WATCHED
#define _GNU_SOURCE
#endif
#include <stddef.h>
#include <stdint.h>
#ifdef STUB_WATCHED
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#endif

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

#ifdef STUB_WATCHED
/* Writes "main <file>" or "worker <file>" for each open to the file named by
 * STUB_LOG, by the thread that opens; holds the open while the file named by
 * STUB_GATE exists (20 s at most); and takes the video's facts from the
 * file's text "<width> <height> <frames per second> <milliseconds>". */
static int watched_open(const char *path) {
  const char *log = getenv("STUB_LOG");
  const char *gate = getenv("STUB_GATE");
  const char *name = strrchr(path, '/');
  FILE *out = log ? fopen(log, "a") : NULL;
  if (out) {
    fprintf(out, "%s %s\n", gettid() == getpid() ? "main" : "worker", name ? name + 1 : path);
    fclose(out);
  }
  for (int waited = 0; gate && access(gate, F_OK) == 0 && waited < 4000; ++waited)
    usleep(5000);
  FILE *in = fopen(path, "r");
  int width = 0, height = 0, ms = 0;
  double fps = 0;
  const int read = in ? fscanf(in, "%d %d %lf %d", &width, &height, &fps, &ms) : 0;
  if (in)
    fclose(in);
  if (read != 4)
    return 1;
  file_info.video_width = file_info.frame_width = width;
  file_info.video_height = file_info.frame_height = height;
  file_info.frame_rate = fps;
  file_info.length = ms;
  file_info.hours = ms / 3600000;
  file_info.minutes = ms / 60000 % 60;
  file_info.seconds = ms / 1000 % 60;
  return 0;
}
#endif

int32_t openFile(const char *path, int32_t a, int32_t b) {
  (void)path;
  (void)a;
  (void)b;
#if defined(STUB_REJECT)
  return 7;
#elif defined(STUB_WATCHED)
  return watched_open(path);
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
