#define _GNU_SOURCE
#include "framesource.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>

#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Demuxers of files that hold their own pictures. Playlists and scripts
 * (hls, concat, dash, ...) would open further files, and picture formats are
 * no videos, so neither is accepted. */
static const char kVideoFormats[] =
    "flv,live_flv,mov,avi,matroska,mpeg,mpegts,asf,ogg,nut,rm,dv,mxf,mpegvideo,m4v,h264,hevc";

enum { kIoBufferSize = 64 * 1024, kMaxDimension = 16384, kMaxDamagedFrames = 100, kMaxThreads = 16 };

/* Frames larger than this many pixels are delivered scaled down, the aspect
 * kept, as they are converted: every user shows them at a few hundred pixels,
 * and a full-size 32-bit copy of an 8000 x 8000 picture alone takes 256 MB. */
static const double kMaxFramePixels = 1920.0 * 1080.0;
/* What the pictures that the decoding threads hold at once may take. */
static const double kThreadMemory = 512.0 * 1024 * 1024;

/* libswscale writes and reads 32-bit pictures in blocks of pixels: its SIMD
 * paths run up to a block past the end of a row (16 pixels for SSSE3) and
 * read a little past the end of a source picture. Every picture it is given
 * therefore has rows that are a whole number of kRowAlign bytes long, or it
 * is converted through one that has, and kPadding spare bytes after its last
 * row. */
enum { kRowAlign = 64, kPadding = 512 };

struct FrameSource {
  char *path;
  unsigned cancels; /* frame_source_cancels() it belongs to */
  int threads;
  int fd;
  AVIOContext *io;
  AVFormatContext *format;
  AVCodecContext *codec;
  AVStream *stream;
  int stream_index;
  AVPacket *packet;
  AVFrame *work;
  /* Frames decoded ahead of delivery, in showing order. */
  AVFrame *queue[2];
  int queued;
  int draining;   /* the demuxer is done; the decoder is being emptied */
  int at_end;     /* nothing more to decode */
  int64_t start;  /* the stream's first timestamp, stream time base */
  int64_t last_decoded_ms;
  struct SwsContext *to_frame;
  struct SwsContext *to_dest;
  uint8_t *pixels;   /* the frame handed out: rows without gaps, then kPadding */
  uint8_t *scratch;  /* padded rows for conversions into pictures without them */
  size_t scratch_size;
  int delivered;  /* pixels holds a frame */
  TDecoderFrame frame;
  TDecoderFileInfo info;
};

/* ---- Input: the named file through our own I/O, so the file name is never
 * read as a URL and nothing but this one file is opened for it. */

/* Calls of frame_source_cancel_all so far. A source counted them when it was
 * opened; once there are more, its reads fail, which ends every loop over the
 * file (opening, the length scan, seeking, decoding) at its next read. */
static atomic_uint g_cancels;

void frame_source_cancel_all(void) { atomic_fetch_add(&g_cancels, 1); }

unsigned frame_source_cancels(void) { return atomic_load(&g_cancels); }

static int cancelled(const FrameSource *s) { return atomic_load(&g_cancels) != s->cancels; }

static int read_fd(void *opaque, uint8_t *buf, int size) {
  FrameSource *s = opaque;
  for (;;) {
    if (cancelled(s))
      return AVERROR_EXIT;
    ssize_t n = read(s->fd, buf, (size_t)size);
    if (n > 0)
      return (int)n;
    if (n == 0)
      return AVERROR_EOF;
    if (errno != EINTR)
      return AVERROR(errno);
  }
}

