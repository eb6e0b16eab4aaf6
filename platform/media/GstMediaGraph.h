#pragma once
// The media graph on GStreamer, inside this folder: a playbin whose pictures
// go to an appsink as decoded and whose sound goes to the configured audio
// sink. Its work is split by job:
// - GstMediaGraph.cpp: the graph's states, from opening to the end, as the
//   panel's calls and the pipeline's settles move it on;
// - GraphPipeline.cpp: the pipeline, what it is asked and what it answers;
// - GraphReports.cpp: what GStreamer's streaming threads report, kept until
//   the graph's thread takes it;
// - SeekSearch, DecoderWatch: the search for a sought picture, and what the
//   decoders are given meanwhile;
// - StreamLength: the length of a stream with no container around it;
// - RgbConversion: the pictures as 32-bit RGB;
// - FlvTagHiding, HugePictureDecoders, LibavDemuxerEnd: corrections of what
//   playbin builds.
// MediaGraph.h stays the one face the panel sees.

#include "media/MediaGraph.h"

#include "DecoderWatch.h"
#include "RgbConversion.h"
#include "SeekSearch.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QTimer>
#include <QWaitCondition>

#include <deque>
#include <exception>
#include <memory>

namespace platform {

// A call waits for GStreamer about a frame's time at most, all its waits
// together; what takes longer finishes on its own and is followed up from the
// event loop, which never waits: the window never stalls on the pipeline.
constexpr int kFrameWaitMs = 40;

bool initFramework();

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

// A callback's data: its own reference to the link.
inline gpointer linkData(const GraphLinkRef &link) { return new GraphLinkRef(link); }
inline void dropLinkData(gpointer data) { delete static_cast<GraphLinkRef *>(data); }
inline GraphLink &linkOf(gpointer data) { return **static_cast<GraphLinkRef *>(data); }

class GstMediaGraph final : public MediaGraph {
public:
  explicit GstMediaGraph(const MediaOptions &options);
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
  void setPresenter(std::shared_ptr<FramePresenter> presenter) override;
  bool nextEvent(MediaEvent *event) override;
  void close() override;

private:
  // ---- The states (GstMediaGraph.cpp) ----
  // Opening: prerolling the first pictures, then going to the first one.
  enum class Opening { No, Prerolling, Starting };
  void checkOpening();
  void continueOpening();
  void opened();
  void failOpening();
  void stopOpening();
  void scanLength();
  void stopLengthScan();
  bool openAgain();
  bool seekFor(int64_t positionNs, bool forStep);
  void afterSettle();
  void seekRefused(int serial);
  void searchOn(int64_t landed, bool stepEnded);
  void watchSearchMove();
  void searchMoveLost();
  void takeQueuedStep();
  void checkStall();
  void tearDown();

  // The time a call from the panel has left to wait, shared by the calls it
  // makes; expired outside them.
  class CallBudget {
  public:
    explicit CallBudget(GstMediaGraph &graph) : graph_(graph) {
      if (graph_.callDepth_++ == 0)
        graph_.callBudget_ = QDeadlineTimer(kFrameWaitMs);
    }
    ~CallBudget() {
      if (--graph_.callDepth_ == 0)
        graph_.callBudget_ = QDeadlineTimer();
    }
    CallBudget(const CallBudget &) = delete;
    CallBudget &operator=(const CallBudget &) = delete;

  private:
    GstMediaGraph &graph_;
  };
  // What the graph carries on from the event loop: the calls it makes to
  // itself wait no more than the one under way, if any.
  class FollowUp {
  public:
    explicit FollowUp(GstMediaGraph &graph) : graph_(graph) { ++graph_.callDepth_; }
    ~FollowUp() { --graph_.callDepth_; }
    FollowUp(const FollowUp &) = delete;
    FollowUp &operator=(const FollowUp &) = delete;

  private:
    GstMediaGraph &graph_;
  };
  int budgetLeftMs() const { return int(std::max<qint64>(callBudget_.remainingTime(), 0)); }

  // ---- The pipeline (GraphPipeline.cpp) ----
  enum class Settle { Done, Failed, Pending };
  bool setFile(const QString &fileName);
  void letGo();
  GstStateChangeReturn settling() const;
  bool headedForPlaying() const;
  bool playingNow() const;
  bool setState(GstState state);
  Settle waitSettled(int timeoutMs);
  // searching: a try of a seek's search, which may find where the pictures
  // end (DecoderWatch).
  bool seekTo(int64_t absoluteNs, bool searching = false);
  bool stepPicture();
  bool picturesEnded() const; // the picture's sink has had the end
  int64_t playedTo() const;   // stream time the picture is at, or the sound once the pictures ended
  int64_t clockPosition() const;
  int64_t frameDurationNs() const;
  int64_t absoluteDuration() const;
  bool countsFromFirstTime() const;
  bool streamingStopped() const;

