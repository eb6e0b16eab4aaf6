#pragma once
// The conversion runner: converts every file of the work list, one after the
// other, by running the encoder "ffmpeg" of the program folder. A file is
// done when the encoder exits with 0 and failed otherwise. A failed file
// keeps its reason (the last lines the encoder wrote, or why it could not
// run), and the output file this run made for it is removed. An encoder that
// cannot be started ends the run at that file. It reports after each file,
// at the end of a run and once a second while a run is active, always on the
// main thread.
//
// The encoder gets an argument list, never a shell: "-i", the input path, the
// preset's parameters split by the rules of a command line (see
// ConsoleProcess::splitCommand), the free output path; paths are absolute,
// so no file name can be taken for an option. The command line text
// (FCommandLine) is only shown.

#include "itemList.h"
#include "process/ConsoleProcess.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class TCommand : public QObject {
public:
  explicit TCommand(TItemList *Tree, QObject *parent = nullptr);
  // During a run: ends the encoder and everything it started at once, removes
  // the running file's partial output and fires no callback.
  ~TCommand() override;

  // Begins a run at the first file; needs FIdle and at least one file.
  // States are not reset: every file is converted again.
  void Start();
  // Ends the active run: the running file fails and the run ends with
  // OnFinished(Stopped true), all before Stop returns.
  void Stop();

  // The one-second step of the timer: moves the running file's activity
  // marker (0..74, then 0 again), counts FElapsed and fires OnTick.
  void TimerTick();

  // Read by the controller and the list view.
  bool FIdle = true;       // no run active, or the active run is being stopped
  int FIndex = 0;          // position of the current file; 0 while idle
  qint64 FElapsed = 0;     // seconds since the run began; 0 after each run
  QString FEncoderPath;    // program folder + "ffmpeg"
  QString FOutputFolder;   // of the current file
  QString FOutputName;     // of the current file, before the free-name rule
  QString FCommandLine;    // of the current file, as shown: "enc" -i "in" params "out"
  QString FOutputPath;     // of the current file, after the free-name rule; empty when none
  // The files of the current (or last) run that ended done and failed.
  int FDoneCount = 0;
  int FFailedCount = 0;
  // Set when the run ended because the encoder could not be started: what is
  // missing, for the one message of that run. Cleared when a run starts.
  QString FStartError;

  // Callbacks; an unset one is skipped. Sender is the process runner, or the
  // timer for OnTick.
  std::function<void(QObject *Sender, int Value)> OnLine;       // every output line, Value 0
  std::function<void(QObject *Sender, int Percent)> OnProgress; // after each file
  // Once per run; Stopped only after the user's stop.
  std::function<void(QObject *Sender, bool Stopped)> OnFinished;
  std::function<void(QObject *Sender)> OnTick; // every second of a run

  // The exit code of a file whose preset index names no usable preset.
  static constexpr quint32 kNoPreset = 1;
  // How much of the encoder's output a failed file keeps: its last lines,
  // each cut to a length.
  static constexpr int kReasonLines = 6;
  static constexpr int kReasonLineChars = 300;

  const platform::ConsoleProcess &DosCommand() const { return FDosCommand; }

private:
  void ConvertCurrent();
  void DosCommandNewLine(const QString &NewLine);
  void DosCommandTerminated(quint32 ExitCode);
  void DoLine(QObject *Sender, int Value);
  void DoProgress(QObject *Sender, bool Succeeded, int Index);
  // Ends the current file as failed from the event loop, as an encoder end would.
  void FailLater();
  // Why the current file failed, from its end report.
  QString FailureReason(quint32 ExitCode, const QString &StartError) const;
  // Removes the output file this run made for the current file, if there is
  // one; returns what went wrong, or an empty text.
  QString RemovePartialOutput();

  QTimer FTimer;
  TItemList *FTree;
  platform::ConsoleProcess FDosCommand;
  TItemNodeData *FData = nullptr; // the current file's record; null while idle
  QStringList FOutputTail;        // the current file's last output lines
  bool FFailPending = false;
  quint64 FFailGeneration = 0;
  bool FOwnsOverwriteManager = false;
};

extern TCommand *gCommand;
