// The start-up splash of both programs: up for its time, and given up at
// once when the program quits meanwhile.

#include "ShowForAtLeast.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

using namespace controls;

class TestShowForAtLeast : public QObject {
  Q_OBJECT

private slots:
  void upForItsTime();
  void quitEndsTheWait();
};

void TestShowForAtLeast::upForItsTime() {
  QWidget splash;
  bool ranMeanwhile = false;
  QTimer::singleShot(0, &splash, [&] { ranMeanwhile = splash.isVisible(); });
  QElapsedTimer clock;
  clock.start();
  ShowForAtLeast(&splash, 200);
  QVERIFY(clock.elapsed() >= 200);
  QVERIFY(ranMeanwhile);
}

void TestShowForAtLeast::quitEndsTheWait() {
  // After QCoreApplication::exit() every event loop returns at once until
  // the main loop runs: waiting on for the hour would spin for the hour.
  QWidget splash;
  QTimer::singleShot(0, &splash, [] { QCoreApplication::exit(0); });
  ShowForAtLeast(&splash, 3600 * 1000);
  QVERIFY(splash.isVisible());
  // Lets the other tests' loops run again.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
}

QTEST_MAIN(TestShowForAtLeast)
#include "tst_ShowForAtLeast.moc"
