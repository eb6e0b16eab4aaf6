#pragma once
// A progress bar with a two-colour gradient background, a two-colour gradient
// bar, edge lines and a border. Position and range changes repaint at once, so
// progress shows even while the caller keeps the event loop busy.

#include "ControlBase.h"

#include <QImage>
#include <QWidget>

namespace controls {

enum TProgressBarOrientation { pbHorizontal = 0, pbVertical = 1 };

enum TColorScheme {
  csCustom, csDesert, csGrass, csSilver, csSky, csRose, csSun,
  csHackers, csNight, csVelvet, csMetal, csViolet, csToxic
};

class TFSProgressBar : public QWidget {
  Q_OBJECT

public:
  explicit TFSProgressBar(QWidget *parent = nullptr);

  // Colour indexes of SetColors.
  enum { ciBorder = 0, ciBackFace = 10, ciBackGrad = 11, ciForeFace = 20, ciForeGrad = 21 };
  // Sets one colour; the scheme becomes csCustom.
  void SetColors(int index, TColor value);
  TColor ColorBorder() const { return FColorBorder; }
  void setColorBorder(TColor value) { SetColors(ciBorder, value); }
  TColor BackColorFace() const { return FBackColorFace; }
  void setBackColorFace(TColor value) { SetColors(ciBackFace, value); }
  TColor BackColorGrad() const { return FBackColorGrad; }
  void setBackColorGrad(TColor value) { SetColors(ciBackGrad, value); }
  TColor ForeColorFace() const { return FForeColorFace; }
  void setForeColorFace(TColor value) { SetColors(ciForeFace, value); }
  TColor ForeColorGrad() const { return FForeColorGrad; }
  void setForeColorGrad(TColor value) { SetColors(ciForeGrad, value); }

  // Any scheme but csCustom sets all five colours.
  TColorScheme ColorScheme() const { return FColorScheme; }
  void setColorScheme(TColorScheme value);

  TProgressBarOrientation Orientation() const { return FOrientation; }
  void setOrientation(TProgressBarOrientation value);

  // Min <= Max always holds; Position >= Min when set here (it may exceed Max).
  int Position() const { return FPosition; }
  void setPosition(int value);
  int Min() const { return FMin; }
  void setMin(int value);
  int Max() const { return FMax; }
  void setMax(int value);
  int Step() const { return FStep; }
  void setStep(int value);

  // Position += Step, unbounded (it saturates at the ends of the int range).
  void StepIt();

  // The bar's picture at the current size, as a paint draws it.
  QImage render() const;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  void paintNow();

  TColor FColorBorder = 0;
  TColor FBackColorFace = 0;
  TColor FBackColorGrad = 0;
  TColor FForeColorFace = 0;
  TColor FForeColorGrad = 0;
  TProgressBarOrientation FOrientation = pbHorizontal;
  TColorScheme FColorScheme = csCustom;
  int FPosition = 0;
  int FMin = 0;
  int FMax = 100;
  int FStep = 10;
};

} // namespace controls
