#include "dsPanel.h"

#include "ControlBase.h"
#include "ErrorDisplay.h"
#include "media/MediaGraph.h"
#include "WindowPresenter.h"

#include <QBackingStore>
#include <QEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <limits>

QString CodecHelpURL = QStringLiteral("https://gstreamer.freedesktop.org/documentation/installing/on-linux.html");

namespace {

constexpr int kTimerInterval = 100; // ms
// After the last picture shown past the backing store, the store takes it in
// too: longer than pictures come apart, short enough that an uncovered window
// shows the paused picture at once to the eye.
constexpr int kStoreCatchUpMs = 150;

EUnsupportedMediaFormat::TPresenter &Presenter() {
  static EUnsupportedMediaFormat::TPresenter presenter;
  return presenter;
}

// Milliseconds from 100-nanosecond units, cut to 32 bits as the seek bar and
// the time display expect.
uint32_t RefTimeToMs(int64_t refTime) { return uint32_t(refTime / 10000); }

int64_t NsToRefTime(int64_t ns) { return ns / 100; }

int64_t RefTimeToNs(int64_t refTime) {
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 100;
  return refTime > limit ? std::numeric_limits<int64_t>::max() : refTime * 100;
}

} // namespace

// ---- EUnsupportedMediaFormat

QString EUnsupportedMediaFormat::Caption() { return QStringLiteral("Exception"); }

QString EUnsupportedMediaFormat::Text() {
  return QStringLiteral("unknown media format,\n\rplease visit\n\n") + CodecHelpURL +
         QStringLiteral("\n\nto find the codecs needed for video playback!");
}

void EUnsupportedMediaFormat::Show() const {
  if (const TPresenter &presenter = Presenter()) {
    presenter(FOwner, Caption(), Text());
    return;
  }
  QMessageBox box(QMessageBox::Critical, Caption(), Text(), QMessageBox::Ok, FOwner, controls::kDialogBorder);
  box.exec();
}

EUnsupportedMediaFormat::TPresenter EUnsupportedMediaFormat::SetPresenter(TPresenter presenter) {
  return std::exchange(Presenter(), std::move(presenter));
}

// ---- TdsPanel

TdsPanel::TdsPanel(QWidget *parent) : QWidget(parent) {
  // Every pixel is painted: black or picture; nothing to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  FTimer = new QTimer(this);
  FTimer->setObjectName(QStringLiteral("FTimer"));
  FTimer->setInterval(kTimerInterval);
  connect(FTimer, &QTimer::timeout, this, [this] { controls::Guarded([this] { TimerTick(); }); });
  FPresenter = std::make_shared<WindowPresenter>();
  FStoreCatchUp = new QTimer(this);
  FStoreCatchUp->setSingleShot(true);
  FStoreCatchUp->setInterval(kStoreCatchUpMs);
  connect(FStoreCatchUp, &QTimer::timeout, this, [this] { update(); });
  // The framework starts while the user picks a file, not when it opens.
  platform::MediaGraph::prepare({AudioSink, SettleTimeoutMs});
}

TdsPanel::~TdsPanel() {
  ReleaseGraph();
}

bool TdsPanel::BuildGraph() {
  FGraph = platform::MediaGraph::create({AudioSink, SettleTimeoutMs});
  if (!FGraph)
    return false;
  connect(FGraph.get(), &platform::MediaGraph::eventsPending, this,
          [this] { controls::Guarded([this] { HandleGraphEvents(); }); });
  connect(FGraph.get(), &platform::MediaGraph::frameReady, this, [this] { controls::Guarded([this] { TakeFrame(); }); });
  FGraph->setPresenter(FPresenter);
  if (FSlider) {
    // The bar may outlive the panel: its events then do nothing.
    QPointer<TdsPanel> self(this);
    FSlider->OnMouseDown = [self](QObject *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                                  int y) {
      if (self)
        controls::Guarded([&] { self->SliderMouseDown(sender, button, shift, x, y); });
    };
    FSlider->OnMouseUp = [self](QObject *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                                int y) {
      if (self)
        controls::Guarded([&] { self->SliderMouseUp(sender, button, shift, x, y); });
    };
  }
  return true;
}