static int64_t seek_fd(void *opaque, int64_t offset, int whence) {
  FrameSource *s = opaque;
  if (cancelled(s))
    return AVERROR_EXIT;
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return fstat(s->fd, &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
  }
  off_t r = lseek(s->fd, (off_t)offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : (int64_t)r;
}

static void close_demuxer(FrameSource *s) {
  avformat_close_input(&s->format);
  if (s->io) {
    av_freep(&s->io->buffer);
    avio_context_free(&s->io);
  }
}

static int open_demuxer(FrameSource *s, const char *name) {
  if (lseek(s->fd, 0, SEEK_SET) < 0)
    return DECODER_ERROR_FILE;
  uint8_t *buffer = av_malloc(kIoBufferSize);
  if (!buffer)
    return DECODER_ERROR_MEMORY;
  s->io = avio_alloc_context(buffer, kIoBufferSize, 0, s, read_fd, NULL, seek_fd);
  if (!s->io) {
    av_free(buffer);
    return DECODER_ERROR_MEMORY;
  }
  s->format = avformat_alloc_context();
  if (!s->format)
    return DECODER_ERROR_MEMORY;
  s->format->pb = s->io;
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary *options = NULL;
  av_dict_set(&options, "format_whitelist", kVideoFormats, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int ret = avformat_open_input(&s->format, name, NULL, &options);
  av_dict_free(&options);
  if (ret < 0)
    return DECODER_ERROR_FORMAT; /* the context was freed */
  if (avformat_find_stream_info(s->format, NULL) < 0)
    return DECODER_ERROR_FORMAT;
  return DECODER_OK;
}

static int pick_stream(const AVFormatContext *format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream *st = format->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        avcodec_find_decoder(st->codecpar->codec_id))
      return (int)i;
  }
  return -1;
}

static int open_codec(FrameSource *s) {
  s->stream = s->format->streams[s->stream_index];
  const AVCodec *codec = avcodec_find_decoder(s->stream->codecpar->codec_id);
  if (!codec)
    return DECODER_ERROR_NO_VIDEO;
  s->codec = avcodec_alloc_context3(codec);
  if (!s->codec)
    return DECODER_ERROR_MEMORY;
  if (avcodec_parameters_to_context(s->codec, s->stream->codecpar) < 0)
    return DECODER_ERROR_NO_VIDEO;
  s->codec->pkt_timebase = s->stream->time_base;
  s->codec->thread_count = s->threads; /* 0: as many as the machine has */
  /* Each decoding thread holds pictures of its own: fewer threads for huge
   * ones, so that their memory stays bounded. */
  const double picture = (double)s->codec->width * s->codec->height * 1.5;
  if (picture > 0) {
    const int fit = (int)(kThreadMemory / (2.0 * picture));
    const int most = fit < 1 ? 1 : fit;
    const int wanted = s->threads > 0 ? s->threads : av_cpu_count() + 1;
    if (wanted > most)
      s->codec->thread_count = most;
  }
  if (avcodec_open2(s->codec, codec, NULL) < 0)
    return DECODER_ERROR_NO_VIDEO;
  return DECODER_OK;
}

/* Opens demuxer and decoder on the file; used at open and to start over. */
static int open_streams(FrameSource *s, const char *name, int stream_index) {
  int ret = open_demuxer(s, name);
  if (ret != DECODER_OK)
    return ret;
  s->stream_index = stream_index >= 0 ? stream_index : pick_stream(s->format);
  if (s->stream_index < 0 || s->stream_index >= (int)s->format->nb_streams)
    return DECODER_ERROR_NO_VIDEO;
  for (unsigned i = 0; i < s->format->nb_streams; ++i)
    if ((int)i != s->stream_index)
      s->format->streams[i]->discard = AVDISCARD_ALL;
  ret = open_codec(s);
  if (ret != DECODER_OK)
    return ret;
  s->draining = 0;
  s->at_end = 0;
  return DECODER_OK;
}

static void close_streams(FrameSource *s) {
  s->at_end = 1;
  avcodec_free_context(&s->codec);
  close_demuxer(s);
  s->stream = NULL;
  for (int i = 0; i < 2; ++i)
    av_frame_unref(s->queue[i]);
  s->queued = 0;
}

/* ---- Decoding. */

/* The next decoded frame into out: 0, or AVERROR_EOF when there is none. A
 * damaged packet is skipped rather than ending the video. */
