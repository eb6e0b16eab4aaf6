#pragma once
// The conversion runner: converts every file of the work list, one after the
// other, by running the encoder "ffmpeg" of the program folder. A file is
// done when the encoder exits with 0 and failed otherwise; the encoder's
// output is read and dropped. It reports after each file, at the end of a
// run and once a second while a run is active, always on the main thread.
//
// The encoder gets an argument list, never a shell: "-i", the input path, the
// preset's parameters split as a command line, the free output path; paths
// are absolute, so no file name can be taken for an option. The command line
// text (FCommandLine) is only shown.

#include "itemList.h"
#include "process/ConsoleProcess.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class TCommand : public QObject {
public:
  explicit TCommand(TItemList *Tree, QObject *parent = nullptr);
  // During a run: ends the encoder and everything it started, waits for it
  // and fires no callback.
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

  // Callbacks; an unset one is skipped. Sender is the process runner, or the
  // timer for OnTick.
  std::function<void(QObject *Sender, int Value)> OnLine;        // every output line, Value 0
  std::function<void(QObject *Sender, int Percent)> OnProgress;  // after each file
  std::function<void(QObject *Sender, bool Stopped)> OnFinished; // once per run
  std::function<void(QObject *Sender)> OnTick;                   // every second of a run
  // The encoder could not be started: Message is its command line followed
  // by " doesn't exist.". Comes after that file's end has been handled.
  std::function<void(QObject *Sender, const QString &Message)> OnError;

  // The exit code of a file whose preset index names no usable preset.
  static constexpr quint32 kNoPreset = 1;

  const platform::ConsoleProcess &DosCommand() const { return FDosCommand; }

private:
  void ConvertCurrent();
  void DosCommandNewLine(const QString &NewLine);
  void DosCommandTerminated(quint32 ExitCode);
  void DoLine(QObject *Sender, int Value);
  void DoProgress(QObject *Sender, bool Succeeded, int Index);
  // Ends the current file as failed from the event loop, as an encoder end would.
  void FailLater();

  QTimer FTimer;
  TItemList *FTree;
  platform::ConsoleProcess FDosCommand;
  TItemNodeData *FData = nullptr; // the current file's record; null while idle
  bool FFailPending = false;
  quint64 FFailGeneration = 0;
  bool FOwnsOverwriteManager = false;
};

extern TCommand *gCommand;
