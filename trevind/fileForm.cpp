/*
 * Builds the shared dialog body in code at fixed pixel positions and fills the preset box from
 * gCommandManager. Folder handling is left to each subclass through SelectDirectory, with
 * ChooseFolder as the common step. One event filter, installed on the dialog and each child, sends
 * Esc to Cancel and moves focus from the read-only memo to OK. showEvent recentres the dialog on
 * its owner window with window frames counted. The memo helpers treat its text as
 * newline-separated lines and rewrite it whole on each change.
 */
#include "fileForm.h"

#include "BrowseFolder.h"
#include "commandManager.h"
#include "mainForm.h"

#include "ControlBase.h"
#include "ErrorDisplay.h"
#include "TrevindCommon.h"
#include "FlatEditUnit.h"
#include "FlatEditUnitCombo.h"
#include "LinePanelUnit.h"
#include "MyButtonEx.h"
#include "MyListBox.h"
#include "PngImageList.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWindow>

using namespace controls;

namespace {

constexpr TColor kLabelColour = 0x8B4215;
constexpr TColor kFieldTextColour = 0x797993;

QLabel *label(QWidget *parent, const QString &text, int left, int top) {
  auto *l = new QLabel(text, parent);
  l->setFont(pixelFont(16));
  trevind::SetFontColor(l, kLabelColour);
  l->move(left, top);
  l->adjustSize();
  return l;
}

TLinePanel *panel(QWidget *parent, const QRect &place, TColor colour) {
  auto *p = new TLinePanel(parent);
  p->setGeometry(place);
  p->setColor(colour);
  p->setLineColor(0xE3B28D);
  p->setLineBorders({});
  p->setBorderWidth(5);
  return p;
}

// What a child placed inside a panel's border fills.
QRect insideBorder(const TLinePanel *p) {
  // With the border width of 5 set in panel, a 425 by 129 panel gives its child the rect at (5, 5)
  // sized 415 by 119.
  const int b = p->BorderWidth();
  return p->rect().adjusted(b, b, -b, -b);
}

} // namespace

TFileForm::TFileForm(const QString &caption, QWidget *parent) : QDialog(parent, kDialogBorder) {
  setWindowTitle(caption);
  setFixedSize(442, 547);
  setAutoFillBackground(true);
  setWidgetColor(this, 0xD1A481);
  setFont(pixelFont(12));

  LinePanel1 = panel(this, QRect(9, 8, 425, 129), clWhite);
  // The list holds one 32 by 32 folder picture; index 0 is the entry that setImageIndex(0) selects
  // for the list box.
  PngImageList1 = new TPngImageList(32, 32, this);
  PngImageList1->Add(trevind::Picture(QStringLiteral("folder32")));
  MyListBox1 = new TMyListBox(LinePanel1);
  MyListBox1->setGeometry(insideBorder(LinePanel1));
  MyListBox1->setFrameShape(QFrame::NoFrame);
  MyListBox1->setFont(pixelFont(16));
  MyListBox1->setFontColor(kFieldTextColour);
  MyListBox1->setItemHeight(35);
  MyListBox1->setImageList(PngImageList1);
  MyListBox1->setImageIndex(0);

  ComboBox1 = new TMyFlatComboBox(this);
  ComboBox1->setGeometry(9, 152, 425, 30);
  ComboBox1->setStyle(csDropDownList);
  ComboBox1->setColor(clWindow);
  ComboBox1->setColorArrowBackground(clBtnFace);
  ComboBox1->setColorBorder(clWhite);
  ComboBox1->setFont(pixelFont(16));
  ComboBox1->setFontColor(kFieldTextColour);
  ComboBox1->setItemHeight(22);

  Label2 = label(this, QStringLiteral("save path (leave it blank to use global path)"), 8, 192);

  etDirectory = new FlatEditUnit::TMyFlatEdit(this);
  etDirectory->setGeometry(8, 224, 393, 28);
  // Typing is not possible here; the folder changes only when code sets the text, as ChooseFolder
  // does.
  etDirectory->setReadOnly(true);
  etDirectory->setValueType(FlatEditUnit::evDefault);
  etDirectory->setColorBorder(clWhite);
  etDirectory->setColorFlat(clWhite);
  etDirectory->setFont(pixelFont(16));
  etDirectory->setFontColor(kFieldTextColour);

  btDirectory = new QToolButton(this);
  btDirectory->setGeometry(410, 226, 24, 24);
  btDirectory->setAutoRaise(true);
  btDirectory->setFocusPolicy(Qt::NoFocus);
  btDirectory->setIcon(QIcon(QPixmap::fromImage(trevind::Picture(QStringLiteral("folder16")))));
  btDirectory->setIconSize(QSize(16, 16));
  btDirectory->setToolTip(QStringLiteral("directory select"));

  Label1 = label(this, QStringLiteral("Information"), 8, 272);

  LinePanel2 = panel(this, QRect(9, 304, 425, 177), clBlack);
  Memo1 = new QPlainTextEdit(LinePanel2);
  Memo1->setGeometry(insideBorder(LinePanel2));
  Memo1->setReadOnly(true);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setFont(pixelFont(16));
  Memo1->viewport()->setCursor(Qt::ArrowCursor);
  QPalette memoColours = Memo1->palette();
  memoColours.setColor(QPalette::Base, Qt::black);
  memoColours.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
  Memo1->setPalette(memoColours);

  btnOk = new TMyButtonEx(this);
  btnOk->setGeometry(312, 496, 121, 41);
  btnOk->setCaption(QStringLiteral("&OK"));
  trevind::SetPushButtonLook(btnOk);
  btnCancel = new TMyButtonEx(this);
  btnCancel->setGeometry(184, 496, 121, 41);
  btnCancel->setCaption(QStringLiteral("&Cancel"));
  trevind::SetPushButtonLook(btnCancel);

  // The tab order of the form: list, memo (which hands on to OK), OK,
  // Cancel, folder field, preset box.
  setTabOrder(MyListBox1, Memo1);
  setTabOrder(Memo1, btnOk);
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, etDirectory);
  setTabOrder(etDirectory, ComboBox1);
  MyListBox1->setFocus();

  connect(btnOk, &TMyButtonEx::clicked, this, &TFileForm::btnOkClick);
  connect(btnCancel, &TMyButtonEx::clicked, this, &TFileForm::btnCancelClick);
  connect(btDirectory, &QToolButton::clicked, this, [this] { controls::Guarded([this] { btDirectoryClick(); }); });

  // The form sees every key before its controls; the memo hands its focus on.
  installEventFilter(this);
  // findChildren runs once, after every control above exists; a child created later gets no
  // filter.
  for (QWidget *child : findChildren<QWidget *>())
    child->installEventFilter(this);

  // The preset box is filled here, after it exists. With no gCommandManager it stays empty and no
  // entry is selected.
  FormCreate();
  // As a stored form does once loaded: the edit fits its height to its font.
  etDirectory->Loaded();
}

