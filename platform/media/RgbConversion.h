#pragma once
// Decoded pictures made 32-bit RGB where they are shown: converted and scaled
// in one step, the way GStreamer's videoconvert and videoscale make them.

#include "media/MediaGraph.h"

#include <gst/video/video.h>

#include <QSize>

#include <memory>
#include <vector>

namespace platform {

// Turns pictures of one layout into 32-bit RGB of the same or any other size,
// scaling as they are converted.
class RgbConverter {
public:
  GstVideoInfo in{};

  explicit RgbConverter(const GstVideoInfo &layout) : in(layout) {}
  ~RgbConverter();
  RgbConverter(const RgbConverter &) = delete;
  RgbConverter &operator=(const RgbConverter &) = delete;

  bool usable() { return targetFor(QSize(in.width, in.height)) != nullptr; }

  // Writes the picture, scaled to size, to bits (rows bytesPerLine apart).
  bool convert(GstBuffer *picture, const QSize &size, uchar *bits, qsizetype bytesPerLine);

private:
  struct Target {
    QSize size;
    GstVideoInfo out{};
    GstVideoConverter *converter = nullptr; // to out, from in or from scaled
    // Where the planes are scaled first: the picture in its own layout at
    // the target size.
    GstVideoConverter *scaler = nullptr;
    GstVideoInfo scaledInfo{};
    GstBuffer *scaled = nullptr;
  };

  static bool run(GstVideoConverter *converter, const GstVideoInfo &fromInfo, GstBuffer *from,
                  const GstVideoInfo &toInfo, GstBuffer *to);

  static void release(Target &t);

  bool make(Target &t);

  // The converters for each size asked for lately: the picture's own and the
  // panel's, as a rule.
  const Target *targetFor(const QSize &size);

  static constexpr size_t kTargets = 3;
  std::vector<Target> targets_; // newest first
};

// The display aspect (width : height) of pictures of this layout.
QSize displayAspect(const GstVideoInfo &info);

struct MediaFrame::Data {
  GstBuffer *buffer = nullptr;
  std::shared_ptr<RgbConverter> converter;
  QImage image;  // toImage(), once made
  QImage scaled; // toImage(size) for the size asked for last
  ~Data() {
    if (buffer)
      gst_buffer_unref(buffer);
  }
};

} // namespace platform
