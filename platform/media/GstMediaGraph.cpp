// The media graph on GStreamer: a playbin whose pictures go to an appsink as
// decoded and whose sound goes to the configured audio sink. The pictures
// become 32-bit RGB on the graph's thread, where they are shown (MediaFrame).
//
// GStreamer reports from its streaming threads. The bus is read by a sync
// handler that turns each message into a MediaEvent on a queue and wakes the
// graph's own thread through a queued call; decoded pictures wait in a one-slot
// mailbox the same way. Waits for the pipeline to settle (open, seek, pause)
// use gst_element_get_state; a frame step first waits for its step-done
// message; past the last picture it is not sent at all.

#include "media/MediaGraph.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <algorithm>
#include <deque>
#include <numeric>
#include <vector>

namespace platform {

MediaGraph::~MediaGraph() = default;

namespace {

bool initFramework() {
  static const bool ok = [] {
    GError *error = nullptr;
    const bool started = gst_init_check(nullptr, nullptr, &error);
    if (error)
      g_error_free(error);
    return started;
  }();
  return ok;
}

// GStreamer's converter set as its videoconvert and videoscale elements are
// by default, so that the pictures look as those elements make them. Scaling
// is bilinear, two taps whatever the ratio, so that a huge picture costs
// about what the shown one does rather than what it holds.
GstVideoConverter *newConverter(const GstVideoInfo &in, const GstVideoInfo &out) {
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
  return gst_video_converter_new(const_cast<GstVideoInfo *>(&in), const_cast<GstVideoInfo *>(&out), config);
}

// The converter's one-step path from these layouts to RGB at another size
// goes through a general per-line pipeline that costs more than scaling the
// planes (a fast path) and then converting the small picture (another).
bool scalesPlanesFast(GstVideoFormat format) {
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

// Turns pictures of one layout into 32-bit RGB of the same or any other size,
// scaling as they are converted.
struct RgbConverter {
  GstVideoInfo in{};

  explicit RgbConverter(const GstVideoInfo &layout) : in(layout) {}
  ~RgbConverter() {
    for (Target &t : targets_)
      release(t);
  }
  RgbConverter(const RgbConverter &) = delete;
  RgbConverter &operator=(const RgbConverter &) = delete;

  bool usable() { return targetFor(QSize(in.width, in.height)) != nullptr; }

  // Writes the picture, scaled to size, to bits (rows bytesPerLine apart).
  bool convert(GstBuffer *picture, const QSize &size, uchar *bits, qsizetype bytesPerLine) {
    const Target *t = targetFor(size);
    if (!t)
      return false;
    GstVideoInfo target = t->out;
    target.stride[0] = int(bytesPerLine);
    target.offset[0] = 0;
    target.size = gsize(bytesPerLine) * gsize(target.height - 1) + gsize(target.width) * 4;
    GstBuffer *wrapped =
        gst_buffer_new_wrapped_full(GstMemoryFlags(0), bits, target.size, 0, target.size, nullptr, nullptr);
    bool done = false;
    if (!t->scaler) {
      done = run(t->converter, in, picture, target, wrapped);
    } else if (run(t->scaler, in, picture, t->scaledInfo, t->scaled)) {
      done = run(t->converter, t->scaledInfo, t->scaled, target, wrapped);
    }
    gst_buffer_unref(wrapped);
    return done;
  }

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

  static void release(Target &t) {
    if (t.converter)
      gst_video_converter_free(t.converter);
    if (t.scaler)
      gst_video_converter_free(t.scaler);
    if (t.scaled)
      gst_buffer_unref(t.scaled);
    t = {};
  }

  bool make(Target &t) {
    const bool ownSize = t.size == QSize(in.width, in.height);
    gst_video_info_set_format(&t.out, GST_VIDEO_FORMAT_BGRx, guint(t.size.width()), guint(t.size.height()));
    // Square pixels once scaled to the shown size; as they come otherwise.
    t.out.par_n = ownSize ? in.par_n : 1;
    t.out.par_d = ownSize ? in.par_d : 1;
    t.out.fps_n = in.fps_n;
    t.out.fps_d = in.fps_d;
    if (ownSize || !scalesPlanesFast(GST_VIDEO_INFO_FORMAT(&in))) {
      t.converter = newConverter(in, t.out);
      return t.converter != nullptr;
    }
    t.scaledInfo = in;
    gst_video_info_set_interlaced_format(&t.scaledInfo, GST_VIDEO_INFO_FORMAT(&in), GST_VIDEO_INFO_INTERLACE_MODE(&in),
                                         guint(t.size.width()), guint(t.size.height()));
    t.scaledInfo.colorimetry = in.colorimetry;
    t.scaledInfo.chroma_site = in.chroma_site;
    t.scaledInfo.par_n = t.scaledInfo.par_d = 1;
    t.scaledInfo.fps_n = in.fps_n;
    t.scaledInfo.fps_d = in.fps_d;
    t.scaled = gst_buffer_new_allocate(nullptr, t.scaledInfo.size, nullptr);
    t.scaler = newConverter(in, t.scaledInfo);
    t.converter = newConverter(t.scaledInfo, t.out);
    return t.scaled && t.scaler && t.converter;
  }

  // The converters for each size asked for lately: the picture's own and the
  // panel's, as a rule.
  const Target *targetFor(const QSize &size) {
    if (size.isEmpty())
      return nullptr;
    for (size_t i = 0; i < targets_.size(); ++i)
      if (targets_[i].size == size) {
        std::rotate(targets_.begin(), targets_.begin() + qsizetype(i), targets_.begin() + qsizetype(i) + 1);
        return targets_[0].converter ? &targets_[0] : nullptr;
      }
    if (targets_.size() == kTargets) {
      release(targets_.back());
      targets_.pop_back();
    }
    Target t;
    t.size = size;
    if (!make(t))
      release(t);
    t.size = size; // remembered as unusable too
    targets_.insert(targets_.begin(), t);
    return targets_[0].converter ? &targets_[0] : nullptr;
  }

  static constexpr size_t kTargets = 3;
  std::vector<Target> targets_; // newest first
};

QSize displayAspect(const GstVideoInfo &info) {
  const int64_t w = int64_t(info.width) * std::max(1, info.par_n);
  const int64_t h = int64_t(info.height) * std::max(1, info.par_d);
  const int64_t g = std::gcd(w, h);
  if (g == 0)
    return {};
  return QSize(int(w / g), int(h / g));
}

} // namespace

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

namespace {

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

class GstMediaGraph final : public MediaGraph {
public:
  explicit GstMediaGraph(const MediaOptions &options) : options_(options) {}
  ~GstMediaGraph() override { close(); }

