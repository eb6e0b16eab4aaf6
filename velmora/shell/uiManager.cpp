#include "uiManager.h"

#include "_consts.h"
#include "aboutForm.h"
#include "configManager.h"
#include "firstForm.h"
#include "httpsrv.h"
#include "listManager.h"
#include "mainForm.h"
#include "newCategoryForm.h"
#include "newVideoForm.h"
#include "decoder.h"
#include "preferenceForm.h"
#include "progressForm.h"
#include "treeManager.h"

#include "ControlBase.h"
#include "core/AtomicFile.h"
#include "core/CodePage.h"
#include "core/Folders.h"
#include "process/ChildProcess.h"
#include "imagebutton.h"
#include "sliderbar.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <memory>
#include <stdexcept>

QMutex gLogLock;
TUIManager *gUIManager = nullptr;

QString TUIManager::MakerSiteURL = QStringLiteral("https://example.org/velmora");
QString TUIManager::OtherIPLookupURL = QStringLiteral("https://example.net/my-address");
QString TUIManager::OtherIPLookupName = QStringLiteral("example.net");

namespace {

constexpr int kMaxLogLines = 200;
constexpr int kLogBatchMs = 100;

bool SameConfig(const TConfigRecord &A, const TConfigRecord &B) {
  return A.Port == B.Port && A.AutoStart == B.AutoStart;
}

// The message of the error being handled, for a box or a log line.
QString currentError() { return controls::CurrentExceptionMessage(); }

// Frees the dialog held in a global and clears the global, on every path.
template <class D> struct TReleaseDialog {
  D *&Global;
  ~TReleaseDialog() {
    delete Global;
    Global = nullptr;
  }
};

} // namespace

TUIManager::TUIManager(TmainDlg *Form) : QObject(Form), FForm(Form) {
  // Lines reach the pane and the log file a few times a second, not one by one.
  FLogBatch = new QTimer(this);
  FLogBatch->setSingleShot(true);
  FLogBatch->setInterval(kLogBatchMs);
  connect(FLogBatch, &QTimer::timeout, this, [this] { Guard([this] { FlushLog(); }); });
  // Pages and files open through the desktop's opener, started with the
  // default signal actions, as every program this one starts.
  platform::routeUrlsThroughDesktopOpener();
  OpenInShell = [](const QString &address) {
    const QUrl url = QFileInfo::exists(address) ? QUrl::fromLocalFile(address) : QUrl(address);
    QDesktopServices::openUrl(url);
  };
  StartProgram = [](const QString &program) {
    QString error;
    return platform::startDetached(program, {}, &error) ? QString() : error;
  };
}

TUIManager::~TUIManager() {
  FDestroying = true;
  if (FPhpStarted)
    platform::php::PhpEngine::shutdown();
  delete FPlayer;
  FPlayer = nullptr;
  SaveOnExit();
  delete gListManager;
  gListManager = nullptr;
  delete gTreeManager;
  gTreeManager = nullptr;
  delete gConfigManager;
  gConfigManager = nullptr;
  delete gHttpSrv;
  gHttpSrv = nullptr;
  gHttpSrvLog = nullptr;
}

QStringList TUIManager::SaveChanged() {
  // Only what changed since it was loaded or last saved is written, so that
  // nothing is put back over a file without a reason; a file that is not
  // there (the first run) is written as it stands.
  QStringList failures;
  QString error;
  if (gListManager) {
    const QByteArray list = gListManager->FXml.toBytes();
    if (list != FListSaved || !QFileInfo::exists(TListManager::FileName())) {
      if (gListManager->SaveToFile(TListManager::FileName(), &error))
        FListSaved = list;
      else
        failures << QStringLiteral("The video library could not be saved to %1: %2").arg(TListManager::FileName(), error);
    }
  }
  if (gConfigManager &&
      (!SameConfig(gConfigManager->FConfig, FConfigSaved) || !QFileInfo::exists(TConfigManager::FileName()))) {
    if (gConfigManager->SaveToFile(TConfigManager::FileName(), &error))
      FConfigSaved = gConfigManager->FConfig;
    else
      failures << QStringLiteral("The settings could not be saved to %1: %2").arg(TConfigManager::FileName(), error);
  }
  return failures;
}

void TUIManager::SaveOnExit() {
  for (const QString &failure : SaveChanged()) {
    // Nobody may be there to answer a box when a signal or the session ends.
    if (FUnattended) {
      qWarning("%s", qPrintable(failure));
      continue;
    }
    QMessageBox box(QMessageBox::Warning, velmora::ApplicationTitle(), failure, QMessageBox::Ok, nullptr, controls::kDialogBorder);
    box.exec();
  }
}

bool TUIManager::CommitData() {
  const QStringList failures = SaveChanged();
  for (const QString &failure : failures)
    qWarning("%s", qPrintable(failure));
  if (gHttpSrv) {
    QMutexLocker lock(&gLogLock);
    int lost = 0;
    QString error;
    if (!gHttpSrv->FlushLog(&lost, &error))
      qWarning("%d lines could not be written to %s: %s", lost, qPrintable(gHttpSrv->FLogFileName), qPrintable(error));
  }
  return failures.isEmpty();
}