static int decode_next(FrameSource *s, AVFrame *out) {
  int read_errors = 0;
  for (;;) {
    if (!s->codec)
      return AVERROR_EOF;
    int ret = avcodec_receive_frame(s->codec, out);
    if (ret == 0)
      return 0;
    if (ret == AVERROR_EOF || s->draining)
      return AVERROR_EOF;
    ret = av_read_frame(s->format, s->packet);
    if (ret < 0) {
      /* A demuxer may report a damaged tag and go on with the next one;
       * a run of errors or the end of the file ends the stream. */
      if (ret != AVERROR_EOF && !avio_feof(s->format->pb) && ++read_errors < 32)
        continue;
      s->draining = 1;
      avcodec_send_packet(s->codec, NULL);
      continue;
    }
    read_errors = 0;
    if (s->packet->stream_index == s->stream_index)
      avcodec_send_packet(s->codec, s->packet);
    av_packet_unref(s->packet);
  }
}

/* A decoded frame's time in milliseconds from the start; a frame without a
 * time stamp takes the time of the frame before it. */
static int64_t frame_ms(FrameSource *s, const AVFrame *f) {
  int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE)
    ts = f->pts;
  if (ts != AV_NOPTS_VALUE)
    s->last_decoded_ms = av_rescale_q(ts - s->start, s->stream->time_base, (AVRational){1, 1000});
  return s->last_decoded_ms;
}

/* Bytes in a row of a picture width pixels wide that libswscale may fill. */
static int padded_stride(int width) { return FFALIGN(width * 4, kRowAlign); }

/* Converts with ctx into dest, height rows of width pixels without gaps; 0 on
 * success. Rows go straight into dest only when they are a whole number of
 * blocks long and dest has kPadding bytes after its end (dest_padded); else
 * through the scratch picture, whose rows are copied over. */
static int scale_to(FrameSource *s, struct SwsContext *ctx, const uint8_t *const src[], const int src_stride[],
                    int src_height, uint8_t *dest, int width, int height, int dest_padded) {
  const int row = width * 4;
  const int stride = padded_stride(width);
  uint8_t *out = dest;
  if (!dest_padded || stride != row) {
    const size_t bytes = (size_t)stride * (size_t)height + kPadding;
    if (s->scratch_size < bytes) {
      av_freep(&s->scratch);
      s->scratch_size = 0;
      if (!(s->scratch = av_mallocz(bytes)))
        return -1;
      s->scratch_size = bytes;
    }
    out = s->scratch;
  }
  uint8_t *dst[4] = {out, NULL, NULL, NULL};
  const int dst_stride[4] = {out == dest ? row : stride, 0, 0, 0};
  if (sws_scale(ctx, src, src_stride, 0, src_height, dst, dst_stride) <= 0)
    return -1;
  if (out != dest)
    av_image_copy_plane(dest, row, out, stride, row, height);
  return 0;
}

/* Converts f into the frame buffer; 0 on success. The buffer keeps its size
 * whatever size the stream's pictures take on later. */
static int convert_frame(FrameSource *s, const AVFrame *f) {
  if (f->width <= 0 || f->height <= 0 || f->format < 0)
    return -1;
  s->to_frame = sws_getCachedContext(s->to_frame, f->width, f->height, f->format, s->info.FrameWidth,
                                     s->info.FrameHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, NULL, NULL, NULL);
  if (!s->to_frame)
    return -1;
  if (scale_to(s, s->to_frame, (const uint8_t *const *)f->data, f->linesize, f->height, s->pixels,
               s->info.FrameWidth, s->info.FrameHeight, 1) != 0)
    return -1;
  s->frame.Position = (int32_t)av_clip64(frame_ms(s, f), INT32_MIN, INT32_MAX);
  s->frame.KeyFrame = f->key_frame ? 1 : 0;
  s->delivered = 1;
  return 0;
}

static void enqueue(FrameSource *s, AVFrame *f) {
  av_frame_move_ref(s->queue[s->queued++], f);
}

static TDecoderFrame *last_frame(FrameSource *s) {
  return s->delivered ? &s->frame : NULL;
}

