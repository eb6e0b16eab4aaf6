#include "LibavDemuxerEnd.h"

#include <new>

namespace platform {

namespace {

// Reads past the end in a row that are taken as searching on. One is the
// end that any demuxer meets; a demuxer that looks for an index at the end
// of the file as it opens reads there once or twice and goes back.
constexpr int kReadsPastTheEnd = 8;

struct DemuxerEnd {
  GstElement *demuxer = nullptr; // not owned: the probe goes with its pad
  gint64 size = -1;              // the file's, in bytes; 0: unknown
  int pastTheEnd = 0;
  bool ended = false;
};

// Ends every stream of the demuxer, on its own streaming thread, so that
// nothing it sends comes after.
void endStreams(GstElement *demuxer) {
  GstIterator *pads = gst_element_iterate_src_pads(demuxer);
  GValue pad = G_VALUE_INIT;
  while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
    gst_pad_push_event(GST_PAD(g_value_get_object(&pad)), gst_event_new_eos());
    g_value_reset(&pad);
  }
  g_value_unset(&pad);
  gst_iterator_free(pads);
}

// Before each read of the demuxer's input, on its streaming thread.
GstPadProbeReturn watchReads(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  auto &end = *static_cast<DemuxerEnd *>(data);
  if (end.size < 0) {
    gint64 size = 0;
    end.size = gst_pad_peer_query_duration(pad, GST_FORMAT_BYTES, &size) && size > 0 ? size : 0;
  }
  if (end.size == 0 || gint64(GST_PAD_PROBE_INFO_OFFSET(info)) < end.size) {
    end.pastTheEnd = 0;
    end.ended = false;
    return GST_PAD_PROBE_PASS;
  }
  if (++end.pastTheEnd < kReadsPastTheEnd)
    return GST_PAD_PROBE_PASS;
  if (!end.ended) {
    end.ended = true;
    endStreams(end.demuxer);
  }
  // Blocked here rather than spinning; a flush (a seek, the pipeline
  // shutting down) lets the read go on, and fail.
  return GST_PAD_PROBE_OK;
}

} // namespace

void watchLibavDemuxer(GstBin *, GstBin *, GstElement *element, gpointer) {
  GstElementFactory *factory = gst_element_get_factory(element);
  if (!factory || !g_str_has_prefix(GST_OBJECT_NAME(factory), "avdemux_"))
    return;
  if (GstPad *pad = gst_element_get_static_pad(element, "sink")) {
    if (auto *end = new (std::nothrow) DemuxerEnd) {
      end->demuxer = element;
      gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BLOCK), &watchReads, end,
                        [](gpointer data) { delete static_cast<DemuxerEnd *>(data); });
    }
    gst_object_unref(pad);
  }
}

} // namespace platform
