// The media graph on GStreamer: a playbin whose pictures go to an appsink as
// decoded and whose sound goes to the configured audio sink. The pictures
// become 32-bit RGB on the graph's thread, where they are shown (MediaFrame,
// RgbConversion). This unit opens the file and runs the graph's states; the
// search for a sought picture (SeekSearch) and the two corrections of what
// playbin builds (FlvTagHiding, HugePictureDecoders) are units of their own.
//
// GStreamer reports from its streaming threads. The bus is read by a sync
// handler that turns each message into a MediaEvent on a queue and wakes the
// graph's own thread through a queued call; decoded pictures wait in a one-slot
// mailbox the same way. No call waits for the pipeline to settle longer than
// a frame's time: opening, seeks, pauses and steps are finished from the
// event loop when the pipeline settles. Positions count from the first
// picture.

#include "media/MediaGraph.h"

#include "FlvTagHiding.h"
#include "HugePictureDecoders.h"
#include "RgbConversion.h"
#include "SeekSearch.h"
#include "StreamLength.h"

#include "core/AtomicFile.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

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

// A call waits for GStreamer about a frame's time at most; what takes longer
// finishes on its own and is followed up from the event loop, so the window
// never stalls on the pipeline.
constexpr int kFrameWaitMs = 40;
// How long opening still waits once a streaming thread stopped.
constexpr int kStoppedGraceMs = 1000;
// How often an opening looks for a stopped streaming thread and its time.
constexpr int kOpenCheckMs = 20;
// Playing on without a new picture or a moving position for this long is
// taken as the end: some demuxers spin at the end instead of ending.
constexpr int kStallMs = 2000;
constexpr int kStallCheckMs = 250;
// A seek or step of a seek's search that has not settled after this long,
// with nothing reaching the picture's decoder meanwhile, is taken as landing
// on nothing: near the end of its pictures NUT's demuxer neither delivers a
// picture nor ends. One still decoding its way to the target (from the only
// key frame, at the start) is not. Per 1920 x 1080 pixels of picture: a huge
// one takes seconds to decode. Generous, since a busy machine can
// take over a second to settle an ordinary seek, and a move taken for lost
// too early leaves the search short of the last picture.
constexpr int kSearchMoveMs = 2000;
constexpr int64_t kSearchMovePixels = 1920 * 1080;
// How long opening waits for the length of a bare stream: a file of a few
// hundred MB is parsed through meanwhile. A bigger one opens with its length
// unknown until the parse is done.
constexpr int kLengthScanWaitMs = 2000;

// The stream time of a sample's buffer; -1 when it has none.
int64_t streamTimeOf(GstSample *sample) {
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  const GstSegment *segment = gst_sample_get_segment(sample);
  if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer))
    return -1;
  const guint64 t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  return t == GST_CLOCK_TIME_NONE ? -1 : int64_t(t);
}

QString failureText(const std::exception *e) {
  return e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("internal error");
}

class GstMediaGraph;

// GStreamer's callbacks reach the graph through a link that is cut when the
// graph lets go of a pipeline. The pipeline is then shut down on a worker
// thread: joining its streaming threads waits for each decoder's current
// picture, long for a huge one. Once the link is cut none of those threads
// reaches the graph; cutting it waits for a callback under way.
struct GraphLink {
  QReadWriteLock lock{QReadWriteLock::Recursive};
  GstMediaGraph *graph = nullptr;
};
using GraphLinkRef = std::shared_ptr<GraphLink>;

gpointer linkData(const GraphLinkRef &link) { return new GraphLinkRef(link); }
void dropLinkData(gpointer data) { delete static_cast<GraphLinkRef *>(data); }
GraphLink &linkOf(gpointer data) { return **static_cast<GraphLinkRef *>(data); }

class GstMediaGraph final : public MediaGraph {
public:
  explicit GstMediaGraph(const MediaOptions &options) : options_(options) {
    stallTimer_.setInterval(kStallCheckMs);
    connect(&stallTimer_, &QTimer::timeout, this, [this] { checkStall(); });
    searchWatch_.setSingleShot(true);
    connect(&searchWatch_, &QTimer::timeout, this, [this] { searchMoveLost(); });
    openTimer_.setInterval(kOpenCheckMs);
    connect(&openTimer_, &QTimer::timeout, this, [this] { checkOpening(); });
  }
  ~GstMediaGraph() override { close(); }

  bool build();

