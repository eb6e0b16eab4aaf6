// The media graph on GStreamer: a playbin whose pictures go to an appsink as
// decoded and whose sound goes to the configured audio sink. The pictures
// become 32-bit RGB on the graph's thread, where they are shown (MediaFrame).
//
// GStreamer reports from its streaming threads. The bus is read by a sync
// handler that turns each message into a MediaEvent on a queue and wakes the
// graph's own thread through a queued call; decoded pictures wait in a one-slot
// mailbox the same way. No call waits for the pipeline to settle longer than
// a frame's time: opening, seeks, pauses and steps are finished from the
// event loop when the pipeline settles. Positions count from the first
// picture.

#include "media/MediaGraph.h"

#include "core/AtomicFile.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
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
// A seek stepped forward from an earlier key frame takes this many steps at most.
constexpr int kMaxSeekSteps = 250;
// A seek that lands on a key frame after its target is tried again from
// this much earlier, then from the start, and stepped forward.
constexpr int64_t kSeekMarginsNs[] = {int64_t(GST_SECOND), 5 * int64_t(GST_SECOND)};
// Between a try that landed on a picture and a later one that landed on
// nothing or too late, the point between them is tried until they are this
// many pictures apart; the rest is stepped. Halving keeps the number of
// seeks bounded however far the pictures end before the sound.
constexpr int kSeekStepSpan = 25;
// Seeks one seek may take at all, retries and halvings together.
constexpr int kMaxSeekTries = 40;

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
  bool setState(GstState state);
  bool seekTo(int64_t absoluteNs, QDeadlineTimer deadline = QDeadlineTimer(kFrameWaitMs), int64_t stopNs = -1);
  void seekRefused(int serial);
  void afterSettle();
  void checkStall();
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
  int64_t start_ = 0;  // stream time where the earliest stream starts
  mutable int64_t longest_ = 0; // the furthest position seen, relative
  // A seek under way: its target (relative and as stream time), the settle
  // count when it was sent, the earlier starts tried, and whether the
  // landing is to be stepped forward to the target.
  int64_t seekTarget_ = -1;
  int64_t seekAbsolute_ = -1;
  int seekSerial_ = 0; // seeks sent
  int seekMark_ = 0;
  int seekRetries_ = 0;
  int seekTries_ = 0;
  int64_t seekTry_ = -1;        // where the seek now under way was sent
  int64_t seekGood_ = -1;       // the latest try that landed in time, -1: none yet
  int64_t seekGoodLanded_ = -1; // and the picture it landed on
  int64_t seekBad_ = -1;        // the earliest try that landed on nothing or too late
  int64_t seekNothing_ = -1;    // the earliest try that landed on nothing
  bool stopSet_ = false;        // the pipeline plays up to a stop set by a seek
  bool seekResumes_ = false;    // paused for a search, played again once a seek is done
  int seekSteps_ = 0;
  int64_t seekStepLanded_ = -1; // the picture the latest step went from
  bool seekStepping_ = false;
  bool seekToEnd_ = false; // stepped to the last picture, wherever that is
  bool pausePending_ = false;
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
  QTimer stallTimer_;
  QElapsedTimer stallClock_;
  int64_t stallPosition_ = -1;
  int stallFrames_ = -1;
};

// An FLV whose picture starts long after its sound. The FLV demuxer stops
// waiting for a video stream once it has read 6 s of sound without one, and
// from then on drops every video tag: the file would play as sound only and
// be refused. Playing starts at the first picture, so the sound tags before it
// are never heard; they are hidden from the demuxer instead, by giving their
// type byte a value it skips.
constexpr uint8_t kFlvAudioTag = 8;
constexpr uint8_t kFlvVideoTag = 9;
constexpr uint8_t kFlvSkippedTag = 0;
constexpr int kFlvAac = 10;
constexpr int kFlvAvc = 7;
constexpr uint32_t kFlvLeadLimitMs = 5000; // some margin below the demuxer's 6 s
constexpr int kFlvScanTags = 100000;       // about an hour of sound tags

