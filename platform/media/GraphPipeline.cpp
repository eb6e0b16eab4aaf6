// The graph's pipeline: how it is built, what it is asked (states, seeks)
// and what it answers (sizes, times, where its streaming threads stand).

#include "GstMediaGraph.h"

#include "FlvTagHiding.h"
#include "HugePictureDecoders.h"
#include "LibavDemuxerEnd.h"

#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {

MediaGraph::~MediaGraph() = default;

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

namespace {

// The system's audio output as the automatic sink finds it: it tries every
// output the framework has, in turn, whenever it gets ready, which is on the
// window's thread as a file opens; tens of ms, more where outputs fail. It
// is found once, off that thread, and the output it chose is made directly.
// Where it found none (its stand-in, a fake sink) it is asked again, off that
// thread, each time a graph is built, so that an output that comes later is
// taken.
constexpr char kAutoAudioSink[] = "autoaudiosink";
constexpr char kNoAudioOutput[] = "fakesink";

struct AudioOutputChoice {
  QMutex mutex;
  QByteArray factory; // empty: not known yet
  bool asking = false;
};

AudioOutputChoice &audioOutputChoice() {
  static AudioOutputChoice *const choice = new AudioOutputChoice;
  return *choice;
}

// On a worker thread: the output the automatic sink chooses, made ready and
// let go again.
void findAudioOutput() {
  QByteArray found;
  if (GstElement *sink = gst_element_factory_make(kAutoAudioSink, nullptr)) {
    gst_object_ref_sink(sink);
    if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE && GST_IS_BIN(sink)) {
      GstIterator *children = gst_bin_iterate_elements(GST_BIN(sink));
      GValue child = G_VALUE_INIT;
      if (gst_iterator_next(children, &child) == GST_ITERATOR_OK) {
        if (GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&child))))
          found = GST_OBJECT_NAME(factory);
        g_value_unset(&child);
      }
      gst_iterator_free(children);
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
  }
  AudioOutputChoice &choice = audioOutputChoice();
  QMutexLocker lock(&choice.mutex);
  if (!found.isEmpty())
    choice.factory = found;
  choice.asking = false;
}

void askForAudioOutput() {
  AudioOutputChoice &choice = audioOutputChoice();
  QMutexLocker lock(&choice.mutex);
  if (std::exchange(choice.asking, true))
    return;
  lock.unlock();
  QThreadPool::globalInstance()->start([] { findAudioOutput(); });
}

// The element to make for the configured audio output.
QByteArray audioOutput(const QString &configured) {
  const QByteArray name = configured.toUtf8();
  if (name != kAutoAudioSink)
    return name;
  AudioOutputChoice &choice = audioOutputChoice();
  QMutexLocker lock(&choice.mutex);
  const QByteArray chosen = choice.factory;
  lock.unlock();
  if (chosen.isEmpty() || chosen == kNoAudioOutput)
    askForAudioOutput();
  return chosen.isEmpty() ? name : chosen;
}

} // namespace

bool GstMediaGraph::build() {
  GstElement *playbin = gst_element_factory_make("playbin", nullptr);
  GstElement *video = gst_element_factory_make("appsink", nullptr);
  GstElement *audio = gst_element_factory_make(audioOutput(options_.audioSink).constData(), nullptr);
  if (!playbin || !video || !audio) {
    for (GstElement *e : {playbin, video, audio})
      if (e)
        gst_object_unref(gst_object_ref_sink(e));
    return false;
  }
  pipeline_ = GST_ELEMENT(gst_object_ref_sink(playbin));
  videoSink_ = GST_ELEMENT(gst_object_ref_sink(video));
  link_ = std::make_shared<GraphLink>();
  link_->graph = this;
  g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(&watchFlvDemuxer), nullptr);
  g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(&watchHugeDecoder), nullptr);
  g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(&watchLibavDemuxer), nullptr);
  decoders_ = std::make_shared<DecoderWatch>();
  watchDecoders(pipeline_, decoders_);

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
  gst_app_sink_set_callbacks(GST_APP_SINK(videoSink_), &callbacks, linkData(link_), dropLinkData);

  // A silent sink still keeps time with the picture.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(audio), "sync"))
    g_object_set(audio, "sync", TRUE, nullptr);
  // What the mailbox holds when a seek flushes the sink is from before it.
  if (GstPad *pad = gst_element_get_static_pad(videoSink_, "sink")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, &GstMediaGraph::onFlush, linkData(link_), dropLinkData);
    gst_object_unref(pad);
  }
  // Where the sound starts tells where the file's times start.
  if (GstPad *pad = gst_element_get_static_pad(audio, "sink")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstMediaGraph::onFirstAudio, linkData(link_), dropLinkData);
    gst_object_unref(pad);
  }
  g_object_set(pipeline_, "video-sink", videoSink_, "audio-sink", audio, nullptr);
  // Volume and colour balance are never changed: without their elements
  // (passing everything through) each picture and sound buffer does less.
  guint flags = 0;
  g_object_get(pipeline_, "flags", &flags, nullptr);
  g_object_set(pipeline_, "flags", flags & ~(0x10u /* soft-volume */ | 0x400u /* soft-colorbalance */), nullptr);

  GstBus *bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &GstMediaGraph::onBusMessage, linkData(link_), dropLinkData);
  gst_object_unref(bus);
  return true;
}

