#pragma once
// trevind's main window, its application object and the start-up sequence.
// The window only builds its controls; its controller (TUIHook) binds every
// event at run time and owns its behaviour.

#include "ErrorDisplay.h"
#include "TrevindCommon.h"

#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstdint>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class TFileListView;
class TUIHook;

namespace controls {
class TFSProgressBar;
class TImageButton;
class TLinePanel;
class TMyButtonEx;
class TMyFlatHint;
class TPngImageList;
} // namespace controls

namespace trevind {

// The application object; it installs ShowCurrentException as the display of
// errors that the guarded handlers catch, so they are shown in a message box
// captioned with the title, and the program goes on.
class TApplication : public QApplication {
public:
  TApplication(int &argc, char **argv);
};

// The look of the program's push buttons (Import, Export, OK, Cancel):
// 121 x 41, bold caption in the caption colour, the shared face colours.
void SetPushButtonLook(controls::TMyButtonEx *button);

// The compiled-in pictures (safe to call more than once).
void InitResources();
// A compiled-in picture of the program by its name ("add-normal", ...).
QImage Picture(const QString &name);

// The whole program: splash, main window, message loop. Returns the exit code.
int Run(int argc, char **argv);
// The start-up steps after the application object exists: shows the splash
// for at least MinimumSplashMs (sleeping in the event loop, not spinning),
// creates the main window into mainDlg, and frees the splash. The window is
// not shown yet.
void StartUp(int MinimumSplashMs = 1000);

} // namespace trevind

class TmainDlg : public QWidget {
  Q_OBJECT

public:
  explicit TmainDlg(QWidget *parent = nullptr);
  ~TmainDlg() override;

  controls::TImageButton *btnAdd = nullptr;
  QLabel *Image1 = nullptr;
  QLabel *lbAdd = nullptr;
  QLabel *Image2 = nullptr;
  controls::TMyButtonEx *btnImport = nullptr;
  controls::TMyButtonEx *btnExport = nullptr;
  controls::TLinePanel *LinePanel1 = nullptr;
  TFileListView *VirtualStringTree1 = nullptr;
  controls::TImageButton *btnList = nullptr;
  QFrame *Shape1 = nullptr;
  QLabel *lbList = nullptr;
  controls::TImageButton *btnOption = nullptr;
  QLabel *lbOption = nullptr;
  controls::TFSProgressBar *ProgressBar1 = nullptr;
  QLabel *lbUpdate = nullptr;
  QLabel *Image3 = nullptr;
  controls::TLinePanel *LinePanel2 = nullptr;
  controls::TPngImageList *listImage = nullptr;
  QLabel *lbCount = nullptr;
  controls::TImageButton *btnConvert = nullptr;
  QLabel *lbConvert = nullptr;
  controls::TMyFlatHint *MyFlatHint1 = nullptr;
  QLabel *lbTimer = nullptr;
  controls::TImageButton *btnStop = nullptr;
  QLabel *lbStop = nullptr;
  QMenu *PopupMenu1 = nullptr;
  QAction *pmiDelete = nullptr;
  QAction *pmiClear = nullptr;
  QAction *N1 = nullptr;
  QAction *pmiProperties = nullptr;
  controls::TImageButton *btnSupport = nullptr;
  QLabel *lbSupport = nullptr;

  TUIHook *UIHook() const { return FUIHook; }

private:
  void CreateControls();
  // Creates the controller and lets it wire the window.
  void FormCreate();
  // Frees the controller before the controls go.
  void FormDestroy();

  TUIHook *FUIHook = nullptr;
};

// The one main window, from its creation to its destruction.
extern TmainDlg *mainDlg;
