#pragma once
// TUIManager: the behaviour of velmora's main window. It builds and frees the
// library, settings, web server and player, binds every command of the
// window, keeps the window inside the work area and turns closing the window
// into hiding it, so that only the Exit commands end the program.

#include "configManager.h"
#include "dsPanel.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QCloseEvent;
class QTimer;
class TmainDlg;

// Taken by AddLog only: the pane update and the log-file write are one unit.
extern QMutex gLogLock;

class TUIManager : public QObject {
  Q_OBJECT

public:
  // The pages opened in the browser, and the other party's address lookup.
  static QString MakerSiteURL;
  static QString OtherIPLookupURL;
  static QString OtherIPLookupName;

  explicit TUIManager(TmainDlg *Form);
  // Shuts the PHP engine down, frees the player, saves and frees the library
  // and the settings (a failed save is reported) and frees the web server.
  ~TUIManager() override;

  // Start-up: caption, PHP engine, display, events, library, settings, web
  // server (which may start at once) and player.
  void Init();
  void HookEvents();

  // ---- window
  void MainFormClose(QCloseEvent *Event);
  void MainFormShow();
  void MainFormMinimized();
  void ExitApplication();
  // Exit without its question and without boxes: a signal or the end of the
  // desktop session.
  void Shutdown();
  // Saves what changed and writes the gathered log lines, without boxes:
  // the desktop session asks for it, or the process is about to end. False
  // when the library or the settings could not be saved.
  bool CommitData();
  // What a shutdown does for which no event loop is needed, for a process
  // about to end without one (the display is gone): what changed is saved,
  // then the workers stop, and a copy under way and the decoders' private
  // copies are removed.
  void EndWithoutLoop();
  void ShowApplication();
  bool MinimizeToTray() const { return FMinimizeToTray; }
  bool ExitConfirmed() const { return FExitConfirmed; }
  // After a confirmed exit: whether the end has nothing left that needs the
  // user (a box about a failed save), so that it may be watched.
  bool EndUnattended() const { return FUnattended || FSavedBeforeEnd; }
  // The window's proposed geometry kept inside a work area of Area's size,
  // measured from 0, 0: moving keeps the size, sizing moves the edges.
  static QRect KeepMoving(QRect R, QSize Current, QSize Area);
  static QRect KeepSizing(QRect R, QSize Area);

  // ---- server and log
  // Lines are gathered and shown, and written to the log file, in batches.
  void AddLog(const QString &Line);
  // Shows and writes the lines gathered so far at once.
  void FlushLog();
  void StartServer();
  void StopServer();
  void ServerStarted();
  void ServerStopped();
  void ClearLog();
  void SaveLog();
  void LogMemoEnter();
  void EditPreference();
  QStringList LogLines() const;
  const QString &LocalURL() const { return FLocalURL; }
  // A chosen save name with the expected extension (".log", ".vlf").
  static QString WithExtension(const QString &FileName, const QString &Extension);
  // A save dialog without owner or overwrite question: the chosen name with
  // Extension, or empty when none was chosen.
  QString ChooseSaveName(const QString &Filter, const QString &Extension);

  // ---- library: each change that goes through is saved at once
  void NewCategory();
  void NewVideo();
  void EditSelected();
  void DeleteSelected();
  void ExportList();

  // ---- player
  void OpenVideo();
  void OpenFile(const QString &FileName);
  // Plays the library video under the tree's focus.
  void PlayItem();
  void PlayPlayer();
  void PausePlayer();
  void StopPlayer();
  void StepPlayer();
  void PlayerClick();
  void PlayerTimer(int64_t Position, int64_t Duration);
  void PlayerGraphComplete();
  void UpdatePlayerUI(TPlayerState State);
  static QString TimeText(int64_t Milliseconds);
  TdsPanel *Player() const { return FPlayer; }

  // ---- first run, about, addresses, converter
  void ShowAbout();
  void OpenHelp();
  void OpenSupport();
  void ShowLocalIP();
  void ShowPublicIP(int Tag);
  void OpenLocalURL();
  void StartConverter();
  static QString LocalIPText(const QStringList &Addresses);

  // How addresses and the converter are handed to the desktop; tests record
  // them instead.
  std::function<void(const QString &)> OpenInShell;
  // Starts a program detached, without waiting for or watching it; returns
  // the system's reason when it could not be started, else an empty text.
  std::function<QString(const QString &)> StartProgram;
  // A message box owned by the main window, captioned with the title.
  QMessageBox::StandardButton Message(const QString &Text, QMessageBox::Icon Icon,
                                      QMessageBox::StandardButtons Buttons = QMessageBox::Ok);

  // Runs a command; an error is shown and the program goes on.
  void Guard(const std::function<void()> &Command);

signals:
  // The exit was confirmed and the main window closed: the loop may end.
  void Terminated();

private:
  void SetServerDisplay(bool Running);
  void CycleTrayIcon();
  // Every confirmed exit: saves, closes the window, lets the loops end.
  void End();
  void SaveOnExit();
  // Saves the library and the settings where they changed; the failures.
  QStringList SaveChanged();
  // The open dialog of the video commands; empty when none was chosen.
  QString ChooseVideoFile();
  // The file dialog of every open and save command, set up for Mode; null
  // while it is open already.
  QFileDialog *FileDialog(QFileDialog::AcceptMode Mode, const QStringList &Filters);
  // Writes the library file; an error when it could not be written.
  void SaveList(const QString &FileName);
  void bind(QAction *Action, void (TUIManager::*Handler)());

  TmainDlg *FForm;
  bool FExitConfirmed = false;
  bool FMinimizeToTray = false;
  bool FDestroying = false;
  QString FLocalURL;
  TdsPanel *FPlayer = nullptr;
  QTimer *FTrayCycle = nullptr;
  QTimer *FLogBatch = nullptr;
  QStringList FPendingLog;
  int FTrayIndex = 0;
  bool FPhpStarted = false;
  bool FUnattended = false;
  bool FSavedBeforeEnd = false;
  // The library and the settings as last loaded or saved.
  QByteArray FListSaved;
  TConfigRecord FConfigSaved;
  std::unique_ptr<QFileDialog> FFileDialog;
};

extern TUIManager *gUIManager;
