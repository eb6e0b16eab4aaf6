/*
 * Builds the Item Property dialog on the shared file form under its caption.
 */
#include "ItemForm.h"

TItemDlg *ItemDlg = nullptr;

TItemDlg::TItemDlg(QWidget *parent) : TFileForm(QStringLiteral("Item Property"), parent) {}
