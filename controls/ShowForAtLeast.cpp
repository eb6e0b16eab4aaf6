/*
 * Keeps a window up for a minimum time by running short nested event loops.
 */
#include "ShowForAtLeast.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace controls {

void ShowForAtLeast(QWidget *window, int minimumMs) {
  QElapsedTimer shown;
  shown.start();
  window->show();
  while (shown.elapsed() < minimumMs) {
    QEventLoop wait;
    // Each pass waits only for the time left, for example 500 ms after 1500 of 2000.
    QTimer::singleShot(int(minimumMs - shown.elapsed()), &wait, &QEventLoop::quit);
    if (wait.exec() != 0)
      break; // -1: QCoreApplication::exit() was called
  }
}

} // namespace controls
