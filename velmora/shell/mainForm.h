#pragma once
// velmora's main window: menus, toolbar, status bar, the library column, the
// view area with the player's control bar, the log pane and the tray icon.
// Its controller TUIManager gives all of them their behaviour.

#include "ControlBase.h"
#include "ErrorDisplay.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QToolBar;
class QTreeWidget;
class TSliderBar;
class TUIManager;
namespace controls {
class TImageButton;
class TLinePanel;
class TMyFlatHint;
} // namespace controls

namespace velmora {

QString ApplicationTitle();
// A picture compiled into the program (resources/pictures/shell).
QImage Picture(const QString &name);

// An error shown in a box captioned with the application title; the program
// goes on.
void ShowException(const QString &message);
void ShowCurrentException() noexcept;

// The application object; it installs ShowCurrentException as the display of
// errors that the guarded handlers catch.
class TApplication : public QApplication {
public:
  TApplication(int &argc, char **argv);
};

// The start-up steps, in the order the program runs them.
void ShowSplash(int MinimumSplashMs = 1000);
void InitApplication();
void HideSplash();
int RunApplication();
int Run(int argc, char **argv);

} // namespace velmora

// A label that reports a left click (the local address in the status bar).
class TClickLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;
signals:
  void Click();

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
};

// The log pane: nothing can be typed into it; receiving the focus is reported.
class TLogMemo : public QPlainTextEdit {
  Q_OBJECT
public:
  using QPlainTextEdit::QPlainTextEdit;
signals:
  void Enter();

protected:
  void focusInEvent(QFocusEvent *event) override;
};

// The player's control bar, painted with its skin.
class TControlBar : public QWidget {
  Q_OBJECT
public:
  explicit TControlBar(QWidget *parent = nullptr);
  TSliderBar *SliderBar1 = nullptr;
  controls::TImageButton *btnPlay = nullptr;
  controls::TImageButton *btnPause = nullptr;
  controls::TImageButton *btnStop = nullptr;
  QLabel *lbTimestamp = nullptr;

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  QImage FLeft, FMiddle, FRight;
};

class TmainDlg : public QMainWindow {
  Q_OBJECT

public:
  explicit TmainDlg(QWidget *parent = nullptr);
  ~TmainDlg() override;

  // Menu bar.
  QAction *tmiNewCategory, *tmiNewVideo, *tmiPreference, *tmiExit;
  QAction *tmiEdit, *tmiDelete;
  QAction *tmiStartConverter;
  QAction *tmiOpen, *tmiPlay, *tmiPause, *tmiStop, *tmiStep;
  QAction *tmiStartServer, *tmiStopServer, *tmiGetLocalIP, *tmiPublicIP_Official, *tmiPublicIP_Other;
  QAction *tmiHelp, *tmiSupport, *tmiAbout;
  // Toolbar.
  QToolBar *TBXToolbar2;
  QAction *tbiNewVideo, *tbiNewCategory, *tbiSave, *tbiEdit, *tbiDelete;
  QAction *tbiStartServer, *tbiStopServer, *tbiHelp, *tbiExit;
  // Popup menus.
  QMenu *PopupMenu, *TrayMenu, *LogMenu;
  QAction *pmiPlay, *pmiEdit, *pmiDelete;
  QAction *pmiStartServer, *pmiStopServer, *pmiShow, *pmiPreference, *pmiExit;
  QAction *pmiClear, *pmiSave;

  // Library column.
  controls::TLinePanel *LinePanel1, *LinePanel3, *LinePanel5;
  QLabel *Label1;
  QTreeWidget *vstVideo;
  QLabel *imgThumbnail, *lbSize, *lbFPS, *lbDuration;
  // View area and log.
  controls::TLinePanel *LinePanel2, *LinePanel4;
  QWidget *lpView;
  TControlBar *lpControl;
  TLogMemo *moLog;
  // Status bar: the server-state picture and text, and the local address.
  QLabel *StatusPicture, *StatusText;
  TClickLabel *lbLocalURL;
  QSystemTrayIcon *TrayIcon;
  controls::TMyFlatHint *MyFlatHint1;

  // The two tray pictures and the two server-state pictures.
  QImage TrayPictures[2];
  QImage StateRunning, StateStopped;

protected:
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void changeEvent(QEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void FormCreate();
  void FormDestroy();
  void CreateControls();
  void CreateMenus();
  QWidget *CreateLibraryColumn();
  QWidget *CreateViewColumn();
  // Places the window, the frame included, in the desktop's centre.
  void MoveToCentre();
  // Keeps the designed size and minimum as the outer size once the frame
  // the window manager adds is known.
  void FitFrame();
  bool FKeeping = false;
  QSize FFrame;
};

extern TmainDlg *mainDlg;
