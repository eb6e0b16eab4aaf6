#include "HugePictureDecoders.h"

#include <cstdint>

namespace platform {

namespace {

// A decoder of huge pictures keeps about one picture in flight per thread,
// and by default takes a thread per core: hundreds of MB each. Such pictures
// get a few threads; ordinary ones keep the decoder's own choice.
constexpr int64_t kHugePicture = 4 * 1920 * 1080;
constexpr int kHugePictureThreads = 2;

// On a decoder's sink pad: the caps come before the decoder opens its codec,
// which is when it reads its thread count.
GstPadProbeReturn limitHugeDecoder(GstPad *pad, GstPadProbeInfo *info, gpointer) {
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
    return GST_PAD_PROBE_OK;
  GstCaps *caps = nullptr;
  gst_event_parse_caps(event, &caps);
  const GstStructure *s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  int width = 0, height = 0;
  if (!s || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
    return GST_PAD_PROBE_OK;
  const int wanted = int64_t(width) * height > kHugePicture ? kHugePictureThreads : 0;
  if (GstElement *decoder = gst_pad_get_parent_element(pad)) {
    int threads = 0;
    g_object_get(decoder, "max-threads", &threads, nullptr);
    if (threads != wanted)
      g_object_set(decoder, "max-threads", wanted, nullptr);
    gst_object_unref(decoder);
  }
  return GST_PAD_PROBE_OK;
}

} // namespace

void watchHugeDecoder(GstBin *, GstBin *, GstElement *element, gpointer) {
  GstElementFactory *factory = gst_element_get_factory(element);
  if (!factory || !g_str_has_prefix(GST_OBJECT_NAME(factory), "avdec_") ||
      !g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
    return;
  if (GstPad *pad = gst_element_get_static_pad(element, "sink")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &limitHugeDecoder, nullptr, nullptr);
    gst_object_unref(pad);
  }
}

} // namespace platform
