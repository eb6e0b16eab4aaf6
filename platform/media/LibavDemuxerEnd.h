#pragma once
// FFmpeg's demuxers inside GStreamer (avdemux_*) are told the end of the
// file as a read of nothing; NUT's then searches on for its next packet
// forever: it never ends its streams, and the decoders keep the pictures
// they hold back (one per thread) to the end. Once such a demuxer asks past
// the end of its file again and again, its streams are ended for it and its
// thread waits there, until a seek or the pipeline's end flushes it.

#include <gst/gst.h>

namespace platform {

// For playbin's deep-element-added signal.
void watchLibavDemuxer(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data);

} // namespace platform