  bool build();

  bool renderFile(const QString &fileName) override;
  bool nativeVideoSize(QSize *size, QSize *aspect) const override;
  bool run() override;
  bool pause() override;
  bool stop() override;
  bool seek(int64_t positionNs) override;
  bool canStep() const override { return videoSink_ != nullptr; }
  bool step() override;
  bool duration(int64_t *ns) const override;
  bool position(int64_t *ns) const override;
  bool stopPosition(int64_t *ns) const override { return duration(ns); }
  MediaFrame takeFrame() override;
  bool nextEvent(MediaEvent *event) override;
  void close() override;

private:
  static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer self);
  static GstFlowReturn onNewPreroll(GstAppSink *sink, gpointer self);
  static GstFlowReturn onNewSample(GstAppSink *sink, gpointer self);

  void handleMessage(GstMessage *message);
  void storeSample(GstSample *sample);
  void forgetFrame();
  void post(MediaEvent event);
  void deliverEvents();
  void deliverFrame();
  bool settle() const;
  void tearDown();
  bool openAgain(GstState state);
  bool isPipelineMessage(GstMessage *message) const {
    return GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_);
  }

  MediaOptions options_;
  GstElement *pipeline_ = nullptr;
  GstElement *videoSink_ = nullptr;

  mutable QMutex mutex_;
  QWaitCondition changed_;
  std::deque<MediaEvent> events_;
  // The newest picture and its layout. The caps change rarely, so they are
  // read only when they do.
  GstBuffer *frame_ = nullptr;
  GstVideoInfo frameInfo_{};
  GstCaps *infoCaps_ = nullptr;
  GstVideoInfo info_{};
  std::shared_ptr<RgbConverter> converter_; // for the newest layout; graph's thread
  QSize lastSize_;
  mutable int64_t duration_ = -1; // known once asked, until the stream says otherwise
  bool eventsPosted_ = false;
  bool framePosted_ = false;
  bool closing_ = false;
  bool clockLost_ = false;
  bool failed_ = false;
  // Stopped with the pipeline let go, but for the file's URI; the next call
  // that needs a picture builds it again, at the start. Graph's thread.
  bool released_ = false;
  QByteArray uri_;
  int stepsDone_ = 0;
  int framesStored_ = 0; // pictures that reached the mailbox
};

bool GstMediaGraph::build() {
  GstElement *playbin = gst_element_factory_make("playbin", nullptr);
  GstElement *video = gst_element_factory_make("appsink", nullptr);
  GstElement *audio = gst_element_factory_make(options_.audioSink.toUtf8().constData(), nullptr);
  if (!playbin || !video || !audio) {
    for (GstElement *e : {playbin, video, audio})
      if (e)
        gst_object_unref(gst_object_ref_sink(e));
    return false;
  }
  pipeline_ = GST_ELEMENT(gst_object_ref_sink(playbin));
  videoSink_ = GST_ELEMENT(gst_object_ref_sink(video));

  // Any layout in system memory: the pictures are converted where they are
  // shown, straight into the painted surface.
  GstCaps *caps = gst_caps_from_string("video/x-raw");
  // One picture in the mailbox at a time; late ones replace it.
  g_object_set(videoSink_, "caps", caps, "sync", TRUE, "max-buffers", 1u, "drop", TRUE,
               "enable-last-sample", FALSE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = &GstMediaGraph::onNewPreroll;
  callbacks.new_sample = &GstMediaGraph::onNewSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(videoSink_), &callbacks, this, nullptr);

  // A silent sink still keeps time with the picture.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(audio), "sync"))
    g_object_set(audio, "sync", TRUE, nullptr);
  g_object_set(pipeline_, "video-sink", videoSink_, "audio-sink", audio, nullptr);
  // Volume and colour balance are never changed: without their elements
  // (passing everything through) each picture and sound buffer does less.
  guint flags = 0;
  g_object_get(pipeline_, "flags", &flags, nullptr);
  g_object_set(pipeline_, "flags", flags & ~(0x10u /* soft-volume */ | 0x400u /* soft-colorbalance */), nullptr);

  GstBus *bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &GstMediaGraph::onBusMessage, this, nullptr);
  gst_object_unref(bus);
  return true;
}

