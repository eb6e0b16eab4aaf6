#include "FileSizeLimit.h"
#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using testing::FileSizeLimit;

class TestAtomicFile : public QObject {
  Q_OBJECT
private slots:
  void failedWriteKeepsOldFile_data();
  void failedWriteKeepsOldFile();
  void noReplaceRefusesExistingFile();
  void keepsRightsOfReplacedFile();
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
  const QString source = dir.filePath("source");
  QVERIFY(platform::writeFileAtomically(source, QByteArray(size, 'x')));
  QString error;
  bool written;
  {
    FileSizeLimit limit(4096);
    written = how == "copy" ? platform::copyFileAtomically(source, path, &error, platform::WriteMode::Replace)
                            : platform::writeFileAtomically(path, QByteArray(size, 'y'), &error);
  }
  QVERIFY(!written);
  QVERIFY2(error.contains(QStringLiteral("too large")), qPrintable(error));
  QCOMPARE(readAll(path), QByteArray("old bytes"));
  QCOMPARE(leftovers(dir.path()), QStringList({"config", "source"}));
}

void TestAtomicFile::noReplaceRefusesExistingFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("thumb.jpg");
  QVERIFY(platform::writeFileAtomically(path, "first", nullptr, platform::WriteMode::NoReplace));
  QString error;
  QVERIFY(!platform::writeFileAtomically(path, "second", &error, platform::WriteMode::NoReplace));
  QVERIFY(!error.isEmpty());
  QCOMPARE(readAll(path), QByteArray("first"));
  QCOMPARE(leftovers(dir.path()), QStringList({"thumb.jpg"}));
}

void TestAtomicFile::keepsRightsOfReplacedFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("list");
  QVERIFY(platform::writeFileAtomically(path, "1"));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  QVERIFY(platform::writeFileAtomically(path, "2"));
  QCOMPARE(QFile::permissions(path) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
