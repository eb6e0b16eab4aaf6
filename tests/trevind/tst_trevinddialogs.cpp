// The Add Files and Item Property dialogs on their own: their information
// lines, the folder button, the preset box and the ways they end.
#include "ItemForm.h"
#include "_consts.h"
#include "addForm.h"
#include "commandManager.h"

#include "FlatEditUnit.h"
#include "FlatEditUnitCombo.h"
#include "MyButtonEx.h"
#include "MyListBox.h"
#include "PngImageList.h"

#include "modalDriver.h"

#include "TestFiles.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// Each test starts with a fresh temporary program folder holding a three-preset command file, a
// TCommandManager published through gCommandManager, and a ModalDriver. cleanup fails the test if
// the driver met a modal window it was not told to expect, or if an expected one never showed.
class TestTrevindDialogs : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();

  void addFilesLines();
  void presetChoiceRewritesOnlyTheFormatLine();
  void folderButton_data();
  void folderButton();
  void endings_data();
  void endings();
  void memoHandsFocusToOk_data();
  void memoHandsFocusToOk();
  void noPresets();

private:
  std::unique_ptr<TFileForm> make(bool add) const;

  // Replaced at each init, which removes the previous temporary folder; cleanup leaves it in
  // place.
  std::unique_ptr<QTemporaryDir> dir_;
  // Owns the preset manager that gCommandManager only points at.
  std::unique_ptr<TCommandManager> presets_;
  std::unique_ptr<ModalDriver> driver_;
};

void TestTrevindDialogs::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  trevind::setAppFolder(dir_->path());
  // The first and third presets share the format "First", so the preset box test can tell that
  // repeated names are kept as separate entries rather than merged.
  testing::writeAll(dir_->filePath("command"), "<?xml version=\"1.0\"?><command>"
                                               "<a><format>First</format><params/><ext>flv</ext></a>"
                                               "<b><format>Second</format><params/><ext>mp4</ext></b>"
                                               "<c><format>First</format><params/><ext>mov</ext></c></command>");
  // The folder and its command file exist before the manager is made; the box checks in
  // addFilesLines expect exactly the three formats written here.
  presets_ = std::make_unique<TCommandManager>();
  gCommandManager = presets_.get();
  driver_ = std::make_unique<ModalDriver>();
}

void TestTrevindDialogs::cleanup() {
  // The global pointer is cleared before the manager it points at is destroyed, so it never
  // dangles.
  gCommandManager = nullptr;
  presets_.reset();
  QVERIFY2(driver_->unexpected.isEmpty(), qPrintable(driver_->unexpected.join("; ")));
  QCOMPARE(driver_->pending(), 0);
  driver_.reset();
}

// Both dialogs come back as their common base TFileForm, so a data row can run the same steps
// against either: true gives Add Files, false gives Item Property.
std::unique_ptr<TFileForm> TestTrevindDialogs::make(bool add) const {
  if (add)
    return std::make_unique<TaddDlg>();
  return std::make_unique<TItemDlg>();
}

// FFiles alone drives the information lines, and the list box is filled separately.
void TestTrevindDialogs::addFilesLines() {
  TaddDlg dlg;
  const QStringList files{"/v/one.avi", "/v/two.mpg", "/v/three.vob"};
  dlg.FFiles = files;
  dlg.MyListBox1->setItems(files);
  dlg.AddInformationLines();
  // Line by line: the count comes from the three entries of FFiles, the format from the preset
  // box's first entry, and "use global path" from the empty folder field.
  QCOMPARE(dlg.MemoLines(), (QStringList{"file count: 3", "format: First", "save to: use global path",
                                         "Ready to go...click OK", "Cancel the operation...click Cancel"}));
  // Every row shows the folder picture and its full path.
  QCOMPARE(dlg.MyListBox1->Items(), files);
  QCOMPARE(dlg.MyListBox1->ImageIndex(), 0);
  QCOMPARE(dlg.MyListBox1->ImageList(), dlg.PngImageList1);
  QCOMPARE(dlg.PngImageList1->Count(), 1);
  QCOMPARE(dlg.PngImageList1->Image(0).size(), QSize(32, 32));
  // The preset box lists every preset in file order, repeated names included.
  QCOMPARE(dlg.ComboBox1->Items(), (QStringList{"First", "Second", "First"}));
  QCOMPARE(dlg.windowTitle(), QString("Add Files"));
  QCOMPARE(dlg.size(), QSize(442, 547));
  QVERIFY(dlg.etDirectory->isReadOnly());
  QCOMPARE(dlg.btDirectory->toolTip(), QString("directory select"));
}

