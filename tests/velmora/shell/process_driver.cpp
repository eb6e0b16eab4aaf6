// Preloaded into the real program by the process tests (LD_PRELOAD). It acts
// as a user would, through the program's own windows, until the program is in
// the state a test wants, then ends it the way the test asks; and it stands
// in for a file system without locks and for slow reading.
//
// VELMORA_TEST_DRIVE  the state to reach: "startup-box" (a box during the
//                     start-up), "ok-box" (answers the first box with OK and
//                     lets the program run), "decoding" (New Video decodes thumbnails),
//                     "copying" (the copy box copies), "copy-hangs" (the
//                     copy box copies, and every read of the video from then
//                     on waits for ever, as on a source that never answers),
//                     "notice" (a box over
//                     New Video), "blocked" (the main thread cannot act
//                     once the signal has been taken).
// VELMORA_TEST_END    how it ends there: "SIGTERM", "SIGHUP", "SIGINT" (the
//                     default: SIGTERM), "tray" (Exit
//                     from the tray menu, the question answered Yes),
//                     "quit" (the application is asked to quit, as at the
//                     end of the desktop session) or "display" (the X server,
//                     VELMORA_TEST_XSERVER_PID, is killed). Where the process
//                     then ends through exit() with the chosen video still
//                     being read, "driver: read during exit" is written.
// VELMORA_TEST_VIDEO  the file New Video chooses; reads of it are slowed
//                     while the driver wants the program caught in the act.
// VELMORA_TEST_NO_FLOCK  flock fails with ENOLCK.
// VELMORA_TEST_NO_SOCKET binding a local socket fails with EACCES.
// The states reached are written to stderr as "driver: <state>".
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// ---- the file system

constexpr int kMaxFd = 65536;
std::atomic<bool> gSlowFd[kMaxFd];
// Milliseconds each read of the chosen video waits; 0 while reads run free,
// below 0 for ever.
std::atomic<int> gSlowMs{0};
// Reads of the chosen video so far.
std::atomic<int> gVideoReads{0};

template <class F> F real(const char *name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }

int noteOpened(int fd, const char *path) {
  const char *video = std::getenv("VELMORA_TEST_VIDEO");
  if (fd >= 0 && fd < kMaxFd)
    gSlowFd[fd] = video && path && std::strcmp(path, video) == 0;
  return fd;
}

size_t slowed(int fd, size_t count) {
  const int ms = gSlowMs;
  if (fd < 0 || fd >= kMaxFd || !gSlowFd[fd])
    return count;
  ++gVideoReads;
  if (ms < 0)
    for (;;)
      ::pause();
  if (ms == 0)
    return count;
  ::usleep(useconds_t(ms) * 1000);
  return count < 32768 ? count : 32768;
}

mode_t modeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0; }

} // namespace

extern "C" {

int flock(int fd, int operation) {
  if (std::getenv("VELMORA_TEST_NO_FLOCK")) {
    errno = ENOLCK;
    return -1;
  }
  static const auto next = real<int (*)(int, int)>("flock");
  return next(fd, operation);
}

int bind(int fd, const struct sockaddr *address, socklen_t length) {
  if (std::getenv("VELMORA_TEST_NO_SOCKET") && address && address->sa_family == AF_UNIX) {
    errno = EACCES;
    return -1;
  }
  static const auto next = real<int (*)(int, const struct sockaddr *, socklen_t)>("bind");
  return next(fd, address, length);
}

#define VELMORA_OPEN(name)                                                                                  \
  int name(const char *path, int flags, ...) {                                                              \
    va_list args;                                                                                           \
    va_start(args, flags);                                                                                  \
    const mode_t mode = modeOf(flags, args);                                                                \
    va_end(args);                                                                                           \
    static const auto next = real<int (*)(const char *, int, ...)>(#name);                                  \
    return noteOpened(next(path, flags, mode), path);                                                       \
  }
VELMORA_OPEN(open)
VELMORA_OPEN(open64)
#undef VELMORA_OPEN

#define VELMORA_OPENAT(name)                                                                                \
  int name(int dir, const char *path, int flags, ...) {                                                     \
    va_list args;                                                                                           \
    va_start(args, flags);                                                                                  \
    const mode_t mode = modeOf(flags, args);                                                                \
    va_end(args);                                                                                           \
    static const auto next = real<int (*)(int, const char *, int, ...)>(#name);                             \
    return noteOpened(next(dir, path, flags, mode), path);                                                  \
  }
VELMORA_OPENAT(openat)
VELMORA_OPENAT(openat64)
#undef VELMORA_OPENAT

ssize_t read(int fd, void *buffer, size_t count) {
  static const auto next = real<ssize_t (*)(int, void *, size_t)>("read");
  return next(fd, buffer, slowed(fd, count));
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size) {
  static const auto next = real<ssize_t (*)(int, void *, size_t, size_t)>("__read_chk");
  return next(fd, buffer, slowed(fd, count), size);
}

} // extern "C"

namespace {

// ---- the user

void report(const char *state) {
  std::fprintf(stderr, "driver: %s\n", state);
  std::fflush(stderr);
}

// Run by exit(): whether a thread still reads the video while the process
// tears its libraries down.
void watchExit() {
  const int before = gVideoReads;
  ::usleep(500 * 1000);
  if (gVideoReads != before)
    report("read during exit");
}

QWidget *visibleWindow(const char *title) {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == QLatin1String(title))
      return w;
  return nullptr;
}

QMainWindow *mainWindow() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *main = qobject_cast<QMainWindow *>(w); main && main->isVisible())
      return main;
  return nullptr;
}

