/*
 * Builds and runs the shell. Run takes the program folder through the lifetime guard, shows the
 * splash while the main window and its controller gUIManager are made, attaches the lifetime, then
 * enters the event loop. TmainDlg lays out its menus, toolbar, library column, video view, log
 * pane, status bar and tray icon by hand. It passes close, show and minimise events on to
 * gUIManager. It also holds its outer size at the designed 900 by 600 as the frame becomes known,
 * and lets TUIManager's KeepMoving and KeepSizing correct moves and resizes.
 */
#include "mainForm.h"

#include "_consts.h"
#include "appLifetime.h"
#include "libraryForms.h"
#include "splashForm.h"
#include "uiManager.h"

#include "LinePanelUnit.h"
#include "ModalOwner.h"
#include "MyFlatHintUnit.h"
#include "PngImageList.h"
#include "ShowForAtLeast.h"
#include "imagebutton.h"
#include "sliderbar.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

using namespace controls;

// Set by the TmainDlg constructor and cleared when that window is deleted. ShowException parents
// its error boxes to whatever it holds at that moment.
TmainDlg *mainDlg = nullptr;

// Q_INIT_RESOURCE cannot be used inside a namespace, so the call sits in this file-level helper.
static void initShellResources() { Q_INIT_RESOURCE(shell); }

namespace velmora {

namespace {

constexpr TColor kWindowColour = 0x535353;
constexpr TColor kLineColour = 0x464646;
constexpr TColor kPanelColour = 0xEBEBEB;

// Sets all three text roles, so labels, edits and buttons given this palette take the colour
// alike.
void setTextColour(QWidget *widget, TColor colour) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::WindowText, toQColor(colour));
  pal.setColor(QPalette::Text, toQColor(colour));
  pal.setColor(QPalette::ButtonText, toQColor(colour));
  widget->setPalette(pal);
}

// A 12-pixel label placed at a fixed rectangle with no layout. The flags only set bold and italic.
QLabel *label(QWidget *parent, const QString &text, const QRect &place, TColor colour, bool bold = false,
              bool italic = false) {
  auto *l = new QLabel(text, parent);
  QFont f = pixelFont(12, bold);
  f.setItalic(italic);
  l->setFont(f);
  setTextColour(l, colour);
  l->setGeometry(place);
  return l;
}

TLinePanel *linePanel(QWidget *parent, TColor colour, TLineBorders lines, int borderWidth) {
  auto *p = new TLinePanel(parent);
  p->setColor(colour);
  p->setLineColor(kLineColour);
  p->setLineBorders(lines);
  p->setBorderWidth(borderWidth);
  return p;
}

// Loads four pictures from one base name. For example, "play" loads play-normal, play-hover,
// play-down and play-disabled.
TImageButton *playerButton(QWidget *parent, const QString &name, const QRect &place) {
  auto *b = new TImageButton(parent);
  b->setGeometry(place);
  b->setUseDown(false);
  b->setImage(Picture(name + QStringLiteral("-normal")));
  b->setImageOver(Picture(name + QStringLiteral("-hover")));
  b->setImageDown(Picture(name + QStringLiteral("-down")));
  b->setImageDisable(Picture(name + QStringLiteral("-disabled")));
  return b;
}

const TLineBorders kAllLines = lbTop | lbLeft | lbRight | lbBottom;

// The window's outer size, frame included, at start and at the least.
const QSize kOuterSize(900, 600);

} // namespace

QString ApplicationTitle() { return QStringLiteral("Velmora"); }

