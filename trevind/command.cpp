#include "command.h"

#include "_consts.h"
#include "commandManager.h"
#include "overwriteManager.h"

#include "core/Folders.h"
#include "process/EncoderFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TCommand *gCommand = nullptr;

namespace {

QString absolutePath(const QString &path) {
  return path.startsWith(QLatin1Char('/')) ? path : QDir::current().absoluteFilePath(path);
}

// The name by which the encoder opens the file open here under Descriptor.
QString openFileName(int Descriptor) { return QStringLiteral("/proc/self/fd/%1").arg(Descriptor); }

// What Name in the folder open as Folder is now, links followed as the
// encoder follows them; not set when there is nothing.
TFileIdentity identityIn(int Folder, const QByteArray &Name) {
  struct stat st {};
  if (::fstatat(Folder, Name.constData(), &st, 0) != 0)
    return {};
  return {quint64(st.st_dev), quint64(st.st_ino)};
}

// A level tag the encoder puts before its text (told so with "-loglevel
// +level"), after the names of the parts that speak.
const QRegularExpression &levelTag() {
  static const QRegularExpression tag(
      QStringLiteral(R"(^((?:\[[^\]]* @ 0x[0-9a-fA-F]+\] )*)\[(trace|debug|verbose|info|warning|error|fatal|panic)\] )"));
  return tag;
}

// What keeps the encoder from starting, naming the file.
QString EncoderStartError(const QString &encoder, const QString &systemReason) {
  const QFileInfo info(encoder);
  QString why = systemReason;
  if (!info.exists())
    why = QStringLiteral("there is no such file");
  else if (info.isDir())
    why = QStringLiteral("it is a folder");
  else if (!info.isExecutable())
    why = QStringLiteral("it is not executable");
  return QStringLiteral("the encoder \"%1\" could not be started: %2").arg(encoder, why);
}

} // namespace

TCommand::TCommand(TItemList *Tree, QObject *parent) : QObject(parent), FTree(Tree) {
  FTimer.setInterval(1000);
  connect(&FTimer, &QTimer::timeout, this, &TCommand::TimerTick);
  connect(&FDosCommand, &platform::ConsoleProcess::newLine, this, &TCommand::DosCommandNewLine);
  connect(&FDosCommand, &platform::ConsoleProcess::terminated, this, &TCommand::DosCommandTerminated);
  FEncoderPath = trevind::gAppFolder + QStringLiteral("ffmpeg");
  if (!gOverwriteManager) {
    gOverwriteManager = new TOverwriteManager;
    FOwnsOverwriteManager = true;
  }
}

void TCommand::CloseFiles() {
  for (int *file : {&FInputFile, &FInputFolder, &FOutputFile})
    if (*file >= 0) {
      ::close(*file);
      *file = -1;
    }
}

TCommand::~TCommand() {
  OnLine = nullptr;
  OnProgress = nullptr;
  OnFinished = nullptr;
  OnTick = nullptr;
  disconnect(&FDosCommand, nullptr, this, nullptr);
  FTimer.stop();
  ++FFailGeneration;
  // Closing the window must not wait for the encoder to tidy up: its output
  // is cut anyway, so it is ended at once and that output goes.
  if (FData && FDosCommand.isRunning()) {
    FDosCommand.kill();
    RemovePartialOutput();
  }
  CloseFiles();
  if (FOwnsOverwriteManager) {
    delete gOverwriteManager;
    gOverwriteManager = nullptr;
  }
}

void TCommand::Start() {
  if (!FIdle || !FTree || FTree->Count() == 0)
    return;
  FIndex = 0;
  FData = FTree->Node(0);
  FDoneCount = 0;
  FFailedCount = 0;
  FStartError.clear();
  FTimer.start();
  FIdle = false;
  ConvertCurrent();
}