// The file offsets of the sound tags before the first picture's tag, when
// there is one and it comes after more sound than the demuxer waits through;
// none otherwise (the header announces no video, a short lead, no picture).
// The codec set-up tags that AAC and H.264 start with stay: they carry no
// sound or picture, and the decoders need them.
std::vector<guint64> soundTagsBeforeLateVideo(const QString &fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    return {};
  // The tag headers, read a block at a time: sound tags are small.
  QByteArray block;
  qint64 blockAt = 0;
  const auto bytesAt = [&](guint64 at, qint64 count) -> const uchar * {
    if (qint64(at) < blockAt || qint64(at) + count > blockAt + block.size()) {
      if (!file.seek(qint64(at)))
        return nullptr;
      blockAt = qint64(at);
      block = file.read(16384);
    }
    return qint64(at) + count <= blockAt + block.size()
               ? reinterpret_cast<const uchar *>(block.constData()) + (qint64(at) - blockAt)
               : nullptr;
  };
  const uchar *b = bytesAt(0, 9);
  if (!b || std::memcmp(b, "FLV", 3) != 0 || !(b[4] & 1))
    return {};
  guint64 at = guint64(GST_READ_UINT32_BE(b + 5)) + 4; // past the header and the first tag size
  std::vector<guint64> sound;
  uint32_t firstSoundMs = 0, lastSoundMs = 0;
  for (int n = 0; n < kFlvScanTags && (b = bytesAt(at, 13)); ++n) {
    const uint32_t size = GST_READ_UINT24_BE(b + 1);
    const uint32_t ms = GST_READ_UINT24_BE(b + 4) | uint32_t(b[7]) << 24;
    const bool setUp = size >= 2 && b[12] == 0;
    if (b[0] == kFlvVideoTag && size > 0 && !((b[11] & 0x0f) == kFlvAvc && setUp))
      return lastSoundMs - firstSoundMs > kFlvLeadLimitMs ? sound : std::vector<guint64>();
    if (b[0] == kFlvAudioTag && size > 0 && !((b[11] >> 4) == kFlvAac && setUp)) {
      if (sound.empty())
        firstSoundMs = ms;
      lastSoundMs = std::max(lastSoundMs, ms);
      sound.push_back(at);
    }
    at += 11 + size + 4;
  }
  return {};
}

// The local file that feeds the pad, asked upstream; empty when not a file.
QString fileBehind(GstPad *pad) {
  GstQuery *query = gst_query_new_uri();
  QString fileName;
  if (gst_pad_peer_query(pad, query)) {
    gchar *uri = nullptr;
    gst_query_parse_uri(query, &uri);
    if (gchar *path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr) {
      fileName = QFile::decodeName(path);
      g_free(path);
    }
    g_free(uri);
  }
  gst_query_unref(query);
  return fileName;
}

struct FlvLead {
  std::once_flag scanned;
  std::vector<guint64> hidden; // sorted file offsets of the tags to hide
};

// On the FLV demuxer's input, pulled or pushed. The file is read at the first
// buffer; for the usual file that is a few tags, and the probe goes away.
GstPadProbeReturn hideSoundBeforeLateVideo(GstPad *pad, GstPadProbeInfo *info, gpointer data) noexcept {
  auto *lead = static_cast<FlvLead *>(data);
  try {
    std::call_once(lead->scanned, [&] { lead->hidden = soundTagsBeforeLateVideo(fileBehind(pad)); });
  } catch (...) {
    return GST_PAD_PROBE_REMOVE; // played as the demuxer sees it
  }
  if (lead->hidden.empty())
    return GST_PAD_PROBE_REMOVE;
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer)
    return GST_PAD_PROBE_OK;
  const guint64 offset = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL) ? GST_PAD_PROBE_INFO_OFFSET(info)
                                                                                   : GST_BUFFER_OFFSET(buffer);
  if (offset == GST_BUFFER_OFFSET_NONE)
    return GST_PAD_PROBE_OK;
  const guint64 end = offset + gst_buffer_get_size(buffer);
  auto it = std::lower_bound(lead->hidden.begin(), lead->hidden.end(), offset);
  if (it == lead->hidden.end() || *it >= end)
    return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  for (; it != lead->hidden.end() && *it < end; ++it) {
    const uint8_t skipped = kFlvSkippedTag;
    gst_buffer_fill(buffer, gsize(*it - offset), &skipped, 1);
  }
  return GST_PAD_PROBE_OK;
}

// Every element as playbin adds it, at any depth.
void watchFlvDemuxer(GstBin *, GstBin *, GstElement *element, gpointer) {
  GstElementFactory *factory = gst_element_get_factory(element);
  if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "flvdemux") != 0)
    return;
  if (GstPad *pad = gst_element_get_static_pad(element, "sink")) {
    if (auto *lead = new (std::nothrow) FlvLead)
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &hideSoundBeforeLateVideo, lead,
                        [](gpointer data) { delete static_cast<FlvLead *>(data); });
    gst_object_unref(pad);
  }
}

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
    start_ = firstAudioNs_ >= 0 ? std::min(firstAudioNs_, origin_) : origin_;
    lock.unlock();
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
  if (!setState(GST_STATE_PAUSED))
    return false;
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
  return build() && renderFile(fileName_);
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
  if (opening_ != Opening::No) {
    stepPending_ = false;
    openSeek_ = positionNs;
    return true;
  }
  // At the end and past it the last picture shows: tried a picture before
  // the end, else found by stepping up to it.
  int64_t target = positionNs;
  const int64_t end = absoluteDuration(), last = std::max<int64_t>(end - origin_ - frameDurationNs(), 0);
  seekToEnd_ = end >= 0 && target >= last;
  if (seekToEnd_)
    target = last;
  // The seek and the wait for it share a frame's time.
  const QDeadlineTimer budget(kFrameWaitMs);
  if (!seekTo(origin_ + target, budget))
    return false;
  stepPending_ = false;
  seekTarget_ = target;
  seekAbsolute_ = origin_ + target;
  seekRetries_ = 0;
  seekTries_ = 0;
  seekTry_ = seekAbsolute_;
  seekGood_ = seekGoodLanded_ = seekBad_ = seekNothing_ = -1;
  seekSteps_ = 0;
  seekStepping_ = false;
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