void TUIManager::EndWithoutLoop() {
  FUnattended = true;
  // Saved before any worker is waited for: a copy stuck reading a source
  // that never answers holds up the rest until the watchdog ends the
  // process. A copy under way has no entry yet, so the library lacks nothing.
  CommitData();
  if (newVideoDlg)
    newVideoDlg->StopThumbnails();
  if (gTreeManager)
    gTreeManager->StopPaneReading();
  TDecoder::RemovePrivateCopies();
  if (progressDlg) {
    progressDlg->CancelCopy();
    // A copy that was done just now has no entry, and gets none any more.
    if (progressDlg->FCopied)
      QFile::remove(progressDlg->FDestFile);
  }
}

void TUIManager::Init() {
  FForm->setWindowTitle(velmora::ApplicationTitle());
  gHttpSrvLog = [](const QString &Line) {
    if (gUIManager)
      gUIManager->AddLog(Line);
  };

  // The PHP runtime puts its own handler on the shutdown signals at every
  // page and passes each signal on to the handler that was in place when the
  // engine started: TAppLifetime::Begin installed the program's before this.
  // Started earlier, the engine would end the process on SIGTERM once a page
  // had run, without the orderly shutdown.
  QString phpError;
  FPhpStarted = platform::php::PhpEngine::start(gAppFolder + QStringLiteral("php"),
                                                platform::php::PhpEngine::defaultModulePath(), &phpError);
  if (!FPhpStarted)
    AddLog(QStringLiteral("!!! PHP engine is not loaded: %1 !!!").arg(phpError));

  FForm->TrayIcon->setToolTip(QStringLiteral("server is stopped"));
  FForm->StatusText->setText(QStringLiteral("server is stopped"));
  FTrayCycle = new QTimer(this);
  FTrayCycle->setInterval(1000);
  connect(FTrayCycle, &QTimer::timeout, this, &TUIManager::CycleTrayIcon);

  HookEvents();

  gListManager = new TListManager;
  TTreeManagerView view;
  view.imgThumbnail = FForm->imgThumbnail;
  view.lbSize = FForm->lbSize;
  view.lbFPS = FForm->lbFPS;
  view.lbDuration = FForm->lbDuration;
  view.PopupMenu = FForm->PopupMenu;
  view.tmiEdit = FForm->tmiEdit;
  gTreeManager = new TTreeManager(FForm->vstVideo, view);
  gTreeManager->OnError = [](const QString &error) { velmora::ShowException(error); };
  gTreeManager->SetBackground(velmora::Picture(QStringLiteral("watermark")));
  gConfigManager = new TConfigManager;
  FListSaved = gListManager->FXml.toBytes();
  FConfigSaved = gConfigManager->FConfig;
  for (const QString &warning : {gListManager->LoadWarning(), gConfigManager->LoadWarning()})
    if (!warning.isEmpty())
      Message(warning, QMessageBox::Warning);

  THttpSrv *server = new THttpSrv([this](void *) { ServerStarted(); }, [this](void *) { ServerStopped(); });
  gHttpSrv = server;

  FPlayer = new TdsPanel(FForm->lpView);
  auto *viewLayout = static_cast<QVBoxLayout *>(FForm->lpView->layout());
  // The player takes the whole room the empty view kept above the control bar.
  if (QLayoutItem *room = viewLayout->itemAt(0); room && room->spacerItem())
    delete viewLayout->takeAt(0);
  viewLayout->insertWidget(0, FPlayer, 1);
  FPlayer->FSlider = FForm->lpControl->SliderBar1;
  FPlayer->OnClick = [this](void *) { Guard([this] { PlayerClick(); }); };
  FPlayer->OnDblClick = [](void *) {};
  FPlayer->OnTimer = [this](QObject *, int64_t Position, int64_t Duration) { PlayerTimer(Position, Duration); };
  FPlayer->OnGraphComplete = [this](QObject *, HRESULT, TGraphObject) { Guard([this] { PlayerGraphComplete(); }); };
  // A file refused after Open returned (it turned out to have no picture, or
  // cannot be played through) leaves the player in psNone.
  FPlayer->OnGraphErrorAbort = [this](QObject *, HRESULT) { Guard([this] { UpdatePlayerUI(FPlayer->State()); }); };
  UpdatePlayerUI(FPlayer->State());
  // The start-up's lines show with the window.
  FlushLog();
}

void TUIManager::Guard(const std::function<void()> &Command) {
  try {
    Command();
  } catch (...) {
    velmora::ShowException(currentError());
  }
}

void TUIManager::bind(QAction *Action, void (TUIManager::*Handler)()) {
  connect(Action, &QAction::triggered, this, [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); });
}