void TFileForm::FormCreate() {
  if (gCommandManager)
    ComboBox1->setItems(gCommandManager->FFormats);
  if (ComboBox1->count() > 0)
    ComboBox1->setCurrentIndex(0);
}

bool TFileForm::eventFilter(QObject *watched, QEvent *event) {
  // Esc in any filtered widget, the list and the preset box included, cancels the dialog and is
  // consumed, so the control never sees the key.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
    btnCancelClick();
    return true;
  }
  // The focus-in event still falls through to the base filter, so the memo gets it before focus
  // moves on to OK.
  if (watched == Memo1 && event->type() == QEvent::FocusIn)
    btnOk->setFocus(Qt::OtherFocusReason);
  return QDialog::eventFilter(watched, event);
}

void TFileForm::showEvent(QShowEvent *event) {
  // The base handler runs first; the dialog is then moved. For example, frame margins of 1, 30, 1,
  // 1 around the 442 by 547 inside give a 444 by 578 outer rect. That rect is centred on the
  // owner's framed centre, and the margins are removed again so setGeometry receives the inside.
  QDialog::showEvent(event);
  // The toolkit centres the dialog's inside on the window's inside, which
  // leaves the dialog a title bar above the window's centre.
  const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!owner)
    return;
  // Until the window manager has framed the dialog, it is taken to be framed
  // as the main window is.
  QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  // A null margin means the dialog is not framed yet, so the owner's frame is used instead.
  if (frame.isNull() && owner->windowHandle())
    frame = owner->windowHandle()->frameMargins();
  QRect outer = geometry().marginsAdded(frame);
  outer.moveCenter(owner->frameGeometry().center());
  setGeometry(outer.marginsRemoved(frame));
}

QStringList TFileForm::MemoLines() const {
  const QString text = Memo1->toPlainText();
  // An empty memo gives no lines rather than one empty line. So SetMemoLine(2, text) on a blank
  // memo pads to three lines and yields "", "", text.
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TFileForm::SetMemoLines(const QStringList &lines) { Memo1->setPlainText(lines.join(QLatin1Char('\n'))); }

void TFileForm::SetMemoLine(int index, const QString &text) {
  QStringList lines = MemoLines();
  while (lines.size() <= index)
    lines.append(QString());
  lines[index] = text;
  SetMemoLines(lines);
}

void TFileForm::btnOkClick() {
  // FOK is set before accept so the caller sees it after ShowModal returns; Cancel, Esc and the
  // close box leave it false.
  FOK = true;
  accept();
}

void TFileForm::btnCancelClick() { reject(); }

QString TFileForm::ChooseFolder() {
  // An empty result is taken as a cancelled picker and leaves the field alone.
  QString folder = BrowseForFolder(this, QStringLiteral("Save Directory"), QString());
  if (folder.isEmpty())
    return {};
  // "/tmp/out" becomes "/tmp/out/"; a folder already ending in '/' is kept as it is.
  if (!folder.endsWith(QLatin1Char('/')))
    folder += QLatin1Char('/');
  etDirectory->setText(folder);
  return folder;
}
