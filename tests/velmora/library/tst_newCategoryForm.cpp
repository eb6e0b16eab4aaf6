/*
 * Qt Test cases for TnewCategoryDlg, driven through its public widgets etName, etCaption, btnOk
 * and btnCancel and its fields FOK and FMode. The data-driven endings case types a name, ends the
 * dialog one way, then checks FOK, any message text caught by a MessageAnswerer, visibility and
 * the dialog result. Other cases cover a refusal followed by a retry, editing preset texts, and
 * the fixed geometry and rendered colours.
 */
#include "LibraryTestKit.h"
#include "newCategoryForm.h"

#include <QtTest>

#include "TestPictures.h"

using namespace librarytest;

class TestNewCategoryForm : public QObject {
  Q_OBJECT
private slots:
  void endings_data();
  void endings();
  void refusalThenEnterInCaption();
  void editModeKeepsTexts();
  void look();
};

// Each row gives the typed name, how the dialog is ended, the expected FOK and the expected
// message text, where an empty message means none was expected.
void TestNewCategoryForm::endings_data() {
  QTest::addColumn<QString>("name");
  // ok, enter-name, enter-caption, esc, cancel, close; or a key on a focused
  // button: <button>-<key> with button ok or cancel and key return, enter
  // (keypad) or space
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("message");
  const QString refusal = QStringLiteral("no valid category name!");
  QTest::newRow("OK with a name") << "Trips" << "ok" << true << "";
  // Only an empty name is refused; a name of blanks alone is accepted.
  QTest::newRow("OK with blanks only") << "   " << "ok" << true << "";
  QTest::newRow("OK with nothing") << "" << "ok" << false << refusal;
  QTest::newRow("Enter in the name") << "Trips" << "enter-name" << true << "";
  QTest::newRow("Enter in the caption") << "Trips" << "enter-caption" << true << "";
  QTest::newRow("Enter with nothing") << "" << "enter-name" << false << refusal;
  QTest::newRow("Esc") << "Trips" << "esc" << false << "";
  QTest::newRow("Esc in the caption") << "Trips" << "esc-caption" << false << "";
  QTest::newRow("Cancel") << "Trips" << "cancel" << false << "";
  QTest::newRow("close box") << "Trips" << "close" << false << "";
  QTest::newRow("Return on OK") << "Trips" << "ok-return" << true << "";
  QTest::newRow("keypad Enter on OK") << "Trips" << "ok-enter" << true << "";
  QTest::newRow("Space on OK") << "Trips" << "ok-space" << true << "";
  QTest::newRow("Return on OK with nothing") << "" << "ok-return" << false << refusal;
  QTest::newRow("Return on Cancel") << "Trips" << "cancel-return" << false << "";
  QTest::newRow("keypad Enter on Cancel") << "Trips" << "cancel-enter" << false << "";
}

