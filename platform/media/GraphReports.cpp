// What GStreamer's streaming threads report: bus messages become events on
// a queue, decoded pictures wait in a one-slot mailbox, and the graph's own
// thread is woken through a queued call to take them. The callbacks run
// inside GStreamer's C code: nothing may be thrown through them, and a
// failure becomes an error report instead.

#include "GstMediaGraph.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace platform {

namespace {

// Takes the GError text of an error message, and parses any other message as a warning; the debug
// string is freed unread, and the text is empty when the message carries no error.
QString messageText(GstMessage *message) {
  GError *error = nullptr;
  gchar *debug = nullptr;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
    gst_message_parse_error(message, &error, &debug);
  else
    gst_message_parse_warning(message, &error, &debug);
  QString text = error ? QString::fromUtf8(error->message) : QString();
  if (error)
    g_error_free(error);
  g_free(debug);
  return text;
}

// The stream time of a sample's buffer; -1 when it has none.
int64_t streamTimeOf(GstSample *sample) {
  // Maps the buffer's PTS through the sample's own segment. For example, with a segment whose
  // start is 2 s, time 0 and applied rate 1, a PTS of 5 s gives 3 s.
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  const GstSegment *segment = gst_sample_get_segment(sample);
  if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer))
    return -1;
  const guint64 t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  // A PTS outside the segment maps to no time, which is reported as -1 like a missing PTS.
  return t == GST_CLOCK_TIME_NONE ? -1 : int64_t(t);
}

QString failureText(const std::exception *e) {
  // Exceptions not derived from std::exception arrive as null and get a fixed text.
  return e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("internal error");
}

} // namespace

// Runs on a streaming thread and must not throw. failed_ and the wake-up come first, so
// waitSettled returns Failed even if building the text or the event later fails. callbackFailed_
// lets nextEvent report the error when post cannot.
void GstMediaGraph::callbackFailed(const std::exception *e) noexcept {
  QMutexLocker lock(&mutex_);
  failed_ = true;
  changed_.wakeAll();
  try {
    callbackError_ = failureText(e);
  } catch (...) {
  }
  callbackFailed_ = true;
  lock.unlock();
  try {
    post({MediaEvent::Error, 0, 0, {}});
  } catch (...) {
  }
}

