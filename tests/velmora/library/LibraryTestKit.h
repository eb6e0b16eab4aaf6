#pragma once
// A library in a temporary program folder for the library window tests:
// the frame decoder library copied in, "list" written, the managers made.

#include "_consts.h"
#include "listManager.h"
#include "treeManager.h"

#include "TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace librarytest {

// The lines of a "list" file as the program writes it.
inline QByteArray listFile(const QByteArray &body) {
  QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<library>\r\n" + body + "</library>\r\n";
  out.replace("\n", "\r\n");
  out.replace("\r\r\n", "\r\n");
  return out;
}

inline QByteArray itemElement(const QByteArray &name, const QByteArray &uri, const QByteArray &thumb,
                              const QByteArray &indent = "  ") {
  return indent + "<item type=\"item\">\n" + indent + "  <type>image</type>\n" + indent + "  <name>" + name +
         "</name>\n" + indent + "  <caption/>\n" + indent + "  <uri>" + uri + "</uri>\n" + indent + "  <thumb>" +
         thumb + "</thumb>\n" + indent + "  <comment/>\n" + indent + "</item>\n";
}

// One program folder with its library and tree.
struct Library {
  QTemporaryDir dir;
  QTreeWidget tree;
  std::unique_ptr<TListManager> list;
  std::unique_ptr<TTreeManager> manager;

  explicit Library(const QByteArray &listBytes = {}) {
    setAppFolder(dir.path());
    QFile::copy(QStringLiteral(VELMORA_DIST_DIR "/decoder.so"), gAppFolder + QStringLiteral("decoder.so"));
    QDir().mkpath(gAppFolder + QStringLiteral("video"));
    if (!listBytes.isEmpty())
      testing::writeAll(gAppFolder + QStringLiteral("list"), listBytes);
    list = std::make_unique<TListManager>();
    gListManager = list.get();
    tree.resize(240, 300);
  }
  void build(const TTreeManagerView &view = {}) {
    manager = std::make_unique<TTreeManager>(&tree, view);
    gTreeManager = manager.get();
  }
  ~Library() {
    manager.reset();
    gTreeManager = nullptr;
    gListManager = nullptr;
  }
  QByteArray saved() {
    list->SaveToFile(gAppFolder + QStringLiteral("list"));
    return testing::readAll(gAppFolder + QStringLiteral("list"));
  }
};

// The tree as text: captions, children in braces, "+" after an expanded
// node, "*" after the focused one.
inline QString dump(QTreeWidgetItem *node, const QTreeWidget &tree) {
  QString out = node->text(0);
  if (node->isExpanded())
    out += QLatin1Char('+');
  if (tree.currentItem() == node)
    out += QLatin1Char('*');
  if (node->childCount()) {
    QStringList children;
    for (int i = 0; i < node->childCount(); ++i)
      children << dump(node->child(i), tree);
    out += QLatin1Char('{') + children.join(QLatin1Char(',')) + QLatin1Char('}');
  }
  return out;
}

// While it lives, answers every message box with OK and keeps the text of
// the last one.
class MessageAnswerer {
public:
  MessageAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        text = box->text();
        ++count;
        box->accept();
      }
    });
    timer_.start(10);
  }
  QString text;
  int count = 0;

private:
  QTimer timer_;
};

// A folder on a small file system that can be run full. Where the process
// may have mounts of its own (EnterPrivateMounts), the folder gets a tmpfs
// and Fill() takes all of its space; elsewhere a file-size limit of 0 bytes
// stands in, so that every write fails as on a full disk.
class SmallDisk {
public:
  // A mount namespace of this process's own (as root, or in a user
  // namespace), whose mounts reach nothing outside. Must run before the
  // first thread starts: call it from the test's initMain().
  static bool EnterPrivateMounts() {
    bool own = ::unshare(CLONE_NEWNS) == 0;
    if (!own) {
      const QByteArray uid = QByteArray::number(::getuid()), gid = QByteArray::number(::getgid());
      // Kernels before 3.19 have no "setgroups" file; the maps work without it.
      own = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
      if (own)
        writeProc("/proc/self/setgroups", "deny");
      own = own && writeProc("/proc/self/uid_map", "0 " + uid + " 1") &&
            writeProc("/proc/self/gid_map", "0 " + gid + " 1");
    }
    privateMounts() = own && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return privateMounts();
  }

  // folder must exist and be empty.
  explicit SmallDisk(const QString &folder, qint64 bytes = 8 << 20) : folder_(folder) {
    const QByteArray options = "size=" + QByteArray::number(bytes);
    mounted_ = privateMounts() && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                                          options.constData()) == 0;
    if (!mounted_)
      ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
  }
  ~SmallDisk() {
    Release();
    if (mounted_)
      ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
  }

  bool Mounted() const { return mounted_; }
  // The system's words for a write that finds the disk full.
  QString Reason() const { return QString::fromLocal8Bit(std::strerror(mounted_ ? ENOSPC : EFBIG)); }

  // Takes up every byte left; true when writes now fail.
  bool Fill() {
    if (!mounted_) {
      ::getrlimit(RLIMIT_FSIZE, &oldLimit_);
      rlimit none = oldLimit_;
      none.rlim_cur = 0;
      limited_ = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
      return limited_;
    }
    const int fd = ::open(QFile::encodeName(folder_ + QStringLiteral("/") + kFiller).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      return false;
    const QByteArray block(64 << 10, 'f');
    for (qint64 size = block.size(); size > 0; size /= 2)
      while (::write(fd, block.constData(), size) == size) {
      }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  void Release() {
    if (limited_)
      ::setrlimit(RLIMIT_FSIZE, &oldLimit_);
    limited_ = false;
    QFile::remove(folder_ + QStringLiteral("/") + kFiller);
  }

  // Everything in the folder but the filler, hidden files too, relative to
  // it and sorted.
  QStringList Files() const {
    QStringList out;
    QDirIterator it(folder_, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next().mid(folder_.size() + 1);
      if (path != kFiller)
        out << path;
    }
    out.sort();
    return out;
  }

private:
  static inline const QString kFiller = QStringLiteral("filler");
  static bool &privateMounts() {
    static bool own = false;
    return own;
  }
  static bool writeProc(const char *path, const QByteArray &text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.constData(), text.size()) == text.size();
    if (fd >= 0)
      ::close(fd);
    return ok;
  }

  QString folder_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit oldLimit_{};
};

} // namespace librarytest
