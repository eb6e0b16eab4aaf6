#pragma once
// List files (".tfl"): the work list written to and read from an XML file,
// one "item" per file with its input path ("filename"), preset index
// ("format", decimal) and output folder ("path", or empty). The file is pure
// ASCII: characters beyond it are written as references (see
// core/XmlDocument.h), so every path is stored.

#include "core/XmlDocument.h"

#include <QString>

class TItemList;

class TSaveManager {
public:
  explicit TSaveManager(TItemList *Tree);
  ~TSaveManager();

  // Import: appends the file's entries to the list, all waiting. Reading is
  // lenient (any root and entry names, the three values found by name in any
  // letter case and order; a missing "path" is the default folder). An
  // entry without a file name or without an integer "format" ends the
  // import there: the entries before it have been added, it and the rest
  // are not, and the answer is false with *error naming it. A file the XML
  // reader refuses adds nothing (false, *error). A missing file adds
  // nothing and is no error.
  bool LoadFromFile(const QString &FileName, QString *error = nullptr);

  // Export: writes every row in list order. The old file is replaced only
  // once the new one is whole; false (and *error) when it could not be written.
  // The document built for it is freed again.
  bool SaveToFile(const QString &FileName, QString *error = nullptr);

private:
  TItemList *FTree;
  platform::XmlDocument FXml;
};

extern TSaveManager *gSaveManager;
