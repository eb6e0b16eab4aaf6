/*
 * Holds the start-up sequence and the construction of the main window. Run sets the application
 * folder, creates the application object and shows the splash while the main window is built. It
 * then runs the event loop and deletes the window once the loop ends. TmainDlg builds every
 * control at fixed pixel positions in CreateControls, then FormCreate creates TUIHook and calls
 * its HookEvents; the destructor deletes the hook first. Pictures come from the compiled-in
 * resources, which are registered on first use.
 */
#include "mainForm.h"

#include "SplashForm.h"
#include "_consts.h"
#include "treeManager.h"
#include "uihook.h"

#include "ControlBase.h"
#include "ErrorDisplay.h"
#include "FSProgressBar.h"
#include "LinePanelUnit.h"
#include "MyButtonEx.h"
#include "ModalOwner.h"
#include "MyFlatHintUnit.h"
#include "PngImageList.h"
#include "ShowForAtLeast.h"
#include "imagebutton.h"
#include "process/ChildProcess.h"

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include <exception>

using namespace controls;

TmainDlg *mainDlg = nullptr;

static void initTrevindResources() { Q_INIT_RESOURCE(trevind); }

namespace trevind {

namespace {

constexpr TColor kCaptionColour = 0x8B4215;

QLabel *picture(QWidget *parent, const QString &name, int left, int top) {
  auto *label = new QLabel(parent);
  const QImage image = Picture(name);
  label->setPixmap(QPixmap::fromImage(image));
  // The label is sized to its image, so left and top place only its corner.
  label->setGeometry(left, top, image.width(), image.height());
  return label;
}

// A caption label that lies on its picture button; TUIHook forwards its mouse.
QLabel *caption(QWidget *parent, const QString &text, int left, int top, int pixels) {
  auto *label = new QLabel(text, parent);
  label->setFont(pixelFont(pixels, true));
  SetFontColor(label, kCaptionColour);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// Picture names are built from suffixes: "add" loads ":/trevind/add-normal.png", "-hover" and
// "-down", plus "-disabled" only when withDisabled is set.
TImageButton *imageButton(QWidget *parent, const QString &pictures, const QRect &place, bool withDisabled) {
  auto *button = new TImageButton(parent);
  button->setGeometry(place);
  button->setUseDown(false);
  button->setImage(Picture(pictures + QStringLiteral("-normal")));
  button->setImageOver(Picture(pictures + QStringLiteral("-hover")));
  button->setImageDown(Picture(pictures + QStringLiteral("-down")));
  if (withDisabled)
    button->setImageDisable(Picture(pictures + QStringLiteral("-disabled")));
  return button;
}

TMyButtonEx *pushButton(QWidget *parent, const QString &text, const QString &hint, int left) {
  auto *button = new TMyButtonEx(parent);
  // All push buttons share the top edge of 456 and the size 121 by 41; only left differs.
  button->setGeometry(left, 456, 121, 41);
  button->setCaption(text);
  button->setToolTip(hint);
  SetPushButtonLook(button);
  return button;
}

} // namespace

void SetPushButtonLook(TMyButtonEx *button) {
  button->setFont(pixelFont(12, true));
  button->setFontColor(kCaptionColour);
  button->setDefaultColorFrom(0xF1E2D5);
  button->setDefaultColorTo(0xF1D8C1);
  button->setClickColorFrom(0xFCEFC6);
  button->setClickColorTo(0xFFE0C8);
  button->setOverColorFrom(clBlack);
  button->setOverColorTo(clBlack);
  button->setBorderColor(0xDBBF9E);
  button->setDrawFocus(false);
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
  // Errors reported through the controls library are shown by ShowCurrentException.
  controls::SetErrorDisplay(&ShowCurrentException);
  // The web pages open through the desktop's opener, started with the
  // default signal actions, as the encoder is.
  platform::routeUrlsThroughDesktopOpener();
}

void InitResources() {
  // The static flag lets Q_INIT_RESOURCE run once, however many pictures are loaded.
  static bool done = false;
  if (!done) {
    initTrevindResources();
    done = true;
  }
}

QImage Picture(const QString &name) {
  InitResources();
  QImage image(QStringLiteral(":/trevind/%1.png").arg(name));
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void StartUp(int MinimumSplashMs) {
  // The main window is constructed while the splash is up. The splash is then hidden, deleted and
  // reset to null, so nothing later reaches the freed dialog.
  SplashDlg = new TSplashDlg;
  controls::ShowForAtLeast(SplashDlg, MinimumSplashMs);
  mainDlg = new TmainDlg;
  SplashDlg->hide();
  delete SplashDlg;
  SplashDlg = nullptr;
}

int Run(int argc, char **argv) {
  InitAppFolder();
  TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("trevind"));
  StartUp();
  mainDlg->show();
  // The window is deleted only after the event loop returns.
  const int code = QApplication::exec();
  delete mainDlg;
  // The destructor already clears mainDlg when it points to this window; the reset here keeps the
  // global null either way.
  mainDlg = nullptr;
  return code;
}

} // namespace trevind

TmainDlg::TmainDlg(QWidget *parent) : QWidget(parent) {
  // Error messages with no active window come up over this one.
  trevind::SetMessageOwner(this);
  controls::KeepModalsOver(this);
  // The controls are created before FormCreate, so they exist when the hook is created.
  CreateControls();
  FormCreate();
}

TmainDlg::~TmainDlg() {
  // The hook is deleted in the body, before the base destructor destroys the child controls.
  FormDestroy();
  if (mainDlg == this)
    mainDlg = nullptr;
}

void TmainDlg::FormCreate() {
  // A failure leaves the window open, wired as far as the controller got.
  controls::Guarded([this] {
    FUIHook = new TUIHook(this);
    FUIHook->HookEvents();
  });
}

void TmainDlg::FormDestroy() {
  delete FUIHook;
  FUIHook = nullptr;
}

void TmainDlg::CreateControls() {
  using trevind::Picture;
  setWindowTitle(trevind::ApplicationTitle());
  // Fixed single border: no resizing and no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(861, 529);
  setAutoFillBackground(true);
  setWidgetColor(this, 0xD1A481);
  setFont(pixelFont(12));
  trevind::SetFontColor(this, clWindowText);

  // Decorations first, so everything else lies above them.
  Image1 = trevind::picture(this, QStringLiteral("curve"), 0, 0);
  Image2 = new QLabel(this);
  Image2->setPixmap(QPixmap::fromImage(Picture(QStringLiteral("strip"))));
  Image2->setScaledContents(true);
  // The strip is stretched across the full width at the bottom: (0, 508) sized 861 by 21 for the
  // fixed 861 by 529 window.
  Image2->setGeometry(0, height() - 21, width(), 21);
  // The grip sits 12 pixels in from the right and bottom edges.
  Image3 = trevind::picture(this, QStringLiteral("grip"), 849, 517);

  // Command area.
  btnAdd = trevind::imageButton(this, QStringLiteral("add"), QRect(16, 16, 112, 101), true);
  btnAdd->setToolTip(QStringLiteral("add video files"));
  btnConvert = trevind::imageButton(this, QStringLiteral("convert"), QRect(144, 16, 112, 101), true);
  btnConvert->setToolTip(QStringLiteral("start converting"));
  btnStop = trevind::imageButton(this, QStringLiteral("stop"), QRect(272, 16, 112, 101), true);
  btnStop->setToolTip(QStringLiteral("stop converting"));
  btnSupport = trevind::imageButton(this, QStringLiteral("support"), QRect(400, 16, 112, 101), true);
  btnSupport->setToolTip(QStringLiteral("online support"));
  lbAdd = trevind::caption(this, QStringLiteral("&Add"), 60, 96, 13);
  lbConvert = trevind::caption(this, QStringLiteral("&Convert"), 176, 96, 13);
  lbStop = trevind::caption(this, QStringLiteral("&Stop"), 315, 96, 13);
  lbSupport = trevind::caption(this, QStringLiteral("S&upport"), 432, 96, 13);
  // The accelerator letters show underlined; like a label without a focus
  // control, pressing them does nothing (the buttons take no focus).
  lbAdd->setBuddy(btnAdd);
  lbConvert->setBuddy(btnConvert);
  lbStop->setBuddy(btnStop);
  lbSupport->setBuddy(btnSupport);

  lbUpdate = new QLabel(QStringLiteral("check for updates"), this);
  lbUpdate->setAlignment(Qt::AlignRight | Qt::AlignTop);
  QFont updateFont = pixelFont(12, true);
  updateFont.setItalic(true);
  updateFont.setUnderline(true);
  lbUpdate->setFont(updateFont);
  // Right edge at 844; a substitute face wider than the design's grows it leftwards.
  const int updateWidth = qMax(104, lbUpdate->fontMetrics().horizontalAdvance(lbUpdate->text()) + 4);
  lbUpdate->setGeometry(844 - updateWidth, 8, updateWidth, 18);
  trevind::SetFontColor(lbUpdate, clWhite);
  lbUpdate->setCursor(Qt::PointingHandCursor);

  // List area.
  LinePanel1 = new TLinePanel(this);
  LinePanel1->setGeometry(16, 136, 828, 289);
  LinePanel1->setColor(0xFFDBBF);
  LinePanel1->setLineColor(0xE3B28D);
  LinePanel1->setLineBorders({});

  btnList = trevind::imageButton(LinePanel1, QStringLiteral("tab"), QRect(8, 14, 66, 29), false);
  lbList = trevind::caption(LinePanel1, QStringLiteral("List"), 32, 21, 11);
  btnOption = trevind::imageButton(LinePanel1, QStringLiteral("tab"), QRect(73, 14, 66, 29), false);
  // The Option tab and its caption are built but hidden, so only the List tab shows.
  btnOption->hide();
  lbOption = trevind::caption(LinePanel1, QStringLiteral("Option"), 88, 21, 11);
  lbOption->hide();

  Shape1 = new QFrame(LinePanel1);
  // A one-pixel line at y 39 separates the tabs from the list, which starts at y 40.
  Shape1->setGeometry(0, 39, 828, 1);
  Shape1->setAutoFillBackground(true);
  setWidgetColor(Shape1, 0xE3B28D);

  lbCount = new QLabel(QStringLiteral("0 files finished 0 of 0"), LinePanel1);
  lbCount->setGeometry(576, 8, 244, 18);
  lbCount->setAlignment(Qt::AlignRight | Qt::AlignTop);
  lbCount->setFont(pixelFont(12));
  trevind::SetFontColor(lbCount, trevind::kCaptionColour);

  listImage = new TPngImageList(16, 16, this);
  // The states load in this order, so they take image indexes 0 to 3 for waiting, converting, done
  // and failed.
  for (const char *state : {"state-waiting", "state-converting", "state-done", "state-failed"})
    listImage->Add(Picture(QString::fromLatin1(state)));

  VirtualStringTree1 = new TFileListView(LinePanel1);
  VirtualStringTree1->setGeometry(0, 40, 828, 249);
  VirtualStringTree1->setImages(listImage);
  VirtualStringTree1->setBackground(Picture(QStringLiteral("watermark")));

  // This panel has the list's exact geometry and starts hidden; showing it would cover the list.
  LinePanel2 = new TLinePanel(LinePanel1);
  LinePanel2->setGeometry(0, 40, 828, 249);
  LinePanel2->setColor(0xEEEAE9);
  LinePanel2->setLineBorders({});
  LinePanel2->hide();

  // Bottom area.
  ProgressBar1 = new TFSProgressBar(this);
  ProgressBar1->setGeometry(16, 432, 828, 17);
  ProgressBar1->setColorScheme(csCustom);
  ProgressBar1->setColorBorder(0xE3B28D);
  ProgressBar1->setBackColorFace(0xC6ECFF);
  ProgressBar1->setBackColorGrad(clWhite);
  ProgressBar1->setForeColorFace(0x9BDEFF);
  ProgressBar1->setForeColorGrad(0x007BB7);
  // The bar runs from 0 to 100 and starts empty.
  ProgressBar1->setMin(0);
  ProgressBar1->setMax(100);
  ProgressBar1->setPosition(0);
  ProgressBar1->setStep(10);
  ProgressBar1->setOrientation(pbHorizontal);

  btnImport = trevind::pushButton(this, QStringLiteral("&Import"), QStringLiteral("load list from a disk file"), 16);
  btnExport = trevind::pushButton(this, QStringLiteral("&Export"), QStringLiteral("save list to a disk file"), 144);
  setTabOrder(btnImport, btnExport);

  lbTimer = new QLabel(QStringLiteral("timestamp: 00:00:00"), this);
  lbTimer->setGeometry(600, 456, 244, 18);
  lbTimer->setAlignment(Qt::AlignRight | Qt::AlignTop);
  QFont timerFont = pixelFont(12);
  timerFont.setItalic(true);
  lbTimer->setFont(timerFont);
  trevind::SetFontColor(lbTimer, clWhite);

  // Every hint of the window shows as a balloon.
  MyFlatHint1 = new TMyFlatHint(this);
  MyFlatHint1->setColorBackground(clInfoBk);
  MyFlatHint1->setColorArrowBackground(clInfoBk);
  MyFlatHint1->setColorArrow(trevind::kCaptionColour);
  MyFlatHint1->setFont(pixelFont(16));
  MyFlatHint1->setFontColor(trevind::kCaptionColour);
  MyFlatHint1->BidiMode = Qt::LeftToRight;

  // The file list's context menu; the list asks for it (not attached here).
  PopupMenu1 = new QMenu(this);
  pmiDelete = PopupMenu1->addAction(QStringLiteral("&Delete"));
  pmiDelete->setStatusTip(QStringLiteral("delete selected item"));
  pmiClear = PopupMenu1->addAction(QStringLiteral("&Clear"));
  pmiClear->setStatusTip(QStringLiteral("clear all items"));
  N1 = PopupMenu1->addSeparator();
  pmiProperties = PopupMenu1->addAction(QStringLiteral("&Properties"));
  pmiProperties->setStatusTip(QStringLiteral("show properties"));

  // Centred on the desktop when first shown.
  if (const QScreen *desktop = screen()) {
    // The available area leaves out desktop panels. The offset is half the fixed size, (430, 264),
    // so the window's centre lands on the area's centre.
    const QRect area = desktop->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}
