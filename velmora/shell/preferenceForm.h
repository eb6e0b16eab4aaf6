#pragma once
// The Preference dialog: whether the server starts with the program, and the
// port it listens on. The caller fills the fields, shows the dialog modally
// and reads the fields back only when FOK is set.

#include "myFlatEditUnit.h"

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QLabel;

class TpreferenceDlg : public QDialog {
  Q_OBJECT

public:
  explicit TpreferenceDlg(QWidget *parent = nullptr);

  // exec(): returns when OK, Cancel, Esc or the close box ended the dialog.
  int ShowModal() { return exec(); }

  QAbstractButton *btnOk = nullptr;
  QAbstractButton *btnCancel = nullptr;
  QCheckBox *cbAutostart = nullptr;
  QLabel *Label1 = nullptr;
  // The port, as text; any text the caller writes is kept as it is.
  myFlatEditUnit::TMyFlatEdit *FPortEdit = nullptr;
  // Set only by the OK button.
  bool FOK = false;

public slots:
  void btnOkClick();
  void btnCancelClick();

protected:
  void FormCreate();
  // Sees every key of the dialog first: Esc closes it from any control.
  void FormKeyDown(int key, bool &handled);
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;
};

// The open Preference dialog, or null.
extern TpreferenceDlg *preferenceDlg;