// Registers the shell resources on the first call only, then loads ":/shell/<name>.png" converted
// to premultiplied ARGB32. A name with no picture gives a null image.
QImage Picture(const QString &name) {
  static bool loaded = false;
  if (!loaded) {
    initShellResources();
    loaded = true;
  }
  return QImage(QStringLiteral(":/shell/%1.png").arg(name)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ShowException(const QString &message) { controls::ShowErrorBox(ApplicationTitle(), message, mainDlg); }

// This is the function TApplication hands to SetErrorDisplay, so it must not throw.
void ShowCurrentException() noexcept { ShowException(controls::CurrentExceptionMessage()); }

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
  // Set as soon as the application object exists, so failures during the start-up, before any
  // window, are shown too.
  controls::SetErrorDisplay(&ShowCurrentException);
}

void ShowSplash(int MinimumSplashMs) {
  splashDlg = new TsplashDlg;
  controls::ShowForAtLeast(splashDlg, MinimumSplashMs);
}

void InitApplication() {
  QApplication::setApplicationName(ApplicationTitle());
  QApplication::setApplicationDisplayName(QString());
  // Closing the window hides it in the tray; only Exit ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  // The constructor creates gUIManager in FormCreate, so the check below sees it whenever the
  // start-up got that far.
  mainDlg = new TmainDlg;
  // Every running loop ends, the modal ones too: a dialog that refuses to
  // close while it works (New Video, the copy box) cannot hold the end up.
  if (gUIManager)
    QObject::connect(
        gUIManager, &TUIManager::Terminated, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Hides before deleting. The null check makes a second call do nothing.
void HideSplash() {
  if (!splashDlg)
    return;
  splashDlg->hide();
  delete splashDlg;
  splashDlg = nullptr;
}

int RunApplication() {
  // A shutdown that came during the start-up ends the loop at once.
  if (!gUIManager || !gUIManager->ExitConfirmed())
    mainDlg->show();
  const int code = QApplication::exec();
  // Deleting the window runs FormDestroy, which deletes gUIManager once the loop has ended.
  delete mainDlg;
  mainDlg = nullptr;
  return code;
}

// Order matters here. gAppFolder has to be set before the lifetime uses it. RemoveWriterLeftovers
// runs only once Begin has taken the folder. Attach comes after InitApplication because it
// connects to the gUIManager made there.
int Run(int argc, char **argv) {
  InitAppFolder();
  TApplication app(argc, argv);
  TAppLifetime lifetime(gAppFolder);
  // Another instance owns the folder. It has been asked to show itself, or the user was told, and
  // this one ends with code 0.
  if (!lifetime.Begin())
    return 0;
  RemoveWriterLeftovers();
  ShowSplash();
  InitApplication();
  HideSplash();
  lifetime.Attach();
  return RunApplication();
}

} // namespace velmora

using velmora::Picture;

void TClickLabel::mouseReleaseEvent(QMouseEvent *event) {
  QLabel::mouseReleaseEvent(event);
  // Emits only when released inside the label. Pressing, dragging out and releasing gives no
  // click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit Click();
}

void TLogMemo::focusInEvent(QFocusEvent *event) {
  QPlainTextEdit::focusInEvent(event);
  emit Enter();
}

TControlBar::TControlBar(QWidget *parent)
    : QWidget(parent), FLeft(Picture(QStringLiteral("bar-left"))), FMiddle(Picture(QStringLiteral("bar-middle"))),
      FRight(Picture(QStringLiteral("bar-right"))) {
  // The bar's height is fixed. The three skin pictures are its left cap, stretched middle and
  // right cap.
  setFixedHeight(64);
  SliderBar1 = new TSliderBar(this);
  SliderBar1->SetMax(100);
  LoadSeekBarSkin(SliderBar1);
  btnPlay = velmora::playerButton(this, QStringLiteral("play"), QRect(6, 33, 29, 29));
  // Play and pause share one place. Pause starts hidden, so exactly one of them shows.
  btnPause = velmora::playerButton(this, QStringLiteral("pause"), QRect(6, 33, 29, 29));
  btnPause->hide();
  // Starts at 35, right after the 29-pixel play button that starts at 6.
  btnStop = velmora::playerButton(this, QStringLiteral("stop"), QRect(35, 33, 20, 29));
  lbTimestamp = new QLabel(QStringLiteral("timestamp: 0:00:00"), this);
  lbTimestamp->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbTimestamp->setFont(pixelFont(12));
  velmora::setTextColour(lbTimestamp, 0x00FF00);
}

void TControlBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // Black first, so anything the pictures leave uncovered stays black.
  p.fillRect(rect(), Qt::black);
  // The middle spans from the left cap's right edge to the right cap's left edge. Its width is
  // clamped to 0 when the bar is narrower than both caps together.
  p.drawImage(QRect(FLeft.width(), 0, qMax(0, width() - FLeft.width() - FRight.width()), height()), FMiddle);
  p.drawImage(0, 0, FLeft);
  p.drawImage(width() - FRight.width(), 0, FRight);
}

void TControlBar::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Anchored left, top and right as designed for a 603-pixel bar.
  SliderBar1->setGeometry(6, 19, qMax(60, width() - 12), 11);
  // The timestamp's right edge stays 10 pixels in. At the designed 603 the slider is 591 wide and
  // the timestamp spans 328 to 593.
  lbTimestamp->setGeometry(width() - 275, 1, 265, 17);
}

