#pragma once
// TdsPanel: velmora's embedded video player. It plays one media file through
// a media graph (platform/media) and paints the pictures itself, letter-boxed
// on black. It opens, plays, pauses, stops, seeks and steps one frame; a
// 100 ms timer reports position and duration and drives the linked seek bar,
// and letting go of the seek bar's pointer after a drag seeks. Every report of
// the graph reaches a catch-all event and, where it has one, its own event.

#include "media/MediaGraph.h"
#include "sliderbar.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;
class QTimer;
class WindowPresenter;

enum TPlayerState : uint8_t { psNone = 0, psOpened = 1, psPlaying = 2, psStopped = 3, psPaused = 4 };

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);

// Graph event codes.
enum : int32_t {
  EC_COMPLETE = 1,
  EC_USERABORT = 2,
  EC_ERRORABORT = 3,
  EC_STREAM_ERROR_STOPPED = 6,
  EC_STREAM_ERROR_STILLPLAYING = 7,
  EC_ERROR_STILLPLAYING = 8,
  EC_PALETTE_CHANGED = 9,
  EC_VIDEO_SIZE_CHANGED = 10,
  EC_QUALITY_CHANGE = 11,
  EC_CLOCK_CHANGED = 13,
  EC_PAUSED = 14,
  EC_OPENING_FILE = 16,
  EC_BUFFERING_DATA = 17,
  EC_FULLSCREEN_LOST = 18,
  EC_OLE_EVENT = 24,
  EC_STREAM_CONTROL_STOPPED = 26,
  EC_STREAM_CONTROL_STARTED = 27,
  EC_END_OF_SEGMENT = 28,
  EC_DEVICE_LOST = 31,
  EC_STEP_COMPLETE = 36,
  EC_TIMECODE_AVAILABLE = 48,
  EC_EXTDEVICE_MODE_CHANGE = 49,
  EC_GRAPH_CHANGED = 80,
  EC_CLOCK_UNSET = 81,
  EC_VMR_RENDERDEVICE_SET = 83,
  EC_SNDDEV_IN_ERROR = 512,
  EC_SNDDEV_OUT_ERROR = 513,
};

// An object of the graph that an event names (renderer, pin, device): an
// opaque handle, null when the graph itself reports.
using TGraphObject = void *;
// Passed on as the graph reports them.
using TVMRRenderDevice = uint8_t;
using TSndDevError = int32_t;

using TPlayTimerEvent = std::function<void(QObject *Sender, int64_t CurrentPos, int64_t StopPos)>;
using TGraphNotifyEvent = std::function<void(QObject *Sender, int32_t Event, intptr_t Param1, intptr_t Param2)>;
using TOnDSResult = std::function<void(QObject *Sender, HRESULT Result)>;
using TOnGraphComplete = std::function<void(QObject *Sender, HRESULT Result, TGraphObject Renderer)>;
using TOnGraphBufferingData = std::function<void(QObject *Sender, bool Buffering)>;
using TOnGraphOpeningFile = std::function<void(QObject *Sender, bool opening)>;
using TOnGraphDeviceLost = std::function<void(QObject *Sender, TGraphObject Device, bool Removed)>;
using TOnGraphEndOfSegment = std::function<void(QObject *Sender, int64_t StreamTime, uint32_t NumSegment)>;
using TOnGraphFullscreenLost = std::function<void(QObject *Sender, TGraphObject Renderer)>;
using TOnGraphOleEvent = std::function<void(QObject *Sender, const QString &String1, const QString &String2)>;
using TOnGraphSNDDevError = std::function<void(QObject *Sender, TSndDevError OccurWhen, uint32_t ErrorCode)>;
using TOnGraphStreamControl = std::function<void(QObject *Sender, TGraphObject PinSender, uint32_t Cookie)>;
using TOnGraphStreamError = std::function<void(QObject *Sender, HRESULT Operation, uint32_t Value)>;
using TOnGraphVideoSizeChanged = std::function<void(QObject *Sender, uint16_t Width, uint16_t height)>;
using TOnGraphTimeCodeAvailable = std::function<void(QObject *Sender, TGraphObject From, uint32_t DeviceID)>;
using TOnGraphEXTDeviceModeChange = std::function<void(QObject *Sender, uint32_t NewMode, uint32_t DeviceID)>;
using TOnGraphVMRRenderDevice = std::function<void(QObject *Sender, TVMRRenderDevice RenderDevice)>;

// The address of the page that says how to install the codecs for video
// playback; named in the unsupported-format box.
extern QString CodecHelpURL;

// Raised by Open for a file that has no picture that can be shown (no video
// stream, no decoder, unreadable or missing file, not a regular file) or that
// the media framework cannot play through. Whoever catches it shows
// the box with Show(); constructing it shows nothing.
class EUnsupportedMediaFormat {
public:
  explicit EUnsupportedMediaFormat(QWidget *owner = nullptr) : FOwner(owner) {}

  // The box: caption, error icon, OK, owned by the window given at raising.
  static QString Caption();
  static QString Text();
  void Show() const;

  // Shows a box (owner, caption, text). Replaceable, so that tests and
  // headless runs record the box instead of waiting on it; returns the
  // presenter it replaces. An empty one puts the standard box back.
  using TPresenter = std::function<void(QWidget *Owner, const QString &Caption, const QString &Text)>;
  static TPresenter SetPresenter(TPresenter presenter);

private:
  QPointer<QWidget> FOwner;
};

