#include "uihook.h"

#include "addForm.h"
#include "command.h"
#include "commandManager.h"
#include "itemManager.h"
#include "mainForm.h"
#include "saveManager.h"
#include "shutdownSignals.h"
#include "treeManager.h"

#include "ControlBase.h"
#include "ErrorDisplay.h"
#include "FSProgressBar.h"
#include "FlatEditUnit.h"
#include "FlatEditUnitCombo.h"
#include "LinePanelUnit.h"
#include "MyButtonEx.h"
#include "MyListBox.h"
#include "TrevindCommon.h"
#include "imagebutton.h"
#include "menuDraw.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <memory>

using controls::gMenuDraw;
using controls::TImageButton;
using controls::TMenuDraw;
using controls::TMyButtonEx;

namespace trevind {

QString SupportPageURL = QStringLiteral("https://example.org/tarnwick/support");
QString ProductPageURL = QStringLiteral("https://example.org/tarnwick/download");

} // namespace trevind

namespace {

const QString kListFileFilter = QStringLiteral("Tarnwick File List File (*.tfl)");

// The video extensions the Add dialog offers, in both letter cases: file
// names here are case-sensitive, and cameras write upper-case extensions.
const QString kVideoPatterns = [] {
  QStringList patterns;
  for (const char *ext : {"mpg", "mpeg", "wmv", "avi", "vob", "mov", "mp2", "mpv", "mp4", "flv"})
    patterns << QStringLiteral("*.") + QLatin1String(ext);
  const QString lower = patterns.join(QLatin1Char(' '));
  return lower + QLatin1Char(' ') + lower.toUpper();
}();

// Qt's own file dialog, which takes the files selected in its list as they
// are. The dialog's own reading goes through the name field, which quotes
// each of several names and cannot hold a name with a double quote or a line
// break: such a selection came back short of files, or as the folder itself
// (and then OK did nothing). Typed names select their files in the list, so
// they come through the same way.
class TFileChooser : public QFileDialog {
public:
  using QFileDialog::QFileDialog;

  QStringList Chosen() const { return FChosen.isEmpty() ? selectedFiles() : FChosen; }

protected:
  void accept() override {
    FChosen.clear();
    if (fileMode() == QFileDialog::ExistingFiles)
      if (const auto *view = findChild<QAbstractItemView *>(QStringLiteral("listView")))
        for (const QModelIndex &row : view->selectionModel()->selectedRows()) {
          const QString path = row.data(QFileSystemModel::FilePathRole).toString();
          if (QFileInfo(path).isFile())
            FChosen << path;
        }
    if (FChosen.isEmpty())
      QFileDialog::accept(); // typed names, or a folder to open
    else
      QDialog::accept();
  }

private:
  QStringList FChosen;
};

// The files chosen in a file dialog of Qt's own (the same on every desktop),
// or none when it was cancelled. Saving never asks before replacing a file.
QStringList askForFiles(QWidget *owner, QFileDialog::AcceptMode mode, QFileDialog::FileMode files,
                        const QStringList &filters) {
  TFileChooser dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(files);
  dialog.setNameFilters(filters);
  return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : QStringList();
}

template <class T> void release(T *&global) {
  delete global;
  global = nullptr;
}

} // namespace

TUIHook::TUIHook(TmainDlg *Owner) : FOwner(Owner) {
  // A signal to end the program closes it as the window's close box does.
  new trevind::TShutdownSignals(this);
  gCommandManager = new TCommandManager;
  gItemManager = new TItemManager;
  gMenuDraw = new TMenuDraw;
  // A presets file that cannot be read leaves no presets; the user is told why.
  if (!gCommandManager->LoadError().isEmpty())
    trevind::ShowException(gCommandManager->LoadError());
}

TUIHook::~TUIHook() {
  release(gMenuDraw);
  release(gSaveManager);
  release(gItemManager);
  release(gFileTreeManager);
  release(gCommandManager);
  // Last: a running encoder is ended and waited for, and nothing is reported.
  release(gCommand);
}

template <class Sender, class Signal>
void TUIHook::Bind(Sender *sender, Signal signal, void (TUIHook::*command)()) {
  connect(sender, signal, this, [this, command] { controls::Guarded([this, command] { (this->*command)(); }); });
}

