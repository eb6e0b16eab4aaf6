/*
 * Finds where a bare video stream ends by running the file through a private pipeline of its own:
 * file source, type finder, the player's parser and a fakesink. bareStreamParser picks out that
 * parser, and only when the player's pipeline has no demuxer. scanStreamLength then runs scan on a
 * pool thread, where a buffer probe on the sink records the latest picture end in a PicturesSeen
 * that is local to scan. The shared flag is checked between bus waits, and once it is set the
 * callback is never made.
 */
#include "StreamLength.h"

#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// How often the scan looks whether it is to stop.
constexpr GstClockTime kScanCheck = 50 * GST_MSECOND;

// A substring test on the factory's klass metadata; a factory without that metadata never matches.
bool hasKlass(GstElementFactory *factory, const char *word) {
  const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  return klass && std::strstr(klass, word);
}

// Where the pictures that passed end: each is timed by its showing time
// or, in decoding order, by its decoding time. A parser that leaves some
// untimed (bare MPEG-4) gives no length. The streaming thread writes it; it
// is read once that thread has been joined.
struct PicturesSeen {
  int64_t end = -1;
  bool untimed = false;
};

GstPadProbeReturn notePicture(GstPad *, GstPadProbeInfo *info, gpointer data) {
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer)
    return GST_PAD_PROBE_OK;
  auto &seen = *static_cast<PicturesSeen *>(data);
  const GstClockTime at = GST_BUFFER_DTS_OR_PTS(buffer);
  // One untimed buffer spoils the whole scan rather than being skipped, because the end could then
  // lie in any picture.
  if (at == GST_CLOCK_TIME_NONE) {
    seen.untimed = true;
    return GST_PAD_PROBE_OK;
  }
  // A picture without a duration ends where it starts. A picture at 2 s lasting 40 ms gives 2.04
  // s, and max keeps the latest end even when decoding times arrive out of order.
  const GstClockTime length = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
  seen.end = std::max(seen.end, int64_t(at + length));
  return GST_PAD_PROBE_OK;
}

int64_t scan(const QByteArray &fileName, GstElementFactory *parserFactory, const std::atomic_bool &stopped) {
  GstElement *pipeline = gst_pipeline_new(nullptr);
  GstElement *source = gst_element_factory_make("filesrc", nullptr);
  GstElement *typefind = gst_element_factory_make("typefind", nullptr);
  GstElement *parser = gst_element_factory_create(parserFactory, nullptr);
  GstElement *sink = gst_element_factory_make("fakesink", nullptr);
  // The new elements and pipeline are floating, so ref_sink takes that reference and unref then
  // frees each one.
  if (!pipeline || !source || !typefind || !parser || !sink) {
    for (GstElement *e : {pipeline, source, typefind, parser, sink})
      if (e)
        gst_object_unref(gst_object_ref_sink(e));
    return -1;
  }
  gst_bin_add_many(GST_BIN(pipeline), source, typefind, parser, sink, nullptr);
  g_object_set(source, "location", fileName.constData(), nullptr);
  // Without sync the sink takes buffers as fast as the parser makes them, not at playing pace.
  g_object_set(sink, "sync", FALSE, nullptr);
  PicturesSeen seen;
  if (GstPad *pad = gst_element_get_static_pad(sink, "sink")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &notePicture, &seen, nullptr);
    gst_object_unref(pad);
  }
  bool ended = false;
  if (gst_element_link_many(source, typefind, parser, sink, nullptr) &&
      gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    GstBus *bus = gst_element_get_bus(pipeline);
    // Waits in kScanCheck slices, so a stop is seen within about 50 ms. Only end of stream counts
    // as a finished scan; an error ends it with no length.
    while (!stopped) {
      GstMessage *message =
          gst_bus_timed_pop_filtered(bus, kScanCheck, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (!message)
        continue;
      ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
      gst_message_unref(message);
      break;
    }
    gst_object_unref(bus);
  }
  // Reached also when linking or starting failed, so the pipeline is freed on every path.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ended && !seen.untimed ? seen.end : -1;
}

} // namespace

GstElementFactory *bareStreamParser(GstBin *pipeline) {
  GstElementFactory *parser = nullptr;
  bool demuxed = false;
  GstIterator *elements = gst_bin_iterate_recurse(pipeline);
  GValue element = G_VALUE_INIT;
  // The walk stops at the first demuxer. A parser found before that demuxer is dropped again at
  // the end.
  while (!demuxed && gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&element)));
    if (factory && hasKlass(factory, "Demux"))
      demuxed = true;
    else if (factory && !parser && hasKlass(factory, "Parser") && hasKlass(factory, "Video"))
      parser = GST_ELEMENT_FACTORY(gst_object_ref(factory));
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);
  if (parser && demuxed)
    gst_object_unref(std::exchange(parser, nullptr));
  return parser;
}

std::shared_ptr<std::atomic_bool> scanStreamLength(const QByteArray &fileName, GstElementFactory *parser,
                                                    std::function<void(int64_t)> done) {
  auto stopped = std::make_shared<std::atomic_bool>(false);
  // Keeps the factory alive for the worker after the caller lets go; the worker drops it once scan
  // returns.
  gst_object_ref(parser);
  QThreadPool::globalInstance()->start([fileName, parser, stopped, done = std::move(done)] {
    const int64_t end = scan(fileName, parser, *stopped);
    gst_object_unref(parser);
    // A stop set after scan returned but before this check still suppresses done.
    if (!*stopped)
      done(end);
  });
  return stopped;
}

} // namespace platform
