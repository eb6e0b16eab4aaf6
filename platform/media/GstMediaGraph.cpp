// The media graph's states, in the order a file goes through them. The
// panel's calls start each move and return within a frame's time; the
// pipeline's settles, reported by its streaming threads, finish them here on
// the graph's thread.
//
// Opening. renderFile() prerolls the first pictures. Once they settle, the
// graph knows where the file's times start and goes to the first picture;
// once that settles the file is open, and what was asked meanwhile (play,
// pause, a seek, a step) is carried out. A file that fails or never settles
// is refused.
//
// Playing and pausing move the pipeline between its two states; stopping
// lets the pipeline go, and the next call that needs a picture builds it
// again at the first one.
//
// Seeking. A seek goes to its target. Where it lands on a later picture or
// on none, the search (SeekSearch) tries earlier or halves the span past
// the last picture, then steps forward, until the picture the target shows
// is there, or the last one when the target lies beyond the pictures.
//
// Stepping shows the next picture, once any seek under way has landed.
//
// The end is the pipeline's, or the stall watch's when a demuxer spins
// instead of ending. Positions count from the first picture.

#include "GstMediaGraph.h"

#include "StreamLength.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

namespace platform {

namespace {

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
// on nothing: a demuxer may neither deliver a picture nor end near the end of
// its pictures. One still decoding its way to the target (from the only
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

} // namespace

GstMediaGraph::GstMediaGraph(const MediaOptions &options) : options_(options) {
  // Named for whoever looks at what the window's thread is doing.
  openTimer_.setObjectName(QStringLiteral("openTimer"));
  searchWatch_.setObjectName(QStringLiteral("searchWatch"));
  stallTimer_.setObjectName(QStringLiteral("stallTimer"));
  openTimer_.setInterval(kOpenCheckMs);
  connect(&openTimer_, &QTimer::timeout, this, [this] { checkOpening(); });
  searchWatch_.setSingleShot(true);
  connect(&searchWatch_, &QTimer::timeout, this, [this] { searchMoveLost(); });
  stallTimer_.setInterval(kStallCheckMs);
  connect(&stallTimer_, &QTimer::timeout, this, [this] { checkStall(); });
}

// ---- Opening

bool GstMediaGraph::renderFile(const QString &fileName) {
  CallBudget budget(*this);
  if (!pipeline_)
    return false;
  // A pipe or a device would block the open (a pipe until someone writes).
  if (!isRegularFile(fileName))
    return false;
  if (!setFile(fileName))
    return false;
  if (fileName != fileName_) {
    reopening_ = false;
    longest_ = 0;
    bareStream_ = false;
    bareEnd_ = -1;
    QMutexLocker lock(&mutex_);
    duration_ = -1;
  }
  fileName_ = fileName;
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
  FollowUp followUp(*this);
  if (opening_ == Opening::No || !pipeline_) {
    openTimer_.stop();
    return;
  }
  QMutexLocker lock(&mutex_);
  const bool failed = failed_;
  lock.unlock();
  if (failed || settling() == GST_STATE_CHANGE_FAILURE) {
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
  const GstStateChangeReturn settled = settling();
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
        FollowUp followUp(*graph);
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

void GstMediaGraph::stopOpening() {
  opening_ = Opening::No;
  openTimer_.stop();
  openPlay_ = false;
  openSeek_ = -1;
  pausePending_ = false;
  QMutexLocker lock(&mutex_);
  openingNow_ = false;
}

// ---- Playing, pausing and stopping

bool GstMediaGraph::run() {
  CallBudget budget(*this);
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
  CallBudget budget(*this);
  if (released_ && !openAgain())
    return false;
  if (opening_ != Opening::No) {
    openPlay_ = false;
    pausePending_ = true; // reported once open
    return true;
  }
  seekResumes_ = false;
  const bool playing = headedForPlaying();
  if (!setState(GST_STATE_PAUSED))
    return false;
  pausedOnPicture_ = playing;
  playedFloor_ = -1;
  stallTimer_.stop();
  switch (waitSettled(budgetLeftMs())) {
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
  CallBudget budget(*this);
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

// ---- Seeking

bool GstMediaGraph::seek(int64_t positionNs) {
  CallBudget budget(*this);
  return seekFor(positionNs, false);
}

// forStep: the seek carries out a step, reported as one once it has landed.
bool GstMediaGraph::seekFor(int64_t positionNs, bool forStep) {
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
  playedFloor_ = -1;
  stepBySeek_ = forStep;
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
  if (!seekTo(origin_ + target, true))
    return false;
  stepPending_ = false;
  seekTarget_ = target;
  search_.start(origin_ + target, toEnd);
  watchSearchMove();
  stallClock_.restart();
  if (waitSettled(budgetLeftMs()) == Settle::Failed) {
    seekTarget_ = -1;
    return false;
  }
  afterSettle();
  return true;
}

// On the graph's thread after the pipeline settled: finishes what a call
// left under way.
void GstMediaGraph::afterSettle() {
  FollowUp followUp(*this);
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
  if (pausePending_ && settling() == GST_STATE_CHANGE_SUCCESS) {
    pausePending_ = false;
    post({MediaEvent::Paused});
  }
  if (stepPending_ && !stepQueued_ && seekTarget_ < 0) {
    stepPending_ = false;
    lock.relock();
    const bool offTheEnd = stepEos_;
    const bool newPicture = framesStored_ != stepPictures_;
    lock.unlock();
    if (!offTheEnd && !newPicture)
      seekFor(stepTarget_, true); // as in step()
    else if (!offTheEnd)
      post({MediaEvent::StepDone});
  }
  if (seekTarget_ < 0 || settled == seekMark_)
    return;
  lock.relock();
  const bool stepEnded = stepEos_;
  lock.unlock();
  searchOn(landed, stepEnded);
}

// A seek's search after its latest move landed: another try, a step forward
// from where it landed, or done.
void GstMediaGraph::searchOn(int64_t landed, bool stepEnded) {
  const int64_t frame = frameDurationNs();
  if (!search_.stepping()) {
    if (const std::optional<int64_t> next = search_.nextTry(landed, frame, nativeVideoSize(nullptr, nullptr))) {
      // Steps and landings are only sure while paused.
      if (!seekResumes_ && headedForPlaying() && setState(GST_STATE_PAUSED))
        seekResumes_ = true;
      if (seekTo(*next, true)) {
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
    if (stepPicture()) {
      watchSearchMove();
      return;
    }
  }
  // Done: the position is the picture's, also when the target lay beyond
  // the last one.
  seekTarget_ = -1;
  searchWatch_.stop();
  decoders_->from = -1;
  // The search went as far as the end of the pictures. When the target lies
  // beyond them the sound goes on from there and the picture shown stays.
  if (decoders_->found && landed >= 0 && landed + frame <= search_.target() && seekTo(search_.target())) {
    stepQueued_ = false; // past the last picture: nothing to step to
    stepPending_ = false;
  }
  if (std::exchange(seekResumes_, false))
    setState(GST_STATE_PLAYING);
  if (std::exchange(stepBySeek_, false) && landed >= 0)
    post({MediaEvent::StepDone});
  takeQueuedStep();
}

void GstMediaGraph::watchSearchMove() {
  QMutexLocker lock(&mutex_);
  const int64_t pixels = infoCaps_ ? int64_t(info_.width) * info_.height : 0;
  lock.unlock();
  watchedInput_ = decoders_->input;
  searchWatch_.start(int(kSearchMoveMs * std::max<int64_t>(1, pixels / kSearchMovePixels)));
}

void GstMediaGraph::searchMoveLost() {
  FollowUp followUp(*this);
  if (!pipeline_ || opening_ != Opening::No || seekTarget_ < 0)
    return;
  QMutexLocker lock(&mutex_);
  const bool settled = asyncDone_ != seekMark_;
  const int64_t shown = lastFrameNs_;
  lock.unlock();
  if (settled)
    return; // its settle is on its way
  if (decoders_->input != watchedInput_) {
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

// A seek taken as under way was refused after all, unless a later one
// replaced it: opening fails, or the position is the picture's again.
void GstMediaGraph::seekRefused(int serial) {
  FollowUp followUp(*this);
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

// ---- Stepping

bool GstMediaGraph::step() {
  CallBudget budget(*this);
  if (released_ && !openAgain())
    return false;
  if (!pipeline_ || !videoSink_)
    return false;
  // Once the pictures have ended (played or sought to the end, or stepped
  // off the last one) the sink never reports a step: nothing to step to.
  // A seek still on its way: the step goes from its picture, once there.
  while (opening_ == Opening::No && seekTarget_ >= 0 && !callBudget_.hasExpired()) {
    if (waitSettled(std::max(budgetLeftMs(), 1)) != Settle::Done)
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
  if (picturesEnded())
    return false;
  playedFloor_ = -1;
  int64_t from = 0;
  position(&from);
  QMutexLocker lock(&mutex_);
  const int stepsBefore = stepsDone_, picturesBefore = framesStored_;
  failed_ = false;
  lock.unlock();
  pausedOnPicture_ = false;
  if (!stepPicture())
    return false;
  lock.relock();
  while (stepsDone_ == stepsBefore && !failed_ && !closing_)
    if (!changed_.wait(&mutex_, callBudget_))
      break;
  const bool stepped = stepsDone_ != stepsBefore;
  const bool offTheEnd = stepEos_;
  const bool failed = failed_ || closing_;
  const bool newPicture = framesStored_ != picturesBefore;
  lock.unlock();
  if (failed)
    return false;
  // A step from the last picture ends the stream instead of showing another.
  if (stepped && offTheEnd)
    return false;
  // Stepped without a picture: the decoder holds the last ones back, as it
  // does until its stream ends. A seek to the next picture finds them.
  if (stepped && !newPicture)
    return seekFor(from + frameDurationNs(), true);
  if (stepped && waitSettled(budgetLeftMs()) == Settle::Done) {
    post({MediaEvent::StepDone});
    return true;
  }
  // Still on its way: the next picture's time until it is there.
  stepPending_ = true;
  stepTarget_ = from + frameDurationNs();
  stepPictures_ = picturesBefore;
  return true;
}

void GstMediaGraph::takeQueuedStep() {
  if (!std::exchange(stepQueued_, false))
    return;
  stepPending_ = false;
  step(); // at the end there is nothing to step to: the position stays
}

// ---- Where it stands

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
  const int64_t at = playedTo();
  if (at < 0)
    return false;
  *ns = std::max<int64_t>(at - origin_, 0);
  // Playing on, it only goes forward: once a stream has ended, the framework
  // may answer with another sink's earlier time.
  if (headedForPlaying()) {
    *ns = std::max(*ns, playedFloor_);
    playedFloor_ = *ns;
  }
  longest_ = std::max(longest_, *ns);
  return true;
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

// ---- The end

void GstMediaGraph::checkStall() {
  if (!pipeline_)
    return;
  QMutexLocker lock(&mutex_);
  const bool ended = ended_;
  const int frames = framesStored_;
  lock.unlock();
  const int64_t position = clockPosition();
  const bool playing = playingNow();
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

// ---- Letting go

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
  setPresenter(nullptr);
  QMutexLocker lock(&mutex_);
  events_.clear();
  callbackFailed_ = false;
}

void GstMediaGraph::tearDown() {
  letGo();
  stopOpening();
  stopLengthScan();
  converter_.reset();
  seekTarget_ = -1;
  searchWatch_.stop();
  seekResumes_ = false;
  stepBySeek_ = false;
  stepPending_ = false;
  stepQueued_ = false;
  pausedOnPicture_ = false;
  playedFloor_ = -1;
  forgetFrame();
}

} // namespace platform