// Runs synchronously on whichever thread posts the message. The read lock holds off letGo's write
// lock, so graph cannot be cleared mid-call. Every message is dropped here, so nothing collects on
// the bus, and the handler releases the message itself.
GstBusSyncReply GstMediaGraph::onBusMessage(GstBus *, GstMessage *message, gpointer data) {
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  if (GstMediaGraph *graph = link.graph) {
    try {
      graph->handleMessage(message);
    } catch (const std::exception &e) {
      graph->callbackFailed(&e);
    } catch (...) {
      graph->callbackFailed(nullptr);
    }
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

GstFlowReturn GstMediaGraph::onNewPreroll(GstAppSink *sink, gpointer data) {
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  // A preroll picture is never presented directly (playing is false). With the graph gone,
  // FLUSHING stops the sink's streaming.
  return link.graph ? link.graph->takeSample(gst_app_sink_pull_preroll, sink, false) : GST_FLOW_FLUSHING;
}

GstFlowReturn GstMediaGraph::onNewSample(GstAppSink *sink, gpointer data) {
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  return link.graph ? link.graph->takeSample(gst_app_sink_pull_sample, sink, true) : GST_FLOW_FLUSHING;
}

// pull returns a sample reference that storeSample always releases. An exception turns into an
// error report, and GST_FLOW_ERROR stops the stream.
GstFlowReturn GstMediaGraph::takeSample(GstSample *(*pull)(GstAppSink *), GstAppSink *sink, bool playing) noexcept {
  try {
    if (GstSample *sample = pull(sink))
      storeSample(sample, playing);
    return GST_FLOW_OK;
  } catch (const std::exception &e) {
    callbackFailed(&e);
  } catch (...) {
    callbackFailed(nullptr);
  }
  return GST_FLOW_ERROR;
}

// Records the stream time of the first timestamped audio buffer, then removes itself so later
// buffers pass unprobed. Buffers without a PTS, segment or stream time leave the probe in place
// for the next one.
GstPadProbeReturn GstMediaGraph::onFirstAudio(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  GstMediaGraph *graph = link.graph;
  if (!graph)
    return GST_PAD_PROBE_REMOVE;
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
    return GST_PAD_PROBE_OK;
  // The sticky segment is the one the buffer was sent under, so the mapping matches streamTimeOf's
  // for pictures.
  GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  if (!event)
    return GST_PAD_PROBE_OK;
  const GstSegment *segment = nullptr;
  gst_event_parse_segment(event, &segment);
  const guint64 t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  gst_event_unref(event);
  if (t == GST_CLOCK_TIME_NONE)
    return GST_PAD_PROBE_OK;
  QMutexLocker lock(&graph->mutex_);
  graph->firstAudioNs_ = int64_t(t);
  return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn GstMediaGraph::onFlush(GstPad *, GstPadProbeInfo *info, gpointer data) {
  // The end of a flush: every picture the sink takes from now on is new.
  // Its streaming thread waits meanwhile, so none slips in from before.
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  // FLUSH_START and other events pass untouched; only the end of a flush clears the mailbox.
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_STOP)
    return GST_PAD_PROBE_OK;
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  GstMediaGraph *graph = link.graph;
  if (!graph)
    return GST_PAD_PROBE_OK;
  QMutexLocker lock(&graph->mutex_);
  if (graph->frame_)
    gst_buffer_unref(std::exchange(graph->frame_, nullptr));
  graph->lastFrameNs_ = -1;
  return GST_PAD_PROBE_OK;
}

// Cases that only update shared state return early; the rest fill event and fall through to post
// it on the queue.
void GstMediaGraph::handleMessage(GstMessage *message) {
  MediaEvent event;
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_EOS: {
    event.kind = MediaEvent::EndOfStream;
    QMutexLocker lock(&mutex_);
    // Reported once, also when the stall watch got there first.
    if (std::exchange(ended_, true))
      return;
    break;
  }
  case GST_MESSAGE_ERROR: {
    event.kind = MediaEvent::Error;
    event.text = messageText(message);
    QMutexLocker lock(&mutex_);
    // Marked failed and waiters woken even during opening, so waitSettled stops at once.
    failed_ = true;
    changed_.wakeAll();
    // An opening that fails says why once, as its own report.
    if (openingNow_) {
      if (openError_.isEmpty())
        openError_ = event.text;
      return;
    }
    break;
  }
  case GST_MESSAGE_WARNING:
    event.kind = MediaEvent::Warning;
    event.text = messageText(message);
    break;
  case GST_MESSAGE_ASYNC_DONE: {
    // Settles, state changes and segment ends count only when isPipelineMessage accepts them.
    if (!isPipelineMessage(message))
      return;
    QMutexLocker lock(&mutex_);
    // seekTo remembers this count before seeking, so a settle that comes before its wait can still
    // be matched.
    ++asyncDone_;
    changed_.wakeAll();
    // While settlePosted_ stays set, further settles only count and wake waiters, so at most one
    // afterSettle is queued at a time.
    if (closing_ || std::exchange(settlePosted_, true))
      return;
    lock.unlock();
    QMetaObject::invokeMethod(this, [this] { afterSettle(); }, Qt::QueuedConnection);
    return;
  }
  case GST_MESSAGE_STATE_CHANGED: {
    if (!isPipelineMessage(message))
      return;
    QMutexLocker lock(&mutex_);
    changed_.wakeAll();
    return;
  }
  case GST_MESSAGE_STEP_DONE: {
    // The audio sink follows a picture step with a step of its own; the
    // picture's is the one asked for. step() reports it once it knows
    // whether a new picture came.
    if (GST_MESSAGE_SRC(message) != GST_OBJECT(videoSink_))
      return;
    GstFormat format;
    guint64 amount = 0, duration = 0;
    gdouble rate = 1;
    gboolean flush = FALSE, intermediate = FALSE, eos = FALSE;
    // All outputs are filled by the parse, but only eos is kept, telling whether the step ran into
    // the end.
    gst_message_parse_step_done(message, &format, &amount, &rate, &flush, &intermediate, &duration, &eos);
    QMutexLocker lock(&mutex_);
    ++stepsDone_;
    stepEos_ = eos;
    changed_.wakeAll();
    return;
  }
  case GST_MESSAGE_BUFFERING: {
    gint percent = 0;
    gst_message_parse_buffering(message, &percent);
    event.kind = MediaEvent::Buffering;
    event.value1 = percent;
    break;
  }
  case GST_MESSAGE_NEW_CLOCK:
    event.kind = MediaEvent::ClockChanged;
    break;
  case GST_MESSAGE_CLOCK_LOST: {
    event.kind = MediaEvent::ClockLost;
    QMutexLocker lock(&mutex_);
    clockLost_ = true;
    break;
  }
  case GST_MESSAGE_DURATION_CHANGED: {
    QMutexLocker lock(&mutex_);
    // Dropping the cached length makes absoluteDuration query the pipeline again on its next call.
    duration_ = -1;
    return;
  }
  case GST_MESSAGE_QOS:
    event.kind = MediaEvent::QualityChange;
    break;
  case GST_MESSAGE_SEGMENT_DONE: {
    if (!isPipelineMessage(message))
      return;
    GstFormat format;
    gint64 position = 0;
    gst_message_parse_segment_done(message, &format, &position);
    event.kind = MediaEvent::SegmentDone;
    event.value1 = position;
    break;
  }
  default:
    return;
  }
  post(std::move(event));
}

// Keeps the newest picture and its layout in the mailbox under mutex_. It tries to hand a playing
// picture straight to the presenter, and otherwise queues one wake-up for the graph's thread.
void GstMediaGraph::storeSample(GstSample *sample, bool playing) {
  GstCaps *caps = gst_sample_get_caps(sample);
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  const int64_t time = streamTimeOf(sample);
  bool sizeChanged = false, stored = false;
  GstVideoInfo info;
  QMutexLocker lock(&mutex_);
  if (caps && buffer && !closing_) {
    // Caps are compared by pointer, so layout parsing happens only when the sink hands over new
    // caps. Caps that fail to parse drop the picture.
    bool known = caps == infoCaps_;
    if (!known) {
      GstVideoInfo layout;
      if (gst_video_info_from_caps(&layout, caps)) {
        gst_caps_replace(&infoCaps_, caps);
        info_ = layout;
        const QSize size(layout.width, layout.height);
        // The first picture only sets the size. Going from 1280x720 to 1920x1080 posts
        // VideoSizeChanged(1920, 1080) and sends that picture through the mailbox.
        sizeChanged = lastSize_.isValid() && size != lastSize_;
        lastSize_ = size;
        known = true;
      }
    }
    if (known) {
      // Only the buffer is kept: the appsink reuses its sample objects.
      gst_buffer_replace(&frame_, buffer);
      frameInfo_ = info_;
      info = info_;
      lastFrameNs_ = time;
      ++framesStored_;
      stored = true;
    }
  }
  const QSize size = lastSize_;
  lock.unlock();
  // A picture of a new size goes the usual way: the graph's thread hears of
  // the size first.
  const bool shown = stored && playing && !sizeChanged && present(buffer, info);
  bool wake = false;
  if (stored && !shown) {
    lock.relock();
    // Only the first unshown picture since the last deliverFrame queues a call; later ones just
    // replace frame_.
    wake = !std::exchange(framePosted_, true);
    lock.unlock();
  }
  // frame_ holds its own reference through gst_buffer_replace, so the sample can go.
  gst_sample_unref(sample);
  if (sizeChanged)
    post({MediaEvent::VideoSizeChanged, size.width(), size.height()});
  if (wake)
    QMetaObject::invokeMethod(this, [this] { deliverFrame(); }, Qt::QueuedConnection);
}

// Returns false when there is no presenter or the layout cannot be converted; storeSample then
// leaves the picture in the mailbox. presentMutex_ keeps this work out of mutex_.
bool GstMediaGraph::present(GstBuffer *buffer, const GstVideoInfo &info) {
  QMutexLocker hold(&presentMutex_);
  if (!presenter_)
    return false;
  // A converter is built again only when the layout differs from the one it was made for.
  if (!presentConverter_ || !gst_video_info_is_equal(&presentConverter_->in, &info))
    presentConverter_ = std::make_shared<RgbConverter>(info);
  if (!presentConverter_->usable())
    return false;
  auto data = std::make_shared<MediaFrame::Data>();
  // A reference of its own, since frame_ still holds this buffer.
  data->buffer = gst_buffer_ref(buffer);
  data->converter = presentConverter_;
  return presenter_->present(makeFrame(std::move(data)));
}

void GstMediaGraph::setPresenter(std::shared_ptr<FramePresenter> presenter) {
  QMutexLocker hold(&presentMutex_);
  presenter_ = std::move(presenter);
  if (!presenter_)
    presentConverter_.reset();
}

// Events are dropped once closing. Only the first event since the last delivery queues
// deliverEvents; later ones just join the queue.
void GstMediaGraph::post(MediaEvent event) {
  QMutexLocker lock(&mutex_);
  if (closing_)
    return;
  events_.push_back(std::move(event));
  if (std::exchange(eventsPosted_, true))
    return;
  lock.unlock();
  QMetaObject::invokeMethod(this, [this] { deliverEvents(); }, Qt::QueuedConnection);
}

void GstMediaGraph::deliverEvents() {
  QMutexLocker lock(&mutex_);
  eventsPosted_ = false;
  const bool reclock = std::exchange(clockLost_, false);
  lock.unlock();
  // A lost clock is answered here, on the graph's thread, since setState is not called from
  // streaming threads.
  if (reclock && pipeline_) {
    // The usual answer to a lost clock: pausing and playing again picks a new one.
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline_, &state, nullptr, 0);
    if (state == GST_STATE_PLAYING && setState(GST_STATE_PAUSED))
      setState(GST_STATE_PLAYING);
  }
  emit eventsPending();
}