void TdsPanel::ReleaseGraph() {
  if (!FGraph)
    return;
  StopFollowing();
  FGraph->disconnect(this);
  FGraph->close();
  // This may run inside one of the graph's own signals (an event handler
  // that opens another file), so the object goes once that has returned.
  FGraph.release()->deleteLater();
  FFrame = {};
  // Its images are the size of a picture.
  FPresenter->release();
}

bool TdsPanel::Open(const QString &FileName) {
  Stop();
  ReleaseGraph();
  if (!BuildGraph())
    return false;
  if (!FGraph->renderFile(FileName)) {
    ReleaseGraph();
    FState = psNone;
    update();
    throw EUnsupportedMediaFormat(this);
  }
  // The file opens while the window goes on; its first picture shows once
  // it is there (FileOpened).
  FFrameAspect = {};
  FState = psOpened;
  update();
  FOpening = true;
  DispatchGraphEvent(EC_OPENING_FILE, 1, 0);
  return true;
}

void TdsPanel::EndOpening() {
  if (std::exchange(FOpening, false))
    DispatchGraphEvent(EC_OPENING_FILE, 0, 0);
}

void TdsPanel::FileOpened() {
  QSize size, aspect;
  if (!FGraph->nativeVideoSize(&size, &aspect) || (size.width() == 0 && size.height() == 0)) {
    RefuseFile();
    return;
  }
  FFrameAspect = aspect;
  TakeFrame();
  update();
  // A step or seek given while it opened is reported now that the length
  // is known.
  if (FState == psPaused)
    TimerTick();
}

// A file without a picture, or one the framework cannot play through (it
// fails, cannot seek or does not settle), is refused as Open refuses one it
// cannot open: half playing it would leave every later command failing.
void TdsPanel::RefuseFile() {
  EndOpening();
  FTimer->stop();
  ReleaseGraph();
  FState = psNone;
  update();
  DispatchGraphEvent(EC_ERRORABORT, E_FAIL, 0);
  EUnsupportedMediaFormat(this).Show();
}

bool TdsPanel::Play() {
  FReportOnPaused = false;
  if (!FGraph || !FGraph->run())
    return false;
  FTimer->start();
  FState = psPlaying;
  update();
  return true;
}

bool TdsPanel::Pause() {
  if (!PauseGraph())
    return false;
  // The bar and the time show the picture it stopped on; the picture the
  // pause settles on, when that comes later, is reported then.
  if (FSlider && !FSlider->isDown())
    ReportPosition();
  FReportOnPaused = true;
  return true;
}

bool TdsPanel::PauseGraph() {
  FReportOnPaused = false;
  StopFollowing();
  if (!FGraph || !FGraph->pause())
    return false;
  FTimer->stop();
  FReportDue = false;
  FState = psPaused;
  update();
  return true;
}

bool TdsPanel::Stop() {
  FReportOnPaused = false;
  if (!FGraph)
    return false;
  StopFollowing();
  if (!FGraph->stop())
    return false;
  // Let go of first: the seek back to the start then costs nothing, as the
  // next play starts there anyway.
  SetPosition(0);
  EndOpening();
  FTimer->stop();
  FReportDue = false;
  FState = psStopped;
  // The stopped panel shows black; the last picture, which may be a huge
  // one, is let go with the decoders.
  FFrame = {};
  update();
  return true;
}

bool TdsPanel::SetPosition(int64_t Position) {
  FReportOnPaused = false;
  // The sought picture is shown by this thread; following resumes after.
  StopFollowing();
  return FGraph && FGraph->seek(RefTimeToNs(Position));
}

bool TdsPanel::StepFrame() {
  if (!FGraph || !FGraph->canStep() || (FState != psPlaying && FState != psPaused))
    return false;
  // A pause that is refused leaves the player running: no step then.
  FReportOnPaused = false;
  if (FState == psPlaying && !PauseGraph())
    return false;
  if (!FGraph->step())
    return false;
  TimerTick();
  return true;
}