TmainDlg::TmainDlg(QWidget *parent) : QMainWindow(parent) {
  // Set before the controls and the controller are made, so code run from them already finds this
  // window in mainDlg.
  mainDlg = this;
  controls::KeepModalsOver(this);
  CreateControls();
  FormCreate();
}

TmainDlg::~TmainDlg() {
  // Runs in the destructor's body, so gUIManager goes while the window's child widgets still
  // exist. The pointer is only cleared while it still names this window.
  FormDestroy();
  if (mainDlg == this)
    mainDlg = nullptr;
}

void TmainDlg::FormCreate() {
  gUIManager = new TUIManager(this);
  try {
    // A throwing Init leaves gUIManager created but only partly initialised. Later code keeps
    // using it.
    gUIManager->Init();
  } catch (...) {
    // The window still opens, wired as far as the start-up got.
    velmora::ShowCurrentException();
  }
}

void TmainDlg::FormDestroy() {
  delete gUIManager;
  gUIManager = nullptr;
}

void TmainDlg::CreateControls() {
  setObjectName(QStringLiteral("mainDlg"));
  setWindowTitle(QStringLiteral("mainDlg"));
  // Until the frame is known the client area takes the whole outer size.
  setMinimumSize(velmora::kOuterSize);
  resize(velmora::kOuterSize);
  MoveToCentre();
  setAutoFillBackground(true);
  setWidgetColor(this, velmora::kWindowColour);
  setFont(pixelFont(12));
  velmora::setTextColour(this, clWhite);

  StateRunning = Picture(QStringLiteral("state-running"));
  StateStopped = Picture(QStringLiteral("state-stopped"));
  TrayPictures[0] = Picture(QStringLiteral("tray-0"));
  TrayPictures[1] = Picture(QStringLiteral("tray-1"));
  // The window icon uses the second tray picture and the tray icon the first.
  setWindowIcon(QIcon(QPixmap::fromImage(TrayPictures[1])));

  // The menus come first: the tray icon below takes TrayMenu, which is made there.
  CreateMenus();

  auto *central = new QWidget(this);
  auto *columns = new QHBoxLayout(central);
  columns->setContentsMargins(4, 4, 4, 4);
  columns->setSpacing(4);
  // The library column has a fixed width, and the view column takes all the remaining width
  // through its stretch factor 1.
  columns->addWidget(CreateLibraryColumn());
  columns->addWidget(CreateViewColumn(), 1);
  setCentralWidget(central);

  // Status bar: spacer, server-state picture and text, local address.
  auto *bar = new QStatusBar(this);
  bar->setSizeGripEnabled(true);
  bar->setFont(pixelFont(12));
  velmora::setTextColour(bar, 0x00FF00);
  bar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
  auto *spacer = new QWidget(bar);
  spacer->setFixedWidth(3);
  StatusPicture = new QLabel(bar);
  StatusPicture->setFixedWidth(18);
  StatusPicture->setPixmap(QPixmap::fromImage(StateStopped));
  StatusText = new QLabel(bar);
  StatusText->setFixedWidth(200);
  StatusText->setFont(pixelFont(12));
  velmora::setTextColour(StatusText, 0x00FFFF);
  lbLocalURL = new TClickLabel(QStringLiteral("Local URL:"), bar);
  QFont underlined = pixelFont(12);
  underlined.setUnderline(true);
  lbLocalURL->setFont(underlined);
  velmora::setTextColour(lbLocalURL, clWhite);
  lbLocalURL->setFixedWidth(500);
  lbLocalURL->setCursor(Qt::PointingHandCursor);
  lbLocalURL->setToolTip(QStringLiteral("click to visit the video sharing web site from local"));
  bar->addWidget(spacer);
  bar->addWidget(StatusPicture);
  bar->addWidget(StatusText);
  bar->addWidget(lbLocalURL);
  setStatusBar(bar);

  TrayIcon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(TrayPictures[0])), this);
  // TrayMenu exists here only because CreateMenus ran earlier.
  TrayIcon->setContextMenu(TrayMenu);
  TrayIcon->show();

  MyFlatHint1 = new TMyFlatHint(this);
  MyFlatHint1->setColorBackground(0xE6E6F1);
  MyFlatHint1->setColorArrowBackground(0xE6E6F1);
  MyFlatHint1->setColorBorder(0x767676);
  MyFlatHint1->setColorArrow(0x464646);
  MyFlatHint1->setMaxHintWidth(500);
  MyFlatHint1->setFont(pixelFont(12));
  MyFlatHint1->setFontColor(0x464646);
}

