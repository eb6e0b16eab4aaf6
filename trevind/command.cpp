#include "command.h"

#include "_consts.h"
#include "commandManager.h"
#include "overwriteManager.h"

#include <QDir>

TCommand *gCommand = nullptr;

namespace {

// An absolute path never starts with '-' and never names a protocol, so the
// encoder takes it for the file it is.
QString absolutePath(const QString &path) {
  return path.startsWith(QLatin1Char('/')) ? path : QDir::current().absoluteFilePath(path);
}

} // namespace

TCommand::TCommand(TItemList *Tree, QObject *parent) : QObject(parent), FTree(Tree) {
  FTimer.setInterval(1000);
  connect(&FTimer, &QTimer::timeout, this, &TCommand::TimerTick);
  connect(&FDosCommand, &platform::ConsoleProcess::newLine, this, &TCommand::DosCommandNewLine);
  connect(&FDosCommand, &platform::ConsoleProcess::terminated, this, &TCommand::DosCommandTerminated);
  connect(&FDosCommand, &platform::ConsoleProcess::startFailed, this,
          [this](const QString &commandLine, const QString &) {
            if (OnError)
              OnError(&FDosCommand, commandLine + QStringLiteral(" doesn't exist."));
          });
  FEncoderPath = trevind::gAppFolder + QStringLiteral("ffmpeg");
  if (!gOverwriteManager) {
    gOverwriteManager = new TOverwriteManager;
    FOwnsOverwriteManager = true;
  }
}

TCommand::~TCommand() {
  OnLine = nullptr;
  OnProgress = nullptr;
  OnFinished = nullptr;
  OnTick = nullptr;
  OnError = nullptr;
  disconnect(&FDosCommand, nullptr, this, nullptr);
  FTimer.stop();
  ++FFailGeneration;
  if (FOwnsOverwriteManager) {
    delete gOverwriteManager;
    gOverwriteManager = nullptr;
  }
  // FDosCommand's destructor ends a running encoder and waits for it.
}

void TCommand::Start() {
  if (!FIdle || !FTree || FTree->Count() == 0)
    return;
  FIndex = 0;
  FData = FTree->Node(0);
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
  FTree->RepaintNode(FIndex);
  FTree->SelectNode(FIndex);

  if (!usable) {
    FCommandLine.clear();
    FailLater();
    return;
  }
  if (FOutputFolder == GetDefaultConvertFolder())
    QDir().mkpath(FOutputFolder);

  const QString params = gCommandManager->GetParams(format);
  const QString output = gOverwriteManager->GetFreeName(FOutputFolder + FOutputName);
  FCommandLine = QLatin1Char('"') + FEncoderPath + QStringLiteral("\" -i \"") + item.FileName +
                 QStringLiteral("\" ") + params + QStringLiteral(" \"") + output + QLatin1Char('"');
  QStringList arguments{QStringLiteral("-i"), absolutePath(item.FileName)};
  arguments += platform::ConsoleProcess::splitCommand(params);
  arguments += absolutePath(output);
  FDosCommand.setCommandLine(FCommandLine);
  FDosCommand.setProgram(FEncoderPath, arguments);
  FDosCommand.execute();
}

void TCommand::FailLater() {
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

void TCommand::DosCommandNewLine(const QString &) { DoLine(&FDosCommand, 0); }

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
  DoProgress(sender, ExitCode == 0, FIndex);
  FDosCommand.stop(); // holds nothing for the ended process any more

  FData->ItemData.Busy = false;
  FData->ItemData.Marker = 0;
  FTree->RepaintNode(FIndex);
  if (FIndex >= FTree->Count() - 1 || FIdle) {
    const bool stopped = FIdle;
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