  bool renderFile(const QString &fileName) override;
  bool isOpening() const override { return opening_ != Opening::No; }
  bool nativeVideoSize(QSize *size, QSize *aspect) const override;
  bool run() override;
  bool pause() override;
  bool stop() override;
  bool seek(int64_t positionNs) override;
  bool isSeeking() const override { return seekTarget_ >= 0; }
  bool canStep() const override { return videoSink_ != nullptr; }
  bool step() override;
  bool duration(int64_t *ns) const override;
  bool position(int64_t *ns) const override;
  bool stopPosition(int64_t *ns) const override { return duration(ns); }
  MediaFrame takeFrame() override;
  bool nextEvent(MediaEvent *event) override;
  void close() override;

private:
  enum class Settle { Done, Failed, Pending };
  // Opening: prerolling the first pictures, then going to the first one.
  enum class Opening { No, Prerolling, Starting };

  static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer data);
  static GstFlowReturn onNewPreroll(GstAppSink *sink, gpointer data);
  static GstFlowReturn onNewSample(GstAppSink *sink, gpointer data);
  static GstPadProbeReturn onFirstAudio(GstPad *pad, GstPadProbeInfo *info, gpointer data);
  static GstPadProbeReturn onFlush(GstPad *pad, GstPadProbeInfo *info, gpointer data);
  static void onElementAdded(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data);
  static GstPadProbeReturn onDecoderInput(GstPad *pad, GstPadProbeInfo *info, gpointer data);

  void handleMessage(GstMessage *message);
  GstFlowReturn takeSample(GstSample *(*pull)(GstAppSink *), GstAppSink *sink) noexcept;
  void storeSample(GstSample *sample);
  void callbackFailed(const std::exception *e) noexcept;
  void forgetFrame();
  void post(MediaEvent event);
  void deliverEvents();
  void deliverFrame();
  Settle waitSettled(int timeoutMs);
  void checkOpening();
  void continueOpening();
  void opened();
  void failOpening();
  void stopOpening();
  void takeQueuedStep();
  bool streamingStopped() const;
  bool countsFromFirstTime() const;
  bool setState(GstState state);
  bool seekTo(int64_t absoluteNs, QDeadlineTimer deadline = QDeadlineTimer(kFrameWaitMs), int64_t stopNs = -1);
  void seekRefused(int serial);
  void afterSettle();
  void searchOn(int64_t landed, bool stepEnded);
  void searchMoveLost();
  void watchSearchMove();
  void checkStall();
  void scanLength();
  void stopLengthScan();
  int64_t frameDurationNs() const;
  int64_t absoluteDuration() const;
  void tearDown();
  bool openAgain();
  bool isPipelineMessage(GstMessage *message) const {
    return GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_);
  }

  MediaOptions options_;
  GraphLinkRef link_; // of the pipeline below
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
  bool settlePosted_ = false;
  bool closing_ = false;
  bool clockLost_ = false;
  bool failed_ = false;
  bool openingNow_ = false;      // opening_ for the streaming threads
  QString openError_;            // why the opening failed, held back from the events
  bool ended_ = false;           // the end was reported since the last seek
  QString callbackError_;        // a callback failed; reported as an error
  bool callbackFailed_ = false;
  // Stopped with the pipeline let go, but for the file's name; the next call
  // that needs a picture builds it again, at the first picture. Graph's
  // thread.
  bool released_ = false;
  QString fileName_;
  int stepsDone_ = 0;
  bool stepEos_ = false;         // the last step went off the last picture
  int framesStored_ = 0;         // pictures that reached the mailbox
  int asyncDone_ = 0;            // times the pipeline settled
  int64_t lastFrameNs_ = -1;     // stream time of the newest picture; -1: none since the last seek
  int64_t firstAudioNs_ = -1;    // stream time of the first sound

  // The graph's thread only. Positions count from the first picture; the
  // framework's stream times from wherever the container starts.
  int64_t origin_ = 0; // stream time of the first picture
  int64_t start_ = 0;  // stream time the framework's length counts from
  mutable int64_t longest_ = 0; // the furthest position seen, relative
  // A seek under way: its target (relative; -1: none), the settle count
  // when its latest try was sent, and the search for its picture.
  int64_t seekTarget_ = -1;
  int seekSerial_ = 0; // seeks sent
  int seekMark_ = 0;
  SeekSearch search_;
  QTimer searchWatch_; // the latest move of the search, until it settles
  std::atomic<int> decoderInput_{0}; // buffers that reached the picture's decoder
  int watchedInput_ = 0;             // decoderInput_ as the watch began
  bool stopSet_ = false;     // the pipeline plays up to a stop set by a seek
  bool seekResumes_ = false; // paused for a search, played again once a seek is done
  bool pausePending_ = false;
  // Paused by pause() while playing: the position is the picture's, the one
  // shown, rather than the clock's when it stopped.
  bool pausedOnPicture_ = false;
  // A frame step under way: the pictures stored before it and where it goes.
  bool stepPending_ = false;
  int64_t stepTarget_ = -1;
  // A step asked for while opening or seeking: taken once that is done.
  bool stepQueued_ = false;
  // The opening under way and what was asked of the graph meanwhile.
  Opening opening_ = Opening::No;
  QTimer openTimer_;
  QDeadlineTimer openDeadline_;
  bool openShortened_ = false;
  bool reopening_ = false; // the file was open before: its start is known
  int openMark_ = 0; // asyncDone_ when the opening began
  bool openPlay_ = false;
  int64_t openSeek_ = -1;
  // A bare stream's length, only known once the file has been parsed
  // through (StreamLength); -1 until then. For fileName_.
  bool bareStream_ = false;
  int64_t bareEnd_ = -1;
  std::shared_ptr<std::atomic_bool> lengthScan_; // the parse under way
  QDeadlineTimer lengthScanWait_;
  QTimer stallTimer_;
  QElapsedTimer stallClock_;
  int64_t stallPosition_ = -1;
  int stallFrames_ = -1;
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
  g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(&watchFlvDemuxer), nullptr);
  g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(&watchHugeDecoder), nullptr);
  videoSink_ = GST_ELEMENT(gst_object_ref_sink(video));
  link_ = std::make_shared<GraphLink>();
  link_->graph = this;
  g_signal_connect_data(pipeline_, "deep-element-added", G_CALLBACK(&GstMediaGraph::onElementAdded), linkData(link_),
                        GClosureNotify(+[](gpointer data, GClosure *) { dropLinkData(data); }), GConnectFlags(0));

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