void TmainDlg::CreateMenus() {
  auto *menus = new QMenuBar(this);
  menus->setFont(pixelFont(12));
  menus->setMinimumHeight(28);
  // The popup menus at the end reuse this style. They are not children of the bar, so they would
  // not inherit its stylesheet.
  const QString menuStyle = QStringLiteral(
      "QMenuBar { background: #464646; color: white; } QMenuBar::item:selected { background: #6a6a6a; }"
      "QMenu { background: #535353; color: white; border: 1px solid #2a2a2a; }"
      "QMenu::item:selected { background: #2e7dd6; } QMenu::item:disabled { color: #9a9a9a; }"
      "QMenu::separator { height: 1px; background: #6a6a6a; margin: 3px 6px; }");
  // The bar is 28 high: its items are padded to that height around their
  // text, so the captions stand in the middle of the bar.
  const int spare = qMax(0, 28 - QFontMetrics(menus->font()).height());
  // Example: a font 15 pixels high leaves 13 spare, padded 6 above and 7 below. An odd pixel goes
  // to the bottom.
  menus->setStyleSheet(menuStyle + QStringLiteral("QMenuBar::item { padding: %1px 4px %2px 4px; }")
                                       .arg(spare / 2)
                                       .arg(spare - spare / 2));
  setMenuBar(menus);

  QMenu *file = menus->addMenu(QStringLiteral("&File"));
  tmiNewCategory = file->addAction(QStringLiteral("New &Category"));
  tmiNewVideo = file->addAction(QStringLiteral("New &Video"));
  file->addSeparator();
  tmiPreference = file->addAction(QStringLiteral("&Preference..."));
  file->addSeparator();
  tmiExit = file->addAction(QStringLiteral("&Exit"));
  QMenu *edit = menus->addMenu(QStringLiteral("&Edit"));
  tmiEdit = edit->addAction(QStringLiteral("&Edit"));
  tmiDelete = edit->addAction(QStringLiteral("&Delete"));
  QMenu *tool = menus->addMenu(QStringLiteral("&Tool"));
  tmiStartConverter = tool->addAction(QStringLiteral("&Convert Videos to FLV"));
  QMenu *playback = menus->addMenu(QStringLiteral("&Playback"));
  tmiOpen = playback->addAction(QStringLiteral("Open"));
  tmiPlay = playback->addAction(QStringLiteral("Play"));
  tmiPause = playback->addAction(QStringLiteral("Pause"));
  tmiStop = playback->addAction(QStringLiteral("Stop"));
  tmiStep = playback->addAction(QStringLiteral("Step"));
  QMenu *server = menus->addMenu(QStringLiteral("&Server"));
  tmiStartServer = server->addAction(QStringLiteral("Start"));
  tmiStopServer = server->addAction(QStringLiteral("Stop"));
  server->addSeparator();
  tmiGetLocalIP = server->addAction(QStringLiteral("Get Local IP"));
  QMenu *publicIP = server->addMenu(QStringLiteral("Get Public IP"));
  tmiPublicIP_Official = publicIP->addAction(QStringLiteral("From Velmora Official Site"));
  tmiPublicIP_Official->setData(0);
  tmiPublicIP_Other = publicIP->addAction(QStringLiteral("From ") + TUIManager::OtherIPLookupName);
  tmiPublicIP_Other->setData(1);
  QMenu *help = menus->addMenu(QStringLiteral("&Help"));
  tmiHelp = help->addAction(QStringLiteral("&Online Tutorials"));
  tmiSupport = help->addAction(QStringLiteral("&Support"));
  help->addSeparator();
  tmiAbout = help->addAction(QStringLiteral("&About"));

  TBXToolbar2 = new QToolBar(QStringLiteral("TBXToolbar2"), this);
  TBXToolbar2->setMovable(false);
  TBXToolbar2->setFloatable(false);
  TBXToolbar2->setIconSize(QSize(16, 16));
  TBXToolbar2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  TBXToolbar2->setContextMenuPolicy(Qt::PreventContextMenu);
  TBXToolbar2->setFont(pixelFont(12, true));
  // The dock is 26 high whatever the captions' font asks for.
  TBXToolbar2->setFixedHeight(26);
  TBXToolbar2->setStyleSheet(QStringLiteral(
      "QToolBar { background: #535353; border: none; spacing: 2px; }"
      "QToolButton { color: white; font-weight: bold; border: 1px solid transparent; padding: 2px 4px; }"
      "QToolButton:hover { border: 1px solid #8a8a8a; background: #6a6a6a; }"
      "QToolButton:pressed { background: #2e7dd6; } QToolButton:disabled { color: #8a8a8a; }"));
  addToolBar(Qt::TopToolBarArea, TBXToolbar2);
  // Adds a toolbar action with its PNG icon and caption, sets the hint as its tooltip, and returns
  // it.
  auto item = [this](const QString &caption, const QString &hint, const QString &picture) {
    QAction *a = TBXToolbar2->addAction(PngIcon(Picture(picture)), caption);
    a->setToolTip(hint);
    return a;
  };
  tbiNewVideo = item(QStringLiteral("&New"),
                     QStringLiteral("add a FLV video on your disk to library, you can also use menu Tool -> FLV "
                                    "Converter to convert any other videos to FLV format"),
                     QStringLiteral("tb-new"));
  tbiNewCategory = item(QStringLiteral("&Category"), QStringLiteral("add a category"), QStringLiteral("tb-category"));
  tbiSave = item(QStringLiteral("&Save"), QStringLiteral("export video list to disk"), QStringLiteral("tb-save"));
  tbiEdit = item(QStringLiteral("Edit"), QStringLiteral("edit"), QStringLiteral("tb-edit"));
  tbiDelete = item(QStringLiteral("Delete"), QStringLiteral("delete"), QStringLiteral("tb-delete"));
  TBXToolbar2->addSeparator();
  tbiStartServer = item(QStringLiteral("Start"), QStringLiteral("start server"), QStringLiteral("tb-start"));
  tbiStopServer = item(QStringLiteral("Stop"), QStringLiteral("stop server"), QStringLiteral("tb-stop"));
  TBXToolbar2->addSeparator();
  tbiHelp = item(QStringLiteral("Help"), QStringLiteral("online tutorials"), QStringLiteral("tb-help"));
  tbiExit = item(QStringLiteral("Exit"), QStringLiteral("exit application"), QStringLiteral("tb-exit"));

  PopupMenu = new QMenu(this);
  pmiPlay = PopupMenu->addAction(QStringLiteral("&Play"));
  pmiEdit = PopupMenu->addAction(QStringLiteral("&Edit"));
  pmiDelete = PopupMenu->addAction(QStringLiteral("&Delete"));
  TrayMenu = new QMenu(this);
  pmiStartServer = TrayMenu->addAction(QStringLiteral("Start Server"));
  pmiStopServer = TrayMenu->addAction(QStringLiteral("Stop Server"));
  TrayMenu->addSeparator();
  pmiShow = TrayMenu->addAction(QStringLiteral("Show Application"));
  pmiPreference = TrayMenu->addAction(QStringLiteral("&Preference..."));
  TrayMenu->addSeparator();
  pmiExit = TrayMenu->addAction(QStringLiteral("E&xit"));
  LogMenu = new QMenu(this);
  pmiClear = LogMenu->addAction(QStringLiteral("&Clear"));
  pmiSave = LogMenu->addAction(QStringLiteral("&Save"));
  // The three standalone menus get the bar's font and style here, since nothing else styles them.
  for (QMenu *menu : {PopupMenu, TrayMenu, LogMenu}) {
    menu->setFont(pixelFont(12));
    menu->setStyleSheet(menuStyle);
  }
}