bool GstMediaGraph::renderFile(const QString &fileName) {
  if (!pipeline_)
    return false;
  // The file travels as a URI property, never inside a pipeline description.
  GError *error = nullptr;
  gchar *uri = gst_filename_to_uri(QFile::encodeName(fileName).constData(), &error);
  if (error)
    g_error_free(error);
  if (!uri)
    return false;
  g_object_set(pipeline_, "uri", uri, nullptr);
  uri_ = uri;
  g_free(uri);
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return false;
  if (!settle())
    return false;
  QMutexLocker lock(&mutex_);
  return !failed_;
}

bool GstMediaGraph::nativeVideoSize(QSize *size, QSize *aspect) const {
  if (!videoSink_)
    return false;
  GstPad *pad = gst_element_get_static_pad(videoSink_, "sink");
  GstCaps *caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
  if (pad)
    gst_object_unref(pad);
  if (!caps)
    return false;
  GstVideoInfo info;
  const bool parsed = gst_video_info_from_caps(&info, caps);
  gst_caps_unref(caps);
  if (!parsed || info.width <= 0 || info.height <= 0)
    return false;
  if (size)
    *size = QSize(info.width, info.height);
  if (aspect)
    *aspect = displayAspect(info);
  return true;
}

bool GstMediaGraph::run() {
  if (released_)
    return openAgain(GST_STATE_PLAYING);
  return pipeline_ && gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool GstMediaGraph::pause() {
  if (released_ && !openAgain(GST_STATE_PAUSED))
    return false;
  if (!pipeline_ || gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return false;
  if (!settle())
    return false;
  post({MediaEvent::Paused});
  return true;
}

bool GstMediaGraph::stop() {
  // Back to the start with everything but the file's name let go: the
  // decoders keep pictures that take GBs for a huge video. The next play
  // starts from the start; a seek, pause or step builds the pipeline first.
  if (released_)
    return true;
  if (!pipeline_)
    return false;
  tearDown();
  released_ = true;
  return true;
}

bool GstMediaGraph::openAgain(GstState state) {
  if (!build())
    return false;
  released_ = false;
  g_object_set(pipeline_, "uri", uri_.constData(), nullptr);
  if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE)
    return false;
  return state == GST_STATE_PLAYING || settle();
}

bool GstMediaGraph::seek(int64_t positionNs) {
  if (positionNs < 0)
    return false;
  if (released_ && positionNs == 0)
    return true; // where the next play starts anyway
  if (released_ && !openAgain(GST_STATE_PAUSED))
    return false;
  if (!pipeline_)
    return false;
  const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
  if (!gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, flags, positionNs))
    return false;
  return settle();
}