void TdsPanel::TimerTick() {
  CheckFollowing();
  if (!FGraph || !FSlider || FSlider->isDown())
    return;
  // While this thread paints the pictures and they keep coming, the report
  // waits for the next one (a frame's time at most): the bar, the time and
  // the picture are painted in one pass. A tick that finds the last report
  // still waiting, no picture having come, reports at once. Pictures shown
  // off this thread need no pass here: the tick reports.
  if (FState == psPlaying && !FReportDue && !FPresenter->following() && FPictureClock.isValid() &&
      FPictureClock.elapsed() < kTimerInterval) {
    FReportDue = true;
    return;
  }
  FReportDue = false;
  ReportPosition();
}

void TdsPanel::ReportPosition() {
  // The position first: the length counts what has been played, so read
  // after it, it is never short of it while the clock runs on.
  int64_t duration = 0, position = 0;
  if (!FGraph || !FSlider || !FGraph->position(&position) || !FGraph->duration(&duration))
    return;
  const uint32_t durationMs = RefTimeToMs(NsToRefTime(duration));
  const uint32_t positionMs = RefTimeToMs(NsToRefTime(position));
  // The bar counts tenths of a second.
  FSlider->SetMax(durationMs / kTimerInterval);
  FSlider->SetPosition(positionMs / kTimerInterval);
  if (OnTimer)
    OnTimer(this, positionMs, durationMs);
}

void TdsPanel::SliderMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}

void TdsPanel::SliderMouseUp(QObject *, Qt::MouseButton Button, Qt::KeyboardModifiers, int, int) {
  if (Button != Qt::LeftButton || !FSlider || !FSlider->MouseOnPointer() || !FGraph)
    return;
  int64_t stop = 0;
  if (FGraph->stopPosition(&stop) && FSlider->Max() != 0) {
    const int64_t target = NsToRefTime(stop) * FSlider->Position() / FSlider->Max();
    SetPosition(target);
  }
  ReportPosition();
}

void TdsPanel::HandleGraphEvents() {
  platform::MediaEvent e;
  while (FGraph && FGraph->nextEvent(&e)) {
    using K = platform::MediaEvent;
    switch (e.kind) {
    case K::EndOfStream:
      StopFollowing();
      DispatchGraphEvent(EC_COMPLETE, S_OK, 0);
      break;
    case K::Error:
      StopFollowing();
      DispatchGraphEvent(EC_ERRORABORT, E_FAIL, 0);
      break;
    case K::Warning:
      DispatchGraphEvent(EC_ERROR_STILLPLAYING, E_FAIL, 0);
      break;
    case K::Paused:
      if (std::exchange(FReportOnPaused, false) && FState == psPaused && FSlider && !FSlider->isDown())
        ReportPosition();
      DispatchGraphEvent(EC_PAUSED, S_OK, 0);
      break;
    case K::StepDone:
      DispatchGraphEvent(EC_STEP_COMPLETE, 0, 0);
      break;
    case K::Buffering:
      DispatchGraphEvent(EC_BUFFERING_DATA, e.value1 < 100 ? 1 : 0, 0);
      break;
    case K::ClockChanged:
      DispatchGraphEvent(EC_CLOCK_CHANGED, 0, 0);
      break;
    case K::ClockLost:
      DispatchGraphEvent(EC_CLOCK_UNSET, 0, 0);
      break;
    case K::QualityChange:
      DispatchGraphEvent(EC_QUALITY_CHANGE, 0, 0);
      break;
    case K::VideoSizeChanged:
      DispatchGraphEvent(EC_VIDEO_SIZE_CHANGED, intptr_t((e.value1 & 0xFFFF) | ((e.value2 & 0xFFFF) << 16)), 0);
      break;
    case K::Opened:
      EndOpening();
      FileOpened();
      break;
    case K::OpenFailed:
      RefuseFile();
      break;
    case K::SegmentDone: {
      // The parameter points to the stream time while the handlers run.
      int64_t streamTime = NsToRefTime(e.value1);
      DispatchGraphEvent(EC_END_OF_SEGMENT, reinterpret_cast<intptr_t>(&streamTime), 0);
      break;
    }
    }
  }
}

