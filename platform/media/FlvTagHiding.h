#pragma once
// Tags of an FLV file hidden from GStreamer's FLV demuxer where they would
// make it fail although the file's pictures play.

#include <gst/gst.h>

namespace platform {

// For playbin's deep-element-added signal: every element as playbin adds it,
// at any depth; an FLV demuxer gets its input watched.
void watchFlvDemuxer(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data);

} // namespace platform