bool GstMediaGraph::step() {
  if (released_ && !openAgain(GST_STATE_PAUSED))
    return false;
  if (!pipeline_ || !videoSink_)
    return false;
  // Once the pictures have ended (played or sought to the end, or stepped
  // off the last one) the sink never reports a step: nothing to step to.
  if (gst_app_sink_is_eos(GST_APP_SINK(videoSink_)))
    return false;
  QMutexLocker lock(&mutex_);
  const int stepsBefore = stepsDone_, framesBefore = framesStored_;
  failed_ = false;
  lock.unlock();
  // Not intermediate: the sink then prerolls the next picture as a state
  // change of its own, which settle() waits for.
  GstEvent *event = gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE);
  if (!gst_element_send_event(videoSink_, event))
    return false;
  lock.relock();
  QDeadlineTimer deadline(options_.settleTimeoutMs);
  while (stepsDone_ == stepsBefore && !failed_ && !closing_)
    if (!changed_.wait(&mutex_, deadline))
      break;
  const bool stepped = stepsDone_ != stepsBefore;
  lock.unlock();
  if (!stepped || !settle())
    return false;
  // A step from the last picture ends the stream instead of showing another.
  lock.relock();
  const bool advanced = framesStored_ != framesBefore;
  lock.unlock();
  if (advanced)
    post({MediaEvent::StepDone});
  return advanced;
}

bool GstMediaGraph::duration(int64_t *ns) const {
  if (!pipeline_ && !released_)
    return false;
  QMutexLocker lock(&mutex_);
  int64_t known = duration_;
  lock.unlock();
  if (known < 0) {
    if (!pipeline_)
      return false;
    gint64 value = -1;
    if (!gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &value) || value < 0)
      return false;
    known = value;
    lock.relock();
    duration_ = known;
  }
  *ns = known;
  return true;
}

bool GstMediaGraph::position(int64_t *ns) const {
  if (released_) {
    *ns = 0;
    return true;
  }
  if (!pipeline_)
    return false;
  // The picture's sink answers directly (and, after a frame step, it is the
  // one that moved); the whole pipeline when it cannot.
  gint64 value = -1;
  if (!gst_element_query_position(videoSink_, GST_FORMAT_TIME, &value) || value < 0)
    if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &value) || value < 0)
      return false;
  *ns = value;
  return true;
}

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
  if (events_.empty())
    return false;
  *event = std::move(events_.front());
  events_.pop_front();
  return true;
}

void GstMediaGraph::close() {
  released_ = false;
  if (!pipeline_)
    return;
  {
    QMutexLocker lock(&mutex_);
    closing_ = true;
    changed_.wakeAll();
  }
  tearDown();
  QMutexLocker lock(&mutex_);
  events_.clear();
}

void GstMediaGraph::tearDown() {
  // Going to NULL joins every streaming thread; nothing calls back afterwards.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  converter_.reset();
  GstBus *bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(videoSink_);
  gst_object_unref(pipeline_);
  videoSink_ = nullptr;
  pipeline_ = nullptr;
  forgetFrame();
}

void GstMediaGraph::forgetFrame() {
  QMutexLocker lock(&mutex_);
  if (frame_)
    gst_buffer_unref(std::exchange(frame_, nullptr));
  gst_caps_replace(&infoCaps_, nullptr);
}

GstBusSyncReply GstMediaGraph::onBusMessage(GstBus *, GstMessage *message, gpointer self) {
  static_cast<GstMediaGraph *>(self)->handleMessage(message);
  gst_message_unref(message);
  return GST_BUS_DROP;
}

GstFlowReturn GstMediaGraph::onNewPreroll(GstAppSink *sink, gpointer self) {
  if (GstSample *sample = gst_app_sink_pull_preroll(sink))
    static_cast<GstMediaGraph *>(self)->storeSample(sample);
  return GST_FLOW_OK;
}