void TdsPanel::DispatchGraphEvent(int32_t Event, intptr_t Param1, intptr_t Param2) {
  if (OnGraphEvent)
    OnGraphEvent(this, Event, Param1, Param2);
  const auto object = [](intptr_t p) { return reinterpret_cast<TGraphObject>(p); };
  const auto text = [](intptr_t p) { return p ? *reinterpret_cast<const QString *>(p) : QString(); };
  switch (Event) {
  case EC_COMPLETE:
    if (OnGraphComplete)
      OnGraphComplete(this, HRESULT(Param1), object(Param2));
    break;
  case EC_USERABORT:
    if (OnGraphUserAbort)
      OnGraphUserAbort(this);
    break;
  case EC_ERRORABORT:
    if (OnGraphErrorAbort)
      OnGraphErrorAbort(this, HRESULT(Param1));
    break;
  case EC_STREAM_ERROR_STOPPED:
    if (OnGraphStreamErrorStopped)
      OnGraphStreamErrorStopped(this, HRESULT(Param1), uint32_t(Param2));
    break;
  case EC_STREAM_ERROR_STILLPLAYING:
    if (OnGraphStreamErrorStillPlaying)
      OnGraphStreamErrorStillPlaying(this, HRESULT(Param1), uint32_t(Param2));
    break;
  case EC_ERROR_STILLPLAYING:
    if (OnGraphErrorStillPlaying)
      OnGraphErrorStillPlaying(this, HRESULT(Param1));
    break;
  case EC_PALETTE_CHANGED:
    if (OnGraphPaletteChanged)
      OnGraphPaletteChanged(this);
    break;
  case EC_VIDEO_SIZE_CHANGED:
    if (OnGraphVideoSizeChanged)
      OnGraphVideoSizeChanged(this, uint16_t(Param1 & 0xFFFF), uint16_t((Param1 >> 16) & 0xFFFF));
    break;
  case EC_QUALITY_CHANGE:
    if (OnGraphQualityChange)
      OnGraphQualityChange(this);
    break;
  case EC_CLOCK_CHANGED:
    if (OnGraphClockChanged)
      OnGraphClockChanged(this);
    break;
  case EC_PAUSED:
    if (OnGraphPaused)
      OnGraphPaused(this, HRESULT(Param1));
    break;
  case EC_OPENING_FILE:
    if (OnGraphOpeningFile)
      OnGraphOpeningFile(this, Param1 == 1);
    break;
  case EC_BUFFERING_DATA:
    if (OnGraphBufferingData)
      OnGraphBufferingData(this, Param1 == 1);
    break;
  case EC_FULLSCREEN_LOST:
    if (OnGraphFullscreenLost)
      OnGraphFullscreenLost(this, object(Param2));
    break;
  case EC_OLE_EVENT:
    if (OnGraphOleEvent)
      OnGraphOleEvent(this, text(Param1), text(Param2));
    break;
  case EC_STREAM_CONTROL_STOPPED:
    if (OnGraphStreamControlStopped)
      OnGraphStreamControlStopped(this, object(Param1), uint32_t(Param2));
    break;
  case EC_STREAM_CONTROL_STARTED:
    if (OnGraphStreamControlStarted)
      OnGraphStreamControlStarted(this, object(Param1), uint32_t(Param2));
    break;
  case EC_END_OF_SEGMENT:
    if (OnGraphEndOfSegment)
      OnGraphEndOfSegment(this, Param1 ? *reinterpret_cast<const int64_t *>(Param1) : 0, uint32_t(Param2));
    break;
  case EC_DEVICE_LOST:
    if (OnGraphDeviceLost)
      OnGraphDeviceLost(this, object(Param1), Param2 == 0);
    break;
  case EC_STEP_COMPLETE:
    if (OnGraphStepComplete)
      OnGraphStepComplete(this);
    break;
  case EC_TIMECODE_AVAILABLE:
    if (OnGraphTimeCodeAvailable)
      OnGraphTimeCodeAvailable(this, object(Param1), uint32_t(Param2));
    break;
  case EC_EXTDEVICE_MODE_CHANGE:
    if (OnGraphEXTDeviceModeChange)
      OnGraphEXTDeviceModeChange(this, uint32_t(Param1), uint32_t(Param2));
    break;
  case EC_GRAPH_CHANGED:
    if (OnGraphChanged)
      OnGraphChanged(this);
    break;
  case EC_CLOCK_UNSET:
    if (OnGraphClockUnset)
      OnGraphClockUnset(this);
    break;
  case EC_VMR_RENDERDEVICE_SET:
    if (OnGraphVMRRenderDevice)
      OnGraphVMRRenderDevice(this, TVMRRenderDevice(Param1 & 0xFF));
    break;
  case EC_SNDDEV_IN_ERROR:
    if (OnGraphSNDDevInError)
      OnGraphSNDDevInError(this, TSndDevError(Param1), uint32_t(Param2));
    break;
  case EC_SNDDEV_OUT_ERROR:
    if (OnGraphSNDDevOutError)
      OnGraphSNDDevOutError(this, TSndDevError(Param1), uint32_t(Param2));
    break;
  default:
    break;
  }
}