bool GstMediaGraph::renderFile(const QString &fileName) {
  if (!pipeline_)
    return false;
  // A pipe or a device would block the open (a pipe until someone writes).
  if (!isRegularFile(fileName))
    return false;
  // The file travels as a URI property, never inside a pipeline description.
  GError *error = nullptr;
  gchar *uri = gst_filename_to_uri(QFile::encodeName(fileName).constData(), &error);
  if (error)
    g_error_free(error);
  if (!uri)
    return false;
  g_object_set(pipeline_, "uri", uri, nullptr);
  if (fileName != fileName_) {
    reopening_ = false;
    longest_ = 0;
    bareStream_ = false;
    bareEnd_ = -1;
    QMutexLocker lock(&mutex_);
    duration_ = -1;
  }
  fileName_ = fileName;
  g_free(uri);
  {
    QMutexLocker lock(&mutex_);
    openingNow_ = true;
    openError_.clear();
    openMark_ = asyncDone_;
  }
  opening_ = Opening::Prerolling;
  openPlay_ = false;
  openSeek_ = -1;
  openShortened_ = false;
  openDeadline_.setRemainingTime(options_.settleTimeoutMs);
  if (!setState(GST_STATE_PAUSED)) {
    opening_ = Opening::No;
    QMutexLocker lock(&mutex_);
    openingNow_ = false;
    return false;
  }
  openTimer_.start();
  return true;
}

// While opening, on the graph's thread: ends it when it failed or ran out of
// time, and goes on once the pipeline settled.
void GstMediaGraph::checkOpening() {
  if (opening_ == Opening::No || !pipeline_) {
    openTimer_.stop();
    return;
  }
  QMutexLocker lock(&mutex_);
  const bool failed = failed_;
  lock.unlock();
  if (failed || gst_element_get_state(pipeline_, nullptr, nullptr, 0) == GST_STATE_CHANGE_FAILURE) {
    failOpening();
    return;
  }
  // A streaming thread that stops before the file is ready has met the end
  // or an error. The end lets the pipeline settle at once; an error is not
  // always reported (the decoder bin may keep it while it plugs elements),
  // so the opening ends soon after.
  if (opening_ == Opening::Prerolling && !openShortened_ && streamingStopped()) {
    openShortened_ = true;
    if (openDeadline_.remainingTime() > kStoppedGraceMs)
      openDeadline_.setRemainingTime(kStoppedGraceMs);
  }
  continueOpening();
  if (opening_ != Opening::No && openDeadline_.hasExpired())
    failOpening();
}