void TUIHook::HookEvents() {
  TmainDlg *w = FOwner;
  for (auto [label, button] : {std::pair<QLabel *, QWidget *>{w->lbAdd, w->btnAdd},
                               {w->lbConvert, w->btnConvert},
                               {w->lbList, w->btnList},
                               {w->lbOption, w->btnOption},
                               {w->lbStop, w->btnStop},
                               {w->lbSupport, w->btnSupport}}) {
    FCaptionButtons.insert(label, button);
    label->installEventFilter(this);
  }

  w->btnStop->setEnabled(false);
  trevind::SetFontColor(w->lbStop, kDisabledCaption);

  Bind(w->btnAdd, &TImageButton::Click, &TUIHook::AddFiles);
  Bind(w->btnConvert, &TImageButton::Click, &TUIHook::StartConversion);
  Bind(w->btnStop, &TImageButton::Click, &TUIHook::StopConversion);
  Bind(w->btnSupport, &TImageButton::Click, &TUIHook::OpenSupportPage);
  Bind(w->btnList, &TImageButton::Click, &TUIHook::ShowListPage);
  Bind(w->btnOption, &TImageButton::Click, &TUIHook::ShowOptionPage);
  Bind(w->btnImport, &TMyButtonEx::clicked, &TUIHook::ImportList);
  Bind(w->btnExport, &TMyButtonEx::clicked, &TUIHook::ExportList);
  w->lbUpdate->installEventFilter(this);

  gMenuDraw->Attach(w->PopupMenu1);
  Bind(w->pmiDelete, &QAction::triggered, &TUIHook::DeleteSelected);
  Bind(w->pmiClear, &QAction::triggered, &TUIHook::ClearList);
  Bind(w->pmiProperties, &QAction::triggered, &TUIHook::ShowProperties);

  TItemList *list = w->VirtualStringTree1->List();
  gFileTreeManager = new TTreeManager(w->VirtualStringTree1);
  gCommand = new TCommand(list);
  gCommand->OnProgress = [this](QObject *sender, int percent) {
    controls::Guarded([&] { ConversionProgress(sender, percent); });
  };
  gCommand->OnFinished = [this](QObject *sender, bool stopped) {
    controls::Guarded([&] { ConversionFinished(sender, stopped); });
  };
  gCommand->OnTick = [this](QObject *sender) { controls::Guarded([&] { ConversionTick(sender); }); };
  gSaveManager = new TSaveManager(list);
}

bool TUIHook::Idle() const { return !gCommand || gCommand->FIdle; }

QString TUIHook::CountText(int Finished) const {
  const int files = FOwner->VirtualStringTree1->List()->Count();
  return QStringLiteral("%1 files, finished %2 of %3").arg(files).arg(Finished).arg(files);
}

QString TUIHook::TimestampText(qint64 Elapsed) {
  const QChar zero(QLatin1Char('0'));
  return QStringLiteral("timestamp: %1:%2:%3")
      .arg(Elapsed / 3600, 2, 10, zero)
      .arg((Elapsed / 60) % 60, 2, 10, zero)
      .arg(Elapsed % 60, 2, 10, zero);
}

QString TUIHook::ListFileName(const QString &chosen) {
  return chosen.endsWith(QLatin1String(".tfl"), Qt::CaseSensitive) ? chosen : chosen + QLatin1String(".tfl");
}

void TUIHook::AddFiles() {
  const QStringList files =
      askForFiles(FOwner, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles,
                  {QStringLiteral("All Supported Formats (%1)").arg(kVideoPatterns), QStringLiteral("All Files (*)")});
  // The area the file dialog covered is drawn again before the next dialog opens.
  FOwner->repaint();

  if (!files.isEmpty()) {
    std::unique_ptr<TaddDlg> dialog(new TaddDlg(FOwner));
    addDlg = dialog.get();
    struct Release {
      ~Release() { addDlg = nullptr; }
    } releaseGlobal;
    dialog->FFiles = files;
    // Each name on one line, as the file list shows it.
    QStringList shown;
    for (const QString &file : files)
      shown << SingleLine(file);
    dialog->MyListBox1->setItems(shown);
    dialog->AddInformationLines();
    dialog->ShowModal();
    if (dialog->FOK) {
      for (const QString &file : std::as_const(files))
        gItemManager->Add(file, dialog->ComboBox1->currentIndex(), dialog->etDirectory->text());
      gFileTreeManager->AddFiles(files);
    }
  }
  FOwner->lbCount->setText(CountText(0));
}

void TUIHook::StartConversion() {
  if (FOwner->VirtualStringTree1->List()->Count() == 0)
    return;
  SetBusyButtons();
  gCommand->Start();
}

void TUIHook::StopConversion() { gCommand->Stop(); }

void TUIHook::ClearList() {
  if (!Idle())
    return;
  FOwner->VirtualStringTree1->List()->Clear();
  ReturnFreeMemory();
  FOwner->lbCount->setText(CountText(0));
}

void TUIHook::DeleteSelected() {
  if (!Idle())
    return;
  FOwner->VirtualStringTree1->List()->DeleteNode(FOwner->VirtualStringTree1->SelectedRow());
  FOwner->lbCount->setText(CountText(0));
}

void TUIHook::ShowProperties() {
  if (gFileTreeManager)
    gFileTreeManager->ShowProperties(FOwner->VirtualStringTree1->FocusedRow());
}

void TUIHook::ImportList() {
  if (!Idle())
    return;
  const QStringList chosen =
      askForFiles(FOwner, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, {kListFileFilter});
  if (chosen.isEmpty())
    return;
  QString error;
  const bool loaded = gSaveManager->LoadFromFile(chosen.first(), &error);
  // The reader's document is gone; a large list would otherwise hold
  // several times what its rows need.
  ReturnFreeMemory();
  FOwner->lbCount->setText(CountText(0));
  if (!loaded)
    trevind::ShowException(error);
}