GstFlowReturn GstMediaGraph::onNewSample(GstAppSink *sink, gpointer self) {
  if (GstSample *sample = gst_app_sink_pull_sample(sink))
    static_cast<GstMediaGraph *>(self)->storeSample(sample);
  return GST_FLOW_OK;
}

void GstMediaGraph::handleMessage(GstMessage *message) {
  MediaEvent event;
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_EOS:
    event.kind = MediaEvent::EndOfStream;
    break;
  case GST_MESSAGE_ERROR: {
    event.kind = MediaEvent::Error;
    event.text = messageText(message);
    QMutexLocker lock(&mutex_);
    failed_ = true;
    changed_.wakeAll();
    break;
  }
  case GST_MESSAGE_WARNING:
    event.kind = MediaEvent::Warning;
    event.text = messageText(message);
    break;
  case GST_MESSAGE_STEP_DONE: {
    // The audio sink follows a picture step with a step of its own; the
    // picture's is the one asked for. step() reports it once it knows
    // whether a new picture came.
    if (GST_MESSAGE_SRC(message) != GST_OBJECT(videoSink_))
      return;
    QMutexLocker lock(&mutex_);
    ++stepsDone_;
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

void GstMediaGraph::storeSample(GstSample *sample) {
  GstCaps *caps = gst_sample_get_caps(sample);
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  bool sizeChanged = false, wake = false;
  QMutexLocker lock(&mutex_);
  if (caps && buffer && !closing_) {
    bool known = caps == infoCaps_;
    if (!known) {
      GstVideoInfo info;
      if (gst_video_info_from_caps(&info, caps)) {
        gst_caps_replace(&infoCaps_, caps);
        info_ = info;
        const QSize size(info.width, info.height);
        sizeChanged = lastSize_.isValid() && size != lastSize_;
        lastSize_ = size;
        known = true;
      }
    }
    if (known) {
      // Only the buffer is kept: the appsink reuses its sample objects.
      gst_buffer_replace(&frame_, buffer);
      frameInfo_ = info_;
      ++framesStored_;
      wake = !std::exchange(framePosted_, true);
    }
  }
  const QSize size = lastSize_;
  lock.unlock();
  gst_sample_unref(sample);
  if (sizeChanged)
    post({MediaEvent::VideoSizeChanged, size.width(), size.height()});
  if (wake)
    QMetaObject::invokeMethod(this, [this] { deliverFrame(); }, Qt::QueuedConnection);
}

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
  if (reclock && pipeline_) {
    // The usual answer to a lost clock: pausing and playing again picks a new one.
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline_, &state, nullptr, 0);
    if (state == GST_STATE_PLAYING) {
      gst_element_set_state(pipeline_, GST_STATE_PAUSED);
      gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
  }
  emit eventsPending();
}

void GstMediaGraph::deliverFrame() {
  QMutexLocker lock(&mutex_);
  framePosted_ = false;
  lock.unlock();
  emit frameReady();
}

bool GstMediaGraph::settle() const {
  const GstStateChangeReturn r =
      gst_element_get_state(pipeline_, nullptr, nullptr, GstClockTime(options_.settleTimeoutMs) * GST_MSECOND);
  return r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL;
}

} // namespace

// ---- MediaFrame

QSize MediaFrame::size() const {
  return d_ ? QSize(d_->converter->in.width, d_->converter->in.height) : QSize();
}

QSize MediaFrame::aspect() const { return d_ ? displayAspect(d_->converter->in) : QSize(); }

QImage MediaFrame::toImage() const {
  if (!d_)
    return {};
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
  if (size == this->size())
    return toImage();
  if (d_->scaled.size() != size) {
    QImage image(size, QImage::Format_RGB32);
    d_->scaled = {};
    if (!image.isNull() && d_->converter->convert(d_->buffer, size, image.bits(), image.bytesPerLine()))
      d_->scaled = image;
  }
  return d_->scaled;
}

bool MediaFrame::convertInto(QImage *target, QPoint at) const {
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
  uchar *bits = target->bits() + qsizetype(area.y()) * target->bytesPerLine() + qsizetype(area.x()) * 4;
  return d_->converter->convert(d_->buffer, area.size(), bits, target->bytesPerLine());
}

std::unique_ptr<MediaGraph> MediaGraph::create(const MediaOptions &options) {
  if (!initFramework())
    return nullptr;
  auto graph = std::make_unique<GstMediaGraph>(options);
  if (!graph->build())
    return nullptr;
  return graph;
}

} // namespace platform