void GstMediaGraph::continueOpening() {
  const GstStateChangeReturn settled = gst_element_get_state(pipeline_, nullptr, nullptr, 0);
  if (settled != GST_STATE_CHANGE_SUCCESS && settled != GST_STATE_CHANGE_NO_PREROLL)
    return;
  QMutexLocker lock(&mutex_);
  if (failed_) {
    lock.unlock();
    failOpening();
    return;
  }
  if (opening_ == Opening::Prerolling) {
    // The state may read settled before the settle is counted; the seek
    // below must not take that count for its own.
    if (asyncDone_ == openMark_ && settled != GST_STATE_CHANGE_NO_PREROLL)
      return;
    origin_ = lastFrameNs_ >= 0 ? lastFrameNs_ : std::max<int64_t>(firstAudioNs_, 0);
    const bool fromFirstTime = countsFromFirstTime();
    start_ = !fromFirstTime ? 0 : firstAudioNs_ >= 0 ? std::min(firstAudioNs_, origin_) : origin_;
    lock.unlock();
    scanLength();
    // Playing starts at the first picture. A file that cannot go there
    // cannot be sought at all: it is refused now rather than failing at
    // every seek.
    if (!seekTo(origin_)) {
      failOpening();
      return;
    }
    opening_ = Opening::Starting;
    openDeadline_.setRemainingTime(options_.settleTimeoutMs);
    return;
  }
  if (asyncDone_ == seekMark_)
    return; // the seek to the first picture is still on its way
  lock.unlock();
  if (lengthScan_ && !lengthScanWait_.hasExpired())
    return;
  opened();
}

// Carries out what was asked while the file was opening.
void GstMediaGraph::opened() {
  opening_ = Opening::No;
  openTimer_.stop();
  {
    QMutexLocker lock(&mutex_);
    openingNow_ = false;
  }
  seekTarget_ = -1;
  post({MediaEvent::Opened});
  // A step asked for after the seek goes from where the seek lands.
  const bool stepAfter = stepQueued_;
  if (openSeek_ > 0 && !seek(std::exchange(openSeek_, -1)))
    post({MediaEvent::Error, 0, 0, QStringLiteral("the file cannot be sought")});
  stepQueued_ = stepAfter;
  takeQueuedStep();
  if (openPlay_) {
    pausePending_ = false;
    if (!run())
      post({MediaEvent::Error, 0, 0, QStringLiteral("the file cannot be played")});
  } else if (std::exchange(pausePending_, false)) {
    post({MediaEvent::Paused});
  }
}

