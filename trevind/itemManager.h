#pragma once
// The staging list: the files the user has just confirmed in the Add Files
// dialog, each with the chosen preset index and output folder, kept until
// the file list has made its rows from them. In memory only.

#include "core/XmlDocument.h"

#include <QString>

class TItemManager {
public:
  TItemManager();
  ~TItemManager();

  void Add(const QString &FileName, int Format, const QString &Path);
  void Clear();
  int Count() const;
  // For an index with no staged file: -1 (no preset) and an empty folder.
  int GetFormat(int Index) const;
  QString GetPath(int Index) const;

private:
  // Root "list" with one "item" (filename, format, path) per staged file.
  // Texts are kept as UTF-8: the staging list is never written.
  platform::XmlDocument FXml;
};

extern TItemManager *gItemManager;
