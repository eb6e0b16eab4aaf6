#pragma once
// The output presets, read once from the presets file "command" in the
// program folder. A preset is addressed by its preset index: its position,
// from 0, among the root's child elements in document order. Each has a
// display name ("format"), encoder parameters ("params", handed on as a
// command line would split them) and an output extension without the dot
// ("ext"); the names are found without regard to letter case.

#include "core/XmlDocument.h"

#include <QList>
#include <QString>
#include <QStringList>

class TCommandManager {
public:
  // Reads trevind::gAppFolder + "command".
  TCommandManager();
  ~TCommandManager();

  // A missing file gives no presets. A file the XML reader rejects gives no
  // presets either, and LoadError() says why (for the caller to show).
  void LoadFromFile(const QString &FileName);
  static QString FileName();
  const QString &LoadError() const { return FLoadError; }

  int Count() const { return FFormats.size(); }
  // True for an index that names a preset with its "params" and a non-empty
  // "ext": the presets the runner can convert with.
  bool IsValid(int Index) const;
  // Empty for an index that names no preset, or a preset without the element.
  QString GetParams(int Index) const;
  QString GetExt(int Index) const;

  // The display names, in preset order (index here = preset index).
  QStringList FFormats;

private:
  const platform::XmlNode *Preset(int Index) const;

  platform::XmlDocument FXml;
  QList<const platform::XmlNode *> FPresets;
  QString FLoadError;
};

extern TCommandManager *gCommandManager;
