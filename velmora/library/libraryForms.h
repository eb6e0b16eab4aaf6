#pragma once
// What the library's dialogs share: their pictures, the push button drawn
// from pictures, the dark dialog frame with key preview, and the notice box.

#include "ControlBase.h"
#include "FlatEditUnit.h"

#include <QAbstractButton>
#include <QDialog>
#include <QImage>

class QLabel;
class QScrollBar;

// The library tree's text colour.
constexpr controls::TColor kTreeTextColour = 0x8B4215;

// Gives the scroll bar of a pane the library tree's look, whatever the
// colours of the pane or its dialog: arrows in the tree's text colour on
// light buttons, as the tree's own scroll bar shows them.
void SetTreeScrollBarColours(QScrollBar *bar);

// A picture of the library (":/library/<name>.png").
QImage LibraryPicture(const QString &name);

// The dialogs' push button: its picture by state, the caption on top. Enter
// on the focused button presses it, as Space does.
class TDialogButton : public QAbstractButton {
  Q_OBJECT

public:
  TDialogButton(const QString &caption, QWidget *parent);

protected:
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
};

// A fixed-size dialog in the library's look (colour 0x535353, 12-pixel
// font), centred on the desktop when shown. Every key of its controls passes
// FormKeyDown first.
class TLibraryDialog : public QDialog {
  Q_OBJECT

public:
  TLibraryDialog(const QString &caption, int width, int height, QWidget *parent = nullptr);
  ~TLibraryDialog() override;

  int ShowModal() { return exec(); }

  // An information box owned by the dialog, captioned with the application
  // title.
  void ShowNotice(const QString &text);

protected:
  // A key pressed in target; returns true when it was handled.
  virtual bool FormKeyDown(int key, QObject *target) = 0;

  QLabel *MakeLabel(const QString &text, int left, int top, bool bold = true);
  controls::FlatEditUnit::TMyFlatEdit *MakeFlatEdit(const QString &hint, const QRect &bounds);

  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;
};

// The application title used as every message box's caption.
QString ApplicationTitle();