void TUIHook::ExportList() {
  if (!Idle() || FOwner->VirtualStringTree1->List()->Count() == 0)
    return;
  const QStringList chosen = askForFiles(FOwner, QFileDialog::AcceptSave, QFileDialog::AnyFile, {kListFileFilter});
  if (chosen.isEmpty())
    return;
  QString error;
  const bool saved = gSaveManager->SaveToFile(ListFileName(chosen.first()), &error);
  ReturnFreeMemory(); // the written document is gone
  if (!saved)
    trevind::ShowException(error);
}

void TUIHook::ShowListPage() {
  FOwner->VirtualStringTree1->setVisible(true);
  FOwner->LinePanel2->setVisible(false);
}

void TUIHook::ShowOptionPage() {
  FOwner->VirtualStringTree1->setVisible(false);
  FOwner->LinePanel2->setVisible(true);
}

void TUIHook::OpenSupportPage() { QDesktopServices::openUrl(QUrl(trevind::SupportPageURL)); }

void TUIHook::OpenProductPage() { QDesktopServices::openUrl(QUrl(trevind::ProductPageURL)); }

void TUIHook::SetIdleButtons() { SetCommandButtons(false); }

void TUIHook::SetBusyButtons() { SetCommandButtons(true); }

void TUIHook::SetCommandButtons(bool busy) {
  const auto look = [](bool enabled) { return enabled ? kEnabledCaption : kDisabledCaption; };
  FOwner->btnAdd->setEnabled(!busy);
  trevind::SetFontColor(FOwner->lbAdd, look(!busy));
  FOwner->btnConvert->setEnabled(!busy);
  trevind::SetFontColor(FOwner->lbConvert, look(!busy));
  FOwner->btnStop->setEnabled(busy);
  trevind::SetFontColor(FOwner->lbStop, look(busy));
}

void TUIHook::ConversionProgress(QObject *, int Percent) {
  FOwner->ProgressBar1->setPosition(Percent);
  FOwner->lbCount->setText(CountText(gCommand->FIndex + 1));
}

QString TUIHook::CompletionText(int Done, int Failed) {
  if (Failed == 0)
    return QStringLiteral("Congratulations, works done!");
  return QStringLiteral("%1 of %2 files converted, %3 failed.").arg(Done).arg(Done + Failed).arg(Failed);
}

QString TUIHook::StartErrorText(const QString &StartError) {
  QString text = StartError;
  if (!text.isEmpty())
    text[0] = text[0].toUpper();
  return text + QStringLiteral(".\nThe run ended there; the files after it were not converted.");
}

void TUIHook::ConversionFinished(QObject *, bool Stopped) {
  SetIdleButtons();
  if (Stopped)
    return;
  QMessageBox::Icon icon = QMessageBox::Information;
  QString text;
  if (!gCommand->FStartError.isEmpty()) {
    icon = QMessageBox::Critical;
    text = StartErrorText(gCommand->FStartError);
  } else {
    if (gCommand->FFailedCount > 0)
      icon = QMessageBox::Warning;
    text = CompletionText(gCommand->FDoneCount, gCommand->FFailedCount);
  }
  // Shown once the runner's end report is over: nothing of the run goes on
  // inside the box's event loop.
  QTimer::singleShot(0, this, [this, icon, text] {
    controls::Guarded([&] {
      QMessageBox box(icon, trevind::ApplicationTitle(), text, QMessageBox::Ok, FOwner, controls::kDialogBorder);
      controls::FitCaption(box);
      box.exec();
    });
  });
}

void TUIHook::ConversionTick(QObject *) { FOwner->lbTimer->setText(TimestampText(gCommand->FElapsed)); }


bool TUIHook::eventFilter(QObject *watched, QEvent *event) {
  if (watched == FOwner->lbUpdate) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
      FUpdatePressed = true;
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
      const bool click = FUpdatePressed && FOwner->lbUpdate->rect().contains(
                                               static_cast<QMouseEvent *>(event)->position().toPoint());
      FUpdatePressed = false;
      if (click)
        controls::Guarded([this] { OpenProductPage(); });
    }
    return false;
  }

  const auto found = FCaptionButtons.constFind(watched);
  if (found == FCaptionButtons.constEnd() || !*found)
    return false;
  // Each mouse event of a caption goes straight to its button, as if the
  // pointer were on the button's picture at its origin.
  QWidget *button = *found;
  const QPointF origin(0, 0);
  const QPointF global = button->mapToGlobal(origin);
  switch (event->type()) {
  case QEvent::Enter: {
    QEnterEvent enter(origin, origin, global);
    QCoreApplication::sendEvent(button, &enter);
    return false;
  }
  case QEvent::Leave: {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    return false;
  }
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick: {
    QMouseEvent press(QEvent::MouseButtonPress, origin, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    return true;
  }
  case QEvent::MouseButtonRelease: {
    QMouseEvent up(QEvent::MouseButtonRelease, origin, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &up);
    return true;
  }
  default: return false;
  }
}
