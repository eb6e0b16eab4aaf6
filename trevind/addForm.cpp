/*
 * Implements the Add Files dialog's information memo. AddInformationLines appends the summary
 * lines, and later user choices replace the format and save-to lines by their index (1 and 2).
 */
#include "addForm.h"

#include "FlatEditUnit.h"
#include "FlatEditUnitCombo.h"

TaddDlg *addDlg = nullptr;

QString SaveToLine(const QString &folder) {
  return QStringLiteral("save to: %1").arg(folder.isEmpty() ? QStringLiteral("use global path") : folder);
}

TaddDlg::TaddDlg(QWidget *parent) : TFileForm(QStringLiteral("Add Files"), parent) {
  // Only a choice of the user's (mouse, keys or wheel) rewrites the line.
  connect(ComboBox1, &QComboBox::activated, this, &TaddDlg::ComboBox1Change);
}

void TaddDlg::AddInformationLines() {
  QStringList lines = MemoLines();
  // The count comes from FFiles, so the caller fills it before calling this.
  lines << QStringLiteral("file count: %1").arg(FFiles.size())
        << QStringLiteral("format: %1").arg(ComboBox1->currentText()) << SaveToLine(etDirectory->text())
        << QStringLiteral("Ready to go...click OK") << QStringLiteral("Cancel the operation...click Cancel");
  SetMemoLines(lines);
}

void TaddDlg::ComboBox1Change() { SetMemoLine(1, QStringLiteral("format: %1").arg(ComboBox1->currentText())); }

void TaddDlg::SelectDirectory() {
  const QString folder = ChooseFolder();
  // ChooseFolder returns empty on cancel. The line is refreshed only when a folder was chosen, or
  // when the field is empty and should still say "use global path".
  if (!folder.isEmpty() || etDirectory->text().isEmpty())
    SetMemoLine(2, SaveToLine(etDirectory->text()));
}
