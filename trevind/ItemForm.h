#pragma once
// The Item Property dialog: shows one row of the file list and lets the user
// change its preset and output folder.

#include "fileForm.h"

class TItemDlg : public TFileForm {
  Q_OBJECT

public:
  explicit TItemDlg(QWidget *parent = nullptr);

protected:
  // A chosen folder goes into the field; a cancelled picker changes nothing.
  void SelectDirectory() override { ChooseFolder(); }
};

// The open Item Property dialog, or null.
extern TItemDlg *ItemDlg;
