/*
 * Tests how TDecoder loads the frame decoder library. The first live decoder loads the installed
 * decoder.so itself, and each further one loads a private copy, placed in TMPDIR or, where that
 * folder is unfit, under a velmora folder in XDG_CACHE_HOME; destroying a decoder deletes its
 * copy. Stub builds from STUBS_DIR act out a rejected open, a missing frame and a missing convert
 * export, while the real library under VELMORA_DIST_DIR decodes freshly made test videos. init
 * points both folders at fresh temporary ones, and cleanup requires gDecoderCount back at zero and
 * the temporary folder empty, so every test must destroy its decoders before it ends.
 */
#include "decoder.h"
#include "testvideos.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

namespace {

// The stub build whose open succeeds and reports a 4x2 frame; the other stub folders sit beside
// it.
const QString kStubs = QStringLiteral(STUBS_DIR);
const QString kFull = kStubs + QStringLiteral("/full");

// The file a pointer into a loaded module was loaded from.
QString moduleOf(const void *address) {
  // dladdr finds the module that contains the address; an address outside every loaded module
  // gives an empty text, which then matches no path.
  Dl_info info{};
  return dladdr(address, &info) && info.dli_fname ? QString::fromLocal8Bit(info.dli_fname) : QString();
}

// Hidden entries count too, so a dot-named leftover copy still fails the emptiness checks.
QStringList entries(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// What an EOSError raised by make() says, or an empty text when none came.
template <typename F> QString osErrorOf(F make) {
  // Only EOSError is caught; any other exception escapes and fails the test, and a make() that
  // throws nothing yields the empty text, which the callers' startsWith check then rejects.
  try {
    make();
  } catch (const EOSError &e) {
    return QString::fromLocal8Bit(e.what());
  }
  return {};
}

} // namespace

class TestDecoder : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void firstInstanceLoadsInstalledFile_data();
  void firstInstanceLoadsInstalledFile();
  void furtherInstancesLoadPrivateCopies();
  void loadFailuresLeaveNothing_data();
  void loadFailuresLeaveNothing();
  void unfitTempFolderFallsBack_data();
  void unfitTempFolderFallsBack();
  void mountedTempFolderFallsBack_data();
  void mountedTempFolderFallsBack();
  void rejectedOpen();
  void undeliveredFrameIsAnError();

  void thumbnailsOfARealVideo();
  void decodersOnTwoThreads();

private:
  // Replaced in each init, so every test starts with two new, empty folders.
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<QTemporaryDir> cache_;
  // The values from before init, null when the variable was unset, so cleanup can unset it again
  // rather than set it empty.
  QByteArray savedTmp_, savedCache_, savedRuntime_;
};

// Runs before each test and fails it at once if a decoder from an earlier test still lives,
// because which decoder loads the installed file depends on that count.
void TestDecoder::init() {
  // Each test watches a temporary folder and a cache folder of its own.
  savedTmp_ = qgetenv("TMPDIR");
  savedCache_ = qgetenv("XDG_CACHE_HOME");
  savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
  tmp_ = std::make_unique<QTemporaryDir>();
  cache_ = std::make_unique<QTemporaryDir>();
  QVERIFY(tmp_->isValid() && cache_->isValid());
  qputenv("TMPDIR", QFile::encodeName(tmp_->path()));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_->path()));
  // Unset, so the only folders in play are the two watched ones.
  qunsetenv("XDG_RUNTIME_DIR");
  QCOMPARE(gDecoderCount.load(), 0);
}

void TestDecoder::cleanup() {
  QCOMPARE(gDecoderCount.load(), 0);
  // A copy that its decoder's destructor did not delete shows up here; the failure message lists
  // the leftovers.
  QVERIFY2(entries(tmp_->path()).isEmpty(), qPrintable(entries(tmp_->path()).join(' ')));
  const auto restore = [](const char *name, const QByteArray &value) {
    // qgetenv gives a null array for an unset variable and an empty one for a variable set empty;
    // only the first is unset again.
    value.isNull() ? qunsetenv(name) : qputenv(name, value);
  };
  restore("TMPDIR", savedTmp_);
  restore("XDG_CACHE_HOME", savedCache_);
  restore("XDG_RUNTIME_DIR", savedRuntime_);
}

