// Pictures put into an X window through shared memory, read back from the
// screen. Runs on a real X display (xvfb-run).
#include "media/WindowPictures.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <functional>

using platform::WindowPictures;

namespace {

struct Picture {
  QRect place;
  QColor colour;
};

const QColor kBackground(0xF0, 0xF0, 0xF0);

// A white-ish top-level window of this size, shown and exposed.
std::unique_ptr<QWidget> exposedWindow(const QSize &size) {
  auto w = std::make_unique<QWidget>();
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, kBackground);
  w->setPalette(palette);
  w->setFixedSize(size);
  w->show();
  if (!QTest::qWaitForWindowExposed(w.get()))
    return nullptr;
  return w;
}

QImage onScreen(QWidget *w) {
  return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The image for the next picture, waiting (as a player would not) while
// the server still reads both earlier ones.
QImage *nextImage(WindowPictures *pictures, const QSize &size) {
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired() && !pictures->broken()) {
    if (QImage *image = pictures->image(size))
      return image;
    QTest::qWait(1);
  }
  return nullptr;
}

// Where `w` differs from the pictures painted over its background, or empty.
QString firstDifference(const QImage &shot, const QList<Picture> &shown) {
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      QColor want = kBackground;
      for (const Picture &p : shown)
        if (p.place.contains(x, y))
          want = p.colour;
      if (shot.pixelColor(x, y) != want)
        return QStringLiteral("%1,%2 is %3, not %4").arg(x).arg(y).arg(shot.pixelColor(x, y).name(), want.name());
    }
  return {};
}

// Shows a picture, lets `end` take the window or the display away, and goes
// on as a player would until the pictures stop: whether they did, and then
// refuse every further one.
bool stopsOnceGone(WindowPictures *output, const std::function<void()> &end) {
  QImage *image = nextImage(output, QSize(50, 50));
  if (!image)
    return false;
  image->fill(Qt::red);
  if (!output->show(QPoint(0, 0)))
    return false;
  end();
  for (QDeadlineTimer deadline(5000); !output->broken() && !deadline.hasExpired(); QTest::qWait(5))
    if (QImage *next = output->image(QSize(50, 50))) {
      next->fill(Qt::blue);
      output->show(QPoint(10, 10));
    }
  return output->broken() && !output->image(QSize(50, 50)) && !output->show(QPoint(0, 0));
}

} // namespace

class TestWindowPictures : public QObject {
  Q_OBJECT
private slots:
  void shows_data();
  void shows();
  void refused_data();
  void refused();
  void windowGone();
  void displayGone();
};

void TestWindowPictures::shows_data() {
  QTest::addColumn<QList<Picture>>("pictures"); // shown in turn
  const QColor red(0xE0, 0x10, 0x20), blue(0x10, 0x30, 0xD0), green(0x20, 0xB0, 0x40);
  QTest::newRow("the whole window") << QList<Picture>{{QRect(0, 0, 200, 150), red}};
  QTest::newRow("a place inside") << QList<Picture>{{QRect(13, 7, 64, 48), green}};
  QList<Picture> run;
  for (int i = 0; i < 30; ++i)
    run << Picture{QRect(20, 10, 120, 90), i % 2 ? blue : red};
  QTest::newRow("one after another, the images taking turns") << run;
  QTest::newRow("growing and shrinking") << QList<Picture>{{QRect(0, 0, 32, 24), red},
                                                           {QRect(40, 30, 160, 120), blue},
                                                           {QRect(150, 5, 16, 16), green},
                                                           {QRect(60, 0, 100, 150), red}};
}

// Each picture is on the screen, in its place and only there, once shown.
void TestWindowPictures::shows() {
  QFETCH(QList<Picture>, pictures);
  const auto window = exposedWindow(QSize(200, 150));
  QVERIFY(window);
  const auto output = WindowPictures::open(WindowPictures::qtDisplay(), uint32_t(window->winId()));
  QVERIFY2(output, "no shared-memory pictures on this display");
  QList<Picture> shown;
  for (const Picture &p : pictures) {
    QImage *image = nextImage(output.get(), p.place.size());
    QVERIFY(image);
    QCOMPARE(image->size(), p.place.size());
    image->fill(p.colour);
    QVERIFY(output->show(p.place.topLeft()));
    shown << p;
    // The server takes requests from its clients in its own order: the
    // grab, on Qt's connection, may come before the picture.
    QString difference;
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QTest::qWait(10))
      if ((difference = firstDifference(onScreen(window.get()), shown)).isEmpty())
        break;
    QVERIFY2(difference.isEmpty(),
             qPrintable(QStringLiteral("after picture %1: %2").arg(shown.size()).arg(difference)));
  }
  QVERIFY(!output->broken());
}

void TestWindowPictures::refused_data() {
  QTest::addColumn<QByteArray>("display"); // empty: Qt's
  QTest::addColumn<int>("window");         // 0: none; -1: one that was closed
  QTest::newRow("no display") << QByteArray("-") << 1;
  QTest::newRow("a display that is not there") << QByteArray(":4093") << 1;
  QTest::newRow("no window") << QByteArray() << 0;
  QTest::newRow("a window that was closed") << QByteArray() << -1;
}

void TestWindowPictures::refused() {
  QFETCH(QByteArray, display);
  QFETCH(int, window);
  if (display.isEmpty())
    display = WindowPictures::qtDisplay();
  else if (display == "-")
    display.clear();
  uint32_t id = uint32_t(window);
  if (window < 0) {
    auto closed = exposedWindow(QSize(50, 50));
    QVERIFY(closed);
    id = uint32_t(closed->winId());
    closed.reset();
    // The server learns of the closing on Qt's connection, which it may serve
    // after the one that opening uses.
    QTRY_VERIFY_WITH_TIMEOUT(!WindowPictures::open(display, id), 10000);
    return;
  }
  QVERIFY(!WindowPictures::open(display, id));
}

// A window closed under the pictures: they stop, and nothing fails hard.
void TestWindowPictures::windowGone() {
  auto window = exposedWindow(QSize(100, 100));
  QVERIFY(window);
  const auto output = WindowPictures::open(WindowPictures::qtDisplay(), uint32_t(window->winId()));
  QVERIFY(output);
  QVERIFY(stopsOnceGone(output.get(), [&] { window.reset(); }));
}

// The X server ends while pictures go to it: they stop, and the program
// lives on to save its work (a write to the server's closed socket raises
// SIGPIPE, which by default ends it at once).
void TestWindowPictures::displayGone() {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty())
    QSKIP("needs Xvfb");
  // As velmora runs before its web server starts: SIGPIPE as it comes (the
  // test library's own handler would only report it).
  struct sigaction dfl {}, before {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &before);
  const auto restore = qScopeGuard([&] { sigaction(SIGPIPE, &before, nullptr); });
  QProcess server;
  server.start(xvfb, {"-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
  QVERIFY(server.waitForReadyRead(10000));
  const QByteArray display = ':' + server.readLine().trimmed();
  xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
  QVERIFY(!xcb_connection_has_error(c));
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t window = xcb_generate_id(c);
  xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  const auto output = WindowPictures::open(display, window);
  QVERIFY(output);
  QVERIFY(stopsOnceGone(output.get(), [&] {
    server.kill();
    server.waitForFinished(10000);
  }));
  xcb_disconnect(c);
}

QTEST_MAIN(TestWindowPictures)
#include "tst_windowpictures.moc"
