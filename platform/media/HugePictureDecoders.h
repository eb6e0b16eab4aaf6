#pragma once
// Decoders of huge pictures held to a few threads: each thread keeps about one
// picture in flight.

#include <gst/gst.h>

namespace platform {

// For playbin's deep-element-added signal: an FFmpeg video decoder gets its
// thread count set from the picture size before it opens its codec.
void watchHugeDecoder(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data);

} // namespace platform