void TUIManager::HookEvents() {
  TmainDlg *f = FForm;
  connect(f->TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
      Guard([this] { ShowApplication(); });
  });
  bind(f->pmiShow, &TUIManager::ShowApplication);
  connect(f->moLog, &TLogMemo::Enter, this, &TUIManager::LogMemoEnter);
  connect(f->moLog, &QWidget::customContextMenuRequested, this,
          [f](const QPoint &at) { f->LogMenu->popup(f->moLog->mapToGlobal(at)); });
  bind(f->pmiClear, &TUIManager::ClearLog);
  bind(f->pmiSave, &TUIManager::SaveLog);
  for (QAction *a : {f->tmiExit, f->pmiExit, f->tbiExit})
    bind(a, &TUIManager::ExitApplication);
  for (QAction *a : {f->tmiPreference, f->pmiPreference})
    bind(a, &TUIManager::EditPreference);
  bind(f->tmiOpen, &TUIManager::OpenVideo);
  bind(f->tmiPlay, &TUIManager::PlayPlayer);
  bind(f->tmiPause, &TUIManager::PausePlayer);
  bind(f->tmiStop, &TUIManager::StopPlayer);
  bind(f->tmiStep, &TUIManager::StepPlayer);
  auto click = [this](controls::TImageButton *button, void (TUIManager::*Handler)()) {
    connect(button, &controls::TImageButton::Click, this, [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); });
  };
  click(f->lpControl->btnPlay, &TUIManager::PlayPlayer);
  click(f->lpControl->btnPause, &TUIManager::PausePlayer);
  click(f->lpControl->btnStop, &TUIManager::StopPlayer);
  bind(f->pmiPlay, &TUIManager::PlayItem);
  for (QAction *a : {f->tmiNewCategory, f->tbiNewCategory})
    bind(a, &TUIManager::NewCategory);
  for (QAction *a : {f->tmiNewVideo, f->tbiNewVideo})
    bind(a, &TUIManager::NewVideo);
  for (QAction *a : {f->tmiEdit, f->pmiEdit, f->tbiEdit})
    bind(a, &TUIManager::EditSelected);
  for (QAction *a : {f->tmiDelete, f->pmiDelete, f->tbiDelete})
    bind(a, &TUIManager::DeleteSelected);
  bind(f->tbiSave, &TUIManager::ExportList);
  bind(f->tmiStartConverter, &TUIManager::StartConverter);
  bind(f->tmiAbout, &TUIManager::ShowAbout);
  for (QAction *a : {f->tmiHelp, f->tbiHelp})
    bind(a, &TUIManager::OpenHelp);
  bind(f->tmiSupport, &TUIManager::OpenSupport);
  bind(f->tmiGetLocalIP, &TUIManager::ShowLocalIP);
  for (QAction *a : {f->tmiPublicIP_Official, f->tmiPublicIP_Other})
    connect(a, &QAction::triggered, this, [this, a] { Guard([this, a] { ShowPublicIP(a->data().toInt()); }); });
  connect(f->lbLocalURL, &TClickLabel::Click, this, [this] { Guard([this] { OpenLocalURL(); }); });
  for (QAction *a : {f->pmiStartServer, f->tmiStartServer, f->tbiStartServer})
    bind(a, &TUIManager::StartServer);
  for (QAction *a : {f->pmiStopServer, f->tmiStopServer, f->tbiStopServer})
    bind(a, &TUIManager::StopServer);
}

// ---- window

QRect TUIManager::KeepMoving(QRect R, QSize Current, QSize Area) {
  const int W = Current.width(), H = Current.height(), AW = Area.width(), AH = Area.height();
  if (R.left() <= 0)
    R = QRect(0, R.top(), W, R.height());
  if (R.left() + R.width() >= AW)
    R = QRect(AW - W, R.top(), W, R.height());
  if (R.top() <= 0)
    R = QRect(R.left(), 0, R.width(), H);
  if (R.top() >= AH - H)
    R = QRect(R.left(), AH - H, R.width(), H);
  return R;
}

QRect TUIManager::KeepSizing(QRect R, QSize Area) {
  // Edges as left, top, right, bottom with right and bottom exclusive.
  int left = R.left(), top = R.top(), right = R.left() + R.width(), bottom = R.top() + R.height();
  left = qMax(left, 0);
  top = qMax(top, 0);
  right = qMin(right, Area.width());
  bottom = qMin(bottom, Area.height());
  return QRect(left, top, right - left, bottom - top);
}

void TUIManager::MainFormClose(QCloseEvent *Event) {
  if (FExitConfirmed) {
    Event->accept();
    return;
  }
  Event->ignore();
  FMinimizeToTray = true;
  // Without a tray the window could not be brought back: minimise instead.
  if (QSystemTrayIcon::isSystemTrayAvailable())
    FForm->hide();
  else
    FForm->showMinimized();
}

void TUIManager::MainFormMinimized() {
  if (FMinimizeToTray && QSystemTrayIcon::isSystemTrayAvailable())
    QTimer::singleShot(0, FForm, [f = FForm] { f->hide(); });
}