TDecoderFrame *frame_source_next(FrameSource *s) {
  for (;;) {
    AVFrame *f;
    if (s->queued) {
      f = s->work;
      av_frame_unref(f);
      av_frame_move_ref(f, s->queue[0]);
      av_frame_move_ref(s->queue[0], s->queue[1]);
      --s->queued;
    } else if (s->at_end) {
      return last_frame(s);
    } else if (decode_next(s, s->work) == 0) {
      f = s->work;
    } else {
      s->at_end = 1;
      return last_frame(s);
    }
    int ok = convert_frame(s, f) == 0;
    av_frame_unref(f);
    if (ok)
      return &s->frame;
    /* A frame that cannot be converted is passed over. */
  }
}

/* ---- Seeking. */

/* Decodes from wherever the demuxer stands up to the frame shown at target
 * (ms). Leaves it, and the frame after it, queued. Returns 1 when the first
 * frame decoded already lies after target (the seek landed too late), 0
 * otherwise, -1 when no frame came at all. */
static int decode_up_to(FrameSource *s, int64_t target) {
  int have = 0;
  for (;;) {
    if (decode_next(s, s->work) != 0) {
      s->at_end = 1;
      break;
    }
    const int64_t ms = frame_ms(s, s->work);
    if (!have) {
      enqueue(s, s->work);
      have = 1;
      if (ms > target)
        return 1;
    } else if (ms <= target) {
      av_frame_unref(s->queue[0]);
      av_frame_move_ref(s->queue[0], s->work);
    } else {
      enqueue(s, s->work);
      break;
    }
  }
  return have ? 0 : -1;
}

int frame_source_seek(FrameSource *s, int32_t position) {
  int64_t target = position < 0 ? 0 : position;
  if (s->info.Length > 0 && target > s->info.Length)
    target = s->info.Length;
  const AVRational ms = {1, 1000};
  if (!s->format)
    goto from_start;
  /* Key frames are found by decoding time, which may lie before the showing
   * time; a seek that lands after the target is tried again further back,
   * and at last from the start of the file. */
  static const int64_t kMargins[] = {0, 1000, 5000};
  for (size_t attempt = 0; attempt < sizeof kMargins / sizeof kMargins[0]; ++attempt) {
    if (target - kMargins[attempt] < 0)
      break;
    const int64_t at = s->start + av_rescale_q(target - kMargins[attempt], ms, s->stream->time_base);
    for (int i = 0; i < 2; ++i)
      av_frame_unref(s->queue[i]);
    s->queued = 0;
    if (av_seek_frame(s->format, s->stream_index, at, AVSEEK_FLAG_BACKWARD) < 0)
      break;
    avcodec_flush_buffers(s->codec);
    s->draining = 0;
    s->at_end = 0;
    if (decode_up_to(s, target) == 0)
      return 0;
  }
from_start:
  /* Open the file anew and decode from its first frame. */
  close_streams(s);
  const int ret = open_streams(s, s->path, s->stream_index);
  if (ret != DECODER_OK) {
    close_streams(s);
    return ret;
  }
  return decode_up_to(s, target) < 0 ? DECODER_ERROR_DECODE : 0;
}

/* ---- Opening and the file's facts. */

static void set_length(FrameSource *s, int64_t ms);

/* The length in milliseconds found by reading the stream's packets to the
 * end: the end of the last one that has a time, else the number of pictures
 * at the frame rate. For streams whose container gives no duration (raw
 * H.264, HEVC, MPEG video); reads from where the demuxer stands. */
static int64_t scan_length(FrameSource *s) {
  int64_t end = AV_NOPTS_VALUE, count = 0;
  int errors = 0;
  for (;;) {
    const int ret = av_read_frame(s->format, s->packet);
    if (ret < 0) {
      if (ret != AVERROR_EOF && !avio_feof(s->format->pb) && ++errors < 32)
        continue;
      break;
    }
    errors = 0;
    if (s->packet->stream_index == s->stream_index) {
      ++count;
      int64_t t = s->packet->pts != AV_NOPTS_VALUE ? s->packet->pts : s->packet->dts;
      if (t != AV_NOPTS_VALUE) {
        t += s->packet->duration > 0 ? s->packet->duration : 0;
        if (end == AV_NOPTS_VALUE || t > end)
          end = t;
      }
    }
    av_packet_unref(s->packet);
  }
  int64_t length = 0;
  if (end != AV_NOPTS_VALUE && end > s->start)
    length = av_rescale_q(end - s->start, s->stream->time_base, (AVRational){1, 1000});
  /* Packets without a duration end where the last one starts. */
  if (count > 0 && s->info.FrameRate > 0)
    length = FFMAX(length, llrint((double)count * 1000.0 / s->info.FrameRate));
  return length;
}

