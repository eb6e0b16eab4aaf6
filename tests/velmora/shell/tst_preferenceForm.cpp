/*
 * Qt Test checks of TpreferenceDlg: its size, colours, texts and tab order, how its port field is
 * set up, each way of closing it and whether FOK ends up set, a modal round trip through
 * ShowModal, the port field's handling of keys, wheel and menu delete, and pixel checks of its
 * rendering. Small helpers send synthetic wheel and enter events straight to a widget and show the
 * dialog, then wait until it is active. Any test that types or clicks calls showDialog first,
 * since focus and key delivery need an active window. portInput reads a small input language of
 * named keys in angle brackets and plain characters.
 */
#include "TestPictures.h"
#include "preferenceForm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QtTest>

using controls::TColor;

using namespace testing;

namespace {

// The angle delta is (0, delta), so one notch is 120 and a negative value turns the wheel toward
// the user; the event goes straight to the widget rather than through the cursor position.
void wheel(QWidget *w, int delta) {
  QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &e);
}

void enter(QWidget *w) {
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(w, &e);
}

// Returns false when the window does not become active within qWaitForWindowActive's default wait;
// callers wrap it in QVERIFY so the test stops there.
bool showDialog(TpreferenceDlg &dlg) {
  dlg.show();
  dlg.activateWindow();
  return QTest::qWaitForWindowActive(&dlg);
}

} // namespace

class TestPreferenceDialog : public QObject {
  Q_OBJECT

private slots:
  void layout() {
    TpreferenceDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Preference"));
    // The dialog has this fixed size from construction, before it is shown.
    QCOMPARE(dlg.size(), QSize(392, 452));
    QCOMPARE(controls::widgetColor(&dlg), TColor(0x535353));
    QCOMPARE(dlg.font().pixelSize(), 12);
    // FOK starts false; only an OK click sets it, as closing() checks.
    QVERIFY(!dlg.FOK);

    QCOMPARE(dlg.cbAutostart->geometry(), QRect(16, 16, 361, 22));
    QCOMPARE(dlg.cbAutostart->text(), QStringLiteral("Automatically start server"));
    QCOMPARE(dlg.cbAutostart->toolTip(), QStringLiteral("automatically start server when run the program"));
    QCOMPARE(dlg.Label1->geometry(), QRect(16, 56, 24, 18));
    QCOMPARE(dlg.Label1->text(), QStringLiteral("Port"));
    QCOMPARE(dlg.btnCancel->geometry(), QRect(143, 400, 113, 41));
    QCOMPARE(dlg.btnCancel->text(), QStringLiteral("&Cancel"));
    QCOMPARE(dlg.btnOk->geometry(), QRect(263, 400, 113, 41));
    QCOMPARE(dlg.btnOk->text(), QStringLiteral("&OK"));
    QVERIFY(dlg.btnOk->font().bold());

    // Tab order: OK, Cancel, the check box, the port field.
    QCOMPARE(dlg.btnOk->nextInFocusChain(), static_cast<QWidget *>(dlg.btnCancel));
    QCOMPARE(dlg.btnCancel->nextInFocusChain(), static_cast<QWidget *>(dlg.cbAutostart));
    QCOMPARE(dlg.cbAutostart->nextInFocusChain(), static_cast<QWidget *>(dlg.FPortEdit));
  }

