#pragma once
// "Get Started": offers the tutorial on the first run.

#include <QDialog>

class QLabel;
class QPushButton;

class TfirstDlg : public QDialog {
  Q_OBJECT

public:
  explicit TfirstDlg(QWidget *parent = nullptr);

  QLabel *Label1 = nullptr;
  QPushButton *btnYes = nullptr;
  QLabel *Label2 = nullptr;
  QPushButton *btnNo = nullptr;
  // Set only by YES; the close box and NO leave it off.
  bool FOK = false;

  void btnYesClick();
  void btnNoClick();

protected:
  void showEvent(QShowEvent *event) override;

private:
  QLabel *designLabel(const QString &text, const QRect &place);
};

extern TfirstDlg *firstDlg;
