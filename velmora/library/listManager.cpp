/*
 * Holds the library as an XML tree, and reads, adds, edits and deletes its categories and items by
 * position. The root's children with type="category" or type="item" form the entry list. Items may
 * sit at the root or inside a category. Most methods take a category index into that list, and a
 * negative index means the root itself. A file that LoadProgramFile reports as kept unread is
 * refused by SaveToFile for the rest of the run.
 */
#include "listManager.h"

using platform::XmlNode;

TListManager *gListManager = nullptr;

TListManager::TListManager() { LoadFromFile(FileName()); }

TListManager::~TListManager() = default;

QString TListManager::FileName() { return gAppFolder + QStringLiteral("list"); }

void TListManager::LoadFromFile(const QString &fileName) {
  const TLoadedFile loaded = LoadProgramFile(FXml, fileName, QStringLiteral("library file"),
                                             QStringLiteral("the library starts empty"), kMaxFileSize);
  FLoadWarning = loaded.Warning;
  FKeptFile = loaded.Kept;
  // The root is renamed "library" whatever the file called it, so the next save writes that name.
  FXml.root().setName("library");
}

bool TListManager::SaveToFile(const QString &fileName, QString *error) {
  if (!FKeptFile.isEmpty() && SameFile(fileName, FKeptFile)) {
    if (error)
      *error = QStringLiteral("it could not be read at start, so nothing is saved over it in this run");
    return false;
  }
  FXml.setDeclarationEncoding("UTF-8");
  return FXml.save(fileName, error);
}

bool TListManager::IsCategory(const XmlNode *node) {
  // Elements are told apart by their type attribute, not their tag, so any element with
  // type="category" counts as a category.
  return node && node->isElement() && node->attribute("type") == "category";
}

bool TListManager::IsItem(const XmlNode *node) {
  return node && node->isElement() && node->attribute("type") == "item";
}

QList<XmlNode *> TListManager::Entries() const {
  QList<XmlNode *> out;
  const XmlNode &root = FXml.root();
  // Children without either type are skipped, so entry indices count only categories and items.
  // Example: root children category, untyped element, item give entries 0 and 1.
  for (int i = 0; i < root.childCount(); ++i)
    if (IsCategory(root.child(i)) || IsItem(root.child(i)))
      out.append(root.child(i));
  return out;
}

QList<XmlNode *> TListManager::CategoryItems(const XmlNode *category) const {
  QList<XmlNode *> out;
  if (!category)
    return out;
  for (int i = 0; i < category->childCount(); ++i)
    if (IsItem(category->child(i)))
      out.append(category->child(i));
  return out;
}

TVideoLibraryCategoryData TListManager::ReadCategory(const XmlNode *node) {
  TVideoLibraryCategoryData c;
  c.Name = node->wideAttribute("name");
  c.Caption = node->wideAttribute("caption");
  c.Path = node->wideAttribute("path");
  return c;
}

TVideoLibraryItemData TListManager::ReadItem(const XmlNode *node) {
  TVideoLibraryItemData item;
  item.Name = node->wideChildText("name");
  item.Caption = node->wideChildText("caption");
  item.Uri = node->wideChildText("uri");
  item.Thumb = node->wideChildText("thumb");
  item.Comment = node->wideChildText("comment");
  return item;
}

XmlNode *TListManager::ParentOf(int categoryIndex) const {
  if (categoryIndex < 0)
    return const_cast<XmlNode *>(&FXml.root());
  const QList<XmlNode *> entries = Entries();
  // An index past the list, or one that points at an item, gives nullptr, and callers then do
  // nothing.
  if (categoryIndex >= entries.size() || !IsCategory(entries[categoryIndex]))
    return nullptr;
  return entries[categoryIndex];
}

void TListManager::AddCategory(const TVideoLibraryCategoryData &category) {
  XmlNode *e = FXml.root().appendElement("category");
  e->setAttribute("type", "category");
  e->setWideAttribute("name", category.Name);
  e->setWideAttribute("caption", category.Caption);
  e->setWideAttribute("path", category.Path);
}

void TListManager::AddItem(int categoryIndex, const TVideoLibraryItemData &item) {
  XmlNode *parent = ParentOf(categoryIndex);
  if (!parent)
    return;
  XmlNode *e = parent->appendElement("item");
  e->setAttribute("type", "item");
  // Besides the type attribute that IsItem checks, the item gets a child element named type with
  // text "image".
  e->appendElement("type", "image");
  e->appendElement("name")->setWideText(item.Name);
  e->appendElement("caption")->setWideText(item.Caption);
  e->appendElement("uri")->setWideText(item.Uri);
  e->appendElement("thumb")->setWideText(item.Thumb);
  e->appendElement("comment")->setWideText(item.Comment);
}

void TListManager::DeleteCategory(int index) {
  const QList<XmlNode *> entries = Entries();
  if (index < 0 || index >= entries.size())
    return;
  XmlNode &root = FXml.root();
  root.removeChild(root.indexOf(entries[index]));
}

XmlNode *TListManager::ItemAt(int categoryIndex, int itemIndex) const {
  XmlNode *parent = ParentOf(categoryIndex);
  if (!parent)
    return nullptr;
  // At the root the item index counts all entries, categories included. Example: with entries
  // category, item, ItemAt(-1, 0) returns the category.
  const QList<XmlNode *> items = categoryIndex < 0 ? Entries() : CategoryItems(parent);
  return (itemIndex >= 0 && itemIndex < items.size()) ? items[itemIndex] : nullptr;
}

void TListManager::DeleteItem(int categoryIndex, int itemIndex) {
  if (XmlNode *item = ItemAt(categoryIndex, itemIndex))
    item->parent()->removeChild(item->parent()->indexOf(item));
}

void TListManager::EditCategory(int index, const TVideoLibraryCategoryData &category) {
  const QList<XmlNode *> entries = Entries();
  if (index < 0 || index >= entries.size())
    return;
  // Only name and caption change; path keeps its value.
  entries[index]->setWideAttribute("name", category.Name);
  entries[index]->setWideAttribute("caption", category.Caption);
}

void TListManager::EditItem(int categoryIndex, int itemIndex, const TVideoLibraryItemData &item) {
  if (XmlNode *node = ItemAt(categoryIndex, itemIndex)) {
    // Only name and comment change; caption, uri and thumb keep their text.
    node->setWideChildText("name", item.Name);
    node->setWideChildText("comment", item.Comment);
  }
}
