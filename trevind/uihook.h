#pragma once
// trevind's controller: creates and frees the converter's single instances,
// binds every control of the main window at run time, carries out the
// window's commands, keeps the command buttons in their idle or busy look and
// shows the runner's progress, end and elapsed time.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QLabel;
class TmainDlg;

namespace trevind {

// The web pages the window opens in the user's browser.
extern QString SupportPageURL;
extern QString ProductPageURL;

} // namespace trevind

class TUIHook : public QObject {
  Q_OBJECT

public:
  // Creates gCommandManager (reading the presets file), gItemManager and gMenuDraw,
  // and takes the signals that end the program (see TShutdownSignals).
  explicit TUIHook(TmainDlg *Owner);
  // Frees gMenuDraw, gSaveManager, gItemManager, gFileTreeManager,
  // gCommandManager and gCommand, in this order; a running encoder is ended.
  ~TUIHook() override;

  // Binds the window and creates gFileTreeManager, gCommand and gSaveManager
  // on its file list. Once, right after construction.
  void HookEvents();

  // Commands.
  void AddFiles();
  void StartConversion();
  void StopConversion();
  void ClearList();
  void DeleteSelected();
  void ShowProperties();
  void ImportList();
  void ExportList();
  void ShowListPage();
  void ShowOptionPage();
  void OpenSupportPage();
  void OpenProductPage();

  // The command buttons' looks while no run is active and during a run.
  void SetIdleButtons();
  void SetBusyButtons();

  // The runner's reports.
  void ConversionProgress(QObject *Sender, int Percent);
  void ConversionFinished(QObject *Sender, bool Stopped);
  void ConversionTick(QObject *Sender);

  // The box after a run that reached its last file: the congratulation when
  // every file was converted, else "D of N files converted, F failed.".
  static QString CompletionText(int Done, int Failed);
  // The one message of a run that ended because the encoder could not start.
  static QString StartErrorText(const QString &StartError);

  // "N files, finished F of N" for the list's N files.
  QString CountText(int Finished) const;
  // "timestamp: hh:mm:ss"; the hours are not wrapped.
  static QString TimestampText(qint64 Elapsed);
  // A list file name as the export writes it: ".tfl" is appended unless the
  // name already ends in exactly ".tfl".
  static QString ListFileName(const QString &chosen);

  static constexpr uint32_t kEnabledCaption = 0x8B4215;
  static constexpr uint32_t kDisabledCaption = 0x8D8D8D;

protected:
  // The caption labels act as part of their buttons; "check for updates"
  // acts as a link.
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool Idle() const;
  // Add and Convert enabled while idle, Stop while busy; captions to match.
  void SetCommandButtons(bool busy);
  // Binds a command to a signal, with any exception shown and the program going on.
  template <class Sender, class Signal> void Bind(Sender *sender, Signal signal, void (TUIHook::*command)());

  TmainDlg *FOwner;
  QHash<QObject *, QPointer<QWidget>> FCaptionButtons; // caption label -> its button
  bool FUpdatePressed = false;
};
