/*
 * Tests that files are opened and read only when they are regular files. The data functions pair a
 * special file kind or a fixed path with the expected failure and message. The test functions make
 * that file in a temporary folder, call the library, and compare the error text, the descriptor
 * flags and the bytes read. Pipes, sockets and links to them are included because a blocking open
 * or read on them would hang the test.
 */
#include "core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestRegularFile : public QObject {
  Q_OBJECT
private slots:
  void opensOnlyRegularFiles_data();
  void opensOnlyRegularFiles();
  void readsWholeFileOrSaysWhy_data();
  void readsWholeFileOrSaysWhy();
};

namespace {

// Makes the special file `kind` at path: every one of them would make a
// blocking open() or read() wait for ever, or read no file at all.
bool makeFile(const QString &kind, const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  if (kind == "regular") {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("bytes") == 5;
  }
  // Nothing is made, so the path stays absent.
  if (kind == "missing")
    return true;
  if (kind == "folder")
    return QDir().mkdir(path);
  if (kind == "pipe")
    return ::mkfifo(name.constData(), 0600) == 0;
  if (kind == "device")
    return QFile::link(QStringLiteral("/dev/zero"), path);
  if (kind == "link to pipe")
    return ::mkfifo((name + ".target").constData(), 0600) == 0 && QFile::link(path + ".target", path);
  if (kind == "socket") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must hold the name plus a terminating zero, which the zeroed address supplies. A
    // longer path fails the row rather than being cut short.
    if (size_t(name.size()) >= sizeof address.sun_path)
      return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind creates the socket file, and closing the descriptor leaves that file in place for the
    // open to meet.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }
  return false;
}

} // namespace

void TestRegularFile::opensOnlyRegularFiles_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<bool>("append");
  QTest::addColumn<QString>("reason"); // empty: opened
  for (const bool append : {false, true}) {
    const char *how = append ? "append" : "read";
    QTest::addRow("%s regular", how) << "regular" << append << "";
    QTest::addRow("%s folder", how) << "folder" << append << "it is a folder, not a file";
    QTest::addRow("%s pipe", how) << "pipe" << append << "it is a named pipe, not a regular file";
    QTest::addRow("%s link to pipe", how) << "link to pipe" << append << "it is a named pipe, not a regular file";
    QTest::addRow("%s device", how) << "device" << append << "it is a device, not a regular file";
    QTest::addRow("%s socket", how) << "socket" << append << "it is a socket, not a regular file";
  }
  // Without O_CREAT a missing file fails with the system's ENOENT text; with append, O_CREAT
  // creates it and the open succeeds.
  QTest::addRow("read missing") << "missing" << false << QString::fromLocal8Bit(std::strerror(ENOENT));
  QTest::addRow("append missing, created") << "missing" << true << "";
}

void TestRegularFile::opensOnlyRegularFiles() {
  QFETCH(QString, kind);
  QFETCH(bool, append);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const QString path = dir.filePath("velmora.log");
  QVERIFY(makeFile(kind, path));
  QString error;
  const int fd = platform::openRegularFile(path, append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY, &error);
  QCOMPARE(error, reason);
  // A descriptor is returned exactly when no reason is expected.
  QCOMPARE(fd >= 0, reason.isEmpty());
  if (fd < 0)
    return;
  // Opened without waiting, but handed over in blocking mode.
  QCOMPARE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  // The descriptor must also be closed on exec.
  QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
  QFile file;
  // The QFile overload must accept the same path, and reading through it returns the content
  // written by makeFile.
  QVERIFY(platform::openRegularFile(file, path, append ? QIODevice::Append : QIODevice::ReadOnly, &error));
  if (!append)
    QCOMPARE(file.readAll(), QByteArray("bytes"));
}

void TestRegularFile::readsWholeFileOrSaysWhy_data() {
  QTest::addColumn<QString>("path"); // "dir:name" names a file of the fixture
  QTest::addColumn<qint64>("size");  // of the fixture file, sparse
  QTest::addColumn<qint64>("limit");
  QTest::addColumn<int>("failure");
  QTest::addColumn<QString>("reason");
  using F = platform::ReadFailure;
  QTest::newRow("at the limit") << "dir:list" << qint64(102400) << qint64(102400) << int(F::None) << "";
  QTest::newRow("no limit") << "dir:list" << qint64(3 << 20) << qint64(-1) << int(F::None) << "";
  QTest::newRow("one byte over the limit")
      << "dir:list" << qint64(102401) << qint64(102400) << int(F::TooLarge)
      << "it is 100.0 kB (102401 bytes), more than the 100 kB allowed";
  // resize makes a sparse file, so 100 GB costs no disk space, and the row expects it to be
  // refused by its size alone.
  QTest::newRow("100 GB, not read") << "dir:list" << (qint64(100) << 30) << (qint64(256) << 20) << int(F::TooLarge)
                                    << "it is 100.0 GB (107374182400 bytes), more than the 256 MB allowed";
  // /proc files report size 0, so the limit can only be found while reading. The empty reason
  // means only that some message is expected.
  QTest::newRow("size unknown, read past the limit")
      << "/proc/self/maps" << qint64(0) << qint64(10) << int(F::TooLarge) << "";
  // Reading its first page fails with EIO: an I/O error mid-read.
  QTest::newRow("I/O error") << "/proc/self/mem" << qint64(0) << qint64(-1) << int(F::Unreadable)
                             << QString::fromLocal8Bit(std::strerror(EIO));
  QTest::newRow("pipe") << "/proc/self/fd/0" << qint64(0) << qint64(-1) << int(F::NotRegular) << "";
}

void TestRegularFile::readsWholeFileOrSaysWhy() {
  QFETCH(QString, path);
  QFETCH(qint64, size);
  QFETCH(qint64, limit);
  QFETCH(int, failure);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  if (path.startsWith("dir:")) {
    path = dir.filePath(path.mid(4));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(size));
  }
  int stdinPipe[2] = {-1, -1};
  if (path == "/proc/self/fd/0") {
    // A pipe nobody writes to: a blocking read would wait for ever.
    QVERIFY(::pipe(stdinPipe) == 0);
    // Standard input of the test process is replaced by the read end, so /proc/self/fd/0 resolves
    // to a pipe.
    QVERIFY(::dup2(stdinPipe[0], 0) == 0);
  }
  QByteArray bytes = "old";
  QString error;
  // These starting values must be changed by the call. bytes must stay "old" on every failure, and
  // why starts at Unreadable so that a success has to set None itself.
  platform::ReadFailure why = platform::ReadFailure::Unreadable;
  const bool read = platform::readRegularFile(path, &bytes, &error, limit, &why);
  QCOMPARE(int(why), failure);
  QCOMPARE(read, failure == int(platform::ReadFailure::None));
  if (!reason.isEmpty())
    QCOMPARE(error, reason);
  else
    QCOMPARE(error.isEmpty(), read);
  if (read)
    QCOMPARE(bytes, QByteArray(size, '\0'));
  else
    QCOMPARE(bytes, QByteArray("old"));
}

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