void TdsPanel::TakeFrame() {
  // A picture the streaming thread could not show ends the following.
  if (!FWatched.isEmpty() && !FPresenter->following())
    StopFollowing();
  const QSize aspect = FFrameAspect;
  if (!PullFrame())
    return;
  if (std::exchange(FReportDue, false) && FState == psPlaying && FSlider && !FSlider->isDown())
    ReportPosition();
  // Following, the streaming thread has shown it already.
  if (!FGraph || FState == psNone || FState == psStopped || FPresenter->following())
    return;
  // A new picture of the same shape changes only the picture's place; the
  // black bars stay as they are. It is shown at once, not through a posted
  // update request: one pass of the event loop per picture instead of two.
  if (FFrameAspect != aspect || !aspect.isValid())
    update();
  else if (const QRect target = LetterBoxRect(size(), aspect); !PaintFrameToWindow(target))
    repaint(target);
}

// The newest picture from the graph, when one came.
bool TdsPanel::PullFrame() {
  if (!FGraph)
    return false;
  platform::MediaFrame frame = FGraph->takeFrame();
  if (frame.isNull())
    return false;
  FFrame = std::move(frame);
  FPictureClock.start();
  if (FFrame.aspect().isValid())
    FFrameAspect = FFrame.aspect();
  return true;
}

// A picture alone goes straight into the window's backing store and on to
// the screen: the widgets' paint cycle around it (update request, event
// filters, paint event, painter) costs a playing video about as much as
// converting the picture does. Only where the panel shows all of the
// picture's place and the store is in step with the window; the ordinary
// repaint otherwise.
bool TdsPanel::PaintFrameToWindow(const QRect &target) {
  QRect onWindow;
  if (FFrame.isNull() || !WindowPlace(target, &onWindow))
    return false;
  if (ShowInXWindow(onWindow))
    return true;
  QBackingStore *store = backingStore();
  store->beginPaint(onWindow);
  QPaintDevice *device = store->paintDevice();
  const bool done = device && device->devType() == QInternal::Image &&
                    FFrame.convertInto(static_cast<QImage *>(device), onWindow);
  store->endPaint();
  if (done)
    store->flush(onWindow);
  return done;
}

// Where a place of the panel is in its window, when a picture may go there
// past the widgets' paint cycle.
bool TdsPanel::WindowPlace(const QRect &target, QRect *onWindow) const {
  QWidget *top = window();
  QWindow *handle = top->windowHandle();
  QBackingStore *store = backingStore();
  const QWidget *native = isWindow() ? this : nativeParentWidget();
  if (!store || !handle || native != top || !handle->isExposed() ||
      handle->surfaceType() != QSurface::RasterSurface || !isVisible() || !updatesEnabled() ||
      devicePixelRatio() != 1 || store->size() != top->size() || !HiddenPart(target).isEmpty())
    return false;
  *onWindow = QRect(mapTo(top, target.topLeft()), target.size());
  return true;
}