// The key goes through the real combo box, so the dialog's own change handler runs. Of the five
// lines, only index 1 changes, from "First" to "Second".
void TestTrevindDialogs::presetChoiceRewritesOnlyTheFormatLine() {
  TaddDlg dlg;
  dlg.FFiles = QStringList{"/v/one.avi"};
  dlg.AddInformationLines();
  QStringList expected = dlg.MemoLines();
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QTest::keyClick(dlg.ComboBox1, Qt::Key_Down);
  QCOMPARE(dlg.ComboBox1->currentIndex(), 1);
  expected[1] = "format: Second";
  QCOMPARE(dlg.MemoLines(), expected);

  // The Item Property dialog's information does not follow the preset box.
  TItemDlg item;
  // Item Property takes its lines as given, so the check below can show that they stay unchanged
  // after the preset moves.
  item.SetMemoLines({"file name: one.avi", "file size: 5 Bytes"});
  item.show();
  QTest::keyClick(item.ComboBox1, Qt::Key_Down);
  QCOMPARE(item.ComboBox1->currentIndex(), 1);
  QCOMPARE(item.MemoLines(), (QStringList{"file name: one.avi", "file size: 5 Bytes"}));
}

void TestTrevindDialogs::folderButton_data() {
  QTest::addColumn<bool>("add");
  QTest::addColumn<QString>("before"); // the folder field before the click
  QTest::addColumn<QString>("choice"); // "-" cancels; a relative name lies in the temporary folder
  QTest::addColumn<QString>("after");  // ditto; "<before>" for unchanged
  QTest::addColumn<QString>("line3");  // "@" stands for the folder after; "" for Item Property, which has no such line
  QTest::newRow("add: folder gets its slash") << true << "" << "out" << "out/" << "save to: @";
  QTest::newRow("add: root stays as it is") << true << "" << "/" << "/" << "save to: @";
  QTest::newRow("add: cancelled, no folder") << true << "" << "-" << "" << "save to: use global path";
  QTest::newRow("add: cancelled, folder kept") << true << "/kept/" << "-" << "/kept/" << "save to: @";
  QTest::newRow("item: folder gets its slash") << false << "/old/" << "out" << "out/" << "";
  QTest::newRow("item: cancelled changes nothing") << false << "/old/" << "-" << "/old/" << "";
}

void TestTrevindDialogs::folderButton() {
  QFETCH(bool, add);
  QFETCH(QString, before);
  QFETCH(QString, choice);
  QFETCH(QString, after);
  QFETCH(QString, line3);
  // Empty and already absolute names pass through unchanged. The cancel mark "-" is never passed
  // here, so it is never made into a path.
  const auto absolute = [this](QString text) {
    return text.isEmpty() || text.startsWith('/') ? text : dir_->filePath(text);
  };
  // The folder that the choice "out" names must exist to be chosen.
  QDir(dir_->path()).mkpath("out");
  auto dlg = make(add);
  dlg->etDirectory->setText(before);
  if (add) {
    auto *addDialog = static_cast<TaddDlg *>(dlg.get());
    addDialog->FFiles = QStringList{"/v/a.avi"};
    addDialog->AddInformationLines();
    // A starting folder is mirrored into line index 2, so the cancelled row can check that the
    // line is kept rather than reset.
    if (!before.isEmpty())
      dlg->SetMemoLine(2, SaveToLine(before));
  }
  const QStringList linesBefore = dlg->MemoLines();
  QString title;
  driver_->expect<QFileDialog>([&](QFileDialog *d) {
    title = d->windowTitle();
    if (choice == "-")
      d->reject();
    else
      ModalDriver::chooseFolder(d, absolute(choice));
  });
  // click() returns only once the modal folder dialog has ended, so the driver's handler has
  // already run by the next line.
  dlg->btDirectory->click();
  QCOMPARE(driver_->pending(), 0);
  QCOMPARE(title, QString("Save Directory"));
  QCOMPARE(dlg->etDirectory->text(), absolute(after));
  QStringList expected = linesBefore;
  // Only Add Files has a save-to line at index 2. For Item Property the expected lines stay as
  // they were before the click, and line3 goes unused.
  if (add)
    expected[2] = QString(line3).replace('@', absolute(after));
  QCOMPARE(dlg->MemoLines(), expected);
}

