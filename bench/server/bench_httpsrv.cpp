// The web server on its own, for load measurements:
//   bench_httpsrv <program folder> <port> [--lateness]
// serves the folder as velmora would (pages from script/, PHP settings from
// php/, request log in velmora.log) until SIGINT or SIGTERM. With
// --lateness, a 10 ms timer on the server's thread (as the window's timers
// are) notes how late it fires, and the worst is printed at the end.

#include "_consts.h"
#include "configManager.h"
#include "httpsrv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {
volatile std::sig_atomic_t gQuit = 0;
void onSignal(int) { gQuit = 1; }
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const bool lateness = argc == 4 && qstrcmp(argv[3], "--lateness") == 0;
  if (argc != 3 && !lateness) {
    std::fprintf(stderr, "usage: %s <program folder> <port> [--lateness]\n", argv[0]);
    return 2;
  }
  setAppFolder(QString::fromLocal8Bit(argv[1]));

  QString error;
  if (!platform::php::PhpEngine::start(gAppFolder + "php",
                                       VELMORA_DIST_DIR "/" + platform::php::PhpEngine::moduleFileName(), &error))
    std::fprintf(stderr, "PHP engine not started: %s\n", qPrintable(error));

  gConfigManager = new TConfigManager;
  gConfigManager->FConfig.Port = QByteArray(argv[2]);
  gConfigManager->FConfig.AutoStart = true;
  // Failures of the start reach standard error; requests go to velmora.log
  // through its buffer, flushed every 100 ms as the program's log pane does.
  gHttpSrvLog = [](const QString &line) {
    if (gHttpSrv && gHttpSrv->FLogOpened)
      gHttpSrv->QueueLogLine(line);
    else
      std::fprintf(stderr, "%s\n", qPrintable(line));
  };
  gHttpSrv = new THttpSrv;
  if (!gHttpSrv->FRunning)
    return 1;
  std::printf("listening on %s\n", argv[2]);
  std::fflush(stdout);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [] {
    gHttpSrv->FlushLog(nullptr, nullptr);
    if (gQuit)
      QCoreApplication::quit();
  });
  poll.start(100);
  constexpr qint64 kTickMs = 10;
  QTimer tick;
  QElapsedTimer sinceTick;
  qint64 worst = 0;
  if (lateness) {
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      worst = std::max(worst, sinceTick.restart() - kTickMs);
    });
    sinceTick.start();
    tick.start(int(kTickMs));
  }
  const int rc = app.exec();
  if (lateness)
    std::printf("worst lateness of a %lld ms timer: %lld ms\n", static_cast<long long>(kTickMs),
                static_cast<long long>(worst));
  gHttpSrv->FlushLog(nullptr, nullptr);

  delete gHttpSrv;
  gHttpSrv = nullptr;
  delete gConfigManager;
  gConfigManager = nullptr;
  platform::php::PhpEngine::shutdown();
  return rc;
}