void TestDecoder::firstInstanceLoadsInstalledFile_data() {
  // The two rows check that a trailing slash does not change the reported module path, which must
  // be exactly kFull plus "/decoder.so".
  QTest::addColumn<QString>("folder");
  QTest::newRow("folder without trailing slash") << kFull;
  QTest::newRow("folder with trailing slash") << kFull + QLatin1Char('/');
}

void TestDecoder::firstInstanceLoadsInstalledFile() {
  QFETCH(QString, folder);
  TDecoder decoder(folder);
  QCOMPARE(gDecoderCount.load(), 1);
  // The first decoder loads the installed file directly, so it has no copy and writes nothing to
  // the temporary folder.
  QVERIFY(decoder.TempFile().isEmpty());
  QVERIFY(entries(tmp_->path()).isEmpty());
  decoder.Open(QStringLiteral("any.flv"));
  // moduleOf on an address inside the library's file information shows which file the module was
  // loaded from.
  QCOMPARE(moduleOf(decoder.FileInfo()), kFull + QStringLiteral("/decoder.so"));
  QCOMPARE(decoder.FrameWidth(), 4);
  QCOMPARE(decoder.FrameHeight(), 2);
}

void TestDecoder::furtherInstancesLoadPrivateCopies() {
  // a is the first decoder alive; b and c must each load a copy of their own.
  auto a = std::make_unique<TDecoder>(kFull);
  auto b = std::make_unique<TDecoder>(kFull);
  auto c = std::make_unique<TDecoder>(kFull);
  QCOMPARE(gDecoderCount.load(), 3);
  QVERIFY(a->TempFile().isEmpty());
  for (TDecoder *d : {b.get(), c.get()}) {
    // Copies go straight into TMPDIR, and their group and other write bits must be clear.
    QCOMPARE(QFileInfo(d->TempFile()).absolutePath(), QDir(tmp_->path()).absolutePath());
    QVERIFY(QFile::exists(d->TempFile()));
    QCOMPARE(QFile::permissions(d->TempFile()) & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
  }
  QVERIFY(b->TempFile() != c->TempFile());
  // Each works on a module of its own.
  for (TDecoder *d : {a.get(), b.get(), c.get()})
    d->Open(QStringLiteral("any.flv"));
  // Distinct FileInfo addresses show that each copy is a separate module with its own state;
  // loading the same path twice would give back the one module already loaded.
  QVERIFY(a->FileInfo() != b->FileInfo() && b->FileInfo() != c->FileInfo());
  QCOMPARE(moduleOf(b->FileInfo()), b->TempFile());

  const QString bCopy = b->TempFile();
  b.reset();
  // Destroying a decoder deletes its copy at once.
  QVERIFY(!QFile::exists(bCopy));
  QCOMPARE(gDecoderCount.load(), 2);
  a.reset();
  QCOMPARE(gDecoderCount.load(), 1);
  // The installed file is free again, but one decoder still lives: a copy.
  auto d = std::make_unique<TDecoder>(kFull);
  QVERIFY(!d->TempFile().isEmpty());
  c.reset();
  d.reset();
  QCOMPARE(gDecoderCount.load(), 0);
  TDecoder e(kFull);
  // Only when no decoder is alive does a new one load the installed file again.
  QVERIFY(e.TempFile().isEmpty());

  // A program that ends without destroying its decoders removes their
  // copies first; the decoders go on working on what they loaded.
  auto f = std::make_unique<TDecoder>(kFull);
  const QString fCopy = f->TempFile();
  TDecoder::RemovePrivateCopies();
  QVERIFY(!QFile::exists(fCopy));
  f->Open(QStringLiteral("any.flv"));
  QCOMPARE(f->FrameWidth(), 4);
  f.reset();
  // e still lives until the end of this function, so the count is 1 here; it reaches zero before
  // cleanup runs.
  QCOMPARE(gDecoderCount.load(), 1);
}

// Each failure is tried once as the first decoder, loading the installed file, and once with
// another decoder alive, so the copying path runs; said is text the error message must contain.
void TestDecoder::loadFailuresLeaveNothing_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<bool>("anotherLives");
  QTest::addColumn<QString>("said");
  QTest::newRow("no library") << QDir::tempPath() + QStringLiteral("/nowhere") << false << "decoder.so";
  QTest::newRow("no library, as a copy") << QDir::tempPath() + QStringLiteral("/nowhere") << true << "decoder.so";
  QTest::newRow("no convert") << kStubs + QStringLiteral("/noconvert") << false << "convert";
  QTest::newRow("no convert, as a copy") << kStubs + QStringLiteral("/noconvert") << true << "convert";
  // Loading or copying it would wait for a writer for ever.
  QTest::newRow("a named pipe") << "pipe" << false << "decoder.so: it is a named pipe, not a regular file";
  QTest::newRow("a named pipe, as a copy") << "pipe" << true << "decoder.so: it is a named pipe, not a regular file";
}

