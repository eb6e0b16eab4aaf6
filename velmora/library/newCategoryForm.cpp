/*
 * Builds the category dialog's widgets, refuses an empty name on OK, and maps Escape and Enter
 * onto the two buttons. The caller reads FOK and the two texts once the modal loop has ended.
 */
#include "newCategoryForm.h"

#include <QLabel>

TnewCategoryDlg *newCategoryDlg = nullptr;

TnewCategoryDlg::TnewCategoryDlg(QWidget *parent)
    : TLibraryDialog(QStringLiteral("New Category"), 529, 214, parent) {
  Label3 = MakeLabel(QStringLiteral("name"), 16, 16);
  etName = MakeFlatEdit(QStringLiteral("category name"), QRect(16, 40, 497, 24));
  Label1 = MakeLabel(QStringLiteral("caption"), 16, 80);
  etCaption = MakeFlatEdit(QStringLiteral("subtitle for the category"), QRect(16, 104, 497, 24));
  btnOk = new TDialogButton(QStringLiteral("&OK"), this);
  btnOk->setGeometry(400, 160, 113, 41);
  btnCancel = new TDialogButton(QStringLiteral("&Cancel"), this);
  btnCancel->setGeometry(280, 160, 113, 41);
  connect(btnOk, &QAbstractButton::clicked, this, &TnewCategoryDlg::btnOkClick);
  connect(btnCancel, &QAbstractButton::clicked, this, &TnewCategoryDlg::btnCancelClick);
  setTabOrder(etName, etCaption);
  setTabOrder(etCaption, btnOk);
  setTabOrder(btnOk, btnCancel);
  etName->setFocus();
}

void TnewCategoryDlg::btnOkClick() {
  // Blanks count as a name; only an empty one is refused.
  if (etName->text().isEmpty()) {
    ShowNotice(QStringLiteral("no valid category name!"));
    return;
  }
  // FOK is set before accept() so that the caller sees it true only after a name was given.
  FOK = true;
  accept();
}

void TnewCategoryDlg::btnCancelClick() { reject(); }

bool TnewCategoryDlg::FormKeyDown(int key, QObject *target) {
  if (key == Qt::Key_Escape) {
    btnCancelClick();
    return true;
  }
  // Enter in either edit acts as OK.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (target == etName || target == etCaption)) {
    btnOkClick();
    return true;
  }
  return false;
}