bool GstMediaGraph::setFile(const QString &fileName) {
  // The file travels as a URI property, never inside a pipeline description.
  GError *error = nullptr;
  gchar *uri = gst_filename_to_uri(QFile::encodeName(fileName).constData(), &error);
  if (error)
    g_error_free(error);
  if (!uri)
    return false;
  g_object_set(pipeline_, "uri", uri, nullptr);
  g_free(uri);
  return true;
}

// Lets go of the pipeline: its callbacks no longer reach the graph, and it
// shuts down on a worker thread. Going to NULL joins every streaming thread.
// It cannot be refused: an element that fails to shut down is let go all the
// same.
void GstMediaGraph::letGo() {
  {
    QWriteLocker cut(&link_->lock);
    link_->graph = nullptr;
  }
  link_.reset();
  decoders_.reset();
  GstElement *pipeline = std::exchange(pipeline_, nullptr);
  GstElement *sink = std::exchange(videoSink_, nullptr);
  QThreadPool::globalInstance()->start([pipeline, sink] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  });
}

GstStateChangeReturn GstMediaGraph::settling() const { return gst_element_get_state(pipeline_, nullptr, nullptr, 0); }

bool GstMediaGraph::headedForPlaying() const { return pipeline_ && GST_STATE_TARGET(pipeline_) == GST_STATE_PLAYING; }

bool GstMediaGraph::playingNow() const {
  GstState state = GST_STATE_VOID_PENDING;
  return gst_element_get_state(pipeline_, &state, nullptr, 0) == GST_STATE_CHANGE_SUCCESS &&
         state == GST_STATE_PLAYING;
}

bool GstMediaGraph::stepPicture() {
  // Not intermediate: the sink then prerolls the next picture as a state
  // change of its own.
  return gst_element_send_event(videoSink_, gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE));
}

bool GstMediaGraph::picturesEnded() const { return gst_app_sink_is_eos(GST_APP_SINK(videoSink_)); }

int64_t GstMediaGraph::playedTo() const {
  // The picture's sink answers directly (and, after a frame step, it is the
  // one that moved); the whole pipeline when it cannot, or once the pictures
  // have ended and the sound plays on (the sink's answer stops short then).
  gint64 value = -1;
  if (picturesEnded() || !gst_element_query_position(videoSink_, GST_FORMAT_TIME, &value) || value < 0)
    if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &value) || value < 0)
      return -1;
  return value;
}

int64_t GstMediaGraph::clockPosition() const {
  gint64 value = -1;
  gst_element_query_position(pipeline_, GST_FORMAT_TIME, &value);
  return value;
}

bool GstMediaGraph::setState(GstState state) {
  if (!pipeline_)
    return false;
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline_, &current, &pending, 0);
  if (gst_element_set_state(pipeline_, state) != GST_STATE_CHANGE_FAILURE)
    return true;
  // Some elements may have changed already: back to where the pipeline was
  // headed, so that the next call finds it as the last one left it.
  gst_element_set_state(pipeline_, pending != GST_STATE_VOID_PENDING ? pending : current);
  return false;
}

// Waits until the pipeline has settled, it failed, or the time is up;
// returns at once when GStreamer reports an error.
GstMediaGraph::Settle GstMediaGraph::waitSettled(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    switch (gst_element_get_state(pipeline_, nullptr, nullptr, 0)) {
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL:
      return Settle::Done;
    case GST_STATE_CHANGE_FAILURE:
      return Settle::Failed;
    default:
      break;
    }
    QMutexLocker lock(&mutex_);
    if (failed_ || closing_)
      return Settle::Failed;
    if (deadline.hasExpired())
      return Settle::Pending;
    // Woken by every settle, state change and error; the slice covers a
    // wake-up that came between the check and the wait.
    changed_.wait(&mutex_, QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 10)));
  }
}