void TestDecoder::loadFailuresLeaveNothing() {
  QFETCH(QString, folder);
  QFETCH(bool, anotherLives);
  QFETCH(QString, said);
  QTemporaryDir pipeFolder(cache_->filePath("pipe-XXXXXX")); // not in the watched temporary folder
  if (folder == "pipe") {
    folder = pipeFolder.path();
    QVERIFY(::mkfifo(QFile::encodeName(folder + "/decoder.so").constData(), 0600) == 0);
  }
  std::unique_ptr<TDecoder> other;
  if (anotherLives)
    other = std::make_unique<TDecoder>(kFull);
  // Taken after the optional other decoder is made, so a failed construction must leave the count
  // exactly where it was.
  const int before = gDecoderCount.load();
  const QString message = osErrorOf([&] { TDecoder d(folder); });
  QVERIFY2(message.startsWith(QStringLiteral("System Error.")), qPrintable(message));
  QVERIFY2(message.contains(said), qPrintable(message));
  QCOMPARE(gDecoderCount.load(), before);
  // A half-made copy from the failed attempt must not be left behind either.
  QVERIFY(entries(tmp_->path()).isEmpty());
}

// Each row gives a TMPDIR that must not receive the copy; permissions 0 means the folder is not
// made at all.
void TestDecoder::unfitTempFolderFallsBack_data() {
  QTest::addColumn<QString>("tempFolder");
  QTest::addColumn<int>("permissions");
  QTest::newRow("missing") << QStringLiteral("missing") << 0;
  // Another user could swap the copy for a library of theirs before it is loaded.
  QTest::newRow("writable by all, not sticky") << QStringLiteral("open") << 0777;
}

void TestDecoder::unfitTempFolderFallsBack() {
  QFETCH(QString, tempFolder);
  QFETCH(int, permissions);
  const QString unfit = tmp_->filePath(tempFolder);
  if (permissions) {
    QVERIFY(QDir().mkpath(unfit));
    QCOMPARE(::chmod(QFile::encodeName(unfit).constData(), mode_t(permissions)), 0);
  }
  qputenv("TMPDIR", QFile::encodeName(unfit));
  // first holds the installed file, so second must make a copy and therefore pick a folder for it.
  TDecoder first(kFull);
  {
    TDecoder second(kFull);
    const QString copy = second.TempFile();
    // The fallback for an unfit TMPDIR is the velmora folder in XDG_CACHE_HOME.
    QVERIFY2(copy.startsWith(cache_->path() + QStringLiteral("/velmora/")), qPrintable(copy));
    QVERIFY(QFile::exists(copy));
    QVERIFY(entries(unfit).isEmpty());
    second.Open(QStringLiteral("any.flv"));
    QCOMPARE(moduleOf(second.FileInfo()), copy);
  }
  // Once second is destroyed, the fallback folder holds no entries.
  QVERIFY(entries(cache_->filePath(QStringLiteral("velmora"))).isEmpty());
  // cleanup requires tmp_ to be empty, so the world-writable folder is removed here; the missing
  // one was never made.
  if (permissions)
    QDir(unfit).removeRecursively();
}