class TdsPanel : public QWidget {
  Q_OBJECT
public:
  explicit TdsPanel(QWidget *parent = nullptr);
  ~TdsPanel() override;

  // Stops and lets go of the previous file, then opens this one, ready to
  // play from the start. True when the file is being opened; false (state
  // unchanged) when no graph could be built. Throws EUnsupportedMediaFormat
  // when the file cannot be opened at all. The opening finishes from the
  // event loop, taking the commands given meanwhile; a file that turns out
  // to have no picture, or that cannot be played through, is refused then:
  // the codec box shows, the state goes back to psNone, and OnGraphErrorAbort
  // tells the owner. OnGraphOpeningFile reports the opening's start and end.
  bool Open(const QString &FileName);
  bool Play();
  bool Pause();
  // Back to the start, still seekable; the panel shows black.
  bool Stop();
  // Absolute, in 100-nanosecond units from the first picture. Returns at
  // once; the position reads the target and the picture follows.
  bool SetPosition(int64_t Position);
  // One frame forward, pausing first while playing; only when playing or
  // paused.
  bool StepFrame();

  TPlayerState State() const { return FState; }
  // The linked seek bar, set before the first Open; not owned.
  QPointer<TSliderBar> FSlider;

  // Factory name of the audio output ("fakesink" plays silently), used by
  // the next Open.
  QString AudioSink = QStringLiteral("autoaudiosink");
  // How long Open waits for the file to be ready.
  int SettleTimeoutMs = 10000;

  // Hands one graph event to OnGraphEvent and then to its own event. For an
  // EC_END_OF_SEGMENT Param1 points to the 64-bit stream time, for an
  // EC_OLE_EVENT both parameters point to QStrings.
  void DispatchGraphEvent(int32_t Event, intptr_t Param1, intptr_t Param2);

  TPlayTimerEvent OnTimer;
  TGraphNotifyEvent OnGraphEvent;
  TOnGraphComplete OnGraphComplete;
  TNotifyEvent OnGraphUserAbort;
  TOnDSResult OnGraphErrorAbort;
  TOnGraphStreamError OnGraphStreamErrorStopped;
  TOnGraphStreamError OnGraphStreamErrorStillPlaying;
  TOnDSResult OnGraphErrorStillPlaying;
  TNotifyEvent OnGraphPaletteChanged;
  TOnGraphVideoSizeChanged OnGraphVideoSizeChanged;
  TNotifyEvent OnGraphQualityChange;
  TNotifyEvent OnGraphClockChanged;
  TOnDSResult OnGraphPaused;
  TOnGraphOpeningFile OnGraphOpeningFile;
  TOnGraphBufferingData OnGraphBufferingData;
  TOnGraphFullscreenLost OnGraphFullscreenLost;
  TOnGraphOleEvent OnGraphOleEvent;
  TOnGraphStreamControl OnGraphStreamControlStopped;
  TOnGraphStreamControl OnGraphStreamControlStarted;
  TOnGraphEndOfSegment OnGraphEndOfSegment;
  TOnGraphDeviceLost OnGraphDeviceLost;
  TNotifyEvent OnGraphStepComplete;
  TOnGraphTimeCodeAvailable OnGraphTimeCodeAvailable;
  TOnGraphEXTDeviceModeChange OnGraphEXTDeviceModeChange;
  TNotifyEvent OnGraphChanged;
  TNotifyEvent OnGraphClockUnset;
  TOnGraphVMRRenderDevice OnGraphVMRRenderDevice;
  TOnGraphSNDDevError OnGraphSNDDevInError;
  TOnGraphSNDDevError OnGraphSNDDevOutError;

  // The usual control events.
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnResize;

  // Where the picture goes in a client area of this size: the largest
  // rectangle of the picture's display aspect, centred, at least one pixel
  // high and wide.
  static QRect LetterBoxRect(const QSize &client, const QSize &aspect);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool BuildGraph();
  void ReleaseGraph();
  void TimerTick();
  void ReportPosition();
  bool PauseGraph();
  void SliderMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void SliderMouseUp(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void HandleGraphEvents();
  void TakeFrame();
  bool PullFrame();
  void FileOpened();
  void EndOpening();
  void RefuseFile();
  bool PaintFrameDirect(QPainter &painter, const QRect &target);
  bool PaintFrameToWindow(const QRect &target);
  bool WindowPlace(const QRect &target, QRect *onWindow) const;
  bool ShowInXWindow(const QRect &onWindow);
  void StartFollowing(const QRect &onWindow);
  void CheckFollowing();
  void StopFollowing();
  QRegion HiddenPart(const QRect &area) const;

  std::unique_ptr<platform::MediaGraph> FGraph;
  QTimer *FTimer = nullptr;
  TPlayerState FState = psNone;
  platform::MediaFrame FFrame; // the newest picture
  QSize FFrameAspect;          // its display aspect
  QElapsedTimer FPictureClock; // since the newest picture came
  bool FReportDue = false;     // a tick's report waits for the next picture
  bool FReportOnPaused = false; // Pause reports again once the graph has paused
  bool FClicked = false;
  bool FOpening = false;       // between Open and the end of its opening
  // Pictures shown in the X window past the backing store; while playing,
  // on the framework's streaming thread (following), at FFollowPlace of the
  // window, with the panel and its parents watched for moves meanwhile.
  std::shared_ptr<WindowPresenter> FPresenter;
  QRect FFollowPlace;
  QList<QPointer<QWidget>> FWatched;
  QTimer *FStoreCatchUp = nullptr; // the backing store takes the picture once they stop
};