QWidget *TmainDlg::CreateLibraryColumn() {
  LinePanel1 = velmora::linePanel(this, velmora::kPanelColour, velmora::kAllLines, 1);
  // The library column never changes width when the window resizes.
  LinePanel1->setFixedWidth(277);
  // The panels' border widths inset their children; the layouts add none.
  auto *column = new QVBoxLayout(LinePanel1);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto *header = new QLabel(LinePanel1);
  header->setPixmap(QPixmap::fromImage(Picture(QStringLiteral("header"))));
  header->setScaledContents(true);
  header->setFixedHeight(19);
  // At 5, 1 in the column; the header itself starts inside the column's line.
  Label1 = velmora::label(header, QStringLiteral("Video Library"), QRect(4, 0, 200, 17), velmora::kLineColour, true);
  column->addWidget(header);

  // A white panel with only its top line drawn, 5 thick. It holds the tree and the info box.
  LinePanel3 = velmora::linePanel(LinePanel1, clWhite, lbTop, 5);
  auto *inner = new QVBoxLayout(LinePanel3);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(4);
  vstVideo = new QTreeWidget(LinePanel3);
  vstVideo->setObjectName(QStringLiteral("vstVideo"));
  vstVideo->setFrameShape(QFrame::NoFrame);
  vstVideo->header()->hide();
  vstVideo->setFont(pixelFont(12));
  velmora::setTextColour(vstVideo, kTreeTextColour);
  vstVideo->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tree takes all spare height. The info box below keeps its fixed size.
  inner->addWidget(vstVideo, 1);

  LinePanel5 = new TLinePanel(LinePanel3);
  LinePanel5->setColor(velmora::kPanelColour);
  LinePanel5->setLineColor(clSilver);
  LinePanel5->setLineBorders(velmora::kAllLines);
  LinePanel5->setBorderWidth(1);
  LinePanel5->setFixedSize(265, 192);
  auto *frame = new QLabel(LinePanel5);
  frame->setPixmap(QPixmap::fromImage(Picture(QStringLiteral("info-frame"))));
  frame->setGeometry(66, 5, 145, 115);
  imgThumbnail = new QLabel(LinePanel5);
  imgThumbnail->setGeometry(41, 12, 184, 90);
  imgThumbnail->setAlignment(Qt::AlignCenter);
  // Rows fall at y = 120 + 21·i: 120, 141 and 162. The last one ends at 180, inside the 192-high
  // box.
  const QStringList facts{QStringLiteral("size"), QStringLiteral("fps"), QStringLiteral("duration")};
  // Pointers to the members, so the loop can store each value label in lbSize, lbFPS and
  // lbDuration.
  QLabel **values[] = {&lbSize, &lbFPS, &lbDuration};
  for (int i = 0; i < 3; ++i) {
    velmora::label(LinePanel5, facts[i], QRect(8, 120 + 21 * i, 78, 18), 0x666666, true, true);
    *values[i] = velmora::label(LinePanel5, QString(), QRect(88, 120 + 21 * i, 169, 18), clGreen);
  }
  inner->addWidget(LinePanel5);
  column->addWidget(LinePanel3, 1);
  return LinePanel1;
}