namespace {

// Seeks are sent from this thread, one after the other: a flushing seek
// waits for each decoder's current picture, long for a huge one.
QThreadPool &seekThread() {
  static QThreadPool *const pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

} // namespace

// False when the framework refuses the seek within the call's time; a refusal
// that comes later is followed up by seekRefused().
bool GstMediaGraph::seekTo(int64_t absoluteNs, bool searching) {
  const QDeadlineTimer deadline = callBudget_;
  // Counted before: a quick seek settles before it returns.
  QMutexLocker lock(&mutex_);
  const int mark = asyncDone_;
  lock.unlock();
  struct Answer {
    QMutex mutex;
    QWaitCondition given;
    bool done = false, ok = false, late = false;
  };
  auto answer = std::make_shared<Answer>();
  GstElement *pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  const int serial = ++seekSerial_;
  decoders_->tryAt(searching ? std::max<int64_t>(absoluteNs, 0) : -1);
  seekThread().start([answer, pipeline, link = link_, serial, at = std::max<int64_t>(absoluteNs, 0)] {
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    const bool ok = gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags, at);
    gst_object_unref(pipeline);
    QMutexLocker lock(&answer->mutex);
    answer->done = true;
    answer->ok = ok;
    answer->given.wakeAll();
    if (ok || !answer->late)
      return;
    lock.unlock();
    QReadLocker hold(&link->lock);
    if (GstMediaGraph *graph = link->graph)
      QMetaObject::invokeMethod(graph, [graph, serial] { graph->seekRefused(serial); }, Qt::QueuedConnection);
  });
  QMutexLocker wait(&answer->mutex);
  while (!answer->done && answer->given.wait(&answer->mutex, deadline)) {
  }
  if (answer->done && !answer->ok)
    return false;
  answer->late = !answer->done;
  wait.unlock();
  lock.relock();
  ended_ = false;
  stepEos_ = false;
  seekMark_ = mark;
  return true;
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

int64_t GstMediaGraph::frameDurationNs() const {
  QMutexLocker lock(&mutex_);
  if (infoCaps_ && info_.fps_n > 0 && info_.fps_d > 0)
    return int64_t(gst_util_uint64_scale_int(GST_SECOND, info_.fps_d, info_.fps_n));
  return 40 * int64_t(GST_MSECOND);
}

// Where the file ends, as stream time; -1 when unknown.
int64_t GstMediaGraph::absoluteDuration() const {
  if (!pipeline_ && !released_)
    return -1;
  // The parser's guess is never taken for it.
  if (bareStream_)
    return bareEnd_;
  QMutexLocker lock(&mutex_);
  int64_t known = duration_;
  lock.unlock();
  if (known < 0) {
    if (!pipeline_)
      return -1;
    gint64 value = -1;
    if (!gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &value) || value < 0)
      return -1;
    known = value;
    lock.relock();
    duration_ = known;
  }
  return start_ + known;
}

// Whether the length the framework gives counts from the file's first time
// rather than from 0. MPEG program and transport streams start wherever the
// encoder's clock stood, and their demuxers give the time from there to the
// end; the others give the time of the end (an FLV whose sound starts at 80 ms
// or whose first sound is hidden, as above, still ends at its last time).
bool GstMediaGraph::countsFromFirstTime() const {
  bool found = false;
  GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(pipeline_));
  GValue element = G_VALUE_INIT;
  while (!found && gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&element)));
    const gchar *name = factory ? GST_OBJECT_NAME(factory) : "";
    found = std::strcmp(name, "mpegpsdemux") == 0 || std::strcmp(name, "tsdemux") == 0;
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);
  return found;
}

// Whether a demuxer's streaming thread has stopped: at the end of its data
// or after an error.
bool GstMediaGraph::streamingStopped() const {
  bool stopped = false;
  GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(pipeline_));
  GValue element = G_VALUE_INIT;
  while (!stopped && gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstElement *e = GST_ELEMENT(g_value_get_object(&element));
    GstElementFactory *factory = gst_element_get_factory(e);
    const gchar *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass || !strstr(klass, "Demux")) {
      g_value_reset(&element);
      continue;
    }
    GstIterator *pads = gst_element_iterate_pads(e);
    GValue pad = G_VALUE_INIT;
    while (!stopped && gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
      GstPad *p = GST_PAD(g_value_get_object(&pad));
      GST_OBJECT_LOCK(p);
      GstTask *task = GST_PAD_TASK(p) ? GST_TASK(gst_object_ref(GST_PAD_TASK(p))) : nullptr;
      GST_OBJECT_UNLOCK(p);
      if (task) {
        stopped = gst_task_get_state(task) == GST_TASK_PAUSED;
        gst_object_unref(task);
      }
      g_value_reset(&pad);
    }
    g_value_unset(&pad);
    gst_iterator_free(pads);
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);
  return stopped;
}

void MediaGraph::prepare(const MediaOptions &options) {
  static std::once_flag started;
  std::call_once(started, [&] {
    QThreadPool::globalInstance()->start([audioSink = options.audioSink.toUtf8()] {
      if (!initFramework())
        return;
      // Making an element loads its plugin; these are the graph's own and
      // the ones playbin makes as it opens a file.
      for (const char *name : {"playbin", "appsink", "uridecodebin", "decodebin", "typefind", "filesrc", "queue2",
                               "multiqueue", "playsink", "audioconvert", "audioresample"})
        if (GstElement *e = gst_element_factory_make(name, nullptr))
          gst_object_unref(gst_object_ref_sink(e));
      // An audio output finds and opens its device as it gets ready: the
      // libraries behind it load then.
      if (audioSink == kAutoAudioSink) {
        askForAudioOutput();
      } else if (GstElement *audio = gst_element_factory_make(audioSink.constData(), nullptr)) {
        gst_object_ref_sink(audio);
        gst_element_set_state(audio, GST_STATE_READY);
        gst_element_set_state(audio, GST_STATE_NULL);
        gst_object_unref(audio);
      }
    });
  });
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