// Where the file ends, as stream time; -1 when unknown. The framework counts
// the duration from where the earliest stream starts.
int64_t GstMediaGraph::absoluteDuration() const {
  if (!pipeline_ && !released_)
    return -1;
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
  // The picture's sink answers directly (and, after a frame step, it is the
  // one that moved); the whole pipeline when it cannot.
  gint64 value = -1;
  if (!gst_element_query_position(videoSink_, GST_FORMAT_TIME, &value) || value < 0)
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
  converter_.reset();
  seekTarget_ = -1;
  seekResumes_ = false;
  stopSet_ = false;
  stepPending_ = false;
  stepQueued_ = false;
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
  // Some demuxers land on the key frame after the target whatever they are
  // asked, or on nothing when no key frame follows it: start earlier and
  // step forward to the target, a picture at a time. Past the last picture
  // (a video that ends before its sound) every try lands on nothing: the
  // last picture lies between the latest try that landed on one and the
  // earliest that did not, and is found by halving that span.
  const int64_t frame = frameDurationNs();
  const bool late = landed < 0 || landed > seekAbsolute_ + frame / 4;
  if (!seekStepping_) {
    if (!late) {
      seekGood_ = seekTry_;
      seekGoodLanded_ = landed;
    } else {
      if (seekBad_ < 0 || seekTry_ < seekBad_)
        seekBad_ = seekTry_;
      if (landed < 0 && (seekNothing_ < 0 || seekTry_ < seekNothing_))
        seekNothing_ = seekTry_;
    }
    int64_t next = -1;
    if (seekGood_ < 0) {
      // Before the first picture is fine: the demuxer goes to the nearest
      // key frame it finds, at last the start of the file.
      if (seekRetries_ <= int(std::size(kSeekMarginsNs)) && nativeVideoSize(nullptr, nullptr))
        next = seekRetries_ < int(std::size(kSeekMarginsNs))
                   ? std::max<int64_t>(seekAbsolute_ - kSeekMarginsNs[seekRetries_], 0)
                   : 0;
      ++seekRetries_;
    } else if (const int64_t from = std::max(seekGood_, seekGoodLanded_);
               seekBad_ > from + kSeekStepSpan * frame && seekTries_ < kMaxSeekTries) {
      next = from + (seekBad_ - from) / 2;
    } else if (late && seekTry_ != seekGood_) {
      next = seekGood_; // the last halving missed: back to the picture before
    }
    if (next >= 0) {
      // Steps and landings are only sure while paused.
      if (!seekResumes_ && GST_STATE_TARGET(pipeline_) == GST_STATE_PLAYING && setState(GST_STATE_PAUSED))
        seekResumes_ = true;
      ++seekTries_;
      seekTry_ = next;
      // Once a try landed on nothing the tries stop a little after it: at
      // a stop the decoder gives up the pictures it holds back (H.264
      // keeps a few), which it otherwise does only at the end of the file,
      // long after the pictures when the sound goes on.
      const int64_t stop = seekGood_ >= 0 && seekNothing_ >= 0 ? seekNothing_ + kSeekStepSpan * frame : -1;
      if (seekTo(next, QDeadlineTimer(kFrameWaitMs), stop))
        return;
    } else if ((seekRetries_ > 0 || seekToEnd_) && !late) {
      seekStepping_ = true;
    }
  }
  lock.relock();
  // A step that brings no new picture is at the end too: after a stop the
  // sink may report steps without one, and then one that never comes.
  const bool offTheEnd = stepEos_ || (seekSteps_ > 0 && landed == seekStepLanded_);
  lock.unlock();
  if (seekStepping_ && !offTheEnd && landed >= 0 && (seekToEnd_ || landed + frame / 2 <= seekAbsolute_) &&
      seekSteps_ < kMaxSeekSteps) {
    ++seekSteps_;
    seekStepLanded_ = landed;
    lock.relock();
    seekMark_ = asyncDone_;
    stepEos_ = false;
    lock.unlock();
    GstEvent *event = gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE);
    if (gst_element_send_event(videoSink_, event))
      return;
  }
  // Done: the position is the picture's, also when the target lay beyond
  // the last one.
  seekTarget_ = -1;
  if (stopSet_) {
    // The tries stopped short of the sound's end so that the decoder gave
    // up its last pictures. When the target lies beyond them the sound goes
    // on from there and the picture shown stays; short of them the stop
    // stays, as the decoder would hold the picture back again.
    if (landed >= 0 && landed + frame <= seekAbsolute_ && seekTo(seekAbsolute_)) {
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