QWidget *TmainDlg::CreateViewColumn() {
  LinePanel2 = velmora::linePanel(this, velmora::kWindowColour, {}, 0);
  auto *column = new QVBoxLayout(LinePanel2);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  lpView = new QWidget(LinePanel2);
  lpView->setAutoFillBackground(true);
  setWidgetColor(lpView, clBlack);
  auto *view = new QVBoxLayout(lpView);
  view->setContentsMargins(0, 0, 0, 0);
  view->setSpacing(0);
  // The stretch above takes all spare height, so the control bar always sits at the bottom of the
  // black view.
  view->addStretch(1);
  lpControl = new TControlBar(lpView);
  view->addWidget(lpControl);
  column->addWidget(lpView, 1);

  LinePanel4 = velmora::linePanel(LinePanel2, velmora::kPanelColour, velmora::kAllLines, 5);
  // The log pane keeps 146 pixels of height, and the view above gets the rest.
  LinePanel4->setFixedHeight(146);
  auto *log = new QVBoxLayout(LinePanel4);
  log->setContentsMargins(0, 0, 0, 0);
  moLog = new TLogMemo(LinePanel4);
  moLog->setObjectName(QStringLiteral("moLog"));
  moLog->setFrameShape(QFrame::NoFrame);
  moLog->setReadOnly(true);
  moLog->setUndoRedoEnabled(false);
  // Lines wrap at the pane's width, so the horizontal scroll bar stays off.
  moLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  moLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  moLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  moLog->viewport()->setCursor(Qt::ArrowCursor);
  moLog->setFont(pixelFont(12));
  moLog->setToolTip(QStringLiteral("server log"));
  // Right-clicks emit customContextMenuRequested instead of opening the edit's built-in menu.
  moLog->setContextMenuPolicy(Qt::CustomContextMenu);
  QPalette pal = moLog->palette();
  pal.setColor(QPalette::Base, toQColor(velmora::kPanelColour));
  pal.setColor(QPalette::Text, toQColor(0x666666));
  moLog->setPalette(pal);
  // The scroll bar in the library tree's colours: the log pane's own (white
  // window text, a groove of the panel's grey) hide its arrows and thumb.
  SetTreeScrollBarColours(moLog->verticalScrollBar());
  log->addWidget(moLog);
  column->addWidget(LinePanel4);
  return LinePanel2;
}

