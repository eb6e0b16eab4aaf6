// How long the player holds the window's thread under rapid use: random
// opens of seven formats, Play, Pause, Stop, Step and seeks, a few a second,
// and now and then the open-file dialog as the shell shows it and a file that
// is no video, refused with the codec box (each shown, then closed a moment
// later),
// from a cold start, so that the first use of each format is among them. It
// prints every call and every event handled on the window's thread that took
// longer than the limit (what, and how long), then the worst of each. Goal:
// nothing over 50 ms.
//
// Run it on an X display or offscreen, e.g.
//   xvfb-run -a build/bench/player/bench_player_stalls
// Options: --seconds N (60), --seed N (1), --limit MS (20, what is listed),
// --sound SINK (fakesink; autoaudiosink for the system's output).
#include "dsPanel.h"
#include "sliderbar.h"

#include "ControlBase.h"
#include "MediaFiles.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kGoalMs = 50;

QString describe(QObject *receiver, QEvent *event) {
  QString what = QString::fromLatin1(receiver->metaObject()->className());
  if (!receiver->objectName().isEmpty())
    what += QLatin1Char('/') + receiver->objectName();
  else if (const QObject *parent = receiver->parent())
    what += QStringLiteral(" of ") + QString::fromLatin1(parent->metaObject()->className());
  return what + QStringLiteral(" event %1").arg(int(event->type()));
}

// Times every event the window's thread handles.
class TimedApplication : public QApplication {
public:
  using QApplication::QApplication;
  qint64 limitMs = 20;
  QMap<QString, qint64> worst; // what: longest, ms
  QElapsedTimer clock;

  void note(const QString &what, qint64 ms) {
    if (ms >= limitMs)
      std::printf("%8.3f s  %5lld ms  %s\n", double(clock.elapsed()) / 1000, ms, qPrintable(what));
    qint64 &w = worst[what];
    w = std::max(w, ms);
  }

  bool notify(QObject *receiver, QEvent *event) override {
    if (depth_++ > 0) {
      const bool done = QApplication::notify(receiver, event);
      --depth_;
      return done;
    }
    // Told before: the event may delete its receiver.
    const QString what = describe(receiver, event);
    QElapsedTimer t;
    t.start();
    const bool done = QApplication::notify(receiver, event);
    --depth_;
    note(what, t.elapsed());
    return done;
  }

private:
  int depth_ = 0;
};

} // namespace

int main(int argc, char **argv) {
  TimedApplication app(argc, argv);
  const QStringList args = app.arguments();
  const auto option = [&](const char *name, const QString &fallback) {
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
  };
  const int seconds = option("--seconds", "60").toInt();
  const quint32 seed = option("--seed", "1").toUInt();
  app.limitMs = option("--limit", "20").toLongLong();
  const QString sound = option("--sound", "fakesink");

  QTemporaryDir dir;
  struct Make {
    const char *name;
    QStringList args;
  };
  const QStringList av = mediafiles::testPattern("640x480", 10) + mediafiles::sine(10);
  const QList<Make> files = {
      {"flv1.flv", av + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"h264.flv", av + mediafiles::h264Aac()},
      {"mpeg2.mpg", av + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2"}},
      {"mpeg2.ts", av + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2"}},
      {"mpeg4.nut", av + QStringList{"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
      {"h264.mp4", av + mediafiles::h264Aac()},
      {"mpeg4.avi", av + QStringList{"-c:v", "mpeg4", "-c:a", "mp2"}},
  };
  QStringList names;
  for (const Make &m : files) {
    QString error;
    if (!mediafiles::make(dir.filePath(m.name), m.args, &error)) {
      std::fprintf(stderr, "%s: %s\n", m.name, qPrintable(error));
      return 1;
    }
    names << m.name;
  }
  // A file that is no video: refused with the codec box, shown as the
  // player shows it but closed a moment later instead of waiting for OK.
  {
    QFile text(dir.filePath("notes.flv"));
    if (!text.open(QIODevice::WriteOnly) || text.write("this is not a video\n") <= 0)
      return 1;
    names << "notes.flv";
  }
  EUnsupportedMediaFormat::SetPresenter([](QWidget *owner, const QString &caption, const QString &text) {
    auto *box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner, controls::kDialogBorder);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    QTimer::singleShot(300, box, &QWidget::close);
  });

  QWidget window;
  window.resize(640, 400);
  auto *panel = new TdsPanel(&window);
  panel->setGeometry(0, 0, 609, 277);
  panel->AudioSink = sound;
  auto *slider = new TSliderBar(&window);
  slider->setGeometry(10, 300, 591, 11);
  LoadSeekBarSkin(slider);
  panel->FSlider = slider;
  window.show();

  std::unique_ptr<QFileDialog> fileDialog;
  QRandomGenerator random(seed);
  QTimer actions;
  actions.setSingleShot(true);
  QElapsedTimer running;
  running.start();
  app.clock.start();
  const auto act = [&] {
    if (running.elapsed() > qint64(seconds) * 1000) {
      app.quit();
      return;
    }
    QString what;
    QElapsedTimer t;
    t.start();
    switch (random.bounded(9)) {
    case 8: {
      what = QStringLiteral("file dialog");
      // One dialog for the program's life, set up again at each use.
      if (!fileDialog) {
        fileDialog = std::make_unique<QFileDialog>(nullptr);
        fileDialog->setOption(QFileDialog::DontUseNativeDialog);
        fileDialog->setDirectory(dir.path());
      }
      QFileDialog *dialog = fileDialog.get();
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      dialog->setFileMode(QFileDialog::ExistingFile);
      dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
      dialog->setNameFilters({QStringLiteral("Flash Video Files (*.flv)"), QStringLiteral("All Files (*)")});
      if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->clear();
      if (auto *files = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView")); files && files->selectionModel())
        files->selectionModel()->clear();
      if (QWindow *handle = dialog->windowHandle())
        handle->setTransientParent(nullptr);
      dialog->show();
      QTimer::singleShot(300, dialog, &QWidget::close);
      break;
    }
    case 0:
    case 1: {
      const QString name = names[int(random.bounded(quint32(names.size())))];
      what = QStringLiteral("Open ") + name;
      try {
        panel->Open(dir.filePath(name));
      } catch (const EUnsupportedMediaFormat &) {
      }
      break;
    }
    case 2:
      what = QStringLiteral("Play");
      panel->Play();
      break;
    case 3:
      what = QStringLiteral("Pause");
      panel->Pause();
      break;
    case 4:
      what = QStringLiteral("Stop");
      panel->Stop();
      break;
    case 5:
      what = QStringLiteral("Step");
      panel->StepFrame();
      break;
    default:
      what = QStringLiteral("Seek");
      panel->SetPosition(int64_t(random.bounded(10000)) * 10000);
      break;
    }
    app.note(QStringLiteral("call ") + what, t.elapsed());
    actions.start(int(50 + random.bounded(350)));
  };
  QObject::connect(&actions, &QTimer::timeout, act);
  actions.start(200);
  app.exec();

  std::printf("\nworst of each (ms):\n");
  qint64 worst = 0;
  for (auto it = app.worst.cbegin(); it != app.worst.cend(); ++it) {
    std::printf("%6lld  %s\n", it.value(), qPrintable(it.key()));
    if (!it.key().startsWith(QLatin1String("TimedApplication")))
      worst = std::max(worst, it.value());
  }
  std::printf("\nworst: %lld ms (goal: %lld ms at most)\n", worst, kGoalMs);
  return 0;
}
