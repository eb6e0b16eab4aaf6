#pragma once
// The conversion runner: converts every file of the work list, one after the
// other, by running the encoder "ffmpeg" of the program folder. A file is
// done when the encoder exits with 0 and its output file is there, and
// failed otherwise. A failed file keeps its reason (the encoder's last error
// lines, or why it could not run), and the output file this run made for it
// is removed: only that very file, never one that took its name since. An
// encoder that cannot be started, or a default output folder that cannot be
// made, ends the run at that file. It reports after each file, at the end of
// a run and once a second while a run is active, always on the main thread.
//
// Before the encoder starts, the output name is taken by creating the file
// (see TOverwriteManager::ClaimFreeName), so two converters writing into one
// folder never pick the same name. The runner holds that file open and the
// encoder gets it as "/proc/self/fd/N": it writes the very file opened here,
// whatever is put under its name meanwhile (a link to elsewhere, another
// file), and no name reaches it, so none can be read as a protocol, an
// option or a numbered pattern ("%d"). Its format the encoder is told with
// "-f", as it would pick it from the output's name; a preset's own "-f"
// comes later and wins. A file is done only when its name still holds the
// file this run wrote; when another file was put there during the run, the
// row fails saying so, and that file is left.
//
// The input is opened here too. A plain file goes to the encoder by its
// name inside its folder, which is held open ("/proc/self/fd/N/name"): files
// it names beside itself (a playlist's segments) are found as by name, while
// a folder renamed or replaced meanwhile changes nothing, and a name that
// begins with "-" or holds ":" is still a file's. A file is done only when
// that name still holds the file opened here. An input whose name holds "%"
// (read as a numbered pattern by name), or that is no plain file, goes as
// the open file itself, its format found from the contents.
//
// The encoder gets an argument list, never a shell: "-loglevel +level",
// "-y", "-i", the input, "-f" and the format, the preset's parameters split
// by the rules of a command line (see ConsoleProcess::splitCommand), the
// output. The command line text (FCommandLine) is only shown, with the
// names.

#include "itemList.h"
#include "overwriteManager.h"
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
  QString FCommandLine;    // of the current file, as shown: "enc" -y -i "in" params "out"
  QString FOutputPath;     // of the current file, the name taken for it; empty when none
  // The files of the current (or last) run that ended done and failed.
  int FDoneCount = 0;
  int FFailedCount = 0;
  // Set when the run ended because the encoder could not be started or the
  // default output folder could not be made: what went wrong, for the one
  // message of that run. Cleared when a run starts.
  QString FStartError;

  // Callbacks; an unset one is skipped. Sender is the process runner, or the
  // timer for OnTick.
  std::function<void(QObject *Sender, int Value)> OnLine;       // every output line, Value 0
  std::function<void(QObject *Sender, int Percent)> OnProgress; // after each file
  // Once per run; Stopped only after the user's stop.
  std::function<void(QObject *Sender, bool Stopped)> OnFinished;
  std::function<void(QObject *Sender)> OnTick; // every second of a run

  // The exit code of a file that failed before its encoder could run (no
  // usable preset, no output file).
  static constexpr quint32 kNoPreset = 1;
  // How much of the encoder's output a failed file keeps: its last error
  // lines, each cut to a length (losing its middle), so that the row's hint
  // stays short.
  static constexpr int kReasonLines = 3;
  static constexpr int kReasonLineChars = 120;

  // Whether a line of the encoder's output can tell why it failed. A line
  // tagged with its level ("[error] ...", "[x @ 0x1] [info] ...") can when
  // that level is error, fatal or panic: informational lines, as the
  // encoders' closing statistics, cannot. Of the lines without a tag, the
  // banner, the listing of inputs, outputs and streams and the progress
  // lines cannot.
  static bool IsErrorLine(const QString &Line);

  const platform::ConsoleProcess &DosCommand() const { return FDosCommand; }

private:
  void ConvertCurrent();
  void DosCommandNewLine(const QString &NewLine);
  void DosCommandTerminated(quint32 ExitCode);
  void DoLine(QObject *Sender, int Value);
  void DoProgress(QObject *Sender, bool Succeeded, int Index);
  // Ends the current file as failed, for Reason, from the event loop, as an
  // encoder end would; EndsRun ends the run there too.
  void FailLater(const QString &Reason, bool EndsRun);
  // Why the current file failed, from its end report.
  QString FailureReason(quint32 ExitCode, const QString &StartError) const;
  // Why the output of an encoder that ended with 0 is no conversion: empty
  // when it wrote into the file made for it, the name still holds that
  // file, and an input given by its name still names the file opened here.
  QString OutputProblem() const;
  // Line with the names of the files the encoder was given by their
  // descriptors ("/proc/self/fd/N") in their place.
  QString NamesForOpenFiles(const QString &Line) const;
  // Sets out how the encoder reaches the current file's input, open in
  // FInputFile: its argument for "-i".
  QString InputArgument(const QString &FileName);
  // Closes the input and output held for the current file.
  void CloseFiles();
  // Removes the output file this run made for the current file, if it is
  // still there under its name; returns what went wrong or was left, or an
  // empty text.
  QString RemovePartialOutput();

  QTimer FTimer;
  TItemList *FTree;
  platform::ConsoleProcess FDosCommand;
  TItemNodeData *FData = nullptr; // the current file's record; null while idle
  QStringList FOutputTail;        // the current file's last error lines
  TFileIdentity FOutputIdentity;  // the output file made for the current file
  int FInputFile = -1;            // the current file's input, open for the encoder
  int FInputFolder = -1;          // the input's folder, when the encoder gets it by name there
  QString FInputFolderPath;       // that folder's path, empty for the root
  QByteArray FInputName;          // the input's name in it
  TFileIdentity FInputIdentity;   // the file opened as the input
  int FOutputFile = -1;           // the output file made for it, open for the encoder
  QString FFileError;             // why the current file fails without its encoder
  bool FFileErrorEndsRun = false;
  bool FFailPending = false;
  quint64 FFailGeneration = 0;
  bool FOwnsOverwriteManager = false;
};

extern TCommand *gCommand;
