/*
 * Shows Qt's own folders-only dialog modally, records the start folder in gBrowseInitialFolder,
 * and returns the chosen directory's absolute path, or an empty string.
 */
#include "BrowseFolder.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

QString gBrowseInitialFolder;

QString BrowseForFolder(QWidget *Owner, const QString &Title, const QString &InitialFolder) {
  gBrowseInitialFolder = InitialFolder;
  // Qt's own dialog: the same on every desktop, and only folders can be chosen.
  QPointer<QFileDialog> dialog = new QFileDialog(Owner, Title, InitialFolder);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  QString result;
  // The QPointer becomes null if the dialog is destroyed during exec(), for example along with
  // Owner; then nothing is read, and delete on null does nothing.
  if (dialog && accepted) {
    const QStringList chosen = dialog->selectedFiles();
    if (!chosen.isEmpty()) {
      const QFileInfo info(chosen.first());
      if (info.isDir())
        result = info.absoluteFilePath();
    }
  }
  delete dialog;
  return result;
}