// noexec leaves no library in the folder loadable, and size=4k leaves no room for the copy; either
// way the copy must go to the cache folder.
void TestDecoder::mountedTempFolderFallsBack_data() {
  QTest::addColumn<QString>("options");
  QTest::newRow("libraries cannot be loaded from it") << "noexec";
  QTest::newRow("no room for the copy") << "size=4k";
}

void TestDecoder::mountedTempFolderFallsBack() {
  QFETCH(QString, options);
  // Such a temporary folder needs a mount of its own: made in a private
  // mount namespace, where the system allows one, by a helper that creates
  // two decoders there and prints the second one's copy.
  QTemporaryDir mounted;
  // Runs as root inside the new namespaces: it mounts a tmpfs with the row's options on $2,
  // exiting with 90 when that fails, then execs the probe with TMPDIR on the mount, the cache in
  // $3 and no XDG_RUNTIME_DIR.
  const QString script = QStringLiteral(
      "mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 90; "
      "TMPDIR=\"$2\" XDG_CACHE_HOME=\"$3\" exec env -u XDG_RUNTIME_DIR \"$4\" \"$5\"");
  QProcess p;
  // unshare -rm makes a user namespace that maps the caller to root, plus a mount namespace, so
  // the mount reaches nothing outside. The "sh" after the script becomes $0, which makes options
  // $1.
  p.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                      QStringLiteral("sh"), options, mounted.path(), cache_->path(),
                                      QStringLiteral(PROBE), kFull});
  if (!p.waitForStarted() || !p.waitForFinished(60000))
    QSKIP("unshare is not available");
  // Exit code 90 or a complaint from unshare means the system refused the namespace or the mount;
  // that says nothing about the decoder, so the test is skipped rather than failed.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() == 90 ||
      p.readAllStandardError().contains("unshare"))
    QSKIP("no private mount namespace here");
  const QString copy = QString::fromLocal8Bit(p.readAllStandardOutput().trimmed());
  // The probe exits 0 only when both decoders were made and gDecoderCount fell back to zero; 1
  // means a decoder threw, and its message is on stderr.
  QCOMPARE(p.exitCode(), 0);
  QVERIFY2(copy.startsWith(cache_->path() + QStringLiteral("/velmora/")), qPrintable(copy));
  // The printed copy was deleted when the probe's second decoder was destroyed.
  QVERIFY(!QFile::exists(copy));
}

void TestDecoder::rejectedOpen() {
  // This stub's open returns 7, a failure code.
  TDecoder decoder(kStubs + QStringLiteral("/reject"));
  // Spaces and non-ASCII letters check that the message carries the path whole; the message is
  // read back as UTF-8.
  const QString path = QStringLiteral("/videos/my clip – été.flv");
  try {
    decoder.Open(path, 0, 0);
    QFAIL("no error");
  } catch (const EMPEG2Error &e) {
    QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unable to open video file: ") + path);
  }
  // A failed open leaves no file information behind.
  QVERIFY(!decoder.FileInfo());
}

void TestDecoder::undeliveredFrameIsAnError() {
  // This stub's getNextFrame hands back no frame at all; NextFrame must turn that into an
  // EMPEG2Error.
  TDecoder decoder(kStubs + QStringLiteral("/noframe"));
  decoder.Open(QStringLiteral("any.flv"));
  decoder.Seek(0);
  QVERIFY_THROWS_EXCEPTION(EMPEG2Error, decoder.NextFrame());
}