static void fill_info(FrameSource *s, const AVFrame *first) {
  TDecoderFileInfo *info = &s->info;
  const AVStream *st = s->stream;
  int width = first->width;
  const int height = first->height;
  /* Pictures with non-square pixels are delivered as they are shown. */
  const AVRational sar = av_guess_sample_aspect_ratio(s->format, (AVStream *)st, (AVFrame *)first);
  if (sar.num > 0 && sar.den > 0 && av_cmp_q(sar, (AVRational){1, 1}) != 0) {
    const double q = av_q2d(sar);
    const int64_t shown = llrint(width * q);
    if (q >= 0.25 && q <= 4.0 && shown >= 1 && shown <= kMaxDimension)
      width = (int)shown;
  }
  info->FrameWidth = info->VideoWidth = width;
  info->FrameHeight = info->VideoHeight = height;
  const double pixels = (double)width * height;
  if (pixels > kMaxFramePixels) {
    const double f = sqrt(kMaxFramePixels / pixels);
    info->FrameWidth = (int)fmax(1.0, floor(width * f + 1e-9));
    info->FrameHeight = (int)fmax(1.0, floor(height * f + 1e-9));
  }

  AVRational rate = av_guess_frame_rate(s->format, (AVStream *)st, NULL);
  if (rate.num <= 0 || rate.den <= 0)
    rate = st->avg_frame_rate;
  info->FrameRate = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 0.0;

  int64_t duration = 0; /* microseconds */
  if (s->format->duration > 0 && s->format->duration != AV_NOPTS_VALUE)
    duration = s->format->duration;
  else if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    duration = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
  set_length(s, duration / 1000);
}

/* The duration fields from the length in milliseconds. */
static void set_length(FrameSource *s, int64_t ms) {
  TDecoderFileInfo *info = &s->info;
  const int64_t length = av_clip64(ms, 0, INT32_MAX);
  info->Duration = length * 1000;
  info->Length = (int32_t)length;
  info->Hours = (int32_t)(length / 3600000);
  info->Minutes = (int32_t)(length / 60000 % 60);
  info->Seconds = (int32_t)(length / 1000 % 60);
  info->Milliseconds = (int32_t)(length % 1000);
  if (s->stream->nb_frames > 0)
    info->FrameCount = s->stream->nb_frames;
  else
    info->FrameCount = (int64_t)llrint((double)length * info->FrameRate / 1000.0);
}

