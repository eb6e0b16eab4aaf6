#include "TestPictures.h"
#include "MyFlatHintUnit.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

using namespace testing;

using namespace controls;

namespace {

QRgb rgb(TColor c) { return toQColor(c).rgb(); }

QRect screenRect() { return QGuiApplication::primaryScreen()->geometry(); }

// A window with a TMyFlatHint in distinct colours and a button with a hint.
struct Form {
  QWidget window;
  QPushButton *button;
  QPushButton *plain;
  TMyFlatHint *hint;

  Form() {
    window.resize(300, 200);
    window.move(50, 50);
    button = new QPushButton(QStringLiteral("Go"), &window);
    button->setGeometry(20, 20, 100, 40);
    button->setToolTip(QStringLiteral("start the server|long help"));
    plain = new QPushButton(QStringLiteral("Plain"), &window);
    plain->setGeometry(20, 100, 100, 40);
    hint = new TMyFlatHint(&window);
    hint->setColorBackground(0xFFFFFF);
    hint->setColorBorder(0x0000FF);
    hint->setColorArrowBackground(0x00FF00);
    hint->setColorArrow(0xFF0000);
    hint->setFont(pixelFont(12));
    hint->setFontColor(0x464646);
    window.show();
    window.activateWindow();
    // Short delays keep the test quick; the defaults are checked on their own.
    THintApplication::HintPause = 1;
    THintApplication::HintShortPause = 1;
    THintApplication::HintHidePause = 60000;
  }

  bool ready() { return QTest::qWaitForWindowActive(&window); }

  // Moves the pointer onto the button, from a place of its own first: Qt
  // drops a move to where the pointer already is.
  void hoverButton() {
    QTest::mouseMove(plain, QPoint(50, 20));
    QTest::mouseMove(button, QPoint(50, 20));
  }
};

TMyFlatHintWindow *hintWindow() { return THintApplication::HintWindow(); }

} // namespace

class TestFlatHint : public QObject {
  Q_OBJECT

private slots:
  void cleanup() {
    THintApplication::CancelHint();
    QCoreApplication::processEvents();
  }

  // Creating the component takes over the application's hints.
  void installs() {
    QWidget window;
    TMyFlatHint hint(&window);
    QCOMPARE(THintApplication::HintPause, 500);
    QCOMPARE(THintApplication::HintShortPause, 25);
    QCOMPARE(THintApplication::HintHidePause, 5000);
    QVERIFY(hintWindow());
    QCOMPARE(hint.ColorBackground(), TColor(0xFFFFFF));
    QCOMPARE(hint.ColorBorder(), TColor(0x000000));
    QCOMPARE(hint.ColorArrowBackground(), TColor(0x53D2FF));
    QCOMPARE(hint.ColorArrow(), TColor(0x000000));
    QCOMPARE(hint.MaxHintWidth(), 200);

    QString seen;
    hint.OnShowHint = [&](QString &s, bool &, THintInfo &) { seen = s; };
    QVERIFY(THintApplication::OnShowHint);
    QString text = QStringLiteral("x");
    bool can = true;
    THintInfo info;
    THintApplication::OnShowHint(text, can, info);
    QCOMPARE(seen, QStringLiteral("x"));
  }

  void placement_data() {
    QTest::addColumn<QPointF>("where"); // share of the screen
    QTest::addColumn<int>("direction");
    QTest::newRow("top left") << QPointF(0.1, 0.1) << int(TMyFlatHintWindow::dirRightBelow);
    QTest::newRow("top right") << QPointF(0.9, 0.1) << int(TMyFlatHintWindow::dirLeftBelow);
    QTest::newRow("bottom left") << QPointF(0.1, 0.9) << int(TMyFlatHintWindow::dirRightAbove);
    QTest::newRow("bottom right") << QPointF(0.9, 0.9) << int(TMyFlatHintWindow::dirLeftAbove);
    QTest::newRow("middle") << QPointF(0.5, 0.5) << int(TMyFlatHintWindow::dirLeftAbove);
  }