void GstMediaGraph::failOpening() {
  opening_ = Opening::No;
  openTimer_.stop();
  QMutexLocker lock(&mutex_);
  openingNow_ = false;
  QString why = std::exchange(openError_, {});
  lock.unlock();
  if (why.isEmpty())
    why = QStringLiteral("the file cannot be played through");
  // Nothing of it goes on running: a demuxer may be spinning.
  tearDown();
  post({MediaEvent::OpenFailed, 0, 0, why});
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

bool GstMediaGraph::run() {
  if (released_ && !openAgain())
    return false;
  if (opening_ != Opening::No) {
    openPlay_ = true;
    return true;
  }
  if (seekResumes_)
    return true; // once the seek has found its picture
  if (!setState(GST_STATE_PLAYING))
    return false;
  pausedOnPicture_ = false;
  stallClock_.start();
  stallTimer_.start();
  return true;
}

bool GstMediaGraph::pause() {
  if (released_ && !openAgain())
    return false;
  if (opening_ != Opening::No) {
    openPlay_ = false;
    pausePending_ = true; // reported once open
    return true;
  }
  seekResumes_ = false;
  const bool playing = pipeline_ && GST_STATE_TARGET(pipeline_) == GST_STATE_PLAYING;
  if (!setState(GST_STATE_PAUSED))
    return false;
  pausedOnPicture_ = playing;
  stallTimer_.stop();
  switch (waitSettled(kFrameWaitMs)) {
  case Settle::Failed:
    return false;
  case Settle::Done:
    post({MediaEvent::Paused});
    break;
  case Settle::Pending:
    pausePending_ = true; // reported once settled
    break;
  }
  return true;
}

bool GstMediaGraph::stop() {
  // Back to the start with everything but the file's name let go: the
  // decoders keep pictures that take GBs for a huge video. The next play
  // starts from the first picture; a seek, pause or step builds the pipeline
  // first.
  if (released_)
    return true;
  if (!pipeline_)
    return false;
  stallTimer_.stop();
  tearDown();
  released_ = true;
  return true;
}

void GstMediaGraph::stopOpening() {
  opening_ = Opening::No;
  openTimer_.stop();
  openPlay_ = false;
  openSeek_ = -1;
  pausePending_ = false;
  QMutexLocker lock(&mutex_);
  openingNow_ = false;
}

bool GstMediaGraph::openAgain() {
  released_ = false;
  reopening_ = true;
  {
    QMutexLocker lock(&mutex_);
    failed_ = false;
    ended_ = false;
    stepEos_ = false;
    lastFrameNs_ = -1;
    firstAudioNs_ = -1;
  }
  // Opened again, to the first picture, as when the file was first opened.
  if (!build())
    return false;
  if (renderFile(fileName_))
    return true;
  // Deleted or renamed since, or no longer a file: refused as an opening
  // that fails is.
  post({MediaEvent::OpenFailed, 0, 0,
        QFileInfo::exists(fileName_) ? QStringLiteral("the file cannot be opened")
                                     : QStringLiteral("the file no longer exists")});
  return false;
}

int64_t GstMediaGraph::frameDurationNs() const {
  QMutexLocker lock(&mutex_);
  if (infoCaps_ && info_.fps_n > 0 && info_.fps_d > 0)
    return int64_t(gst_util_uint64_scale_int(GST_SECOND, info_.fps_d, info_.fps_n));
  return 40 * int64_t(GST_MSECOND);
}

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

// False when the framework refuses the seek within a frame's time; a refusal
// that comes later is followed up by seekRefused().
bool GstMediaGraph::seekTo(int64_t absoluteNs, QDeadlineTimer deadline, int64_t stopNs) {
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
  // A stop set by an earlier seek stays until one sets it again.
  const GstSeekType stopType = stopNs >= 0 || stopSet_ ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE;
  stopSet_ = stopNs >= 0;
  seekThread().start([answer, pipeline, link = link_, serial, at = std::max<int64_t>(absoluteNs, 0), stopType,
                      stop = stopNs >= 0 ? stopNs : int64_t(GST_CLOCK_TIME_NONE)] {
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    const bool ok = gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, at, stopType, stop);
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

// A seek taken as under way was refused after all, unless a later one
// replaced it: opening fails, or the position is the picture's again.
void GstMediaGraph::seekRefused(int serial) {
  if (serial != seekSerial_ || !pipeline_)
    return;
  if (opening_ != Opening::No) {
    failOpening();
    return;
  }
  seekTarget_ = -1;
  stepQueued_ = false;
  stepPending_ = false;
  if (std::exchange(seekResumes_, false))
    setState(GST_STATE_PLAYING);
  post({MediaEvent::Warning, 0, 0, QStringLiteral("the file cannot be sought there")});
}

bool GstMediaGraph::seek(int64_t positionNs) {
  if (positionNs < 0)
    return false;
  if (released_ && positionNs == 0)
    return true; // where the next play starts anyway
  if (released_ && !openAgain())
    return false;
  if (!pipeline_)
    return false;
  stepQueued_ = false;
  pausedOnPicture_ = false;
  if (opening_ != Opening::No) {
    stepPending_ = false;
    openSeek_ = positionNs;
    return true;
  }
  // At the end and past it the last picture shows: tried a picture before
  // the end, else found by stepping up to it.
  int64_t target = positionNs;
  const int64_t end = absoluteDuration(), last = std::max<int64_t>(end - origin_ - frameDurationNs(), 0);
  const bool toEnd = end >= 0 && target >= last;
  if (toEnd)
    target = last;
  // The seek and the wait for it share a frame's time.
  const QDeadlineTimer budget(kFrameWaitMs);
  if (!seekTo(origin_ + target, budget))
    return false;
  stepPending_ = false;
  seekTarget_ = target;
  search_.start(origin_ + target, toEnd);
  watchSearchMove();
  stallClock_.restart();
  if (waitSettled(int(std::max<qint64>(budget.remainingTime(), 0))) == Settle::Failed) {
    seekTarget_ = -1;
    return false;
  }
  afterSettle();
  return true;
}

bool GstMediaGraph::step() {
  if (released_ && !openAgain())
    return false;
  if (!pipeline_ || !videoSink_)
    return false;
  // Once the pictures have ended (played or sought to the end, or stepped
  // off the last one) the sink never reports a step: nothing to step to.
  // A seek still on its way: the step goes from its picture, once there.
  QDeadlineTimer seekDeadline(kFrameWaitMs);
  while (opening_ == Opening::No && seekTarget_ >= 0 && !seekDeadline.hasExpired()) {
    if (waitSettled(int(std::max<qint64>(seekDeadline.remainingTime(), 1))) != Settle::Done)
      break;
    afterSettle();
  }
  if (opening_ != Opening::No || seekTarget_ >= 0) {
    // Taken once the file is open or the seek has landed; one at a time.
    if (stepQueued_)
      return false;
    int64_t from = 0;
    position(&from);
    stepQueued_ = true;
    stepPending_ = true;
    pausedOnPicture_ = false;
    stepTarget_ = from + frameDurationNs();
    return true;
  }
  if (gst_app_sink_is_eos(GST_APP_SINK(videoSink_)))
    return false;
  int64_t from = 0;
  position(&from);
  QMutexLocker lock(&mutex_);
  const int stepsBefore = stepsDone_;
  failed_ = false;
  lock.unlock();
  // Not intermediate: the sink then prerolls the next picture as a state
  // change of its own.
  pausedOnPicture_ = false;
  GstEvent *event = gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE);
  if (!gst_element_send_event(videoSink_, event))
    return false;
  lock.relock();
  QDeadlineTimer deadline(kFrameWaitMs);
  while (stepsDone_ == stepsBefore && !failed_ && !closing_)
    if (!changed_.wait(&mutex_, deadline))
      break;
  const bool stepped = stepsDone_ != stepsBefore;
  const bool offTheEnd = stepEos_;
  const bool failed = failed_ || closing_;
  lock.unlock();
  if (failed)
    return false;
  // A step from the last picture ends the stream instead of showing another.
  if (stepped && offTheEnd)
    return false;
  if (stepped && waitSettled(int(std::max<qint64>(deadline.remainingTime(), 0))) == Settle::Done) {
    post({MediaEvent::StepDone});
    return true;
  }
  // Still on its way: the next picture's time until it is there.
  stepPending_ = true;
  stepTarget_ = from + frameDurationNs();
  return true;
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

bool GstMediaGraph::duration(int64_t *ns) const {
  // Known once the first picture is, or from the first opening of the file.
  if (opening_ == Opening::Prerolling && !reopening_)
    return false;
  const int64_t end = absoluteDuration();
  if (end < 0)
    return false;
  int64_t now = 0;
  position(&now); // counts into longest_
  // Some containers understate it: what has been played is there.
  *ns = std::max(end - origin_, longest_);
  return true;
}

bool GstMediaGraph::position(int64_t *ns) const {
  if (released_) {
    *ns = 0;
    return true;
  }
  if (!pipeline_)
    return false;
  // A step waiting for a seek or the opening reports where it goes.
  if (stepPending_) {
    *ns = stepTarget_;
    return true;
  }
  if (opening_ != Opening::No) {
    *ns = std::max<int64_t>(openSeek_, 0);
    return true;
  }
  if (seekTarget_ >= 0) {
    *ns = seekTarget_;
    return true;
  }
  if (pausedOnPicture_) {
    QMutexLocker lock(&mutex_);
    if (lastFrameNs_ >= 0) {
      *ns = std::max<int64_t>(lastFrameNs_ - origin_, 0);
      longest_ = std::max(longest_, *ns);
      return true;
    }
  }
  // The picture's sink answers directly (and, after a frame step, it is the
  // one that moved); the whole pipeline when it cannot, or once the pictures
  // have ended and the sound plays on (the sink's answer stops short then).
  gint64 value = -1;
  if (gst_app_sink_is_eos(GST_APP_SINK(videoSink_)) || !gst_element_query_position(videoSink_, GST_FORMAT_TIME, &value) ||
      value < 0)
    if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &value) || value < 0)
      return false;
  *ns = std::max<int64_t>(value - origin_, 0);
  longest_ = std::max(longest_, *ns);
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

void GstMediaGraph::close() {
  released_ = false;
  if (!pipeline_)
    return;
  stallTimer_.stop();
  {
    QMutexLocker lock(&mutex_);
    closing_ = true;
    changed_.wakeAll();
  }
  tearDown();
  QMutexLocker lock(&mutex_);
  events_.clear();
  callbackFailed_ = false;
}

void GstMediaGraph::tearDown() {
  {
    QWriteLocker cut(&link_->lock);
    link_->graph = nullptr;
  }
  link_.reset();
  // Going to NULL joins every streaming thread. It cannot be refused: an
  // element that fails to shut down is let go all the same.
  GstElement *pipeline = std::exchange(pipeline_, nullptr);
  GstElement *sink = std::exchange(videoSink_, nullptr);
  QThreadPool::globalInstance()->start([pipeline, sink] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  });
  stopOpening();
  stopLengthScan();
  converter_.reset();
  seekTarget_ = -1;
  searchWatch_.stop();
  seekResumes_ = false;
  stopSet_ = false;
  stepPending_ = false;
  stepQueued_ = false;
  pausedOnPicture_ = false;
  forgetFrame();
}

void GstMediaGraph::forgetFrame() {
  QMutexLocker lock(&mutex_);
  if (frame_)
    gst_buffer_unref(std::exchange(frame_, nullptr));
  gst_caps_replace(&infoCaps_, nullptr);
}

// The callbacks below run on GStreamer's threads, inside its C code: nothing
// may be thrown through them. A failure becomes an error report instead.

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
  return link.graph ? link.graph->takeSample(gst_app_sink_pull_preroll, sink) : GST_FLOW_FLUSHING;
}

