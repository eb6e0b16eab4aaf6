#pragma once
// The about box: the artwork with the slogan and the maker's address.

#include <QDialog>

class QLabel;

class TaboutDlg : public QDialog {
  Q_OBJECT

public:
  explicit TaboutDlg(QWidget *parent = nullptr);

  QLabel *Image1 = nullptr;
  QLabel *Label1 = nullptr;
  QLabel *Label3 = nullptr;

protected:
  void showEvent(QShowEvent *event) override;
  // Esc closes the box from any control in it.
  void keyPressEvent(QKeyEvent *event) override;
};

extern TaboutDlg *aboutDlg;
