/*
 * Tests for the atomic write, the atomic copy and the leftover clean-up. Each test works in a
 * fresh temporary folder and judges the result by reading content back and listing the folder.
 * Failure cases check that the old file is unchanged and that no temporary remains. Replacement
 * cases check that the mode and owner of the replaced file carry over. The clean-up cases build
 * names that match, or nearly match, the writer's temporary form and count what is removed; the
 * last one runs the clean-up from inside a live writer's callback.
 */
#include "FileSizeLimit.h"
#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::FileSizeLimit;

class TestAtomicFile : public QObject {
  Q_OBJECT
private slots:
  void failedWriteKeepsOldFile_data();
  void failedWriteKeepsOldFile();
  void noReplaceRefusesExistingFile();
  void copyRefusesPipeUnopened();
  void keepsRightsOfReplacedFile();
  void keepsOwnerOfReplacedFile();
  void removesOnlyLeftoverTemporaries();
  void livingWriterKeepsItsTemporary();
};

static QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

static QStringList leftovers(const QString &folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

void TestAtomicFile::failedWriteKeepsOldFile_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<qint64>("size");
  // Every row's new content is above the 4096 limit set below: 5000 bytes is 904 over, and 3 << 20
  // is 3145728 bytes.
  QTest::newRow("bytes, small") << "bytes" << qint64(5000);
  QTest::newRow("bytes, large") << "bytes" << qint64(3 << 20);
  QTest::newRow("copy") << "copy" << qint64(3 << 20);
}

void TestAtomicFile::failedWriteKeepsOldFile() {
  QFETCH(QString, how);
  QFETCH(qint64, size);
  QTemporaryDir dir;
  const QString path = dir.filePath("config");
  QVERIFY(platform::writeFileAtomically(path, "old bytes"));
  // The source is written before the limit is set, so only the replacing write or copy runs under
  // it.
  const QString source = dir.filePath("source");
  QVERIFY(platform::writeFileAtomically(source, QByteArray(size, 'x')));
  QString error;
  bool written;
  {
    // Scoped to this block so that only the one write or copy below runs under the limit.
    FileSizeLimit limit(4096);
    written = how == "copy" ? platform::copyFileAtomically(source, path, &error, platform::WriteMode::Replace)
                            : platform::writeFileAtomically(path, QByteArray(size, 'y'), &error);
  }
  QVERIFY(!written);
  QVERIFY2(error.contains(QStringLiteral("too large")), qPrintable(error));
  QCOMPARE(readAll(path), QByteArray("old bytes"));
  // Only the two named files remain, which shows the failed write left no temporary behind.
  QCOMPARE(leftovers(dir.path()), QStringList({"config", "source"}));
}

void TestAtomicFile::noReplaceRefusesExistingFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("thumb.jpg");
  QVERIFY(platform::writeFileAtomically(path, "first", nullptr, platform::WriteMode::NoReplace));
  QString error;
  // With NoReplace an existing target makes the second write fail with a message and leaves
  // neither new content nor a temporary.
  QVERIFY(!platform::writeFileAtomically(path, "second", &error, platform::WriteMode::NoReplace));
  QVERIFY(!error.isEmpty());
  QCOMPARE(readAll(path), QByteArray("first"));
  QCOMPARE(leftovers(dir.path()), QStringList({"thumb.jpg"}));
}

void TestAtomicFile::copyRefusesPipeUnopened() {
  QTemporaryDir dir;
  const QString source = dir.filePath("video.flv");
  // Opened for reading, a pipe without a writer waits for ever.
  QVERIFY(::mkfifo(QFile::encodeName(source).constData(), 0600) == 0);
  QString error;
  // The error names the file's kind before any open is tried. The listing, which includes system
  // entries such as pipes, shows that no copy or temporary was made.
  QVERIFY(!platform::copyFileAtomically(source, dir.filePath("copy.flv"), &error));
  QCOMPARE(error, QStringLiteral("Unable to read \"%1\": it is a named pipe, not a regular file").arg(source));
  QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList{"video.flv"});
}

