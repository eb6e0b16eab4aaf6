#pragma once
// The body that the Add Files and Item Property dialogs share: the file list,
// the preset box, the output folder with its folder button, the information
// memo and OK / Cancel. Each dialog lives for one modal show; the caller reads
// FOK, the preset box's index (the preset index, -1 for none) and the folder
// field (a folder with a trailing '/', or empty for the default folder).

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace controls {
class TLinePanel;
class TMyButtonEx;
class TMyFlatComboBox;
class TMyListBox;
class TPngImageList;
namespace FlatEditUnit {
class TMyFlatEdit;
}
} // namespace controls

class TFileForm : public QDialog {
  Q_OBJECT

public:
  controls::TLinePanel *LinePanel1 = nullptr;
  controls::TPngImageList *PngImageList1 = nullptr;
  controls::TMyListBox *MyListBox1 = nullptr;
  QLabel *Label1 = nullptr;
  controls::TLinePanel *LinePanel2 = nullptr;
  QPlainTextEdit *Memo1 = nullptr;
  controls::TMyButtonEx *btnOk = nullptr;
  controls::TMyButtonEx *btnCancel = nullptr;
  QLabel *Label2 = nullptr;
  controls::FlatEditUnit::TMyFlatEdit *etDirectory = nullptr;
  QToolButton *btDirectory = nullptr;
  controls::TMyFlatComboBox *ComboBox1 = nullptr;

  // Set only by the OK button.
  bool FOK = false;

  // Shows the dialog modally; it returns once OK, Cancel, Esc or the close
  // box has ended it.
  int ShowModal() { return exec(); }

  // The information memo, line by line.
  QStringList MemoLines() const;
  void SetMemoLines(const QStringList &lines);
  // Replaces one line (missing lines before it become empty).
  void SetMemoLine(int index, const QString &text);

  void btnOkClick();
  void btnCancelClick();
  // The folder button: the folder picker, then what the dialog makes of it.
  void btDirectoryClick() { SelectDirectory(); }

protected:
  TFileForm(const QString &caption, QWidget *parent);

  // Asks for a folder ("Save Directory", no start folder); a chosen one gets
  // its trailing '/' and becomes the folder field's text, which it returns.
  // Cancelled: an empty text, and the field is unchanged.
  QString ChooseFolder();
  virtual void SelectDirectory() = 0;

  bool eventFilter(QObject *watched, QEvent *event) override;
  // Centred on the main window, the window manager's frames included.
  void showEvent(QShowEvent *event) override;

private:
  void FormCreate();
};