  // The port field as the dialog makes it.
  void portField() {
    TpreferenceDlg dlg;
    auto *edit = dlg.FPortEdit;
    // The field starts with "80" before the caller puts in any saved port.
    QCOMPARE(edit->text(), QStringLiteral("80"));
    QCOMPARE(edit->toolTip(), QStringLiteral("server listen port, default is 80"));
    QCOMPARE(edit->ColorBorder(), TColor(0x69BDFF));
    QCOMPARE(edit->ColorFlat(), TColor(0xEEEEEE));
    QCOMPARE(edit->ColorFocused(), TColor(0xFFFFFF));
    QVERIFY(!edit->ParentColor());
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(0x66, 0x66, 0x66));
    QCOMPARE(edit->font(), dlg.font());
    QCOMPARE(edit->geometry(), QRect(15, 80, 194, 24));
    // MaxLength 5 stops a sixth typed digit ("sixth digit refused" in portInput), while stepping
    // with Up still goes from 99999 to 100000.
    QCOMPARE(edit->MaxLength(), 5);
    QCOMPARE(edit->ValueType(), myFlatEditUnit::evtInteger);
    QCOMPARE(edit->MinValue(), 0);
    // Both bounds are 0; portInput shows Down still stops at 0 and Up still passes 99999.
    QCOMPARE(edit->MaxValue(), 0);
    QCOMPARE(edit->parentWidget(), &dlg);
  }

  // Each row names one way of ending the dialog and whether FOK should be set afterwards.
  void closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << "ok" << true;
    // Alt+O reaches the OK button through the "&OK" accelerator.
    QTest::newRow("OK by accelerator") << "alt+o" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("Esc") << "esc" << false;
    QTest::newRow("Esc in the port field") << "esc port" << false;
    QTest::newRow("Esc in the check box") << "esc check" << false;
    QTest::newRow("close box") << "close" << false;
  }

  // Esc, Cancel and the close box end the dialog without FOK; only OK sets it.
  void closing() {
    QFETCH(QString, how);
    QFETCH(bool, ok);
    TpreferenceDlg dlg;
    QVERIFY(showDialog(dlg));
    // The dialog opens with OK focused, so the "esc" row's key goes to the widget that already has
    // focus.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dlg.btnOk));
    if (how == "ok")
      QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
    else if (how == "alt+o")
      QTest::keyClick(&dlg, Qt::Key_O, Qt::AltModifier);
    else if (how == "cancel")
      QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    else if (how == "esc")
      QTest::keyClick(dlg.btnOk, Qt::Key_Escape);
    else if (how == "esc port") {
      // The focus moves first so Escape arrives while the port field has it; the row expects the
      // dialog to end all the same.
      dlg.FPortEdit->setFocus();
      QTest::keyClick(dlg.FPortEdit, Qt::Key_Escape);
    } else if (how == "esc check") {
      // Same as for the port field: Escape sent while the check box has the focus still ends the
      // dialog.
      dlg.cbAutostart->setFocus();
      QTest::keyClick(dlg.cbAutostart, Qt::Key_Escape);
    } else
      dlg.close();
    // A shortcut clicks its button after the button's brief pressed look.
    QTRY_VERIFY(!dlg.isVisible());
    // FOK is read after the dialog is hidden, when every way of closing has run to its end.
    QCOMPARE(dlg.FOK, ok);
  }

  // What the Preference command does: fill, show modally, read back on OK.
  void modalRoundTrip() {
    // The dialog is made on the heap and stored in the global preferenceDlg as the Preference
    // command does; both are undone at the end so no stale pointer outlives the test.
    auto *dlg = new TpreferenceDlg;
    preferenceDlg = dlg;
    dlg->cbAutostart->setChecked(true);
    dlg->FPortEdit->setText(QStringLiteral("8080"));
    // singleShot(0) queues the lambda so it runs inside ShowModal's event loop; without it
    // ShowModal would block the test with nobody to close the dialog.
    QTimer::singleShot(0, dlg, [dlg] {
      dlg->FPortEdit->setFocus();
      // Up steps the port from 8080 to 8081.
      QTest::keyClick(dlg->FPortEdit, Qt::Key_Up);
      // Clicking turns off the check box that was set on above.
      QTest::mouseClick(dlg->cbAutostart, Qt::LeftButton);
      QTest::mouseClick(dlg->btnOk, Qt::LeftButton);
    });
    // ShowModal returns once the OK click in the queued lambda ends the dialog.
    dlg->ShowModal();
    QVERIFY(dlg->FOK);
    QCOMPARE(dlg->FPortEdit->text(), QStringLiteral("8081"));
    QVERIFY(!dlg->cbAutostart->isChecked());
    delete dlg;
    preferenceDlg = nullptr;
  }

  // Each row gives a starting port, input in the mini language read by portInput(), and the text
  // expected both before and after OK.
  void portInput_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("up") << "8080" << "<up>" << "8081";
    QTest::newRow("wheel toward the user") << "8080" << "<wheel->" << "8079";
    // Backspace over all of it gives "0", while the menu's delete below leaves the field empty.
    QTest::newRow("backspace over all") << "8080" << "<all><backspace>" << "0";
    QTest::newRow("letters and minus") << "8080" << "<end>ab-" << "8080";
    QTest::newRow("delete") << "8080" << "<home><delete>" << "8080";
    QTest::newRow("sixth digit refused") << "" << "123456" << "12345";
    // Stepping is not held to MaxLength: 99999 plus one becomes the six-digit "100000".
    QTest::newRow("stepping past five digits") << "99999" << "<up>" << "100000";
    QTest::newRow("emptied by the context menu") << "8080" << "<all><menu-delete>" << "";
    QTest::newRow("down stops at zero") << "0" << "<down>" << "0";
  }

  void portInput() {
    QFETCH(QString, port);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    TpreferenceDlg dlg;
    dlg.FPortEdit->setText(port);
    QVERIFY(showDialog(dlg));
    auto *edit = dlg.FPortEdit;
    edit->setFocus();
    // end(false) puts the cursor after the last character without selecting, so typed characters
    // append.
    edit->end(false);
    QString rest = input;
    // Reads the input left to right, e.g. "<end>ab-" gives the named key "end" and then the
    // characters "a", "b" and "-" typed one at a time.
    while (!rest.isEmpty()) {
      if (rest.startsWith('<')) {
        // The name is what lies between the brackets: "<wheel->" gives "wheel-", and the rest
        // starts after the '>'.
        const int end = rest.indexOf('>');
        const QString key = rest.mid(1, end - 1);
        rest = rest.mid(end + 1);
        if (key == "up") QTest::keyClick(edit, Qt::Key_Up);
        else if (key == "down") QTest::keyClick(edit, Qt::Key_Down);
        else if (key == "wheel-") wheel(edit, -120);
        else if (key == "all") edit->selectAll();
        else if (key == "backspace") QTest::keyClick(edit, Qt::Key_Backspace);
        else if (key == "end") QTest::keyClick(edit, Qt::Key_End);
        else if (key == "home") QTest::keyClick(edit, Qt::Key_Home);
        else if (key == "delete") QTest::keyClick(edit, Qt::Key_Delete);
        else if (key == "menu-delete") edit->del(); // what the context menu's Delete runs
      } else {
        // One character at a time, so plain characters and named keys can be mixed in any order.
        QTest::keyClicks(edit, rest.left(1));
        rest = rest.mid(1);
      }
    }
    QCOMPARE(edit->text(), expected);
    // After OK the field still holds the same text, so OK neither resets nor rewrites it.
    QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
    QVERIFY(dlg.FOK);
    QCOMPARE(dlg.FPortEdit->text(), expected);
  }

  // Saves pictures of the dialog in two states and checks pixels of each at known spots of the
  // layout.
  void renderings() {
    TpreferenceDlg dlg;
    dlg.FPortEdit->setText(QStringLiteral("8080"));
    QVERIFY(showDialog(dlg));
    saveRendering(dlg.grab().toImage(), QStringLiteral("preference-dialog"));

    // The look of its parts: the focused OK button's picture, the port field
    // in its flat colour, the label in white.
    const QImage img = dlg.grab().toImage();
    // A point with no widget on it shows the dialog's own background colour, the same one layout()
    // reads.
    QCOMPARE(img.pixelColor(5, 300), QColor(0x53, 0x53, 0x53));
    // One pixel inside the port field's border shows its flat colour, since the field does not
    // have the focus yet.
    QCOMPARE(img.pixelColor(15 + 1, 80 + 1), QColor(0xEE, 0xEE, 0xEE));
    // The field's corner pixel at (15, 80) is its border.
    QCOMPARE(img.pixelColor(15, 80), QColor(0xFF, 0xBD, 0x69));
    // This point lies on the OK button's top edge, 56 pixels in from its left side.
    QCOMPARE(img.pixelColor(263 + 56, 400 + 1), QColor(0xFF, 0xBD, 0x69)); // focus ring

    dlg.cbAutostart->setChecked(true);
    dlg.FPortEdit->setFocus();
    enter(dlg.btnCancel);
    // The synthetic enter event does not move the real cursor, so WA_UnderMouse is set by hand;
    // styles paint the hover look from underMouse(), which reads this attribute.
    dlg.btnCancel->setAttribute(Qt::WA_UnderMouse, true);
    const QImage focused = dlg.grab().toImage();
    // With the focus, the inside of the field turns to ColorFocused, white.
    QCOMPARE(focused.pixelColor(15 + 1, 80 + 1), QColor(Qt::white));
    saveRendering(focused, QStringLiteral("preference-dialog-editing"));
    saveRendering(dlg.FPortEdit->grab().toImage(), QStringLiteral("preference-port-focused"));
    // Disabling the button first gives the disabled look for its picture.
    dlg.btnOk->setEnabled(false);
    saveRendering(dlg.btnOk->grab().toImage(), QStringLiteral("preference-button-disabled"));
  }
};

// QTEST_MAIN supplies main() and runs every private slot.
QTEST_MAIN(TestPreferenceDialog)
#include "tst_preferenceForm.moc"
