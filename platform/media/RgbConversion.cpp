// Pictures of any decoded layout to 32-bit RGB of any size, and the
// MediaFrame that carries them to where they are shown.

#include "RgbConversion.h"

#include <algorithm>
#include <numeric>

namespace platform {

namespace {

// GStreamer's converter set as its videoconvert and videoscale elements are
// by default, so that the pictures look as those elements make them. Scaling
// is bilinear, two taps whatever the ratio, so that a huge picture costs
// about what the shown one does rather than what it holds.
GstVideoConverter *newConverter(const GstVideoInfo &in, const GstVideoInfo &out) {
  // The converter takes this config as its own; one thread keeps each conversion on the calling
  // thread.
  GstStructure *config = gst_structure_new(
      "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
      GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_RESAMPLER_OPT_MAX_TAPS, G_TYPE_INT, 2,
      GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
      GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
      GST_VIDEO_DITHER_BAYER, GST_VIDEO_CONVERTER_OPT_DITHER_QUANTIZATION, G_TYPE_UINT, 1u,
      GST_VIDEO_CONVERTER_OPT_ALPHA_MODE, GST_TYPE_VIDEO_ALPHA_MODE, GST_VIDEO_ALPHA_MODE_COPY,
      GST_VIDEO_CONVERTER_OPT_ALPHA_VALUE, G_TYPE_DOUBLE, 1.0, GST_VIDEO_CONVERTER_OPT_CHROMA_MODE,
      GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_FULL, GST_VIDEO_CONVERTER_OPT_MATRIX_MODE,
      GST_TYPE_VIDEO_MATRIX_MODE, GST_VIDEO_MATRIX_MODE_FULL, GST_VIDEO_CONVERTER_OPT_GAMMA_MODE,
      GST_TYPE_VIDEO_GAMMA_MODE, GST_VIDEO_GAMMA_MODE_NONE, GST_VIDEO_CONVERTER_OPT_PRIMARIES_MODE,
      GST_TYPE_VIDEO_PRIMARIES_MODE, GST_VIDEO_PRIMARIES_MODE_NONE, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT,
      1u, nullptr);
  // Null when the framework cannot convert between the two layouts; make() then reports failure.
  return gst_video_converter_new(const_cast<GstVideoInfo *>(&in), const_cast<GstVideoInfo *>(&out), config);
}

// The converter's one-step path from these layouts to RGB at another size
// goes through a general per-line pipeline that costs more than scaling the
// planes (a fast path) and then converting the small picture (another).
bool scalesPlanesFast(GstVideoFormat format) {
  // Planar and semi-planar YUV layouts only; any other layout, packed ones among them, is
  // converted in one step.
  switch (format) {
  case GST_VIDEO_FORMAT_I420:
  case GST_VIDEO_FORMAT_YV12:
  case GST_VIDEO_FORMAT_Y41B:
  case GST_VIDEO_FORMAT_Y42B:
  case GST_VIDEO_FORMAT_Y444:
  case GST_VIDEO_FORMAT_NV12:
    return true;
  default:
    return false;
  }
}


} // namespace

// Frees each cached target's converters and scratch buffer.
RgbConverter::~RgbConverter() {
  for (Target &t : targets_)
    release(t);
}

// Writes picture, laid out as in, into bits at size with rows bytesPerLine apart, so it can fill
// part of a wider image. False for an empty size or when no converter can be made for it.
bool RgbConverter::convert(GstBuffer *picture, const QSize &size, uchar *bits, qsizetype bytesPerLine) {
  const Target *t = targetFor(size);
  if (!t)
    return false;
  GstVideoInfo target = t->out;
  target.stride[0] = int(bytesPerLine);
  target.offset[0] = 0;
  // The last row counts only its own pixels: 100x50 with bytesPerLine 4000 gives 4000*49 + 400 =
  // 196400 bytes, so an area at an image's bottom-right ends at its last pixel.
  target.size = gsize(bytesPerLine) * gsize(target.height - 1) + gsize(target.width) * 4;
  // Wraps the caller's memory with no destroy notify, so the converter writes straight into it and
  // nothing frees it here.
  GstBuffer *wrapped =
      gst_buffer_new_wrapped_full(GstMemoryFlags(0), bits, target.size, 0, target.size, nullptr, nullptr);
  bool done = false;
  // Either one step, or a scale in the source layout into t->scaled followed by a conversion of
  // that smaller picture.
  if (!t->scaler) {
    done = run(t->converter, in, picture, target, wrapped);
  } else if (run(t->scaler, in, picture, t->scaledInfo, t->scaled)) {
    done = run(t->converter, t->scaledInfo, t->scaled, target, wrapped);
  }
  gst_buffer_unref(wrapped);
  return done;
}

// Maps both buffers as frames through copies of their infos; false, with nothing written, when
// either map fails.
bool RgbConverter::run(GstVideoConverter *converter, const GstVideoInfo &fromInfo, GstBuffer *from,
                       const GstVideoInfo &toInfo, GstBuffer *to) {
  GstVideoInfo a = fromInfo, b = toInfo;
  GstVideoFrame src, dest;
  bool done = false;
  if (gst_video_frame_map(&src, &a, from, GST_MAP_READ)) {
    if (gst_video_frame_map(&dest, &b, to, GST_MAP_WRITE)) {
      gst_video_converter_frame(converter, &src, &dest);
      gst_video_frame_unmap(&dest);
      done = true;
    }
    gst_video_frame_unmap(&src);
  }
  return done;
}

// Resets t to an empty Target, its size included.
void RgbConverter::release(Target &t) {
  if (t.converter)
    gst_video_converter_free(t.converter);
  if (t.scaler)
    gst_video_converter_free(t.scaler);
  if (t.scaled)
    gst_buffer_unref(t.scaled);
  t = {};
}

bool RgbConverter::make(Target &t) {
  // At the source size nothing is scaled, so one converter does the whole job.
  const bool ownSize = t.size == QSize(in.width, in.height);
  gst_video_info_set_format(&t.out, GST_VIDEO_FORMAT_BGRx, guint(t.size.width()), guint(t.size.height()));
  // Square pixels once scaled to the shown size; as they come otherwise.
  t.out.par_n = ownSize ? in.par_n : 1;
  t.out.par_d = ownSize ? in.par_d : 1;
  t.out.fps_n = in.fps_n;
  t.out.fps_d = in.fps_d;
  // One step when unscaled or when the layout has no fast plane scaling.
  if (ownSize || !scalesPlanesFast(GST_VIDEO_INFO_FORMAT(&in))) {
    t.converter = newConverter(in, t.out);
    return t.converter != nullptr;
  }
  // The source layout and interlacing at the target size, with the colorimetry and chroma siting
  // copied back over what the size call sets.
  t.scaledInfo = in;
  gst_video_info_set_interlaced_format(&t.scaledInfo, GST_VIDEO_INFO_FORMAT(&in), GST_VIDEO_INFO_INTERLACE_MODE(&in),
                                       guint(t.size.width()), guint(t.size.height()));
  t.scaledInfo.colorimetry = in.colorimetry;
  t.scaledInfo.chroma_site = in.chroma_site;
  t.scaledInfo.par_n = t.scaledInfo.par_d = 1;
  t.scaledInfo.fps_n = in.fps_n;
  t.scaledInfo.fps_d = in.fps_d;
  // Allocated once per target and reused for every picture converted to that size.
  t.scaled = gst_buffer_new_allocate(nullptr, t.scaledInfo.size, nullptr);
  t.scaler = newConverter(in, t.scaledInfo);
  t.converter = newConverter(t.scaledInfo, t.out);
  // False when any part failed; targetFor() then releases what was made.
  return t.scaled && t.scaler && t.converter;
}

// Keeps up to kTargets sizes, the most recently used first.
const RgbConverter::Target *RgbConverter::targetFor(const QSize &size) {
  if (size.isEmpty())
    return nullptr;
  for (size_t i = 0; i < targets_.size(); ++i)
    if (targets_[i].size == size) {
      // Moves entry i to the front, shifting those before it back one: [A,B,C] with C asked for
      // becomes [C,A,B].
      std::rotate(targets_.begin(), targets_.begin() + qsizetype(i), targets_.begin() + qsizetype(i) + 1);
      return targets_[0].converter ? &targets_[0] : nullptr;
    }
  // When full, the least recently used size is dropped.
  if (targets_.size() == kTargets) {
    release(targets_.back());
    targets_.pop_back();
  }
  Target t;
  t.size = size;
  if (!make(t))
    release(t);
  // release() cleared the size; a failed size stays cached with no converter, so later calls for
  // it fail at once without trying again.
  t.size = size; // remembered as unusable too
  targets_.insert(targets_.begin(), t);
  return targets_[0].converter ? &targets_[0] : nullptr;
}

// Pixel aspect values below 1 count as 1. 720x576 at 16:15 gives 11520 and 8640, divided by their
// gcd 2880: 4:3. Both zero gives an empty size.
QSize displayAspect(const GstVideoInfo &info) {
  const int64_t w = int64_t(info.width) * std::max(1, info.par_n);
  const int64_t h = int64_t(info.height) * std::max(1, info.par_d);
  const int64_t g = std::gcd(w, h);
  if (g == 0)
    return {};
  return QSize(int(w / g), int(h / g));
}


// ---- MediaFrame

QSize MediaFrame::size() const {
  // The decoded size, from the layout the frame's converter was made for.
  return d_ ? QSize(d_->converter->in.width, d_->converter->in.height) : QSize();
}

QSize MediaFrame::aspect() const { return d_ ? displayAspect(d_->converter->in) : QSize(); }

QImage MediaFrame::toImage() const {
  if (!d_)
    return {};
  // A failed conversion leaves the image null, so the next call tries again.
  if (d_->image.isNull()) {
    QImage image(size(), QImage::Format_RGB32);
    if (!image.isNull() && d_->converter->convert(d_->buffer, image.size(), image.bits(), image.bytesPerLine()))
      d_->image = image;
  }
  return d_->image;
}

QImage MediaFrame::toImage(const QSize &size) const {
  if (!d_ || size.isEmpty())
    return {};
  // The own size shares the unscaled cache.
  if (size == this->size())
    return toImage();
  // Cleared first, so a failed conversion gives a null image rather than one of the size asked for
  // before.
  if (d_->scaled.size() != size) {
    QImage image(size, QImage::Format_RGB32);
    d_->scaled = {};
    if (!image.isNull() && d_->converter->convert(d_->buffer, size, image.bits(), image.bytesPerLine()))
      d_->scaled = image;
  }
  return d_->scaled;
}

bool MediaFrame::convertInto(QImage *target, QPoint at) const {
  // The area at `at` with the picture's own size, so nothing is scaled.
  return convertInto(target, QRect(at, size()));
}

bool MediaFrame::convertInto(QImage *target, const QRect &area) const {
  if (!d_ || !target || area.isEmpty())
    return false;
  const QImage::Format format = target->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied)
    return false;
  // Writing into a shared image would detach it from whoever paints into it.
  if (!target->rect().contains(area) || !target->isDetached())
    return false;
  // The area's top-left pixel; all three accepted formats use 4 bytes per pixel.
  uchar *bits = target->bits() + qsizetype(area.y()) * target->bytesPerLine() + qsizetype(area.x()) * 4;
  return d_->converter->convert(d_->buffer, area.size(), bits, target->bytesPerLine());
}

} // namespace platform