void GstMediaGraph::deliverFrame() {
  QMutexLocker lock(&mutex_);
  framePosted_ = false;
  lock.unlock();
  emit frameReady();
}

// Takes the mailbox's buffer and its reference. converter_ is kept apart from presentConverter_,
// which streaming threads use under presentMutex_.
MediaFrame GstMediaGraph::takeFrame() {
  QMutexLocker lock(&mutex_);
  GstBuffer *buffer = std::exchange(frame_, nullptr);
  GstVideoInfo info = frameInfo_;
  lock.unlock();
  if (!buffer)
    return {};
  if (!converter_ || !gst_video_info_is_equal(&converter_->in, &info))
    converter_ = std::make_shared<RgbConverter>(info);
  if (!converter_->usable()) {
    gst_buffer_unref(buffer);
    return {};
  }
  auto data = std::make_shared<MediaFrame::Data>();
  data->buffer = buffer;
  data->converter = converter_;
  return makeFrame(std::move(data));
}

bool GstMediaGraph::nextEvent(MediaEvent *event) {
  QMutexLocker lock(&mutex_);
  // A failed callback is reported before anything already queued.
  if (std::exchange(callbackFailed_, false)) {
    // Reported here when even posting the report failed.
    *event = {MediaEvent::Error, 0, 0, std::exchange(callbackError_, {})};
    return true;
  }
  if (events_.empty())
    return false;
  *event = std::move(events_.front());
  events_.pop_front();
  return true;
}

void GstMediaGraph::forgetFrame() {
  QMutexLocker lock(&mutex_);
  if (frame_)
    gst_buffer_unref(std::exchange(frame_, nullptr));
  // Cleared caps make the next picture parse its layout again. lastSize_ stays, so a new size is
  // still reported as a change.
  gst_caps_replace(&infoCaps_, nullptr);
}

} // namespace platform