// On X the picture goes on to the window through shared memory of our own:
// Qt's backing store would wait for the server before every picture. The
// store is behind the screen meanwhile; it takes the picture in (a repaint
// that shows the same) once pictures stop coming. While playing, the next
// pictures are shown as they come, off this thread.
bool TdsPanel::ShowInXWindow(const QRect &onWindow) {
  if (!FPresenter->show(FFrame, uint32_t(window()->winId()), onWindow))
    return false;
  FStoreCatchUp->start();
  if (FState == psPlaying && FGraph && !FGraph->isSeeking() && !FGraph->isOpening())
    StartFollowing(onWindow);
  return true;
}

void TdsPanel::StartFollowing(const QRect &onWindow) {
  if (!FPresenter->follow(FFrame.aspect()))
    return;
  FFollowPlace = onWindow;
  if (!FWatched.isEmpty())
    return;
  // A move of the panel or of a parent moves the picture's place: the
  // following stops at once, before anything is painted there.
  for (QWidget *w = this; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    w->installEventFilter(this);
    FWatched.append(w);
  }
}

// Ten times a second: a widget shown over the panel, or a change no event
// tells, ends the following; the store is brought up to date meanwhile.
void TdsPanel::CheckFollowing() {
  if (!FPresenter->following()) {
    if (!FWatched.isEmpty())
      StopFollowing();
    return;
  }
  if (FPresenter->takeShown())
    FStoreCatchUp->start();
  QRect onWindow;
  if (FState != psPlaying || FFrame.isNull() || !WindowPlace(LetterBoxRect(size(), FFrameAspect), &onWindow) ||
      onWindow != FFollowPlace)
    StopFollowing();
}

// Back to showing pictures on this thread. The panel is repainted with the
// newest picture: the store takes it in, and whatever the streaming thread
// put where something else now shows is painted over.
void TdsPanel::StopFollowing() {
  const bool was = FPresenter->stopFollowing();
  for (const QPointer<QWidget> &w : std::exchange(FWatched, {}))
    if (w)
      w->removeEventFilter(this);
  if (!was)
    return;
  PullFrame();
  update();
  // Until this was noticed, pictures went on where a widget now shows, or
  // where the panel no longer is. The window's store is right there: the
  // screen takes it again. (The panel itself is repainted with the newest
  // picture.)
  QWidget *top = window();
  QBackingStore *store = backingStore();
  const QPoint origin = mapTo(top, QPoint(0, 0));
  const QRegion repair = QRegion(FFollowPlace) - QRect(origin, size()) +
                         (HiddenPart(rect()).translated(origin) & FFollowPlace);
  if (store && top->windowHandle() && store->size() == top->size() && !repair.isEmpty())
    store->flush(repair, top->windowHandle());
}

bool TdsPanel::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::Hide:
  case QEvent::Show:
  case QEvent::ParentChange:
  case QEvent::ZOrderChange:
  case QEvent::WindowStateChange:
    StopFollowing();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

// The part of a place on the panel that does not show in its window: outside
// a parent, or under a child or a widget stacked above the panel or above one
// of its parents.
QRegion TdsPanel::HiddenPart(const QRect &area) const {
  QRegion hidden;
  // Asked for every picture: the widget flag, not a cast through the meta
  // objects, tells a widget among the children.
  for (const QObject *o : children()) {
    const QWidget *c = o->isWidgetType() ? static_cast<const QWidget *>(o) : nullptr;
    if (c && !c->isWindow() && c->isVisible() && c->geometry().intersects(area))
      hidden += c->geometry() & area;
  }
  for (const QWidget *w = this; !w->isWindow(); w = w->parentWidget()) {
    const QWidget *parent = w->parentWidget();
    const QPoint offset = mapTo(parent, QPoint(0, 0));
    const QRect inParent = area.translated(offset);
    if (!parent->rect().contains(inParent))
      hidden += (QRegion(inParent) - parent->rect()).translated(-offset);
    const QObjectList &siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(w)) + 1; i < siblings.size(); ++i) {
      const QWidget *s = siblings[i]->isWidgetType() ? static_cast<const QWidget *>(siblings[i]) : nullptr;
      if (s && !s->isWindow() && s->isVisible() && s->geometry().intersects(inParent))
        hidden += (s->geometry() & inParent).translated(-offset);
    }
  }
  return hidden;
}

