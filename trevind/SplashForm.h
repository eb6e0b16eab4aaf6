#pragma once
// The splash window shown while trevind starts: the product artwork on a
// borderless, slightly translucent window centred on the desktop.

#include <QWidget>

class QLabel;

class TSplashDlg : public QWidget {
  Q_OBJECT

public:
  explicit TSplashDlg(QWidget *parent = nullptr);

  QLabel *Image1 = nullptr;
};

// The splash from its creation to its release during start-up; null otherwise.
extern TSplashDlg *SplashDlg;