void TmainDlg::closeEvent(QCloseEvent *event) {
  // The controller decides whether and how the window closes. Without it the close is accepted.
  // The loop keeps running either way, since quitting on the last window is off.
  if (gUIManager)
    gUIManager->MainFormClose(event);
  else
    event->accept();
}

void TmainDlg::MoveToCentre() {
  // QRect's centre of an even size is the left and upper of the two middle
  // pixels: half the size taken from it lands a pixel short of the centre.
  if (const QScreen *desktop = screen()) {
    // Example: an available area of 1920 by 1040 has its centre at 959, 519. moveCenter puts the
    // 900 by 600 rectangle at 510, 220. Taking half the size from the centre would give 509, 219.
    // move() places the frame's corner, so the outer size is what gets centred.
    QRect outer(QPoint(), velmora::kOuterSize);
    outer.moveCenter(desktop->availableGeometry().center());
    move(outer.topLeft());
  }
}

void TmainDlg::FitFrame() {
  // Frame sizes are not measured while hidden, minimised, maximised or full screen.
  if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  const QSize frame = frameGeometry().size() - size();
  if (frame == FFrame)
    return;
  // A window still at its designed size follows the new frame and stays
  // centred; one the user has sized keeps its size.
  const bool designed = size() == velmora::kOuterSize - FFrame;
  FFrame = frame;
  setMinimumSize(velmora::kOuterSize - frame);
  if (designed) {
    // FKeeping makes the move and resize handlers skip their own corrections while this resize and
    // move run.
    FKeeping = true;
    resize(velmora::kOuterSize - frame);
    MoveToCentre();
    FKeeping = false;
  }
}

void TmainDlg::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // FitFrame also runs on every move and resize, so a frame that changes after the window first
  // appears is caught too.
  FitFrame();
  // After the window has shown: the first-run offer is a modal box over it.
  if (gUIManager)
    QTimer::singleShot(0, gUIManager, [] {
      if (gUIManager)
        gUIManager->Guard([] { gUIManager->MainFormShow(); });
    });
}

void TmainDlg::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  // Only a change into the minimised state is reported. Restoring is not.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && gUIManager)
    gUIManager->MainFormMinimized();
}

void TmainDlg::moveEvent(QMoveEvent *event) {
  QMainWindow::moveEvent(event);
  FitFrame();
  // Moves made by this handler or by FitFrame, and moves while hidden, minimised or maximised, are
  // left alone.
  if (FKeeping || !isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
    return;
  const QScreen *desktop = screen();
  if (!desktop)
    return;
  const QRect kept = TUIManager::KeepMoving(frameGeometry(), frameGeometry().size(),
                                            desktop->availableGeometry().size());
  // The window is moved only when the kept corner differs. FKeeping stops the resulting moveEvent
  // from correcting again.
  if (kept.topLeft() != frameGeometry().topLeft()) {
    FKeeping = true;
    move(kept.topLeft());
    FKeeping = false;
  }
}

void TmainDlg::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  FitFrame();
  if (FKeeping || !isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
    return;
  const QScreen *desktop = screen();
  if (!desktop)
    return;
  const QRect frame = frameGeometry();
  // KeepSizing gets the outer frame and the available screen size, and returns the outer rectangle
  // to keep.
  const QRect kept = TUIManager::KeepSizing(frame, desktop->availableGeometry().size());
  // Both sizes are outer sizes, as is the designed minimum.
  if (kept != frame && kept.width() >= velmora::kOuterSize.width() && kept.height() >= velmora::kOuterSize.height()) {
    // The kept outer size turns into a client size by taking off the same difference. Example:
    // frame 1000 by 800 kept at 1000 by 700 shrinks the client by 100 in height. A kept size below
    // 900 by 600 is not applied.
    FKeeping = true;
    resize(size() - (frame.size() - kept.size()));
    FKeeping = false;
  }
}