GstFlowReturn GstMediaGraph::onNewSample(GstAppSink *sink, gpointer data) {
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  return link.graph ? link.graph->takeSample(gst_app_sink_pull_sample, sink) : GST_FLOW_FLUSHING;
}

GstFlowReturn GstMediaGraph::takeSample(GstSample *(*pull)(GstAppSink *), GstAppSink *sink) noexcept {
  try {
    if (GstSample *sample = pull(sink))
      storeSample(sample);
    return GST_FLOW_OK;
  } catch (const std::exception &e) {
    callbackFailed(&e);
  } catch (...) {
    callbackFailed(nullptr);
  }
  return GST_FLOW_ERROR;
}

GstPadProbeReturn GstMediaGraph::onFirstAudio(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  GstMediaGraph *graph = link.graph;
  if (!graph)
    return GST_PAD_PROBE_REMOVE;
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
    return GST_PAD_PROBE_OK;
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

// A picture decoder as playbin plugs it: what reaches it shows that a seek
// is still under way.
void GstMediaGraph::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data) {
  GstElementFactory *factory = gst_element_get_factory(element);
  const gchar *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (!klass || !strstr(klass, "Decoder") || !strstr(klass, "Video"))
    return;
  if (GstPad *pad = gst_element_get_static_pad(element, "sink")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstMediaGraph::onDecoderInput,
                      linkData(*static_cast<GraphLinkRef *>(data)), dropLinkData);
    gst_object_unref(pad);
  }
}