// Six endings for each dialog, twelve rows in all; only the OK button and Alt+O end with FOK set.
void TestTrevindDialogs::endings_data() {
  QTest::addColumn<bool>("add");
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("ok");
  for (bool add : {true, false}) {
    const char *name = add ? "add" : "item";
    QTest::addRow("%s: OK button", name) << add << "ok" << true;
    QTest::addRow("%s: OK accelerator", name) << add << "alt+o" << true;
    QTest::addRow("%s: Cancel button", name) << add << "cancel" << false;
    QTest::addRow("%s: Escape in the list", name) << add << "escape" << false;
    QTest::addRow("%s: Escape in the preset box", name) << add << "escape-combo" << false;
    QTest::addRow("%s: close box", name) << add << "close" << false;
  }
}

// ShowModal runs the dialog's loop, and the driver's handler acts from inside it. A result of -1
// comes only from the test's own forced ends, so any other result shows the chosen action ended
// the dialog.
void TestTrevindDialogs::endings() {
  QFETCH(bool, add);
  QFETCH(QString, how);
  QFETCH(bool, ok);
  auto dlg = make(add);
  QCOMPARE(dlg->FOK, false);
  // The driver hands the dialog over once it shows; the keys go to the active
  // window, which a busy machine may take long to make it.
  driver_->expect<TFileForm>([how](TFileForm *form) {
    // The dialog is ended before failing, so that ShowModal returns instead of leaving the test
    // stuck in the modal loop.
    if (!QTest::qWaitForWindowActive(form, 60000)) {
      form->done(-1);
      QFAIL("the dialog never became the active window");
    }
    if (how == "ok")
      QTest::mouseClick(form->btnOk, Qt::LeftButton);
    else if (how == "alt+o")
      QTest::keyClick(form, Qt::Key_O, Qt::AltModifier);
    else if (how == "cancel")
      QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    else if (how == "escape")
      QTest::keyClick(form->MyListBox1, Qt::Key_Escape);
    else if (how == "escape-combo")
      QTest::keyClick(form->ComboBox1, Qt::Key_Escape);
    else
      form->close();
    // Whatever happened, the modal show must end.
    if (form->isVisible())
      QTimer::singleShot(0, form, [form] { form->done(-1); });
  });
  const int result = dlg->ShowModal();
  QVERIFY(result != -1);
  QCOMPARE(dlg->FOK, ok);
}

void TestTrevindDialogs::memoHandsFocusToOk_data() {
  QTest::addColumn<bool>("byTab");
  QTest::newRow("click into the memo") << false;
  QTest::newRow("tab into the memo") << true;
}

// Item Property opens with its list box focused. Reaching the memo, by Tab or by a click, passes
// focus straight on to OK.
void TestTrevindDialogs::memoHandsFocusToOk() {
  QFETCH(bool, byTab);
  TItemDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dlg.MyListBox1));
  if (byTab)
    QTest::keyClick(dlg.MyListBox1, Qt::Key_Tab);
  else
    QTest::mouseClick(dlg.Memo1->viewport(), Qt::LeftButton);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dlg.btnOk));
}

// The global is cleared before the dialog is made, so it finds no presets. This leaves the box
// empty with no current entry, and the format line ends right after "format: ".
void TestTrevindDialogs::noPresets() {
  gCommandManager = nullptr;
  TaddDlg dlg;
  dlg.FFiles = QStringList{"/v/a.avi"};
  dlg.AddInformationLines();
  QCOMPARE(dlg.ComboBox1->count(), 0);
  QCOMPARE(dlg.ComboBox1->currentIndex(), -1);
  QCOMPARE(dlg.MemoLines().at(1), QString("format: "));
  // OK is taken all the same.
  dlg.btnOkClick();
  QVERIFY(dlg.FOK);
}

QTEST_MAIN(TestTrevindDialogs)
#include "tst_trevinddialogs.moc"
