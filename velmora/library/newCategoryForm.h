#pragma once
// The category dialog: the name and caption of a new or an edited category.
// The caller sets FMode (and, to edit, the caption "Edit Category" and the two
// texts), shows it modally and reads the texts back when FOK is set.

#include "libraryForms.h"

class QLabel;

class TnewCategoryDlg : public TLibraryDialog {
  Q_OBJECT

public:
  explicit TnewCategoryDlg(QWidget *parent = nullptr);

  QLabel *Label3 = nullptr;
  controls::FlatEditUnit::TMyFlatEdit *etName = nullptr;
  QLabel *Label1 = nullptr;
  controls::FlatEditUnit::TMyFlatEdit *etCaption = nullptr;
  TDialogButton *btnOk = nullptr;
  TDialogButton *btnCancel = nullptr;

  bool FOK = false;
  uint8_t FMode = 0; // 0 new, 1 edit; for the caller

public slots:
  void btnOkClick();
  void btnCancelClick();

protected:
  bool FormKeyDown(int key, QObject *target) override;
};

extern TnewCategoryDlg *newCategoryDlg;
