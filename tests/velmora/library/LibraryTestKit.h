#pragma once
// A library in a temporary program folder for the library window tests:
// the frame decoder library copied in, "list" written, the managers made.

#include "_consts.h"
#include "listManager.h"
#include "treeManager.h"

#include "TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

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

} // namespace librarytest