QRect TdsPanel::LetterBoxRect(const QSize &client, const QSize &aspect) {
  if (client.isEmpty() || aspect.isEmpty())
    return QRect(QPoint(0, 0), client);
  const int64_t cw = client.width(), ch = client.height();
  const int64_t aw = aspect.width(), ah = aspect.height();
  int64_t w = cw, h = (cw * ah + aw / 2) / aw;
  if (h > ch) {
    h = ch;
    w = (ch * aw + ah / 2) / ah;
  }
  // A picture far wider or taller than the panel still shows, as a line.
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  return QRect(int((cw - w) / 2), int((ch - h) / 2), int(w), int(h));
}

void TdsPanel::paintEvent(QPaintEvent *event) {
  // Following, the streaming thread shows pictures this thread has not
  // taken: the newest is painted.
  if (FPresenter->following())
    PullFrame();
  QPainter p(this);
  const bool showVideo = FGraph && FState != psNone && FState != psStopped && !FFrame.isNull();
  if (!showVideo) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  const QRect target = LetterBoxRect(size(), FFrameAspect.isValid() ? FFrameAspect : FFrame.size());
  for (const QRect &bar : event->region().subtracted(target))
    p.fillRect(bar, Qt::black);
  // Scaled once, as it is converted, to the pixels it covers; never again
  // by the painter.
  if (!PaintFrameDirect(p, target)) {
    const qreal ratio = devicePixelRatio();
    p.drawImage(target, FFrame.toImage((QSizeF(target.size()) * ratio).toSize()));
  }
}

// Most paints go to the window's backing store, an image: there the picture
// is converted and scaled straight into place, sparing a converted copy and
// a second pass over every pixel. Only where nothing but a move separates the
// panel from that image, and all of the picture's place is being repainted.
bool TdsPanel::PaintFrameDirect(QPainter &painter, const QRect &target) {
  QPaintEngine *engine = painter.paintEngine();
  QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image || painter.hasClipping())
    return false;
  const QTransform toDevice = painter.deviceTransform();
  if (toDevice.type() > QTransform::TxTranslate)
    return false;
  const QRect onDevice = toDevice.mapRect(target);
  const QRegion allowed = engine->systemClip();
  if (!allowed.isEmpty() && !QRegion(onDevice).subtracted(allowed).isEmpty())
    return false;
  return FFrame.convertInto(static_cast<QImage *>(device), onDevice);
}

void TdsPanel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  update();
  if (OnResize)
    OnResize(this);
}

void TdsPanel::mousePressEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  if (OnMouseDown)
    OnMouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
  if (event->button() == Qt::LeftButton)
    FClicked = true;
}

void TdsPanel::mouseMoveEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  if (OnMouseMove)
    OnMouseMove(this, event->buttons(), event->modifiers(), at.x(), at.y());
}

void TdsPanel::mouseReleaseEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  // A click is a left press and release inside the panel.
  const bool click = event->button() == Qt::LeftButton && std::exchange(FClicked, false) && rect().contains(at);
  if (OnMouseUp)
    OnMouseUp(this, event->button(), event->modifiers(), at.x(), at.y());
  if (click && OnClick)
    OnClick(this);
}

void TdsPanel::mouseDoubleClickEvent(QMouseEvent *event) {
  // The second press of a double click is no click of its own.
  const QPoint at = event->position().toPoint();
  if (OnMouseDown)
    OnMouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
  if (event->button() == Qt::LeftButton && OnDblClick)
    OnDblClick(this);
}
