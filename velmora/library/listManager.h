#pragma once
// The video library as one XML document, stored in "list".
//
// Positions: the n-th entry of the library is the n-th child element of the
// root whose "type" is exactly "category" or "item"; the m-th video of a
// category is its m-th child element whose "type" is exactly "item". Anything
// else in a hand-edited file (comments, unknown elements) is kept and written
// back but never counted, so it cannot shift an edit or delete onto the
// wrong element. The tree is built by the same rule.

#include "_consts.h"
#include "core/XmlDocument.h"

#include <QList>
#include <QString>

class TListManager {
public:
  // Loads gAppFolder + "list".
  TListManager();
  // Does not write: the owner saves with SaveToFile() and reports its errors.
  ~TListManager();

  // A missing file gives an empty library. A file that cannot be parsed, is
  // larger than kMaxFileSize, or a folder, pipe or device in its place, is
  // moved aside, the library starts empty and LoadWarning() says so. One
  // that could not be read stays where it is, and is not saved over.
  void LoadFromFile(const QString &fileName);
  // Replaces the file atomically; false (and *error) when it could not be
  // written, or is the file that could not be read.
  bool SaveToFile(const QString &fileName, QString *error = nullptr);

  // A library of 100,000 videos with long names and comments takes some
  // 50 MB; a larger file is none of ours, and would take minutes to load.
  static constexpr qint64 kMaxFileSize = qint64(128) << 20;

  static QString FileName();
  const QString &LoadWarning() const { return FLoadWarning; }

  void AddCategory(const TVideoLibraryCategoryData &category);
  void AddItem(int categoryIndex, const TVideoLibraryItemData &item);
  void DeleteCategory(int index);
  void DeleteItem(int categoryIndex, int itemIndex);
  void EditCategory(int index, const TVideoLibraryCategoryData &category);
  void EditItem(int categoryIndex, int itemIndex, const TVideoLibraryItemData &item);

  // The entries by the position rule above, for the tree loader.
  QList<platform::XmlNode *> Entries() const;
  QList<platform::XmlNode *> CategoryItems(const platform::XmlNode *category) const;
  static bool IsCategory(const platform::XmlNode *node);
  static bool IsItem(const platform::XmlNode *node);
  static TVideoLibraryCategoryData ReadCategory(const platform::XmlNode *node);
  static TVideoLibraryItemData ReadItem(const platform::XmlNode *node);

  platform::XmlDocument FXml;

private:
  platform::XmlNode *ParentOf(int categoryIndex) const;
  // The video at that position, or nullptr.
  platform::XmlNode *ItemAt(int categoryIndex, int itemIndex) const;
  QString FLoadWarning;
  QString FKeptFile;
};

extern TListManager *gListManager;