GstPadProbeReturn GstMediaGraph::onDecoderInput(GstPad *, GstPadProbeInfo *, gpointer data) {
  GraphLink &link = linkOf(data);
  QReadLocker hold(&link.lock);
  if (!link.graph)
    return GST_PAD_PROBE_REMOVE;
  ++link.graph->decoderInput_;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GstMediaGraph::onFlush(GstPad *, GstPadProbeInfo *info, gpointer data) {
  // The end of a flush: every picture the sink takes from now on is new.
  // Its streaming thread waits meanwhile, so none slips in from before.
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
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
    if (!isPipelineMessage(message))
      return;
    QMutexLocker lock(&mutex_);
    ++asyncDone_;
    changed_.wakeAll();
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
  const int64_t time = streamTimeOf(sample);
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
      lastFrameNs_ = time;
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

// On the graph's thread after the pipeline settled: finishes what a call
// left under way.
void GstMediaGraph::afterSettle() {
  QMutexLocker lock(&mutex_);
  settlePosted_ = false;
  const int settled = asyncDone_;
  const int64_t landed = lastFrameNs_;
  lock.unlock();
  if (!pipeline_)
    return;
  if (opening_ != Opening::No) {
    continueOpening();
    return;
  }
  if (pausePending_ && gst_element_get_state(pipeline_, nullptr, nullptr, 0) == GST_STATE_CHANGE_SUCCESS) {
    pausePending_ = false;
    post({MediaEvent::Paused});
  }
  if (stepPending_ && !stepQueued_ && seekTarget_ < 0) {
    stepPending_ = false;
    lock.relock();
    const bool offTheEnd = stepEos_;
    lock.unlock();
    if (!offTheEnd)
      post({MediaEvent::StepDone});
  }
  if (seekTarget_ < 0 || settled == seekMark_)
    return;
  lock.relock();
  const bool stepEnded = stepEos_;
  lock.unlock();
  searchOn(landed, stepEnded);
}

void GstMediaGraph::watchSearchMove() {
  QMutexLocker lock(&mutex_);
  const int64_t pixels = infoCaps_ ? int64_t(info_.width) * info_.height : 0;
  lock.unlock();
  watchedInput_ = decoderInput_;
  searchWatch_.start(int(kSearchMoveMs * std::max<int64_t>(1, pixels / kSearchMovePixels)));
}

void GstMediaGraph::searchMoveLost() {
  if (!pipeline_ || opening_ != Opening::No || seekTarget_ < 0)
    return;
  QMutexLocker lock(&mutex_);
  const bool settled = asyncDone_ != seekMark_;
  const int64_t shown = lastFrameNs_;
  lock.unlock();
  if (settled)
    return; // its settle is on its way
  if (decoderInput_ != watchedInput_) {
    watchSearchMove(); // still decoding its way there
    return;
  }
  const bool step = search_.stepping();
  searchOn(-1, step);
  // A lost step leaves the pipeline short of settling, and then it would
  // neither play nor end: it goes back to the picture shown, which settles.
  if (step && seekTarget_ < 0 && shown >= 0)
    seekTo(shown);
}

// A seek's search after its latest move landed: another try, a step forward
// from where it landed, or done.
void GstMediaGraph::searchOn(int64_t landed, bool stepEnded) {
  const int64_t frame = frameDurationNs();
  if (!search_.stepping()) {
    if (const std::optional<SeekSearch::Try> next = search_.nextTry(landed, frame, nativeVideoSize(nullptr, nullptr))) {
      // Steps and landings are only sure while paused.
      if (!seekResumes_ && GST_STATE_TARGET(pipeline_) == GST_STATE_PLAYING && setState(GST_STATE_PAUSED))
        seekResumes_ = true;
      if (seekTo(next->at, QDeadlineTimer(kFrameWaitMs), next->stop)) {
        watchSearchMove();
        return;
      }
    }
  }
  if (search_.stepOn(landed, frame, stepEnded)) {
    {
      QMutexLocker lock(&mutex_);
      seekMark_ = asyncDone_;
      stepEos_ = false;
    }
    GstEvent *event = gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE);
    if (gst_element_send_event(videoSink_, event)) {
      watchSearchMove();
      return;
    }
  }
  // Done: the position is the picture's, also when the target lay beyond
  // the last one.
  seekTarget_ = -1;
  searchWatch_.stop();
  if (stopSet_) {
    // The tries stopped short of the sound's end so that the decoder gave
    // up its last pictures. When the target lies beyond them the sound goes
    // on from there and the picture shown stays; short of them the stop
    // stays, as the decoder would hold the picture back again.
    if (landed >= 0 && landed + frame <= search_.target() && seekTo(search_.target())) {
      stepQueued_ = false; // past the last picture: nothing to step to
      stepPending_ = false;
    }
  }
  if (std::exchange(seekResumes_, false))
    setState(GST_STATE_PLAYING);
  takeQueuedStep();
}

void GstMediaGraph::takeQueuedStep() {
  if (!std::exchange(stepQueued_, false))
    return;
  stepPending_ = false;
  step(); // at the end there is nothing to step to: the position stays
}

// A bare stream is parsed through for its length, once per file.
void GstMediaGraph::scanLength() {
  if (lengthScan_ || bareEnd_ >= 0)
    return;
  GstElementFactory *parser = bareStreamParser(GST_BIN(pipeline_));
  if (!parser)
    return;
  bareStream_ = true;
  lengthScan_ = scanStreamLength(QFile::encodeName(fileName_), parser, [link = link_](int64_t end) {
    QReadLocker hold(&link->lock);
    if (GstMediaGraph *graph = link->graph)
      QMetaObject::invokeMethod(graph, [graph, end] {
        if (!graph->lengthScan_)
          return;
        graph->lengthScan_.reset();
        graph->bareEnd_ = end;
        // Unparsable to its end: the guess is better than nothing.
        graph->bareStream_ = end >= 0;
        if (graph->opening_ == Opening::Starting)
          graph->continueOpening();
      }, Qt::QueuedConnection);
  });
  gst_object_unref(parser);
  lengthScanWait_.setRemainingTime(kLengthScanWaitMs);
}

void GstMediaGraph::stopLengthScan() {
  if (lengthScan_)
    *std::exchange(lengthScan_, nullptr) = true;
}

void GstMediaGraph::checkStall() {
  if (!pipeline_)
    return;
  QMutexLocker lock(&mutex_);
  const bool ended = ended_;
  const int frames = framesStored_;
  lock.unlock();
  gint64 position = -1;
  gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position);
  GstState state = GST_STATE_VOID_PENDING;
  const bool playing = gst_element_get_state(pipeline_, &state, nullptr, 0) == GST_STATE_CHANGE_SUCCESS &&
                       state == GST_STATE_PLAYING;
  if (ended || !playing || seekTarget_ >= 0 || position != stallPosition_ || frames != stallFrames_) {
    stallPosition_ = position;
    stallFrames_ = frames;
    stallClock_.restart();
    return;
  }
  if (stallClock_.elapsed() < kStallMs)
    return;
  lock.relock();
  if (std::exchange(ended_, true))
    return;
  lock.unlock();
  stallTimer_.stop();
  post({MediaEvent::EndOfStream});
}

} // namespace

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
      if (GstElement *audio = gst_element_factory_make(audioSink.constData(), nullptr)) {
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
