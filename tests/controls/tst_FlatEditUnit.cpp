/*
 * Qt Test cases for TMyFlatEdit: its default properties, how keys are filtered for each value
 * type, stepping with Up, Down and the wheel, integer conversion, the painted active look,
 * following the parent's colour, height tracking the font, and the typing length limit. Tests that
 * need focus or hover build a Form and wait for it to become active before acting. Enter, leave
 * and wheel input is built by hand and delivered with sendEvent straight to the widget. Each
 * *_data slot fills a table whose columns the matching slot reads with QFETCH, one run per row.
 */
#include "TestPictures.h"
#include "FlatEditUnit.h"

#include <QClipboard>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <climits>

using namespace testing;

using namespace controls;
using FlatEditUnit::TMyFlatEdit;

namespace {

// Turns a TColor into a QRgb through toQColor so pixels of a grabbed image can be compared with
// colours given to the edit's properties.
QRgb rgb(TColor c) { return toQColor(c).rgb(); }

// An active window holding two flat edits and a push button.
struct Form {
  QWidget window;
  TMyFlatEdit *edit;
  TMyFlatEdit *other;
  QPushButton *button;

  // Both edits and the button are children of window, so the window deletes them. They sit 30
  // pixels apart, so at the default height of 19 they never overlap. The window is shown and
  // activated so that setFocus and the active-look rules take effect.
  Form() {
    window.resize(300, 120);
    edit = new TMyFlatEdit(&window);
    edit->move(10, 10);
    other = new TMyFlatEdit(&window);
    other->move(10, 40);
    button = new QPushButton(QStringLiteral("OK"), &window);
    button->move(10, 70);
    window.show();
    window.activateWindow();
  }

  // Returns false if the window does not become active within the timeout. Tests that depend on
  // focus check this before doing anything else.
  bool ready() { return QTest::qWaitForWindowActive(&window); }
};

// Delivers a synthetic enter event with sendEvent, so hover is seen without moving a real cursor.
// The local and window positions are both (2, 2), and the global position is mapped from the
// widget.
void enter(QWidget *w) {
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(w, &e);
}

// A bare Leave event carries no position, which is all that is needed to end hover.
void leave(QWidget *w) {
  QEvent e(QEvent::Leave);
  QCoreApplication::sendEvent(w, &e);
}

// Sends an angle delta of (0, delta) with no pixel delta and no inversion. One notch of 120 up or
// down is one step.
void wheel(QWidget *w, int delta) {
  QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &e);
}

// Counts the wheel events that reach the object it watches. It always returns false, so it only
// observes and never blocks delivery.
struct WheelCounter : QObject {
  int count = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Wheel)
      ++count;
    return false;
  }
};

} // namespace

class TestFlatEdit : public QObject {
  Q_OBJECT

private slots:
  // A parentless edit with no window. A MinValue and MaxValue of 0 mean no upper bound, as the
  // stepping table shows.
  void defaults() {
    TMyFlatEdit edit;
    QCOMPARE(edit.geometry(), QRect(0, 0, 121, 19));
    QCOMPARE(edit.ValueType(), FlatEditUnit::evDefault);
    QCOMPARE(edit.ColorFocused(), TColor(0xFFFFFF));
    QCOMPARE(edit.ColorBorder(), TColor(0x8396A0));
    QCOMPARE(edit.ColorFlat(), TColor(0xE1EAEB));
    QVERIFY(edit.ParentColor());
    QCOMPARE(edit.MinValue(), 0);
    QCOMPARE(edit.MaxValue(), 0);
    QVERIFY(!edit.hasFrame());
  }

  void keys_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("keyDown");  // reached the edit's own handling
    QTest::addColumn<bool>("keyPress"); // passed the filter

