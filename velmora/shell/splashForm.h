#pragma once
// The splash window shown while velmora starts: the artwork on a borderless,
// slightly translucent window centred on the desktop.

#include <QWidget>

class QLabel;

class TsplashDlg : public QWidget {
  Q_OBJECT

public:
  explicit TsplashDlg(QWidget *parent = nullptr);

  QLabel *Image1 = nullptr;
};

// The splash from its creation to its release during start-up; null otherwise.
extern TsplashDlg *splashDlg;
