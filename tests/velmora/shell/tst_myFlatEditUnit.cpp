/*
 * Qt Test checks for myFlatEditUnit::TMyFlatEdit: its default size, colours and value type, how
 * typed and named keys change its text for the integer and float value types, and when hovering
 * gives it the active look. Each data-driven slot takes its rows from the matching _data slot, one
 * run per row. Key tests build a shown, active window first, because focus and key clicks need
 * one. The hover test puts edits of both units side by side and reads ActiveLook through their
 * common FlatEditCore base.
 */
#include "myFlatEditUnit.h"

#include <QtTest>

namespace {

// Sends a QEnterEvent at local point (2, 2) straight to the widget, so hover handling runs without
// moving the real cursor; the global point is mapped from the same local point so the two agree.
void enter(QWidget *w) {
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(w, &e);
}

} // namespace

class TestMyFlatEdit : public QObject {
  Q_OBJECT

private slots:
  void defaults() {
    myFlatEditUnit::TMyFlatEdit edit;
    QCOMPARE(edit.ValueType(), myFlatEditUnit::evtInteger);
    // A fresh edit with no parent sits at the origin with a default size of 121 by 19 pixels.
    QCOMPARE(edit.geometry(), QRect(0, 0, 121, 19));
    QCOMPARE(edit.ColorBorder(), controls::TColor(0x8396A0));
    QCOMPARE(edit.ColorFlat(), controls::TColor(0xE1EAEB));
    QVERIFY(edit.ParentColor());
    // Two distinct classes of the same name.
    QVERIFY(!qobject_cast<FlatEditUnit::TMyFlatEdit *>(static_cast<QObject *>(&edit)));
  }

  // Each row gives a value type, the starting text, what to type and the text expected afterwards;
  // "<delete>" and "<up>" are named keys decoded in keys(), and any other string is typed one
  // character at a time.
  void keys_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("keys"); // typed characters, or a named key
    QTest::addColumn<QString>("expected");
    const int I = myFlatEditUnit::evtInteger, F = myFlatEditUnit::evtFloat;
    QTest::newRow("digits") << I << "" << "8080" << "8080";
    // Every one of "a", "b" and "-" is refused, so "80" stays as it was.
    QTest::newRow("letters dropped") << I << "80" << "ab-" << "80";
    // A leading zero is kept: typing 7 after "0" gives "70", not "7".
    QTest::newRow("zero first") << I << "0" << "7" << "70";
    QTest::newRow("delete swallowed") << I << "80" << "<delete>" << "80";
    QTest::newRow("up") << I << "80" << "<up>" << "81";
    // The second point is refused while the digits after it still go in: "1" "." "5" "." "2" gives
    // "1.52".
    QTest::newRow("float digits and one point") << F << "" << "1.5.2" << "1.52";
    QTest::newRow("float does not step") << F << "1.5" << "<up>" << "1.5";
  }

  // Every edit of this unit is numeric; there is no free-text type.
  void keys() {
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    // The edit needs a shown, active window before setFocus can take effect and key clicks can
    // reach it.
    QWidget window;
    auto *edit = new myFlatEditUnit::TMyFlatEdit(&window);
    edit->setValueType(myFlatEditUnit::TEditValueType(type));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    // The text is set after focusing, so the key clicks below act on this starting text.
    edit->setText(text);
    if (keys == "<delete>") {
      // The cursor goes to the start so Delete has a character after it to remove; the row then
      // expects the text unchanged.
      edit->setCursorPosition(0);
      QTest::keyClick(edit, Qt::Key_Delete);
    } else if (keys == "<up>") {
      QTest::keyClick(edit, Qt::Key_Up);
    } else {
      QTest::keyClicks(edit, keys);
    }
    QCOMPARE(edit->text(), expected);
  }

  // Each row names the focused edit and the hovered edit by their keys in the map built in
  // hoverRule(), and whether the hovered one should show the active look.
  void hoverRule_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("hovered");
    QTest::addColumn<bool>("lit");
    QTest::newRow("other unit's edit focused") << "flat" << "numeric" << true;
    // Both are myFlatEditUnit edits, so hovering one while the other has focus does not light it.
    QTest::newRow("same unit's edit focused") << "numeric2" << "numeric" << false;
    QTest::newRow("numeric focused, flat hovered") << "numeric" << "flat" << true;
    QTest::newRow("flat focused, flat hovered") << "flat2" << "flat" << false;
  }

  // Hovering lights an edit up unless a flat edit of its own unit has the focus.
  void hoverRule() {
    QFETCH(QString, focused);
    QFETCH(QString, hovered);
    QFETCH(bool, lit);
    QWidget window;
    // Edits of both classes are held through their FlatEditCore base, so ActiveLook is read the
    // same way for either unit.
    QMap<QString, controls::FlatEditCore *> edits{
        {"numeric", new myFlatEditUnit::TMyFlatEdit(&window)},
        {"numeric2", new myFlatEditUnit::TMyFlatEdit(&window)},
        {"flat", new FlatEditUnit::TMyFlatEdit(&window)},
        {"flat2", new FlatEditUnit::TMyFlatEdit(&window)}};
    int y = 0;
    // QMap visits keys in sorted order, so "flat", "flat2", "numeric" and "numeric2" go to y 0,
    // 30, 60 and 90.
    for (auto *e : edits) {
      e->move(0, y);
      y += 30;
    }
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Focus is set before the enter event, because the rule looks at which edit has the focus when
    // the hover starts.
    edits[focused]->setFocus();
    enter(edits[hovered]);
    QCOMPARE(edits[hovered]->ActiveLook(), lit);
  }
};

// QTEST_MAIN supplies main(), which creates the application object and runs every private slot,
// each data row in turn.
QTEST_MAIN(TestMyFlatEdit)
#include "tst_myFlatEditUnit.moc"
