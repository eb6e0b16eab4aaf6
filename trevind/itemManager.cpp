/*
 * Keeps each staged file as an "item" element under a "list" root, with one child each for
 * filename, format number and path. Reads find an item by its root child position and parse the
 * text back. Count is the root's child count.
 */
#include "itemManager.h"

TItemManager *gItemManager = nullptr;

TItemManager::TItemManager() {
  FXml.setDeclarationEncoding("UTF-8");
  FXml.root().setName("list");
}

TItemManager::~TItemManager() = default;

void TItemManager::Add(const QString &FileName, int Format, const QString &Path) {
  platform::XmlNode *item = FXml.root().appendElement("item");
  item->appendElement("filename", FileName.toUtf8());
  item->appendElement("format", QByteArray::number(Format));
  item->appendElement("path", Path.toUtf8());
}

void TItemManager::Clear() { FXml.root().clearChildren(); }

int TItemManager::Count() const { return FXml.root().childCount(); }

int TItemManager::GetFormat(int Index) const {
  const platform::XmlNode *item = FXml.root().child(Index);
  return item ? item->childText("format").toInt() : -1;
}

QString TItemManager::GetPath(int Index) const {
  const platform::XmlNode *item = FXml.root().child(Index);
  return item ? QString::fromUtf8(item->childText("path")) : QString();
}
