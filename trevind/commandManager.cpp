/*
 * Loads the presets file into an XML document that lives as long as the object, then indexes its
 * root's element children. FPresets holds pointers into that document and FFormats the matching
 * display names, so both lists share one preset index. Each accessor goes through Preset, which
 * turns an out-of-range index into null, so the accessor answers empty or false.
 */
#include "commandManager.h"

#include "_consts.h"
#include "core/CodePage.h"

#include <QFileInfo>

TCommandManager *gCommandManager = nullptr;

TCommandManager::TCommandManager() { LoadFromFile(FileName()); }

TCommandManager::~TCommandManager() = default;

QString TCommandManager::FileName() { return trevind::gAppFolder + QStringLiteral("command"); }

void TCommandManager::LoadFromFile(const QString &FileName) {
  // Everything is emptied first, so a missing or rejected file leaves no presets from an earlier
  // load and no pointers into the old document.
  FFormats.clear();
  FPresets.clear();
  FLoadError.clear();
  FXml.clear();
  if (!QFileInfo::exists(FileName))
    return;
  QString error;
  if (!FXml.load(FileName, &error)) {
    FLoadError = QStringLiteral("The presets file \"%1\" could not be read: %2").arg(FileName, error);
    return;
  }
  const platform::XmlNode &root = FXml.root();
  for (int i = 0; i < root.childCount(); ++i) {
    const platform::XmlNode *preset = root.child(i);
    if (!preset->isElement())
      continue; // comments are no presets
    FPresets.append(preset);
    FFormats.append(preset->wideChildText("format"));
  }
}

const platform::XmlNode *TCommandManager::Preset(int Index) const {
  return Index >= 0 && Index < FPresets.size() ? FPresets[Index] : nullptr;
}

bool TCommandManager::IsValid(int Index) const {
  const platform::XmlNode *preset = Preset(Index);
  // Only the presence of "params" is checked, so an empty params element still counts as valid.
  return preset && preset->findChild("params") && !preset->childText("ext").isEmpty();
}

QString TCommandManager::GetParams(int Index) const {
  const platform::XmlNode *preset = Preset(Index);
  return preset ? preset->wideChildText("params") : QString();
}

QString TCommandManager::GetExt(int Index) const {
  const platform::XmlNode *preset = Preset(Index);
  return preset ? preset->wideChildText("ext") : QString();
}