void TCommand::ConvertCurrent() {
  TItemData &item = FData->ItemData;
  const int format = item.Format;
  const bool usable = gCommandManager && gCommandManager->IsValid(format);
  FOutputFolder = GetOutputFolder(item.Path);
  FOutputName = usable ? GetOutputName(item.FileName, gCommandManager->GetExt(format)) : QString();

  FData->State = isConverting;
  item.Busy = true;
  item.Reason.clear();
  FOutputPath.clear();
  FOutputIdentity = {};
  CloseFiles();
  FOutputTail.clear();
  FCommandLine.clear();
  FTree->RepaintNode(FIndex);
  FTree->SelectNode(FIndex);

  if (!usable) {
    FailLater(QStringLiteral("the preset index %1 names no usable preset").arg(format), false);
    return;
  }
  // The default folder is made when a file needs it; a folder the user chose
  // is used as it is.
  QString why;
  if (FOutputFolder == GetDefaultConvertFolder() && !platform::makeFolders(FOutputFolder, &why)) {
    FailLater(QStringLiteral("the output folder \"%1\" could not be made: %2").arg(FOutputFolder, why), true);
    return;
  }
  const QString params = gCommandManager->GetParams(format);
  const QStringList presetArguments = platform::ConsoleProcess::splitCommand(params);
  const QString outputFormat = platform::encoderFormatForName(FOutputName);
  if (outputFormat.isEmpty() && !presetArguments.contains(QStringLiteral("-f"))) {
    FailLater(QStringLiteral("the encoder knows no output format for the name \"%1\"").arg(FOutputName), false);
    return;
  }
  // Not blocking on a pipe's writer: the encoder waits for it, not this thread.
  FInputFile = ::open(QFile::encodeName(absolutePath(item.FileName)).constData(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (FInputFile < 0) {
    FailLater(QStringLiteral("the input file \"%1\" could not be opened: %2")
                  .arg(item.FileName, QString::fromLocal8Bit(std::strerror(errno))),
              false);
    return;
  }
  const QString input = InputArgument(item.FileName);
  const QString output =
      gOverwriteManager->ClaimFreeName(FOutputFolder + FOutputName, &FOutputIdentity, &why, &FOutputFile);
  if (output.isEmpty()) {
    CloseFiles();
    FailLater(QStringLiteral("the output file \"%1\" could not be made: %2").arg(FOutputFolder + FOutputName, why),
              false);
    return;
  }
  FOutputPath = output;

  FCommandLine = QLatin1Char('"') + FEncoderPath + QStringLiteral("\" -y -i \"") + item.FileName +
                 QStringLiteral("\" ") + params + QStringLiteral(" \"") + output + QLatin1Char('"');
  // "-y": the output file is the one just made for it.
  QStringList arguments{QStringLiteral("-loglevel"), QStringLiteral("+level"), QStringLiteral("-y"),
                        QStringLiteral("-i"), input};
  if (!outputFormat.isEmpty())
    arguments << QStringLiteral("-f") << outputFormat;
  arguments += presetArguments;
  arguments += openFileName(FOutputFile);
  FDosCommand.setCommandLine(FCommandLine);
  FDosCommand.setProgram(FEncoderPath, arguments);
  FDosCommand.setInheritedFiles({FInputFolder >= 0 ? FInputFolder : FInputFile, FOutputFile});
  FDosCommand.execute();
}

QString TCommand::InputArgument(const QString &FileName) {
  FInputName.clear();
  FInputIdentity = {};
  const QByteArray path = QFile::encodeName(absolutePath(FileName));
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = path.mid(slash + 1);
  struct stat st {};
  // A name the encoder would read as a numbered pattern, and anything but a
  // plain file (a pipe, a device), reach it only as the file opened here.
  if (name.contains('%') || ::fstat(FInputFile, &st) != 0 || !S_ISREG(st.st_mode))
    return openFileName(FInputFile);
  const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray("/");
  FInputFolder = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const TFileIdentity opened{quint64(st.st_dev), quint64(st.st_ino)};
  if (FInputFolder < 0 || !(identityIn(FInputFolder, name) == opened)) {
    if (FInputFolder >= 0)
      ::close(FInputFolder);
    FInputFolder = -1;
    return openFileName(FInputFile);
  }
  FInputFolderPath = QFile::decodeName(path.left(slash));
  FInputName = name;
  FInputIdentity = opened;
  return openFileName(FInputFolder) + QLatin1Char('/') + QFile::decodeName(name);
}

void TCommand::FailLater(const QString &Reason, bool EndsRun) {
  FFileError = Reason;
  FFileErrorEndsRun = EndsRun;
  FFailPending = true;
  const quint64 generation = ++FFailGeneration;
  QTimer::singleShot(0, this, [this, generation] {
    if (generation != FFailGeneration || !FFailPending)
      return;
    FFailPending = false;
    DosCommandTerminated(kNoPreset);
  });
}

void TCommand::Stop() {
  FIdle = true;
  if (FFailPending) {
    FFailPending = false;
    ++FFailGeneration;
    DosCommandTerminated(platform::ConsoleProcess::kStillActive);
    return;
  }
  FDosCommand.stop();
}

bool TCommand::IsErrorLine(const QString &Line) {
  if (const QRegularExpressionMatch tag = levelTag().match(Line); tag.hasMatch()) {
    const QString level = tag.captured(2);
    return level == QLatin1String("error") || level == QLatin1String("fatal") || level == QLatin1String("panic");
  }
  // The banner's details and the listings are indented under their heads.
  if (Line.trimmed().isEmpty() || Line.front().isSpace())
    return false;
  static const QLatin1String heads[] = {QLatin1String("ffmpeg version "), QLatin1String("Input #"),
                                        QLatin1String("Output #"),        QLatin1String("Stream mapping:"),
                                        QLatin1String("Press [q]"),       QLatin1String("frame="),
                                        QLatin1String("size="),           QLatin1String("video:")};
  for (const QLatin1String &head : heads)
    if (Line.startsWith(head))
      return false;
  return true;
}

void TCommand::DosCommandNewLine(const QString &NewLine) {
  if (IsErrorLine(NewLine)) {
    // A long line loses its middle: its end says what went wrong ("<path>:
    // Invalid data found when processing input").
    QString line = NewLine;
    line.replace(levelTag(), QStringLiteral("\\1"));
    line = NamesForOpenFiles(line).trimmed();
    if (line.size() > kReasonLineChars) {
      const int head = kReasonLineChars / 3;
      line = line.left(head) + QStringLiteral("...") + line.right(kReasonLineChars - head - 3);
    }
    FOutputTail.append(line);
    if (FOutputTail.size() > kReasonLines)
      FOutputTail.removeFirst();
  }
  DoLine(&FDosCommand, 0);
}

QString TCommand::NamesForOpenFiles(const QString &Line) const {
  static const QRegularExpression openFile(QStringLiteral(R"(/proc/self/fd/(\d+))"));
  QString named;
  qsizetype done = 0;
  for (QRegularExpressionMatchIterator it = openFile.globalMatch(Line); it.hasNext();) {
    const QRegularExpressionMatch found = it.next();
    const int descriptor = found.captured(1).toInt();
    named += Line.mid(done, found.capturedStart() - done);
    if (descriptor == FOutputFile && FOutputFile >= 0)
      named += FOutputPath;
    else if (descriptor == FInputFolder && FInputFolder >= 0)
      named += FInputFolderPath;
    else if (descriptor == FInputFile && FInputFile >= 0 && FData)
      named += FData->ItemData.FileName;
    else
      named += found.captured();
    done = found.capturedEnd();
  }
  return named + Line.mid(done);
}

QString TCommand::FailureReason(quint32 ExitCode, const QString &StartError) const {
  if (!FFileError.isEmpty())
    return FFileError;
  if (FIdle && ExitCode == platform::ConsoleProcess::kStillActive)
    return QStringLiteral("stopped before the end");
  if (!StartError.isEmpty())
    return StartError;
  QString reason = QStringLiteral("the encoder ended with exit code %1").arg(ExitCode);
  if (!FOutputTail.isEmpty())
    reason += QStringLiteral(":\n") + FOutputTail.join(QLatin1Char('\n'));
  return reason;
}

QString TCommand::OutputProblem() const {
  const QString head = QStringLiteral("the encoder ended with exit code 0, but the output file \"%1\" ").arg(FOutputPath);
  struct stat written {};
  if (FOutputFile < 0 || ::fstat(FOutputFile, &written) != 0 || written.st_size == 0)
    return head + QStringLiteral("is missing or empty");
  // What it wrote went into the file made for it, which is the output only
  // while the name holds it.
  if (!(FileIdentity(FOutputPath) == FOutputIdentity))
    return head + QStringLiteral("was removed or replaced during the run: what the encoder wrote is not there");
  // The input was read by its name: only the file opened here is the one the
  // user chose.
  if (FInputFolder >= 0 && !(identityIn(FInputFolder, FInputName) == FInputIdentity))
    return QStringLiteral("the encoder ended with exit code 0, but the input file \"%1\" was removed or replaced "
                          "during the run: what it converted may be another file")
        .arg(FData->ItemData.FileName);
  return {};
}

QString TCommand::RemovePartialOutput() {
  if (FOutputPath.isEmpty())
    return {};
  const TFileIdentity now = FileIdentity(FOutputPath);
  if (!now.IsSet())
    return {};
  // Someone else's file under the name this run took: not ours to remove.
  if (!FOutputIdentity.IsSet() || !(now == FOutputIdentity))
    return QStringLiteral("the file now at \"%1\" was not made by this run and was left as it is").arg(FOutputPath);
  QFile output(FOutputPath);
  if (output.remove())
    return {};
  return QStringLiteral("the partial output \"%1\" could not be removed: %2").arg(FOutputPath, output.errorString());
}

void TCommand::DoLine(QObject *Sender, int Value) {
  if (OnLine)
    OnLine(Sender, Value);
}

void TCommand::DoProgress(QObject *Sender, bool Succeeded, int Index) {
  const int count = FTree->Count();
  if (OnProgress && count > 0)
    OnProgress(Sender, (Index + 1) * 100 / count);
  FData->State = Succeeded ? isDone : isFailed;
  FTree->RepaintNode(Index);
}

void TCommand::DosCommandTerminated(quint32 ExitCode) {
  if (!FData)
    return;
  QObject *sender = &FDosCommand;
  // Only the runner's own report of a start failure, not a program's exit code 127.
  QString runError;
  if (ExitCode == platform::ConsoleProcess::kNotStarted && !FDosCommand.startError().isEmpty())
    runError = EncoderStartError(FEncoderPath, FDosCommand.startError());
  else if (FFileErrorEndsRun)
    runError = FFileError;
  bool succeeded = ExitCode == 0 && FFileError.isEmpty();
  QString reason;
  if (succeeded) {
    reason = OutputProblem();
    succeeded = reason.isEmpty();
  }
  CloseFiles();
  if (succeeded) {
    ++FDoneCount;
  } else {
    ++FFailedCount;
    if (reason.isEmpty())
      reason = FailureReason(ExitCode, runError);
    if (const QString removal = RemovePartialOutput(); !removal.isEmpty())
      reason += QLatin1Char('\n') + removal;
    FData->ItemData.Reason = reason;
  }
  FOutputTail.clear();
  FFileError.clear();
  FFileErrorEndsRun = false;
  DoProgress(sender, succeeded, FIndex);
  FDosCommand.stop(); // holds nothing for the ended process any more

  FData->ItemData.Busy = false;
  FData->ItemData.Marker = 0;
  FTree->RepaintNode(FIndex);
  // An encoder that cannot be started, or a folder that cannot be made,
  // fails every file the same way: the run ends here, and the files after
  // this one stay as they are.
  if (FIndex >= FTree->Count() - 1 || FIdle || !runError.isEmpty()) {
    const bool stopped = FIdle;
    FStartError = runError;
    FIndex = 0;
    FData = nullptr;
    FTimer.stop();
    FIdle = true;
    FElapsed = 0;
    if (OnFinished)
      OnFinished(sender, stopped);
    return;
  }
  ++FIndex;
  FData = FTree->Node(FIndex);
  ConvertCurrent();
}

void TCommand::TimerTick() {
  if (FData) {
    int &marker = FData->ItemData.Marker;
    marker = marker >= 74 ? 0 : marker + 1;
    FTree->RepaintNode(FIndex);
  }
  ++FElapsed;
  if (OnTick)
    OnTick(&FTimer);
}