    // Short aliases for the value types so each row fits on one line.
    const int I = FlatEditUnit::evtInteger, D = FlatEditUnit::evDefault, F = FlatEditUnit::evtFloat;
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    // keyDown is true whenever the edit's own handling ran, and keyPress only when the filter let
    // the key through. Caret keys and free-text typing therefore report false for keyPress, and an
    // integer Delete reports neither. Backspace that empties an integer field leaves "0".
    QTest::newRow("digit on zero goes first") << I << "0" << 1 << 0 << int(Qt::Key_5) << none << "50" << true << true;
    QTest::newRow("zero on zero dropped") << I << "0" << 1 << 0 << int(Qt::Key_0) << none << "0" << true << false;
    QTest::newRow("leading zero dropped") << I << "123" << 0 << 0 << int(Qt::Key_0) << none << "123" << true << false;
    QTest::newRow("zero into empty") << I << "" << 0 << 0 << int(Qt::Key_0) << none << "0" << true << true;
    QTest::newRow("zero inside") << I << "10" << 1 << 0 << int(Qt::Key_0) << none << "100" << true << true;
    QTest::newRow("zero over selected start") << I << "123" << 0 << 2 << int(Qt::Key_0) << none << "123" << true << false;
    QTest::newRow("backspace last char") << I << "7" << 1 << 0 << int(Qt::Key_Backspace) << none << "0" << true << true;
    QTest::newRow("backspace all selected") << I << "123" << 0 << 3 << int(Qt::Key_Backspace) << none << "0" << true << true;
    QTest::newRow("backspace on empty") << I << "" << 0 << 0 << int(Qt::Key_Backspace) << none << "0" << true << true;
    QTest::newRow("backspace at end") << I << "123" << 3 << 0 << int(Qt::Key_Backspace) << none << "12" << true << true;
    QTest::newRow("letter dropped") << I << "12" << 2 << 0 << int(Qt::Key_A) << none << "12" << true << false;
    QTest::newRow("minus dropped") << I << "12" << 0 << 0 << int(Qt::Key_Minus) << none << "12" << true << false;
    QTest::newRow("enter dropped") << I << "12" << 2 << 0 << int(Qt::Key_Return) << none << "12" << true << false;
    QTest::newRow("ctrl+x dropped") << I << "12" << 0 << 2 << int(Qt::Key_X) << ctrl << "12" << true << false;
    QTest::newRow("ctrl+v dropped") << I << "12" << 2 << 0 << int(Qt::Key_V) << ctrl << "12" << true << false;
    QTest::newRow("delete swallowed") << I << "12" << 0 << 0 << int(Qt::Key_Delete) << none << "12" << false << false;
    QTest::newRow("caret keys work") << I << "12" << 2 << 0 << int(Qt::Key_Home) << none << "12" << true << false;
    QTest::newRow("free text letter") << D << "ab" << 2 << 0 << int(Qt::Key_C) << none << "abc" << true << false;
    QTest::newRow("free text leading zero") << D << "12" << 0 << 0 << int(Qt::Key_0) << none << "012" << true << false;
    QTest::newRow("free text delete") << D << "ab" << 0 << 0 << int(Qt::Key_Delete) << none << "b" << true << false;
    QTest::newRow("free text backspace") << D << "a" << 1 << 0 << int(Qt::Key_Backspace) << none << "" << true << false;
    QTest::newRow("free text ctrl+x") << D << "ab" << 0 << 2 << int(Qt::Key_X) << ctrl << "" << true << false;
    QTest::newRow("float point") << F << "1" << 1 << 0 << int(Qt::Key_Period) << none << "1." << true << true;
    QTest::newRow("float second point") << F << "1.5" << 3 << 0 << int(Qt::Key_Period) << none << "1.5" << true << false;
    QTest::newRow("float point over point") << F << "1.5" << 1 << 1 << int(Qt::Key_Period) << none << "1.5" << true << true;
    QTest::newRow("float letter") << F << "1.5" << 3 << 0 << int(Qt::Key_E) << none << "1.5" << true << false;
  }

  void keys() {
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, expected);
    QFETCH(bool, keyDown);
    QFETCH(bool, keyPress);
    Form f;
    QVERIFY(f.ready());
    // Puts "99" on the clipboard, so a Ctrl+V that slipped past the filter would show up as a
    // changed text.
    QGuiApplication::clipboard()->setText(QStringLiteral("99"));
    f.edit->setValueType(FlatEditUnit::TEditValueType(type));
    f.edit->setFocus();
    f.edit->setText(text);
    if (selLength)
      f.edit->setSelection(selStart, selLength);
    else
      f.edit->setCursorPosition(selStart);
    // The spies are attached after setup, so they count only the single keyClick that follows.
    QSignalSpy downs(f.edit, &FlatEditCore::keyDown);
    QSignalSpy presses(f.edit, &FlatEditCore::keyPress);
    QTest::keyClick(f.edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.edit->text(), expected);
    QCOMPARE(downs.count() > 0, keyDown);
    QCOMPARE(presses.count() > 0, keyPress);
  }

  void stepping_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const int I = FlatEditUnit::evtInteger, D = FlatEditUnit::evDefault, F = FlatEditUnit::evtFloat;
    // Values already outside the bounds only step back toward the range. "12" with max 10 stays on
    // Up but drops to "11" on Down. Text beyond int range or not a number is left alone, and only
    // integer fields step.
    QTest::newRow("up from empty") << I << "" << 0 << 0 << "up" << "1";
    QTest::newRow("down from empty stops at 0") << I << "" << 0 << 0 << "down" << "";
    QTest::newRow("no upper bound") << I << "2000" << 0 << 0 << "up" << "2001";
    QTest::newRow("at max") << I << "10" << 0 << 10 << "up" << "10";
    QTest::newRow("above max, up") << I << "12" << 0 << 10 << "up" << "12";
    QTest::newRow("above max, down") << I << "12" << 0 << 10 << "down" << "11";
    QTest::newRow("at min 0") << I << "0" << 0 << 0 << "down" << "0";
    QTest::newRow("negative min") << I << "0" << -5 << 0 << "down" << "-1";
    QTest::newRow("below min, up") << I << "-9" << -5 << 0 << "up" << "-8";
    QTest::newRow("below min, down") << I << "-9" << -5 << 0 << "down" << "-9";
    QTest::newRow("wheel away") << I << "8080" << 0 << 0 << "wheel+" << "8081";
    QTest::newRow("wheel toward") << I << "8080" << 0 << 0 << "wheel-" << "8079";
    QTest::newRow("top of int range") << I << "2147483647" << 0 << 0 << "up" << "2147483647";
    QTest::newRow("bottom of int range") << I << "-2147483648" << INT_MIN << 0 << "down" << "-2147483648";
    QTest::newRow("beyond int range") << I << "99999999999" << 0 << 0 << "up" << "99999999999";
    QTest::newRow("not a number, up") << I << "abc" << 0 << 0 << "up" << "abc";
    QTest::newRow("not a number, wheel") << I << "abc" << 0 << 0 << "wheel-" << "abc";
    QTest::newRow("free text up") << D << "5" << 0 << 0 << "up" << "5";
    QTest::newRow("free text wheel") << D << "5" << 0 << 0 << "wheel+" << "5";
    QTest::newRow("float does not step") << F << "5" << 0 << 0 << "up" << "5";
  }

  // Up, Down and the wheel step an integer field between its bounds; every
  // step fires the change signal.
  void stepping() {
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    Form f;
    QVERIFY(f.ready());
    // Bounds and text are set before the spy exists, so the spy sees only the step.
    f.edit->setValueType(FlatEditUnit::TEditValueType(type));
    f.edit->setMinValue(minValue);
    f.edit->setMaxValue(maxValue);
    f.edit->setText(text);
    f.edit->setFocus();
    QSignalSpy changes(f.edit, &QLineEdit::textChanged);
    if (input == "up")
      QTest::keyClick(f.edit, Qt::Key_Up);
    else if (input == "down")
      QTest::keyClick(f.edit, Qt::Key_Down);
    else
      wheel(f.edit, input == "wheel+" ? 120 : -120);
    QCOMPARE(f.edit->text(), expected);
    // Text that did not change must not emit textChanged, and any step emits it exactly once. For
    // example, "2000" to "2001" gives 1, while "10" at max 10 gives 0.
    QCOMPARE(changes.count(), expected == text ? 0 : 1);
  }

  // The wheel never reaches what lies behind the edit, whatever its type.
  void wheelIsConsumed_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("free text") << int(FlatEditUnit::evDefault);
    QTest::newRow("integer") << int(FlatEditUnit::evtInteger);
  }

  // No wait for activation is needed, because the wheel events go straight to the edit. The filter
  // sits on the window, the edit's parent, where a wheel the edit ignored would propagate.
  void wheelIsConsumed() {
    QFETCH(int, type);
    Form f;
    f.edit->setValueType(FlatEditUnit::TEditValueType(type));
    WheelCounter counter;
    f.window.installEventFilter(&counter);
    wheel(f.edit, 120);
    wheel(f.edit, -120);
    QCOMPARE(counter.count, 0);
  }

  void asInteger_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("ok");
    const int I = FlatEditUnit::evtInteger;
    // An empty text counts as 0 and converts. "2147483648" is one past INT_MAX and fails. A
    // free-text edit yields 0 with ok true whatever its text. A float edit truncates "3.75" to 3.
    QTest::newRow("empty") << I << "" << 0 << true;
    QTest::newRow("number") << I << "8080" << 8080 << true;
    QTest::newRow("negative") << I << "-7" << -7 << true;
    QTest::newRow("not a number") << I << "80a" << 0 << false;
    QTest::newRow("too large") << I << "2147483648" << 0 << false;
    QTest::newRow("free text") << int(FlatEditUnit::evDefault) << "42" << 0 << true;
    QTest::newRow("float") << int(FlatEditUnit::evtFloat) << "3.75" << 3 << true;
  }

  void asInteger() {
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(bool, ok);
    TMyFlatEdit edit;
    edit.setValueType(FlatEditUnit::TEditValueType(type));
    edit.setText(text);
    bool converted = false;
    QCOMPARE(edit.asInteger(&converted), value);
    QCOMPARE(converted, ok);
  }

  void look_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("active");
    // Each scenario is a semicolon-separated list of steps run in order by look(). Hover makes the
    // edit active only while its window is active and no other flat edit holds focus. Disabling
    // ends the active look even for a focused edit.
    QTest::newRow("inactive") << "focus button" << false;
    QTest::newRow("focused") << "focus edit" << true;
    QTest::newRow("focused then left") << "focus edit; focus button" << false;
    QTest::newRow("hover, button focused") << "focus button; enter" << true;
    QTest::newRow("hover, other flat edit focused") << "focus other; enter" << false;
    QTest::newRow("hover ended") << "focus button; enter; leave" << false;
    QTest::newRow("hover without active window") << "deactivate; enter" << false;
    QTest::newRow("disabled and focused before") << "focus edit; disable" << false;
  }

  // The frame: a border line and a two-pixel band, band and text background
  // in the focused colour while active, the flat colour otherwise.
  void look() {
    QFETCH(QString, scenario);
    QFETCH(bool, active);
    Form f;
    QVERIFY(f.ready());
    // Three distinct colours let each sampled pixel show which part painted it.
    f.edit->setColorBorder(0x0000FF);
    f.edit->setColorFlat(0x00FF00);
    f.edit->setColorFocused(0xFF0000);
    // SkipEmptyParts and trimmed allow spaces after the separators. A step that is not recognised
    // is silently ignored.
    for (const QString &step : scenario.split(';', Qt::SkipEmptyParts)) {
      const QString s = step.trimmed();
      if (s == "focus edit") f.edit->setFocus();
      else if (s == "focus other") f.other->setFocus();
      else if (s == "focus button") f.button->setFocus();
      else if (s == "enter") enter(f.edit);
      else if (s == "leave") leave(f.edit);
      else if (s == "disable") f.edit->setEnabled(false);
      else if (s == "deactivate") QApplication::setActiveWindow(nullptr);
    }
    QCOMPARE(f.edit->ActiveLook(), active);
    const QImage img = f.edit->grab().toImage();
    const int w = img.width(), h = img.height();
    const QRgb band = rgb(active ? 0xFF0000 : 0x00FF00);
    // The outermost ring, sampled at the corners and edge midpoints, is border colour.
    for (QPoint p : {QPoint(0, 0), QPoint(w - 1, h - 1), QPoint(w / 2, 0), QPoint(0, h / 2)})
      QCOMPARE(img.pixel(p), rgb(0x0000FF));
    // The insets of 1 and 2 pixels form the band. Its colour alone tells active from inactive.
    for (QPoint p : {QPoint(1, 1), QPoint(2, 2), QPoint(w - 2, h - 2), QPoint(w - 3, h / 2), QPoint(w / 2, 2)})
      QCOMPARE(img.pixel(p), band);
    QCOMPARE(img.pixel(w / 2, h / 2), band); // empty text: the text background
    QCOMPARE(img.pixel(3, 3), band);
  }

  // Writing ColorFlat ends ParentColor; switching it on copies the parent's
  // Color at once, and later changes of the parent follow while it is on.
  void parentColor() {
    // ParentColor is on by default, so the edit takes the host's colour as soon as it is created
    // and keeps following it.
    QWidget host;
    setWidgetColor(&host, 0x336699);
    auto *edit = new TMyFlatEdit(&host);
    QVERIFY(edit->ParentColor());
    QCOMPARE(edit->ColorFlat(), TColor(0x336699));
    setWidgetColor(&host, 0x112233);
    QCOMPARE(edit->ColorFlat(), TColor(0x112233));

    edit->setColorFlat(0xABCDEF);
    QVERIFY(!edit->ParentColor());
    setWidgetColor(&host, 0x445566);
    QCOMPARE(edit->ColorFlat(), TColor(0xABCDEF));

    edit->setParentColor(true);
    QCOMPARE(edit->ColorFlat(), TColor(0x445566));
    // Turning ParentColor off keeps the colour copied last rather than restoring an earlier one.
    edit->setParentColor(false);
    QCOMPARE(edit->ColorFlat(), TColor(0x445566));

    // A new parent's colour arrives with the parent.
    QWidget second;
    setWidgetColor(&second, 0x0F0F0F);
    edit->setParentColor(true);
    // Reparenting while ParentColor is on picks up the new parent's colour without any further
    // call.
    edit->setParent(&second);
    QCOMPARE(edit->ColorFlat(), TColor(0x0F0F0F));
  }

  void height_data() {
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("12 px") << 12;
    QTest::newRow("18 px") << 18;
    QTest::newRow("25 px") << 25;
  }

  // Character height plus three pixels of frame above and below, on every
  // font change, the parent's included.
  void height() {
    QFETCH(int, pixelSize);
    QWidget host;
    auto *edit = new TMyFlatEdit(&host);
    // 19 is the height before any font is set on the host. With a 25 px font the height becomes
    // QFontMetrics height plus 6.
    QCOMPARE(edit->height(), 19);
    const QFont font = pixelFont(pixelSize);
    host.setFont(font);
    QCOMPARE(edit->height(), QFontMetrics(font).height() + 6);
    // A height forced to 40 is put back by Loaded(), which recomputes it from the font.
    edit->resize(100, 40);
    edit->Loaded();
    QCOMPARE(edit->height(), QFontMetrics(font).height() + 6);
  }

  // The length limit holds for typing, not for text set by code.
  void maxLength() {
    Form f;
    QVERIFY(f.ready());
    f.edit->setValueType(FlatEditUnit::evtInteger);
    f.edit->setMaxLength(3);
    f.edit->setFocus();
    f.edit->setText(QString());
    // With a limit of 3, the fourth typed digit is refused, giving "123".
    QTest::keyClicks(f.edit, QStringLiteral("1234"));
    QCOMPARE(f.edit->text(), QStringLiteral("123"));
    // Text set from code may exceed the limit. Typing more is then refused, but typing over a full
    // selection replaces it, so the field becomes "9".
    f.edit->setText(QStringLiteral("123456"));
    QCOMPARE(f.edit->text(), QStringLiteral("123456"));
    QTest::keyClick(f.edit, Qt::Key_7);
    QCOMPARE(f.edit->text(), QStringLiteral("123456"));
    f.edit->selectAll();
    QTest::keyClick(f.edit, Qt::Key_9);
    QCOMPARE(f.edit->text(), QStringLiteral("9"));

    // The limit also applies to a free-text edit.
    f.other->setMaxLength(2);
    f.other->setFocus();
    QTest::keyClicks(f.other, QStringLiteral("abc"));
    QCOMPARE(f.other->text(), QStringLiteral("ab"));
  }

  // Has no assertions; it only saves images of the inactive, focused, hover and disabled looks for
  // a person to inspect.
  void renderings() {
    Form f;
    QVERIFY(f.ready());
    f.window.setFont(pixelFont(12));
    // Both edits keep ParentColor, so they take this window colour as their flat colour.
    setWidgetColor(&f.window, 0xEBEBEB);
    f.edit->resize(160, f.edit->height());
    f.edit->setText(QStringLiteral("Holiday videos"));
    f.other->setText(QStringLiteral("8080"));
    f.button->setFocus();
    saveRendering(f.edit->grab().toImage(), QStringLiteral("flatedit-inactive"));
    f.edit->setFocus();
    saveRendering(f.edit->grab().toImage(), QStringLiteral("flatedit-focused"));
    f.button->setFocus();
    // Hover on the second edit while the button holds focus, which the look table shows as active.
    enter(f.other);
    saveRendering(f.other->grab().toImage(), QStringLiteral("flatedit-hover"));
    f.edit->setEnabled(false);
    saveRendering(f.edit->grab().toImage(), QStringLiteral("flatedit-disabled"));
  }
};

// QTEST_MAIN supplies main with an application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFlatEdit)
#include "tst_FlatEditUnit.moc"
