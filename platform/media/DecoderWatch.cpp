#include "DecoderWatch.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// The pictures count as ended once none has come for this long past the
// latest one while the sound went on. A video may hold one picture for a few
// seconds, and a decoder ended too early would show none after it until the
// next seek; reading this much further while paused costs little.
constexpr int64_t kPicturesEndedNs = 5 * int64_t(GST_SECOND);

// What a decoder's input probe keeps; its streaming thread's only.
struct DecoderInput {
  std::shared_ptr<DecoderWatch> watch;
  GstSegment segment{};
  int64_t latest = -1; // time of the latest picture in, since the last segment
};

GstPadProbeReturn onDecoderInput(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *input = static_cast<DecoderInput *>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    ++input->watch->input;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    for (const GstClockTime t : {GST_BUFFER_PTS(buffer), GST_BUFFER_DTS(buffer)})
      if (GST_CLOCK_TIME_IS_VALID(t))
        input->latest = std::max(input->latest, int64_t(t));
    return GST_PAD_PROBE_OK;
  }
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format == GST_FORMAT_TIME)
      gst_segment_copy_into(segment, &input->segment);
    input->latest = -1;
    return GST_PAD_PROBE_OK;
  }
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_GAP)
    return GST_PAD_PROBE_OK;
  const int64_t from = input->watch->from;
  GstClockTime at = GST_CLOCK_TIME_NONE;
  gst_event_parse_gap(event, &at, nullptr);
  const guint64 gap = GST_CLOCK_TIME_IS_VALID(at) ? gst_segment_to_stream_time(&input->segment, GST_FORMAT_TIME, at)
                                                  : GST_CLOCK_TIME_NONE;
  if (from < 0 || gap == GST_CLOCK_TIME_NONE || int64_t(gap) < from)
    return GST_PAD_PROBE_OK;
  if (input->latest >= 0 && int64_t(at) < input->latest + kPicturesEndedNs)
    return GST_PAD_PROBE_DROP;
  GstEvent *end = gst_event_new_eos();
  gst_event_set_seqnum(end, gst_event_get_seqnum(event));
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = end;
  input->watch->found = true;
  return GST_PAD_PROBE_OK;
}

void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data) {
  GstElementFactory *factory = gst_element_get_factory(element);
  const gchar *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (!klass || !std::strstr(klass, "Decoder") || !std::strstr(klass, "Video"))
    return;
  if (GstPad *pad = gst_element_get_static_pad(element, "sink")) {
    auto *input = new DecoderInput{*static_cast<std::shared_ptr<DecoderWatch> *>(data)};
    gst_segment_init(&input->segment, GST_FORMAT_TIME);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
                      &onDecoderInput, input, [](gpointer p) { delete static_cast<DecoderInput *>(p); });
    gst_object_unref(pad);
  }
}

} // namespace

void watchDecoders(GstElement *pipeline, const std::shared_ptr<DecoderWatch> &watch) {
  g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(&onElementAdded),
                        new std::shared_ptr<DecoderWatch>(watch),
                        [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<DecoderWatch> *>(data); },
                        GConnectFlags(0));
}

} // namespace platform