void TestAtomicFile::keepsRightsOfReplacedFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("list");
  QVERIFY(platform::writeFileAtomically(path, "1"));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  QVERIFY(platform::writeFileAtomically(path, "2"));
  // 0x7077 keeps the owner, group and other bits of QFile::Permissions and drops the 0x0700 user
  // bits, which describe the current user's access rather than the stored mode.
  QCOMPARE(QFile::permissions(path) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

void TestAtomicFile::keepsOwnerOfReplacedFile() {
  if (::geteuid() != 0)
    QSKIP("only an administrator can give a file to another user");
  QTemporaryDir dir;
  const QString path = dir.filePath("list");
  QVERIFY(platform::writeFileAtomically(path, "1"));
  const QByteArray name = QFile::encodeName(path);
  const uid_t nobody = 65534;
  // The file is given another owner and a non-default mode, so the replacement made by root must
  // carry both over and not take its own.
  QVERIFY(::chown(name.constData(), nobody, nobody) == 0);
  QVERIFY(::chmod(name.constData(), 0640) == 0);
  QVERIFY(platform::writeFileAtomically(path, "2"));
  struct stat st {};
  QVERIFY(::stat(name.constData(), &st) == 0);
  QCOMPARE(st.st_uid, nobody);
  QCOMPARE(st.st_gid, gid_t(nobody));
  QCOMPARE(st.st_mode & 07777, mode_t(0640));
  QCOMPARE(readAll(path), QByteArray("2"));
}

void TestAtomicFile::removesOnlyLeftoverTemporaries() {
  QTemporaryDir dir;
  const QString top = dir.path();
  QVERIFY(QDir(top).mkpath("video/0a0b0c0d/deeper"));
  QVERIFY(QDir(top).mkpath("elsewhere"));
  // What kills left: the writer's own form, ".<name>.<7 base-36 digits>.tmp".
  const QStringList leftoversMade = {".list.0abc123.tmp", ".exp.vlf.1z141z3.tmp", "video/.181989fc.flv.0000000.tmp",
                                     "video/0a0b0c0d/.73bb8c64.jpg.1a2b3c4.tmp",
                                     "video/0a0b0c0d/deeper/.x.0zzzzzz.tmp"};
  // A user's own hidden files, near misses of that form, and leftovers in a
  // folder the clean-up is not given.
  const QStringList kept = {".bashrc", ".notes.txt.tmp", ".list.abc123.tmp", ".list.2000000.tmp",
                            ".list.0ABC123.tmp", "..0abc123.tmp", ".list.0abc123.tmp.bak", "list.0abc123.tmp",
                            "video/.flv.0abc12.tmp", "video/.x.1z141z4.tmp", "elsewhere/.list.0abc123.tmp"};
  // The kept names imply an upper bound on the suffix: 1z141z3 is removed, while 1z141z4 and
  // 2000000, also seven digits, are kept. Six digits, capitals, an empty name and extra text
  // before or after the form are kept too.
  for (const QString &name : leftoversMade + kept)
    QVERIFY(platform::writeFileAtomically(QDir(top).filePath(name), "x"));
  // Not regular files: never opened, never removed.
  QVERIFY(::mkfifo(QFile::encodeName(QDir(top).filePath("video/.p.0abc123.tmp")).constData(), 0600) == 0);
  QVERIFY(QFile::link(QDir(top).filePath("list"), QDir(top).filePath("video/.l.0abc123.tmp")));
  QVERIFY(QDir(top).mkdir("video/.d.0abc123.tmp"));
  // A link to a folder outside is not followed.
  QVERIFY(QFile::link(QDir(top).filePath("elsewhere"), QDir(top).filePath("video/linked")));

  // The first call does not recurse, so it removes only the two top-level temporaries. The three
  // under video go with the second, recursive call; a recursive first call would have reported 5.
  QCOMPARE(platform::removeLeftoverTemporaries(top, false), 2);
  QCOMPARE(platform::removeLeftoverTemporaries(QDir(top).filePath("video"), true), 3);
  for (const QString &name : leftoversMade)
    QVERIFY2(!QFileInfo::exists(QDir(top).filePath(name)), qPrintable(name));
  for (const QString &name : kept + QStringList{"video/.p.0abc123.tmp", "video/.d.0abc123.tmp"})
    QVERIFY2(QFileInfo::exists(QDir(top).filePath(name)), qPrintable(name));
  // The link points at a top-level list that was never made, so exists() follows it and reports it
  // missing; isSymLink checks the link itself.
  QVERIFY(QFileInfo(QDir(top).filePath("video/.l.0abc123.tmp")).isSymLink());
}

void TestAtomicFile::livingWriterKeepsItsTemporary() {
  QTemporaryDir dir;
  const QString path = dir.filePath("list");
  int removed = -1;
  QStringList during;
  QVERIFY(platform::writeFileAtomically(
      path,
      [&](const platform::ByteSink &sink, QString *) {
        // This runs while the write is in progress: the folder then holds only the writer's
        // temporary, and the clean-up must leave it alone.
        during = leftovers(dir.path());
        removed = platform::removeLeftoverTemporaries(dir.path(), false);
        return sink("new", 3);
      }));
  QCOMPARE(removed, 0);
  QCOMPARE(during.size(), 1);
  QVERIFY(during.first().startsWith(".list."));
  QCOMPARE(readAll(path), QByteArray("new"));
  // After the write, the temporary has become the target and nothing else is left.
  QCOMPARE(leftovers(dir.path()), QStringList{"list"});
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