QMessageBox *box(const QString &startingWith = {}) {
  auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
  return box && box->isVisible() && box->text().startsWith(startingWith) ? box : nullptr;
}

QAction *action(QWidget *window, const char *text) {
  for (QAction *a : window->findChildren<QAction *>())
    if (a->text() == QLatin1String(text))
      return a;
  return nullptr;
}

template <class W, class P> W *childWith(QWidget *window, P &&pick) {
  for (W *w : window->findChildren<W *>())
    if (pick(w))
      return w;
  return nullptr;
}

class Driver : public QObject {
public:
  Driver() : FState(qgetenv("VELMORA_TEST_DRIVE")), FEnd(qgetenv("VELMORA_TEST_END")) {
    if (FState == "decoding")
      gSlowMs = 50;
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { Step(); });
    timer->start(50);
  }

private:
  void Step() {
    if (FEnding) {
      // The tray's Exit asks while the server runs.
      if (QMessageBox *question = box(QStringLiteral("Server is running"))) {
        if (QAbstractButton *yes = question->button(QMessageBox::Yes))
          QTimer::singleShot(0, yes, &QAbstractButton::click);
        FEnding = false;
      }
      return;
    }
    if (FState == "ok-box") {
      if (QMessageBox *shown = box()) {
        report(("box: " + shown->text()).toLocal8Bit().constData());
        FState = "done";
        QTimer::singleShot(0, shown, &QDialog::accept);
      }
      return;
    }
    if (FState == "startup-box") {
      if (box())
        Reached();
      return;
    }
    QMainWindow *main = mainWindow();
    if (FState == "blocked") {
      if (main)
        Reached();
      return;
    }
    switch (FStep) {
    case 0: // New Video from the File menu
      if (main && !QApplication::activeModalWidget())
        if (QAction *newVideo = action(main, "New &Video")) {
          QTimer::singleShot(0, newVideo, &QAction::trigger);
          ++FStep;
        }
      break;
    case 1: // the open dialog chooses the video
      if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
          edit->setText(QString::fromLocal8Bit(qgetenv("VELMORA_TEST_VIDEO")));
        static_cast<QDialog *>(dialog)->accept();
        ++FStep;
      }
      break;
    case 2: // New Video shows and decodes
      if (QWidget *dialog = visibleWindow("New Video")) {
        if (FState == "decoding") {
          Reached();
          break;
        }
        // The thumbnails are ready once the duration line shows.
        if (!childWith<QLabel>(dialog, [](QLabel *l) { return l->text().contains(QLatin1String("fps")); }))
          break;
        if (Copies()) {
          gSlowMs = FState == "copying" ? 100 : -1;
          if (auto *name = childWith<QLineEdit>(
                  dialog, [](QLineEdit *e) { return e->toolTip() == QLatin1String("label for the video"); }))
            name->setText(QStringLiteral("Clip"));
        }
        if (auto *ok = childWith<QAbstractButton>(dialog,
                                                  [](QAbstractButton *b) { return b->text() == QLatin1String("&OK"); })) {
          QTimer::singleShot(0, ok, &QAbstractButton::click);
          ++FStep;
        }
      }
      break;
    case 3: // OK: the copy box, or a box about the name
      if (QWidget *modal = QApplication::activeModalWidget();
          Copies() && modal &&
          childWith<QLabel>(modal, [](QLabel *l) { return l->text() == QLatin1String("copying file..."); }))
        Reached();
      else if (FState == "notice" && box(QStringLiteral("please give a name!")))
        Reached();
      break;
    }
  }

  bool Copies() const { return FState == "copying" || FState == "copy-hangs"; }

  int EndSignal() const { return FEnd == "SIGHUP" ? SIGHUP : FEnd == "SIGINT" ? SIGINT : SIGTERM; }

  void Reached() {
    if (qgetenv("VELMORA_TEST_DRIVE") == "blocked") {
      // The signal comes, and the main thread never gets to it. Sent to the
      // process by its main thread, which does not block it, it is taken on
      // this thread before kill() returns: the handler has run once the state
      // is told.
      ::kill(::getpid(), EndSignal());
      report(FState.constData());
      for (;;)
        ::pause();
    }
    report(FState.constData());
    FState = "done";
    if (FEnd == "tray") {
      for (QWidget *w : QApplication::allWidgets())
        if (auto *menu = qobject_cast<QMenu *>(w))
          if (QAction *exit = action(menu, "E&xit")) {
            FEnding = true;
            QTimer::singleShot(0, exit, &QAction::trigger);
            return;
          }
      report("no tray Exit");
      return;
    }
    if (FEnd == "quit") {
      // What the window library does when the desktop session ends.
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
      return;
    }
    if (FEnd == "display") {
      std::atexit(&watchExit);
      ::kill(pid_t(qEnvironmentVariableIntValue("VELMORA_TEST_XSERVER_PID")), SIGKILL);
      return;
    }
    ::kill(::getpid(), EndSignal());
  }

  QByteArray FState;
  QByteArray FEnd;
  int FStep = 0;
  bool FEnding = false;
};

void startDriver() {
  if (!qEnvironmentVariableIsEmpty("VELMORA_TEST_DRIVE"))
    new Driver;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