void TestNewCategoryForm::endings() {
  QFETCH(QString, name);
  QFETCH(QString, how);
  QFETCH(bool, ok);
  QFETCH(QString, message);
  TnewCategoryDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QTest::keyClicks(dlg.etName, name);
  // The answerer is created before the ending action so that it is in place when the refusal
  // message appears; its text is then compared with the row's message.
  MessageAnswerer answers;
  if (how == "ok")
    QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
  else if (how == "enter-name")
    QTest::keyClick(dlg.etName, Qt::Key_Return);
  else if (how == "enter-caption") {
    // Focus moves to the caption first, so the Return is pressed there as it would be after a user
    // tabs to that field.
    dlg.etCaption->setFocus();
    QTest::keyClick(dlg.etCaption, Qt::Key_Return);
  } else if (how == "esc")
    QTest::keyClick(dlg.etName, Qt::Key_Escape);
  else if (how == "esc-caption")
    QTest::keyClick(dlg.etCaption, Qt::Key_Escape);
  else if (how == "cancel")
    QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
  else if (how == "close")
    dlg.close();
  else {
    // Only the button-key rows reach here. For example "cancel-enter" picks btnCancel, fails
    // endsWith("return"), matches "enter", and sends keypad Enter.
    TDialogButton *button = how.startsWith("ok") ? dlg.btnOk : dlg.btnCancel;
    button->setFocus();
    // Checks that focus really moved, so the key goes to that button.
    QVERIFY(button->hasFocus());
    if (how.endsWith("return"))
      QTest::keyClick(button, Qt::Key_Return);
    else if (how.endsWith("enter"))
      QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    else
      QTest::keyClick(button, Qt::Key_Space);
  }
  QCOMPARE(dlg.FOK, ok);
  QCOMPARE(answers.text, message);
  // A refusal keeps the dialog open; every other way ends it.
  QCOMPARE(dlg.isVisible(), !message.isEmpty());
  // After a refusal the dialog is still open, so it is rejected here to give it a result; that
  // result is Rejected, which matches ok being false.
  if (!message.isEmpty())
    dlg.reject();
  QCOMPARE(dlg.result(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
}

void TestNewCategoryForm::refusalThenEnterInCaption() {
  TnewCategoryDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  MessageAnswerer answers;
  QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
  QCOMPARE(answers.text, QStringLiteral("no valid category name!"));
  QVERIFY(dlg.isVisible());
  QVERIFY(!dlg.FOK);
  dlg.etName->setFocus();
  QTest::keyClicks(dlg.etName, "Holidays");
  dlg.etCaption->setFocus();
  // Plain Enter, without the keypad modifier, in the caption accepts the dialog once a name has
  // been typed after the refusal.
  QTest::keyClick(dlg.etCaption, Qt::Key_Enter);
  QVERIFY(dlg.FOK);
  QVERIFY(!dlg.isVisible());
}

void TestNewCategoryForm::editModeKeepsTexts() {
  TnewCategoryDlg dlg;
  // With FMode set to 1 and both texts preset, OK is expected to keep the name, take the new
  // caption and leave the title unchanged.
  dlg.FMode = 1;
  dlg.setWindowTitle(QStringLiteral("Edit Category"));
  dlg.etName->setText(QStringLiteral("Trips"));
  dlg.etCaption->setText(QStringLiteral("summer"));
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  dlg.etCaption->setFocus();
  // Selecting all the text first makes the typed "winter" replace "summer" instead of being
  // appended to it.
  dlg.etCaption->selectAll();
  QTest::keyClicks(dlg.etCaption, "winter");
  QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
  QVERIFY(dlg.FOK);
  QCOMPARE(dlg.etName->text(), QStringLiteral("Trips"));
  QCOMPARE(dlg.etCaption->text(), QStringLiteral("winter"));
  QCOMPARE(dlg.windowTitle(), QStringLiteral("Edit Category"));
}

void TestNewCategoryForm::look() {
  TnewCategoryDlg dlg;
  // These values are checked before show(), so they come from the constructor alone.
  QCOMPARE(dlg.size(), QSize(529, 214));
  QCOMPARE(dlg.windowTitle(), QStringLiteral("New Category"));
  QCOMPARE(dlg.btnOk->geometry(), QRect(400, 160, 113, 41));
  QCOMPARE(dlg.etName->toolTip(), QStringLiteral("category name"));
  dlg.etName->setText(QStringLiteral("Trips"));
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  const QImage shot = dlg.grab().toImage();
  testing::saveRendering(shot, QStringLiteral("category-dialog"));
  // Pixel (5, 5) lies in the dialog background, which is expected to be 0x535353.
  QCOMPARE(shot.pixelColor(5, 5), QColor(0x53, 0x53, 0x53));
  // The buttons are drawn from their pictures: the dark border and the white
  // caption.
  QVERIFY(testing::countColour(shot, QRect(400, 160, 113, 41), qRgb(0x2B, 0x2B, 0x2B)) > 100);
  // The counts cover only the OK button's rectangle: more than 100 border pixels and more than 10
  // caption pixels.
  QVERIFY(testing::countColour(shot, QRect(400, 160, 113, 41), qRgb(0xFF, 0xFF, 0xFF)) > 10);
}

QTEST_MAIN(TestNewCategoryForm)
#include "tst_newCategoryForm.moc"