void TUIManager::ExitApplication() {
  if (gHttpSrv && gHttpSrv->FRunning &&
      Message(QStringLiteral("Server is running, are you sure want to exit application?"), QMessageBox::NoIcon,
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) != QMessageBox::Yes)
    return;
  End();
}

void TUIManager::Shutdown() {
  if (FExitConfirmed)
    return;
  FUnattended = true;
  End();
}

void TUIManager::End() {
  FExitConfirmed = true;
  // Saved before the loops end: a dialog's caller may then wait for its
  // worker (the copy box for a copy stuck reading a source that never
  // answers) until the watchdog ends the process. The save at the very end
  // writes only what changed since, and tells of a failure in a box.
  FSavedBeforeEnd = CommitData();
  FForm->close();
  emit Terminated();
}

void TUIManager::ShowApplication() {
  FForm->setWindowState(FForm->windowState() & ~Qt::WindowMinimized);
  FForm->show();
  FForm->raise();
  FForm->activateWindow();
  FMinimizeToTray = false;
}

QMessageBox::StandardButton TUIManager::Message(const QString &Text, QMessageBox::Icon Icon,
                                                QMessageBox::StandardButtons Buttons) {
  QMessageBox box(Icon, velmora::ApplicationTitle(), Text, Buttons, FForm, controls::kDialogBorder);
  return QMessageBox::StandardButton(box.exec());
}

// ---- server and log

void TUIManager::AddLog(const QString &Line) {
  if (FDestroying)
    return;
  QMutexLocker lock(&gLogLock);
  // Only the newest lines can still show once the batch goes in.
  if (FPendingLog.size() > kMaxLogLines)
    FPendingLog.removeFirst();
  FPendingLog.append(Line);
  if (gHttpSrv && gHttpSrv->FLogOpened)
    gHttpSrv->QueueLogLine(Line);
  if (!FLogBatch->isActive())
    FLogBatch->start();
}

