#pragma once
// One media file played by the system's media framework: opened, run,
// paused, stopped at the start, sought and stepped frame by frame. No call
// waits longer than a frame's time for the framework; what takes longer, the
// opening among it, finishes through the event loop. The decoded pictures and
// the framework's reports are handed to the thread that created the graph
// (the main thread) through its event loop; only a FramePresenter, when one
// is set, is called on the framework's streaming thread.
//
// Pictures arrive as decoded and become 32-bit RGB only where they are shown,
// at the size they are shown: converted and scaled in one step straight into
// the surface that is painted, no picture is converted into a buffer of its
// own at its full size and then scaled or copied again.

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// One decoded picture, as the decoder made it; copies share it. Used on the
// thread it was given on only (the graph's, or a presenter's streaming
// thread); it may outlive the graph.
class MediaFrame {
public:
  MediaFrame() = default;

  bool isNull() const { return !d_; }
  QSize size() const;
  // The display aspect (width : height).
  QSize aspect() const;

  // The picture in 32-bit RGB (QImage::Format_RGB32), converted on the first
  // call and kept.
  QImage toImage() const;
  // The same scaled to size as it is converted; the picture of the size
  // asked for last is kept.
  QImage toImage(const QSize &size) const;
  // Converts the picture, unscaled, straight into target with its top-left
  // corner at `at`: the same pixels that toImage() gives. False, leaving
  // target alone, when target is not 32-bit RGB (RGB32, ARGB32 or
  // ARGB32_Premultiplied; the picture is opaque) or the picture does not fit.
  bool convertInto(QImage *target, QPoint at) const;
  // The same, scaled to fill area: the pixels that toImage(area.size())
  // gives.
  bool convertInto(QImage *target, const QRect &area) const;

  struct Data;

private:
  explicit MediaFrame(std::shared_ptr<Data> d) : d_(std::move(d)) {}
  friend class MediaGraph;
  std::shared_ptr<Data> d_;
};

struct MediaOptions {
  // Factory name of the audio output; "fakesink" plays silently (tests).
  QString audioSink = QStringLiteral("autoaudiosink");
  // How long opening may wait for the file to be ready.
  int settleTimeoutMs = 10000;
};

// A report of the running graph, delivered in the order it happened.
struct MediaEvent {
  enum Kind {
    EndOfStream,      // every stream has played to its end
    Error,            // playback failed and stopped; text says why
    Warning,          // something failed but playback goes on; text says why
    Paused,           // a pause request has completed
    StepDone,         // a frame step has shown the next picture
    Buffering,        // value1: percent filled (100: done)
    ClockChanged,     // a new clock was chosen
    ClockLost,        // the clock went away (the graph picks a new one)
    QualityChange,    // frames are being dropped to keep up
    VideoSizeChanged, // value1 x value2: the new picture size
    SegmentDone,      // value1: position in ns where the segment ended
    Opened,           // the file is ready, paused at its first picture
    OpenFailed,       // the file cannot be played through; text says why
  };
  Kind kind = EndOfStream;
  int64_t value1 = 0;
  int64_t value2 = 0;
  QString text;
};

// Shows the pictures that come while playing on the framework's streaming
// thread, as they come and in their time, as a video sink would: a playing
// video then costs the graph's thread nothing per picture.
class FramePresenter {
public:
  virtual ~FramePresenter() = default;
  // Called on a streaming thread, one picture at a time. True when it was
  // shown: takeFrame() still gives it, but no frameReady follows. False
  // gives it to the graph's thread as any other.
  virtual bool present(const MediaFrame &frame) = 0;
};

class MediaGraph : public QObject {
  Q_OBJECT
public:
  // A graph ready for renderFile(), or null when the media framework or one
  // of the elements it needs (among them options.audioSink) is unavailable.
  static std::unique_ptr<MediaGraph> create(const MediaOptions &options = {});
  // Starts the media framework and loads what a first graph needs, options'
  // audio output among it, on a worker thread, once per process: the first
  // create() and renderFile() then cost what later ones do. Returns at once.
  static void prepare(const MediaOptions &options = {});

  ~MediaGraph() override;

  // Starts opening the file: false at once when it is not a regular file or
  // the framework refuses it. Otherwise the opening goes on from the event
  // loop and ends with Opened (paused at the first picture) or OpenFailed:
  // the framework cannot play it, it cannot be sought, or it does not settle
  // in time. Until then run(), pause(), seek() and one step() are taken and
  // carried out once it is open, in order, and position() reports where it
  // will be; duration() fails until the first picture is known.
  virtual bool renderFile(const QString &fileName) = 0;
  // Whether an opening is under way.
  virtual bool isOpening() const = 0;

  // The picture's size in pixels and its display aspect (width : height);
  // false when the file has no picture that can be shown.
  virtual bool nativeVideoSize(QSize *size, QSize *aspect) const = 0;

  // run() starts playing; pause() pauses (reported by a Paused event);
  // stop() goes back to the start and lets go of the file, still seekable: the
  // next run, pause, seek or step opens it again as renderFile() does, and
  // is carried out once it is open; when the file can no longer be opened
  // (deleted or renamed meanwhile) that call fails and OpenFailed follows.
  // Each returns whether the framework accepted the request.
  virtual bool run() = 0;
  virtual bool pause() = 0;
  virtual bool stop() = 0;

  // Absolute seek in nanoseconds from the first picture, to the picture
  // shown there (a seek to the end or beyond shows the last one). position()
  // reports the target at once; the picture follows.
  virtual bool seek(int64_t positionNs) = 0;
  // Whether a seek is still on its way to its picture.
  virtual bool isSeeking() const = 0;
  // Steps one frame forward while paused; a step asked for while a seek or
  // the opening is under way is taken once that is done (one at a time).
  // False, without waiting, when there is no later picture (paused on the
  // last one or past the end).
  virtual bool canStep() const = 0;
  virtual bool step() = 0;

  // Both count from the first picture; paused by pause() while playing, the
  // position is the newest picture's. A video that stops advancing while
  // playing is ended as at its end (EndOfStream).
  virtual bool duration(int64_t *ns) const = 0;
  virtual bool position(int64_t *ns) const = 0;
  // Where playback will end (the duration unless told otherwise).
  virtual bool stopPosition(int64_t *ns) const = 0;

  // The newest picture since the last call; null when none came.
  virtual MediaFrame takeFrame() = 0;
  // Offers every picture that comes while playing (not those a pause, seek
  // or step settles on) to this presenter first; null: none. Setting it
  // waits for a picture it is showing.
  virtual void setPresenter(std::shared_ptr<FramePresenter> presenter) = 0;
  // The oldest undelivered report; false when there is none.
  virtual bool nextEvent(MediaEvent *event) = 0;

  // Ends playback and lets go of the file at once; afterwards the graph
  // reports nothing and every call fails.
  virtual void close() = 0;

signals:
  // Emitted on the graph's thread when takeFrame() has a new picture.
  void frameReady();
  // Emitted on the graph's thread when nextEvent() has reports.
  void eventsPending();

protected:
  MediaGraph() = default;
  static MediaFrame makeFrame(std::shared_ptr<MediaFrame::Data> d) { return MediaFrame(std::move(d)); }
};

} // namespace platform