  // The box stands diagonally off the pointer towards the screen's middle,
  // its strip on the pointer's side and the arrow in the strip's corner
  // nearest the pointer.
  void placement() {
    QFETCH(QPointF, where);
    QFETCH(int, direction);
    Form f;
    QVERIFY(f.ready());
    const QRect screen = screenRect();
    const QPoint pointer(screen.x() + int(screen.width() * where.x()), screen.y() + int(screen.height() * where.y()));
    TMyFlatHintWindow *w = hintWindow();
    w->ActivateHintAt(QRect(pointer, QSize(1, 1)), QStringLiteral("Hint"), pointer);
    QVERIFY(w->isVisible());
    QCOMPARE(w->Direction(), direction);

    const QRect box = w->geometry();
    const int gap = direction == TMyFlatHintWindow::dirRightBelow ? 12 : 5;
    const bool right = direction == TMyFlatHintWindow::dirRightBelow || direction == TMyFlatHintWindow::dirRightAbove;
    const bool below = direction <= TMyFlatHintWindow::dirRightBelow;
    QCOMPARE(right ? box.left() - pointer.x() : pointer.x() - (box.right() + 1), gap);
    QCOMPARE(below ? box.top() - pointer.y() : pointer.y() - (box.bottom() + 1), gap);

    const QImage img = w->grab().toImage();
    const int W = img.width(), H = img.height();
    QCOMPARE(img.pixel(0, 0), rgb(0x0000FF));
    QCOMPARE(img.pixel(W - 1, H - 1), rgb(0x0000FF));
    const int stripX = right ? 1 : W - 15, textX = right ? 15 : W - 16;
    QCOMPARE(img.pixel(stripX, H / 2), rgb(0x00FF00));
    QCOMPARE(img.pixel(stripX + 13, 1), rgb(0x00FF00));
    QCOMPARE(img.pixel(textX, 1), rgb(0xFFFFFF));

    // The arrow: its corner and the end of its first stroke, mirrored so it
    // points at the pointer.
    const QPoint a = w->ArrowPoint();
    const QPoint expected(right ? 3 : W - 4, below ? 3 : H - 4);
    QCOMPARE(a, expected);
    const int sy = below ? 1 : -1, sx = right ? 1 : -1;
    QCOMPARE(img.pixel(a), rgb(0xFF0000));
    QCOMPARE(img.pixel(a + QPoint(0, 6 * sy)), rgb(0xFF0000));
    QCOMPARE(img.pixel(a + QPoint(6 * sx, 0)), rgb(0xFF0000));
    QCOMPARE(img.pixel(a + QPoint(5 * sx, 7 * sy)), rgb(0xFF0000));
    QCOMPARE(img.pixel(a + QPoint(4 * sx, 4 * sy)), rgb(0xFF0000));
    QCOMPARE(img.pixel(a + QPoint(-1 * sx, 0)), rgb(0x00FF00));
    saveRendering(img, QStringLiteral("flathint-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
  }

  void size_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxWidth");
    QTest::newRow("one word") << "Play" << 200;
    QTest::newRow("wrapped") << "add a FLV video on your disk to library, you can also use menu Tool to convert" << 200;
    QTest::newRow("one long word") << "averyveryveryverylongwordthatcannotwrapanywhere" << 120;
    QTest::newRow("wide box") << "add a FLV video on your disk to library, you can also use menu Tool to convert" << 500;
  }

  // The box is the wrapped text plus 22 pixels across and 6 down, at most
  // MaxHintWidth wide unless one word is wider.
  void size() {
    QFETCH(QString, text);
    QFETCH(int, maxWidth);
    Form f;
    f.hint->setMaxHintWidth(maxWidth);
    TMyFlatHintWindow *w = hintWindow();
    w->ActivateHintAt(QRect(0, 0, 1, 1), text, QPoint(10, 10));
    const QRect measured = QFontMetrics(pixelFont(12)).boundingRect(QRect(0, 0, maxWidth - 22, 10000), Qt::TextWordWrap, text);
    QCOMPARE(w->width(), measured.width() + 22);
    QCOMPARE(w->height(), measured.height() + 6);
    const bool oneWord = !text.contains(' ');
    if (!oneWord)
      QVERIFY(w->width() <= maxWidth);
    else if (text.size() > 20)
      QVERIFY(w->width() > maxWidth);
    saveRendering(w->grab().toImage(), QStringLiteral("flathint-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
  }

  // The box takes its settings from the component of the most recently
  // active window that has one; with none on any window nothing shows.
  void findFlatHint() {
    QWidget first, second, third;
    auto *a = new TMyFlatHint(&first);
    auto *b = new TMyFlatHint(&second);
    auto *orphan = new TMyFlatHint(nullptr);
    for (QWidget *w : {&first, &second, &third})
      w->show();
    second.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&second));
    QCOMPARE(TMyFlatHintWindow::FindFlatHint(), b);
    third.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&third));
    QCOMPARE(TMyFlatHintWindow::FindFlatHint(), b);
    first.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&first));
    QCOMPARE(TMyFlatHintWindow::FindFlatHint(), a);

    delete a;
    delete b;
    QCOMPARE(TMyFlatHintWindow::FindFlatHint(), nullptr);
    TMyFlatHintWindow *w = hintWindow();
    w->ActivateHintAt(QRect(0, 0, 1, 1), QStringLiteral("nothing"), QPoint(10, 10));
    QVERIFY(!w->isVisible());
    delete orphan;
  }

  // Hovering a widget with a tool tip shows its short hint as a balloon
  // (never Qt's own tooltip); a click hides it.
  void hover() {
    Form f;
    QVERIFY(f.ready());
    f.hoverButton();
    QTRY_VERIFY(hintWindow()->isVisible());
    QCOMPARE(hintWindow()->Caption(), QStringLiteral("start the server"));
    QVERIFY(!QToolTip::isVisible());
    QCOMPARE(hintWindow()->Hint(), f.hint);

    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(50, 20));
    QVERIFY(!hintWindow()->isVisible());
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(50, 20));

    // A widget without a hint shows none.
    QTest::mouseMove(f.plain, QPoint(50, 20));
    QTest::qWait(THintApplication::HintPause + 200); // past the pause before a hint
    QVERIFY(!hintWindow()->isVisible());
  }

  void showHintEvent_data() {
    QTest::addColumn<bool>("canShow");
    QTest::addColumn<QString>("replacement");
    QTest::newRow("refused") << false << "";
    QTest::newRow("text changed") << true << "changed";
  }

  // The component's OnShowHint sees each hint first and may change or refuse it.
  void showHintEvent() {
    QFETCH(bool, canShow);
    QFETCH(QString, replacement);
    Form f;
    QVERIFY(f.ready());
    QWidget *control = nullptr;
    f.hint->OnShowHint = [&](QString &s, bool &can, THintInfo &info) {
      control = info.HintControl;
      can = canShow;
      s = replacement;
    };
    f.hoverButton();
    QTRY_COMPARE(control, f.button);
    QCoreApplication::processEvents();
    QCOMPARE(hintWindow()->isVisible(), canShow);
    if (canShow)
      QCOMPARE(hintWindow()->Caption(), replacement);
  }

  // A balloon goes away with the control it describes and with the
  // component whose settings it shows.
  void ownerFreed_data() {
    QTest::addColumn<QString>("freed");
    QTest::newRow("control") << "control";
    QTest::newRow("component") << "component";
  }

  void ownerFreed() {
    QFETCH(QString, freed);
    Form f;
    QVERIFY(f.ready());
    f.hoverButton();
    QTRY_VERIFY(hintWindow()->isVisible());
    if (freed == "control") {
      delete f.button;
    } else {
      delete f.hint;
      QVERIFY(!THintApplication::OnShowHint);
    }
    QVERIFY(!hintWindow()->isVisible());
  }
};

QTEST_MAIN(TestFlatHint)
#include "tst_MyFlatHintUnit.moc"