void TUIManager::FlushLog() {
  if (FDestroying)
    return;
  QMutexLocker lock(&gLogLock);
  FLogBatch->stop();
  const QStringList lines = std::exchange(FPendingLog, {});
  QString failure;
  int lost = 0;
  QString error;
  if (gHttpSrv && !gHttpSrv->FlushLog(&lost, &error))
    failure = QStringLiteral("!!! ExceptionEWriteError: %1 (%2 line(s) lost) writing to log file !!!").arg(error).arg(lost);
  if (lines.isEmpty() && failure.isEmpty())
    return;

  // The pane as if each line had come alone: at most 200 before each new one.
  QPlainTextEdit *pane = FForm->moLog;
  QTextDocument *doc = pane->document();
  const qsizetype old = doc->isEmpty() ? 0 : doc->blockCount();
  qsizetype count = old;
  for (qsizetype i = 0; i < lines.size(); ++i)
    count = qMin<qsizetype>(count, kMaxLogLines) + 1;
  const qsizetype dropped = old + lines.size() - count;
  if (dropped >= old) {
    pane->clear();
  } else if (dropped > 0) {
    QTextCursor first(doc);
    first.setPosition(doc->findBlockByNumber(int(dropped)).position(), QTextCursor::KeepAnchor);
    first.removeSelectedText();
  }
  const qsizetype skip = qMax<qsizetype>(0, dropped - old);
  if (skip < lines.size())
    pane->appendPlainText(lines.mid(skip).join(QLatin1Char('\n')));
  // A failed write is reported after the batch, without trimming.
  if (!failure.isEmpty())
    pane->appendPlainText(failure);
  pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

QStringList TUIManager::LogLines() const {
  const QTextDocument *doc = FForm->moLog->document();
  QStringList lines;
  if (doc->isEmpty())
    return lines;
  for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
    lines << b.text();
  return lines;
}

void TUIManager::StartServer() {
  if (gHttpSrv && !gHttpSrv->FRunning)
    gHttpSrv->Start();
}

void TUIManager::StopServer() {
  if (gHttpSrv && gHttpSrv->FRunning)
    gHttpSrv->Stop();
}

void TUIManager::SetServerDisplay(bool Running) {
  TmainDlg *f = FForm;
  for (QAction *a : {f->pmiStartServer, f->tmiStartServer, f->tbiStartServer})
    a->setEnabled(!Running);
  for (QAction *a : {f->pmiStopServer, f->tmiStopServer, f->tbiStopServer})
    a->setEnabled(Running);
  const QString state = Running ? QStringLiteral("server is running") : QStringLiteral("server is stopped");
  f->TrayIcon->setToolTip(state);
  if (Running) {
    FTrayCycle->start();
  } else {
    FTrayCycle->stop();
    FTrayIndex = 0;
    f->TrayIcon->setIcon(QIcon(QPixmap::fromImage(f->TrayPictures[0])));
  }
  f->StatusPicture->setPixmap(QPixmap::fromImage(Running ? f->StateRunning : f->StateStopped));
  f->StatusText->setText(state);
}

void TUIManager::CycleTrayIcon() {
  FTrayIndex = 1 - FTrayIndex;
  FForm->TrayIcon->setIcon(QIcon(QPixmap::fromImage(FForm->TrayPictures[FTrayIndex])));
}

void TUIManager::ServerStarted() {
  if (FDestroying)
    return;
  SetServerDisplay(true);
  const QStringList addresses = GetLocalIPList();
  // Without an address of its own the host is still reachable on loopback.
  const QString host = addresses.isEmpty() ? QStringLiteral("127.0.0.1") : addresses.first();
  FLocalURL = QStringLiteral("http://%1:%2/index").arg(host, platform::fromAnsi(gConfigManager->FConfig.Port));
  FForm->lbLocalURL->setText(QStringLiteral("Local URL: %1").arg(FLocalURL));
}

void TUIManager::ServerStopped() {
  if (FDestroying)
    return;
  SetServerDisplay(false);
  FForm->lbLocalURL->setText(QStringLiteral("Local URL:"));
}

void TUIManager::ClearLog() {
  // Lines logged before the command go too (they still reach the log file).
  FlushLog();
  FForm->moLog->clear();
}

QString TUIManager::WithExtension(const QString &FileName, const QString &Extension) {
  const QFileInfo info(FileName);
  const QString suffix = info.suffix();
  if (!suffix.isEmpty() && QLatin1Char('.') + suffix.toLower() == Extension)
    return FileName;
  QString base = FileName;
  if (!suffix.isEmpty())
    base.chop(suffix.size() + 1);
  return base + Extension;
}

// One dialog serves every open and save for the window's life: freeing a file
// dialog waits for its file information thread, and building and first
// showing one takes about as long, each too long to hold the window at every
// use. Kept, it starts in the folder last shown, as a new one would.
QFileDialog *TUIManager::FileDialog(QFileDialog::AcceptMode Mode, const QStringList &Filters) {
  if (!FFileDialog) {
    FFileDialog = std::make_unique<QFileDialog>(nullptr);
    FFileDialog->setOption(QFileDialog::DontUseNativeDialog);
  }
  QFileDialog &dialog = *FFileDialog;
  // Still open for a command that came first (the tray's menu is not blocked
  // by it): the user's choice under way stays as it is.
  if (dialog.isVisible())
    return nullptr;
  dialog.setAcceptMode(Mode);
  dialog.setFileMode(Mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, Mode == QFileDialog::AcceptSave);
  dialog.setNameFilters(Filters);
  // Nothing chosen last time is offered again.
  if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
    name->clear();
  if (auto *files = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView")); files && files->selectionModel())
    files->selectionModel()->clear();
  // The owner is worked out again at each showing: the window it blocks now.
  if (QWindow *handle = dialog.windowHandle())
    handle->setTransientParent(nullptr);
  return &dialog;
}

QString TUIManager::ChooseSaveName(const QString &Filter, const QString &Extension) {
  QFileDialog *dialog = FileDialog(QFileDialog::AcceptSave, {Filter});
  if (!dialog || dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
    return {};
  return WithExtension(dialog->selectedFiles().first(), Extension);
}

void TUIManager::SaveLog() {
  FlushLog();
  const QStringList lines = LogLines();
  if (lines.isEmpty())
    return;
  const QString fileName = ChooseSaveName(QStringLiteral("velmora log file (*.log)"), QStringLiteral(".log"));
  if (fileName.isEmpty())
    return;
  QByteArray text;
  for (const QString &line : lines)
    text += platform::toAnsi(line) + "\r\n";
  QString error;
  if (!platform::writeFileAtomically(fileName, text, &error))
    throw std::runtime_error(QStringLiteral("Cannot save the log to %1: %2").arg(fileName, error).toStdString());
}

void TUIManager::LogMemoEnter() { FForm->vstVideo->setFocus(Qt::OtherFocusReason); }

void TUIManager::EditPreference() {
  preferenceDlg = new TpreferenceDlg;
  TReleaseDialog<std::remove_reference_t<decltype(*preferenceDlg)>> release{preferenceDlg};
  preferenceDlg->cbAutostart->setChecked(gConfigManager->FConfig.AutoStart);
  preferenceDlg->FPortEdit->setText(platform::fromAnsi(gConfigManager->FConfig.Port));
  preferenceDlg->ShowModal();
  if (!preferenceDlg->FOK)
    return;
  gConfigManager->FConfig.Port = platform::toAnsi(preferenceDlg->FPortEdit->text());
  gConfigManager->FConfig.AutoStart = preferenceDlg->cbAutostart->isChecked();
  if (gHttpSrv && gHttpSrv->FRunning) {
    StopServer();
    StartServer();
  }
  // Saved at once, so that a kill or the end of the session cannot lose it.
  QString error;
  if (!gConfigManager->SaveToFile(TConfigManager::FileName(), &error))
    throw std::runtime_error(
        QStringLiteral("The settings could not be saved to %1: %2").arg(TConfigManager::FileName(), error).toStdString());
  FConfigSaved = gConfigManager->FConfig;
}

// ---- library

void TUIManager::SaveList(const QString &FileName) {
  QString error;
  if (!gListManager->SaveToFile(FileName, &error))
    throw std::runtime_error(
        QStringLiteral("Cannot save the video library to %1: %2").arg(FileName, error).toStdString());
  if (FileName == TListManager::FileName())
    FListSaved = gListManager->FXml.toBytes();
}

QString TUIManager::ChooseVideoFile() {
  QString fileName;
  QFileDialog *dialog =
      FileDialog(QFileDialog::AcceptOpen, {QStringLiteral("Flash Video Files (*.flv)"), QStringLiteral("All Files (*)")});
  if (dialog && dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    fileName = dialog->selectedFiles().first();
  // The area under the closed dialog is drawn before the work starts.
  FForm->repaint();
  return fileName;
}

void TUIManager::NewCategory() {
  newCategoryDlg = new TnewCategoryDlg;
  TReleaseDialog<TnewCategoryDlg> release{newCategoryDlg};
  newCategoryDlg->FMode = 0;
  newCategoryDlg->ShowModal();
  if (!newCategoryDlg->FOK)
    return;
  TVideoLibraryCategoryData category;
  category.Name = newCategoryDlg->etName->text();
  category.Caption = newCategoryDlg->etCaption->text();
  QString folder = MakeStorageName(category.Name, GetTickCount32());
  if (QFileInfo::exists(gAppFolder + QStringLiteral("video/") + folder))
    folder += StorageNameSuffix(GetTickCount32());
  category.Path = folder;
  QString error;
  if (!platform::makeFolders(gAppFolder + QStringLiteral("video/") + folder, &error))
    throw std::runtime_error(
        QStringLiteral("Cannot create the folder %1: %2").arg(gAppFolder + QStringLiteral("video/") + folder, error)
            .toStdString());
  gTreeManager->AddCategory(category);
  SaveList(TListManager::FileName());
}

void TUIManager::NewVideo() {
  const QString fileName = ChooseVideoFile();
  if (fileName.isEmpty())
    return;
  // Made first and so freed last: the dialog stops its thumbnail thread when
  // it is freed, which may still be decoding when the program ends.
  const std::unique_ptr<TDecoder> decoder = std::make_unique<TDecoder>(gAppFolder);
  newVideoDlg = new TnewVideoDlg;
  TReleaseDialog<TnewVideoDlg> release{newVideoDlg};
  QTreeWidgetItem *node = gTreeManager->FocusedNode();
  TVideoLibraryNodeData *data = TTreeManager::NodeData(node);
  newVideoDlg->FMode = 0;
  newVideoDlg->FNode = node;
  newVideoDlg->FNodeData = data;
  newVideoDlg->lbCategory->setText(QStringLiteral("filename"));
  newVideoDlg->etCategory->setText(fileName);
  newVideoDlg->etCategory->setToolTip(QStringLiteral("file name"));
  newVideoDlg->FDecoder = decoder.get();
  newVideoDlg->FSourceFile = fileName;
  newVideoDlg->ShowModal();
  FForm->repaint();
  if (!newVideoDlg->FOK)
    return;
  TVideoLibraryItemData item;
  item.Name = newVideoDlg->etName->text();
  item.Flag = 1;
  item.Uri = newVideoDlg->FDestName;
  item.Comment = newVideoDlg->etComment->toPlainText();
  QString error;
  if (!gTreeManager->AddItem(node, data, item, &error))
    throw std::runtime_error(error.toStdString());
  SaveList(TListManager::FileName());
}

void TUIManager::EditSelected() {
  QTreeWidgetItem *node = gTreeManager ? gTreeManager->FocusedNode() : nullptr;
  TVideoLibraryNodeData *data = TTreeManager::NodeData(node);
  if (!data)
    return;
  if (data->Kind == nkCategory) {
    newCategoryDlg = new TnewCategoryDlg;
    TReleaseDialog<TnewCategoryDlg> release{newCategoryDlg};
    newCategoryDlg->FMode = 1;
    newCategoryDlg->setWindowTitle(QStringLiteral("Edit Category"));
    newCategoryDlg->etName->setText(data->Category.Name);
    newCategoryDlg->etCaption->setText(data->Category.Caption);
    newCategoryDlg->ShowModal();
    if (!newCategoryDlg->FOK)
      return;
    data->Category.Name = newCategoryDlg->etName->text();
    data->Category.Caption = newCategoryDlg->etCaption->text();
    gTreeManager->EditCategory(node, data);
    SaveList(TListManager::FileName());
  } else if (data->Kind == nkItem) {
    newVideoDlg = new TnewVideoDlg;
    TReleaseDialog<TnewVideoDlg> release{newVideoDlg};
    newVideoDlg->FMode = 1;
    const TVideoLibraryNodeData *parent = TTreeManager::NodeData(node->parent());
    if (parent && parent->Kind == nkCategory)
      newVideoDlg->etCategory->setText(parent->Category.Name);
    newVideoDlg->setWindowTitle(QStringLiteral("Edit Item"));
    newVideoDlg->etName->setText(data->Item.Name);
    newVideoDlg->etComment->setPlainText(data->Item.Comment);
    QString error;
    if (!newVideoDlg->LoadViewPicture(node, &error))
      throw std::runtime_error(error.toStdString());
    newVideoDlg->ShowModal();
    if (!newVideoDlg->FOK)
      return;
    data->Item.Name = newVideoDlg->etName->text();
    data->Item.Comment = newVideoDlg->etComment->toPlainText();
    gTreeManager->EditItem(node, data);
    SaveList(TListManager::FileName());
  }
}

void TUIManager::DeleteSelected() {
  QTreeWidgetItem *node = gTreeManager ? gTreeManager->FocusedNode() : nullptr;
  TVideoLibraryNodeData *data = TTreeManager::NodeData(node);
  if (!data || data->Kind == nkRoot)
    return;
  const bool category = data->Kind == nkCategory;
  const QString question = category ? QStringLiteral("Are you sure want to delete the whole category?\n\r"
                                                     "All videos under the category will be deleted!")
                                    : QStringLiteral("Are you sure want to delete the item?");
  if (Message(question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) !=
      QMessageBox::Yes)
    return;
  QString error;
  const bool deleted =
      category ? gTreeManager->DeleteCategory(node, data, &error) : gTreeManager->DeleteItem(node, data, &error);
  // What went is saved before the user is told what stayed.
  SaveList(TListManager::FileName());
  if (!deleted)
    throw std::runtime_error(error.toStdString());
}

void TUIManager::ExportList() {
  const QString fileName = ChooseSaveName(QStringLiteral("video list file (*.vlf)"), QStringLiteral(".vlf"));
  if (!fileName.isEmpty())
    SaveList(fileName);
}

// ---- player

void TUIManager::OpenVideo() {
  const QString fileName = ChooseVideoFile();
  if (!fileName.isEmpty())
    OpenFile(fileName);
}

void TUIManager::OpenFile(const QString &FileName) {
  try {
    if (FPlayer->Open(FileName))
      UpdatePlayerUI(FPlayer->State());
  } catch (const EUnsupportedMediaFormat &e) {
    e.Show();
    UpdatePlayerUI(FPlayer->State());
  }
}

void TUIManager::PlayItem() {
  QTreeWidgetItem *node = gTreeManager ? gTreeManager->FocusedNode() : nullptr;
  const TVideoLibraryNodeData *data = TTreeManager::NodeData(node);
  if (!data || data->Kind != nkItem)
    return;
  // A hand-edited library file may name a path outside the storage folder.
  const QString path = StoragePath(TTreeManager::FolderOf(node), data->Item.Uri + QStringLiteral(".flv"));
  if (path.isEmpty() || !QFileInfo(path).isFile())
    return;
  try {
    if (!FPlayer->Open(path))
      return;
  } catch (const EUnsupportedMediaFormat &e) {
    e.Show();
    UpdatePlayerUI(FPlayer->State());
    return;
  }
  UpdatePlayerUI(FPlayer->State());
  PlayPlayer();
}

void TUIManager::PlayPlayer() {
  const TPlayerState s = FPlayer->State();
  if ((s == psOpened || s == psStopped || s == psPaused) && FPlayer->Play())
    UpdatePlayerUI(FPlayer->State());
}

void TUIManager::PausePlayer() {
  if (FPlayer->State() == psPlaying && FPlayer->Pause())
    UpdatePlayerUI(FPlayer->State());
}

void TUIManager::StopPlayer() {
  const TPlayerState s = FPlayer->State();
  if ((s == psPlaying || s == psPaused) && FPlayer->Stop())
    UpdatePlayerUI(FPlayer->State());
}

void TUIManager::StepPlayer() {
  const TPlayerState s = FPlayer->State();
  if ((s == psPlaying || s == psPaused) && FPlayer->StepFrame())
    UpdatePlayerUI(FPlayer->State());
}

void TUIManager::PlayerClick() {
  if (FPlayer->State() == psPlaying)
    PausePlayer();
  else if (FPlayer->State() == psPaused)
    PlayPlayer();
}

void TUIManager::PlayerGraphComplete() {
  FPlayer->SetPosition(0);
  FPlayer->Stop();
  UpdatePlayerUI(FPlayer->State());
}

QString TUIManager::TimeText(int64_t Milliseconds) {
  // The user's long time format without its time-zone field: a position is
  // no time of day. Read once: the player asks ten times a second.
  static const QLocale locale = QLocale::system();
  static const QString format = [] {
    QString f = locale.timeFormat(QLocale::LongFormat);
    f.remove(QLatin1Char('t'));
    return f.trimmed();
  }();
  const int ofDay = int(((Milliseconds % 86400000) + 86400000) % 86400000);
  // Formatting through the locale costs more than the rest of a report, and
  // the text changes once a second (unless the format shows milliseconds):
  // the last two texts, the position's and the length's, are kept.
  static const bool bySecond = !format.contains(QLatin1Char('z'));
  static int keys[2] = {-1, -1};
  static QString texts[2];
  static int older = 0;
  const int key = bySecond ? ofDay / 1000 : -1;
  for (int i = 0; i < 2; ++i)
    if (key >= 0 && keys[i] == key) {
      older = 1 - i;
      return texts[i];
    }
  const QString text = locale.toString(QTime::fromMSecsSinceStartOfDay(ofDay), format);
  if (key >= 0) {
    keys[older] = key;
    texts[older] = text;
    older = 1 - older;
  }
  return text;
}

void TUIManager::PlayerTimer(int64_t Position, int64_t Duration) {
  FForm->lpControl->lbTimestamp->setText(
      QStringLiteral("timestamp: %1/%2").arg(TimeText(Position), TimeText(Duration)));
}

void TUIManager::UpdatePlayerUI(TPlayerState State) {
  struct Row {
    bool play, pause, stop, step, btnPlayShown, btnPlayOn, btnPauseOn, btnStop, slider, reset;
  };
  static const Row rows[] = {
      /* psNone */ {false, false, false, false, true, false, false, false, false, true},
      /* psOpened */ {true, false, false, false, true, true, false, false, false, true},
      /* psPlaying */ {false, true, true, true, false, false, true, true, true, false},
      /* psStopped */ {true, false, false, false, true, true, false, false, false, true},
      /* psPaused */ {true, false, true, true, true, true, false, true, true, false},
  };
  if (State > psPaused)
    return;
  const Row &r = rows[State];
  TmainDlg *f = FForm;
  TControlBar *bar = f->lpControl;
  f->tmiPlay->setEnabled(r.play);
  f->tmiPause->setEnabled(r.pause);
  f->tmiStop->setEnabled(r.stop);
  f->tmiStep->setEnabled(r.step);
  bar->btnPlay->setVisible(r.btnPlayShown);
  bar->btnPlay->setEnabled(r.btnPlayOn);
  bar->btnPause->setVisible(!r.btnPlayShown);
  bar->btnPause->setEnabled(r.btnPauseOn);
  bar->btnStop->setEnabled(r.btnStop);
  bar->SliderBar1->QWidget::setEnabled(r.slider);
  if (r.reset) {
    bar->SliderBar1->SetPosition(0);
    bar->lbTimestamp->setText(QStringLiteral("timestamp: %1").arg(TimeText(0)));
  }
}

// ---- first run, about, addresses, converter

void TUIManager::MainFormShow() {
  const QString marker = gAppFolder + QStringLiteral("runonce");
  if (QFileInfo(marker).isFile() || firstDlg)
    return;
  firstDlg = new TfirstDlg;
  TReleaseDialog<std::remove_reference_t<decltype(*firstDlg)>> release{firstDlg};
  firstDlg->exec();
  // Ended by a shutdown, not by the user: the offer comes again next time.
  if (FUnattended)
    return;
  if (firstDlg->FOK)
    OpenInShell(MakerSiteURL + QStringLiteral("/get-started-create-and-add-videos"));
  QFile file(marker);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
    throw std::runtime_error(
        QStringLiteral("Cannot create %1: %2").arg(marker, file.errorString()).toStdString());
}

void TUIManager::ShowAbout() {
  aboutDlg = new TaboutDlg;
  TReleaseDialog<std::remove_reference_t<decltype(*aboutDlg)>> release{aboutDlg};
  aboutDlg->setWindowTitle(QStringLiteral("About %1").arg(velmora::ApplicationTitle()));
  aboutDlg->exec();
}

void TUIManager::OpenHelp() { OpenInShell(MakerSiteURL + QStringLiteral("/help")); }

void TUIManager::OpenSupport() { OpenInShell(MakerSiteURL + QStringLiteral("/support")); }

QString TUIManager::LocalIPText(const QStringList &Addresses) {
  QString text = QStringLiteral("Your local IP is: ");
  for (const QString &address : Addresses)
    text += address + QStringLiteral("\r\n");
  return text;
}

void TUIManager::ShowLocalIP() { Message(LocalIPText(GetLocalIPList()), QMessageBox::Information); }

void TUIManager::ShowPublicIP(int Tag) {
  if (Tag == 0)
    OpenInShell(MakerSiteURL + QStringLiteral("/getip"));
  else if (Tag == 1)
    OpenInShell(OtherIPLookupURL);
}

void TUIManager::OpenLocalURL() {
  if (gHttpSrv && gHttpSrv->FRunning)
    OpenInShell(FLocalURL);
}

void TUIManager::StartConverter() {
  const QString converter = gAppFolder + QStringLiteral("trevind");
  if (QFileInfo(converter).isExecutable()) {
    const QString error = StartProgram(converter);
    if (!error.isEmpty())
      Message(QStringLiteral("Cannot start the FLV video converter %1:\n%2").arg(converter, error),
              QMessageBox::Critical);
    return;
  }
  Message(QStringLiteral("Cannot find the FLV video converter, please visit\n\n") + MakerSiteURL +
              QStringLiteral("/download"),
          QMessageBox::Information);
}
