#pragma once
// Small helpers of the player's tests: synthetic mouse messages and the
// folder where renderings are saved for a look.

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QString>
#include <QWidget>

namespace playertest {

inline void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                      QPoint at) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void press(QWidget *w, Qt::MouseButton b, QPoint at) { sendMouse(w, QEvent::MouseButtonPress, b, b, at); }
inline void doubleClick(QWidget *w, Qt::MouseButton b, QPoint at) {
  sendMouse(w, QEvent::MouseButtonDblClick, b, b, at);
}
inline void move(QWidget *w, Qt::MouseButtons held, QPoint at) {
  sendMouse(w, QEvent::MouseMove, Qt::NoButton, held, at);
}
inline void release(QWidget *w, Qt::MouseButton b, QPoint at) {
  sendMouse(w, QEvent::MouseButtonRelease, b, Qt::NoButton, at);
}

// <build folder>/test-output/player/<name>
inline QString outputPath(const QString &name) {
  const QString dir = QStringLiteral(VELMORA_BINARY_DIR "/test-output/player");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

} // namespace playertest
