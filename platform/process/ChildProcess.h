#pragma once
// How every program this system starts begins, and the ways to start one
// that runs on its own.
//
// A child keeps across exec the signals its parent ignores and the parent's
// signal mask. The programs' own children (the encoder, the converter, the
// browser) must start with every signal at its default action and none
// blocked, whatever this process has set.

#include <QString>
#include <QStringList>

namespace platform {

// For a new child between fork and exec: every signal back to its default
// action, and the signal mask emptied. Async-signal-safe.
void resetChildSignals() noexcept;

// Starts a program that runs on its own: it is nobody's child to wait for
// and outlives this process. Its standard streams are this process's. The
// program is a path, or a name looked up in PATH. False, with the system's
// reason in *error, when it could not be started.
bool startDetached(const QString &program, const QStringList &arguments, QString *error = nullptr);

// Opens a web address or a local file with the desktop's opener
// ("xdg-open"), started as startDetached() starts a program.
bool openWithDesktop(const QString &address, QString *error = nullptr);

// From now on QDesktopServices::openUrl opens web pages and local files
// through openWithDesktop(). Where the desktop has no opener, the toolkit's
// own way stays. After the application object exists; later calls change
// nothing.
void routeUrlsThroughDesktopOpener();

} // namespace platform