void TestDecoder::thumbnailsOfARealVideo() {
  QTemporaryDir videos;
  const QString file = videos.filePath(QStringLiteral("clip.flv"));
  // "-g 1000" asks for a keyframe interval longer than the three-second video, so only its first
  // frame is a keyframe and every seek must decode forward from it.
  QVERIFY(testvideos::make(file, {{"-c:v", "flv1", "-g", "1000"}, "25", "320x240", 3, {}}));
  const QList<double> times = testvideos::frameTimes(file);
  TDecoder decoder(QStringLiteral(VELMORA_DIST_DIR));
  decoder.Open(file, 0, 0);
  const TDecoderFileInfo *info = decoder.FileInfo();
  QVERIFY(info);
  // "%0.2d" pads to two digits, so a three-second video reads 00:00:03.
  QCOMPARE(QString::asprintf("%dx%d %.2ffps %0.2d:%0.2d:%0.2d", info->VideoWidth, info->VideoHeight,
                             info->FrameRate, info->Hours, info->Minutes, info->Seconds),
           QStringLiteral("320x240 25.00fps 00:00:03"));
  // The six thumbnail positions of the new-video dialog.
  const int step = info->Length / 6;
  // With a Length of 3000, step is 500 and the six seeks go to 0, 500 … 2500; each must yield the
  // frame that is shown at that time.
  for (int i = 0; i < 6; ++i) {
    decoder.Seek(i * step);
    const TDecoderFrame *frame = decoder.NextFrame();
    QCOMPARE(testvideos::frameNumber(frame->Pixels, decoder.FrameWidth()),
             testvideos::frameShownAt(times, i * step));
  }
}

void TestDecoder::decodersOnTwoThreads() {
  QTemporaryDir videos;
  const QString small = videos.filePath(QStringLiteral("small.flv"));
  const QString large = videos.filePath(QStringLiteral("large.flv"));
  QVERIFY(testvideos::make(small, {{"-c:v", "flv1"}, "25", "160x120", 3, {}}));
  QVERIFY(testvideos::make(large, {{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "25", "320x240", 3, {}}));
  // Each decoder plays its whole video while the other does too; shared
  // state in the library would mix up their sizes or frames.
  const auto play = [](TDecoder *decoder, const QString &file, QString *result) {
    try {
      decoder->Open(file);
      // 75 frames are three seconds at 25 per second. Each frame carries its own number, so a
      // skipped frame or a frame from the other video shows as a mismatch.
      for (int i = 0; i < 75; ++i) {
        const int n = testvideos::frameNumber(decoder->NextFrame()->Pixels, decoder->FrameWidth());
        if (n != i) {
          *result = QStringLiteral("frame %1 where %2 was due").arg(n).arg(i);
          return;
        }
      }
      *result = QStringLiteral("%1x%2").arg(decoder->FrameWidth()).arg(decoder->FrameHeight());
    } catch (const std::exception &e) {
      *result = QString::fromUtf8(e.what());
    }
  };
  TDecoder first(QStringLiteral(VELMORA_DIST_DIR));
  TDecoder second(QStringLiteral(VELMORA_DIST_DIR));
  // second must work on a private copy; otherwise both threads would share one module and the test
  // would prove nothing.
  QVERIFY(!second.TempFile().isEmpty());
  QString a, b;
  // a and b are each written only by their own thread and read after join, so no lock is needed.
  std::thread ta(play, &first, small, &a);
  std::thread tb(play, &second, large, &b);
  ta.join();
  tb.join();
  QCOMPARE(a, QStringLiteral("160x120"));
  QCOMPARE(b, QStringLiteral("320x240"));
}

QTEST_GUILESS_MAIN(TestDecoder)
#include "tst_decoder.moc"
