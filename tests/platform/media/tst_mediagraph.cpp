#include "media/MediaGraph.h"

#include "MediaFiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using platform::MediaEvent;
using platform::MediaGraph;

namespace {
constexpr int64_t kMs = 1000000; // ns
}

class TestMediaGraph : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void renderFile_data();
  void renderFile();
  void seekSettles_data();
  void seekSettles();
  void stepAdvancesOneFrame();
  void stopGoesBackToStartAndStaysSeekable();
  void endOfStreamIsReported();
  void framesReachTheMainThread();
  void unknownAudioSinkGivesNoGraph();
  void closedGraphRefusesEverything();

private:
  std::unique_ptr<MediaGraph> open(const QString &name);
  QString path(const QString &name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

void TestMediaGraph::initTestCase() {
  QVERIFY(dir_.isValid());
  struct Make {
    const char *name;
    QStringList args;
  };
  const QList<Make> files = {
      {"av_mp3.flv", mediafiles::testPattern("320x240", 2) + mediafiles::sine(2) +
                         QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"av_aac.flv", mediafiles::testPattern("320x240", 2) + mediafiles::sine(2) +
                         QStringList{"-c:v", "flv1", "-c:a", "aac"}},
      {"audio.flv", mediafiles::sine(2) + QStringList{"-c:a", "libmp3lame"}},
      {"red.flv", mediafiles::solidColour("red", "160x120", 1) + QStringList{"-c:v", "flv1", "-q:v", "2"}},
  };
  for (const Make &m : files) {
    QString error;
    QVERIFY2(mediafiles::make(path(m.name), m.args, &error), qPrintable(error));
  }
  QVERIFY(QFile::copy(path("av_mp3.flv"), path(QString::fromUtf8("a #1 ?%20 \xc3\xbc!'\".flv"))));
  QFile text(path("notes.flv"));
  QVERIFY(text.open(QIODevice::WriteOnly));
  text.write("this is not a video\n");
}

std::unique_ptr<MediaGraph> TestMediaGraph::open(const QString &name) {
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 10000});
  if (graph && !graph->renderFile(path(name)))
    return nullptr;
  return graph;
}

void TestMediaGraph::renderFile_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("renders");
  QTest::addColumn<QSize>("picture"); // invalid: no picture

  QTest::newRow("flv1 + mp3") << "av_mp3.flv" << true << QSize(320, 240);
  QTest::newRow("flv1 + aac") << "av_aac.flv" << true << QSize(320, 240);
  QTest::newRow("video only") << "red.flv" << true << QSize(160, 120);
  QTest::newRow("audio only") << "audio.flv" << true << QSize();
  QTest::newRow("URI characters in the name") << QString::fromUtf8("a #1 ?%20 \xc3\xbc!'\".flv") << true
                                              << QSize(320, 240);
  QTest::newRow("missing file") << "nothing here.flv" << false << QSize();
  QTest::newRow("not a video") << "notes.flv" << false << QSize();
}

void TestMediaGraph::renderFile() {
  QFETCH(QString, name);
  QFETCH(bool, renders);
  QFETCH(QSize, picture);
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 10000});
  QVERIFY(graph);
  QCOMPARE(graph->renderFile(path(name)), renders);
  QSize size, aspect;
  QCOMPARE(graph->nativeVideoSize(&size, &aspect), picture.isValid());
  if (picture.isValid()) {
    QCOMPARE(size, picture);
    QCOMPARE(aspect, QSize(4, 3));
    int64_t duration = 0;
    QVERIFY(graph->duration(&duration));
    QVERIFY2(duration > 900 * kMs, qPrintable(QString::number(duration)));
  }
}

void TestMediaGraph::seekSettles_data() {
  QTest::addColumn<bool>("playing");
  QTest::addColumn<int>("targetMs");
  QTest::newRow("paused, forward") << false << 1000;
  QTest::newRow("paused, between frames") << false << 1020;
  QTest::newRow("paused, back to start") << false << 0;
  QTest::newRow("playing, forward") << true << 1500;
  QTest::newRow("playing, back") << true << 200;
}