static int open_source(FrameSource *s, const char *path) {
  s->path = av_strdup(path);
  if (!s->path)
    return DECODER_ERROR_MEMORY;
  s->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (s->fd < 0)
    return DECODER_ERROR_FILE;
  struct stat st;
  /* Only regular files: a pipe or a device would never end or never start. */
  if (fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    return DECODER_ERROR_FILE;
  fcntl(s->fd, F_SETFL, fcntl(s->fd, F_GETFL) & ~O_NONBLOCK);

  s->packet = av_packet_alloc();
  s->work = av_frame_alloc();
  s->queue[0] = av_frame_alloc();
  s->queue[1] = av_frame_alloc();
  if (!s->packet || !s->work || !s->queue[0] || !s->queue[1])
    return DECODER_ERROR_MEMORY;

  int ret = open_streams(s, path, -1);
  if (ret != DECODER_OK)
    return ret;
  s->start = s->stream->start_time != AV_NOPTS_VALUE ? s->stream->start_time : 0;

  /* A video is what yields a whole picture: find one among the first frames.
   * A picture patched up from a damaged or cut packet does not count. */
  int damaged = 0;
  for (;; ++damaged) {
    if (damaged == kMaxDamagedFrames || decode_next(s, s->work) != 0)
      return DECODER_ERROR_DECODE;
    if (!s->work->decode_error_flags && !(s->work->flags & AV_FRAME_FLAG_CORRUPT))
      break;
    av_frame_unref(s->work);
  }
  const AVFrame *first = s->work;
  /* Without a start time from the container, times count from the first picture. */
  if (s->stream->start_time == AV_NOPTS_VALUE && first->best_effort_timestamp != AV_NOPTS_VALUE)
    s->start = first->best_effort_timestamp;
  if (first->width <= 0 || first->height <= 0 || first->width > kMaxDimension || first->height > kMaxDimension)
    return DECODER_ERROR_DECODE;
  fill_info(s, first);
  s->frame.Width = s->info.FrameWidth;
  s->frame.Height = s->info.FrameHeight;
  s->pixels = av_mallocz((size_t)s->info.FrameWidth * (size_t)s->info.FrameHeight * 4 + kPadding);
  if (!s->pixels)
    return DECODER_ERROR_MEMORY;
  s->frame.Pixels = s->pixels;
  s->frame.Position = -1;
  if (convert_frame(s, first) != 0)
    return DECODER_ERROR_DECODE;
  s->delivered = 0; /* converted only to prove it can be; not yet handed out */
  if (s->info.Length == 0) {
    /* No duration from the container: read it through once from the
     * start, then start over. */
    close_streams(s);
    int ret = open_streams(s, path, s->stream_index);
    if (ret != DECODER_OK)
      return ret;
    set_length(s, scan_length(s));
    close_streams(s);
    return open_streams(s, path, s->stream_index);
  }
  if (!damaged) {
    enqueue(s, s->work);
    return DECODER_OK;
  }
  /* Frames come from the start of the file, damaged ones included. */
  close_streams(s);
  return open_streams(s, path, s->stream_index);
}

int frame_source_open(FrameSource **out, const char *path, int threads, unsigned cancels) {
  *out = NULL;
  if (!path || !*path || frame_source_cancels() != cancels)
    return DECODER_ERROR_FILE;
  FrameSource *s = av_mallocz(sizeof *s);
  if (!s)
    return DECODER_ERROR_MEMORY;
  s->cancels = cancels;
  s->fd = -1;
  s->stream_index = -1;
  s->threads = threads > 0 ? (threads < kMaxThreads ? threads : kMaxThreads) : 0;
  int ret = open_source(s, path);
  if (ret != DECODER_OK) {
    frame_source_close(&s);
    return ret;
  }
  *out = s;
  return DECODER_OK;
}

void frame_source_close(FrameSource **source) {
  FrameSource *s = *source;
  if (!s)
    return;
  close_streams(s);
  av_packet_free(&s->packet);
  av_frame_free(&s->work);
  av_frame_free(&s->queue[0]);
  av_frame_free(&s->queue[1]);
  sws_freeContext(s->to_frame);
  sws_freeContext(s->to_dest);
  av_free(s->pixels);
  av_free(s->scratch);
  av_free(s->path);
  if (s->fd >= 0)
    close(s->fd);
  av_freep(source);
}

TDecoderFileInfo *frame_source_info(FrameSource *s) { return &s->info; }

int32_t frame_source_position(const FrameSource *s) { return s->delivered ? s->frame.Position : -1; }

int frame_source_scale_last(FrameSource *s, uint8_t *dest, int32_t width, int32_t height) {
  if (!s->delivered || !dest || width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
    return -1;
  s->to_dest = sws_getCachedContext(s->to_dest, s->info.FrameWidth, s->info.FrameHeight, AV_PIX_FMT_BGRA, width,
                                    height, AV_PIX_FMT_BGRA, SWS_BILINEAR, NULL, NULL, NULL);
  if (!s->to_dest)
    return -1;
  const uint8_t *src[4] = {s->pixels, NULL, NULL, NULL};
  const int src_stride[4] = {s->info.FrameWidth * 4, 0, 0, 0};
  /* The caller's picture ends where its last row does. */
  return scale_to(s, s->to_dest, src, src_stride, s->info.FrameHeight, dest, width, height, 0);
}
