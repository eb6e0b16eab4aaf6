#pragma once
// The Add Files dialog: confirms a set of newly chosen video files and picks
// one preset and one output folder for all of them.

#include "fileForm.h"

class TaddDlg : public TFileForm {
  Q_OBJECT

public:
  explicit TaddDlg(QWidget *parent = nullptr);

  // The chosen files (full paths), put in by the caller.
  QStringList FFiles;

  // The five information lines: the file count, the preset, the output
  // folder ("use global path" while the field is empty) and the two prompts.
  void AddInformationLines();

  // Line 2 follows the preset the user picks.
  void ComboBox1Change();

protected:
  // A chosen folder goes into the field and line 3. Cancelled, the field keeps
  // what it holds, and line 3 says "use global path" only while it is empty.
  void SelectDirectory() override;
};

// The open Add Files dialog, or null.
extern TaddDlg *addDlg;

// "save to: " with the folder, or with "use global path" for none.
QString SaveToLine(const QString &folder);