void TestMediaGraph::seekSettles() {
  QFETCH(bool, playing);
  QFETCH(int, targetMs);
  auto graph = open("av_mp3.flv");
  QVERIFY(graph);
  if (playing) {
    QVERIFY(graph->run());
    QTest::qWait(300);
  }
  QVERIFY(graph->seek(targetMs * kMs));
  // Read at once: the new position must already be in place.
  int64_t position = -1;
  QVERIFY(graph->position(&position));
  QVERIFY2(position >= targetMs * kMs && position < (targetMs + 150) * kMs,
           qPrintable(QString::number(position / kMs)));
}

void TestMediaGraph::stepAdvancesOneFrame() {
  auto graph = open("av_mp3.flv");
  QVERIFY(graph);
  QVERIFY(graph->canStep());
  // The encoder's audio delay puts the pictures at 25 ms + 40 ms * n.
  QVERIFY(graph->seek(425 * kMs));
  int64_t before = -1, after = -1;
  QVERIFY(graph->position(&before));
  QCOMPARE(before, 425 * kMs);
  QVERIFY(graph->step());
  QVERIFY(graph->position(&after));
  QCOMPARE(after - before, 40 * kMs); // 25 frames a second
  QVERIFY(graph->step());
  QVERIFY(graph->position(&after));
  QCOMPARE(after - before, 80 * kMs);
  // The step is reported too, on this thread.
  bool reported = false;
  QTRY_VERIFY([&] {
    MediaEvent e;
    while (graph->nextEvent(&e))
      reported = reported || e.kind == MediaEvent::StepDone;
    return reported;
  }());
}

void TestMediaGraph::stopGoesBackToStartAndStaysSeekable() {
  auto graph = open("av_mp3.flv");
  QVERIFY(graph);
  QVERIFY(graph->run());
  QTest::qWait(400);
  QVERIFY(graph->stop());
  int64_t position = -1;
  QVERIFY(graph->position(&position));
  QCOMPARE(position, 0);
  QVERIFY(graph->seek(800 * kMs));
  QVERIFY(graph->position(&position));
  QCOMPARE(position, 800 * kMs);
}

void TestMediaGraph::endOfStreamIsReported() {
  auto graph = open("red.flv");
  QVERIFY(graph);
  QSignalSpy pending(graph.get(), &MediaGraph::eventsPending);
  QVERIFY(graph->run());
  QList<MediaEvent::Kind> kinds;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        MediaEvent e;
        while (graph->nextEvent(&e))
          kinds << e.kind;
        return kinds.contains(MediaEvent::EndOfStream);
      }(),
      10000);
  QVERIFY(!pending.isEmpty());
  QVERIFY(!kinds.contains(MediaEvent::Error));
}

void TestMediaGraph::framesReachTheMainThread() {
  auto graph = MediaGraph::create({QStringLiteral("fakesink"), 10000});
  QVERIFY(graph);
  QSignalSpy ready(graph.get(), &MediaGraph::frameReady);
  QVERIFY(graph->renderFile(path("red.flv")));
  QTRY_VERIFY(!ready.isEmpty());
  QSize aspect;
  const QImage frame = graph->takeFrame(&aspect);
  QCOMPARE(frame.size(), QSize(160, 120));
  QCOMPARE(aspect, QSize(4, 3));
  const QColor c = frame.pixelColor(80, 60);
  QVERIFY2(c.red() > 200 && c.green() < 40 && c.blue() < 40, qPrintable(c.name()));
  // Taken once: nothing new until the next picture.
  QVERIFY(graph->takeFrame(nullptr).isNull());
  // The picture outlives the graph.
  graph.reset();
  QCOMPARE(frame.pixelColor(80, 60), c);
}

void TestMediaGraph::unknownAudioSinkGivesNoGraph() {
  QVERIFY(!MediaGraph::create({QStringLiteral("no-such-sink"), 1000}));
}

void TestMediaGraph::closedGraphRefusesEverything() {
  auto graph = open("av_mp3.flv");
  QVERIFY(graph);
  graph->close();
  int64_t value = 0;
  QVERIFY(!graph->run());
  QVERIFY(!graph->pause());
  QVERIFY(!graph->stop());
  QVERIFY(!graph->seek(0));
  QVERIFY(!graph->step());
  QVERIFY(!graph->position(&value));
  QVERIFY(!graph->duration(&value));
  QVERIFY(!graph->nativeVideoSize(nullptr, nullptr));
  QVERIFY(!graph->renderFile(path("av_mp3.flv")));
}

QTEST_GUILESS_MAIN(TestMediaGraph)
#include "tst_mediagraph.moc"