  // ---- What the streaming threads report (GraphReports.cpp) ----
  static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer data);
  static GstFlowReturn onNewPreroll(GstAppSink *sink, gpointer data);
  static GstFlowReturn onNewSample(GstAppSink *sink, gpointer data);
  static GstPadProbeReturn onFirstAudio(GstPad *pad, GstPadProbeInfo *info, gpointer data);
  static GstPadProbeReturn onFlush(GstPad *pad, GstPadProbeInfo *info, gpointer data);
  void handleMessage(GstMessage *message);
  GstFlowReturn takeSample(GstSample *(*pull)(GstAppSink *), GstAppSink *sink, bool playing) noexcept;
  void storeSample(GstSample *sample, bool playing);
  bool present(GstBuffer *buffer, const GstVideoInfo &info);
  void callbackFailed(const std::exception *e) noexcept;
  void forgetFrame();
  void post(MediaEvent event);
  void deliverEvents();
  void deliverFrame();
  bool isPipelineMessage(GstMessage *message) const {
    return GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_);
  }

  MediaOptions options_;
  // The pipeline, and the link its callbacks reach the graph through.
  GraphLinkRef link_;
  GstElement *pipeline_ = nullptr;
  GstElement *videoSink_ = nullptr;
  std::shared_ptr<DecoderWatch> decoders_;

  // Shared with the streaming threads, under the mutex.
  mutable QMutex mutex_;
  QWaitCondition changed_;
  std::deque<MediaEvent> events_;
  // The newest picture and its layout. The caps change rarely, so they are
  // read only when they do.
  GstBuffer *frame_ = nullptr;
  GstVideoInfo frameInfo_{};
  GstCaps *infoCaps_ = nullptr;
  GstVideoInfo info_{};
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
  int stepsDone_ = 0;
  bool stepEos_ = false;         // the last step went off the last picture
  int framesStored_ = 0;         // pictures that reached the mailbox
  int asyncDone_ = 0;            // times the pipeline settled
  int64_t lastFrameNs_ = -1;     // stream time of the newest picture; -1: none since the last seek
  int64_t firstAudioNs_ = -1;    // stream time of the first sound

  // The presenter and its converter, for the streaming thread; under their
  // own lock, so that a picture being shown never holds up the mailbox.
  QMutex presentMutex_;
  std::shared_ptr<FramePresenter> presenter_;
  std::shared_ptr<RgbConverter> presentConverter_;

  // The graph's thread only.
  int callDepth_ = 0;
  QDeadlineTimer callBudget_; // see CallBudget
  std::shared_ptr<RgbConverter> converter_; // for the newest layout
  // Stopped with the pipeline let go, but for the file's name; the next call
  // that needs a picture builds it again, at the first picture.
  bool released_ = false;
  QString fileName_;
  // Positions count from the first picture; the framework's stream times
  // from wherever the container starts.
  int64_t origin_ = 0; // stream time of the first picture
  int64_t start_ = 0;  // stream time the framework's length counts from
  mutable int64_t longest_ = 0; // the furthest position seen, relative
  // The position last told while playing on, since the last pause, seek or
  // step; -1: none.
  mutable int64_t playedFloor_ = -1;

  // The opening under way and what was asked of the graph meanwhile.
  Opening opening_ = Opening::No;
  QTimer openTimer_;
  QDeadlineTimer openDeadline_;
  bool openShortened_ = false;
  bool reopening_ = false; // the file was open before: its start is known
  int openMark_ = 0;       // asyncDone_ when the opening began
  bool openPlay_ = false;
  int64_t openSeek_ = -1;
  // A bare stream's length, only known once the file has been parsed
  // through (StreamLength); -1 until then. For fileName_.
  bool bareStream_ = false;
  int64_t bareEnd_ = -1;
  std::shared_ptr<std::atomic_bool> lengthScan_; // the parse under way
  QDeadlineTimer lengthScanWait_;

  bool pausePending_ = false; // Paused is reported once the pause settles
  // Paused by pause() while playing: the position is the picture's, the one
  // shown, rather than the clock's when it stopped.
  bool pausedOnPicture_ = false;

  // A seek under way: its target (relative; -1: none), the settle count
  // when its latest move was sent, and the search for its picture.
  int64_t seekTarget_ = -1;
  int seekSerial_ = 0; // seeks sent
  int seekMark_ = 0;
  SeekSearch search_;
  QTimer searchWatch_;       // the latest move of the search, until it settles
  int watchedInput_ = 0;     // decoders_->input as the watch began
  bool seekResumes_ = false; // paused for a search, played again once a seek is done

  // A frame step under way, where it goes, and the pictures stored before it.
  bool stepPending_ = false;
  int64_t stepTarget_ = -1;
  int stepPictures_ = 0;
  // A step asked for while opening or seeking: taken once that is done.
  bool stepQueued_ = false;
  bool stepBySeek_ = false; // the seek under way carries out a step

  // The watch for a demuxer that spins at the end instead of ending.
  QTimer stallTimer_;
  QElapsedTimer stallClock_;
  int64_t stallPosition_ = -1;
  int stallFrames_ = -1;
};

} // namespace platform
