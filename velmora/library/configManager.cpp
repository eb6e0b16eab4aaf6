#include "configManager.h"

#include "_consts.h"

TConfigManager *gConfigManager = nullptr;

TConfigManager::TConfigManager() { LoadFromFile(FileName()); }

TConfigManager::~TConfigManager() = default;

QString TConfigManager::FileName() { return gAppFolder + QStringLiteral("config"); }

void TConfigManager::SetDefaults() {
  FConfig = TConfigRecord();
  FXml.root().appendElement("port", "80");
  // Replaced by the next save; named with a capital S as files made from the
  // defaults have always been.
  FXml.root().appendElement("autoStart", "false");
}

void TConfigManager::LoadFromFile(const QString &fileName) {
  FXml.clear();
  const TLoadedFile loaded = LoadProgramFile(FXml, fileName, QStringLiteral("settings file"),
                                             QStringLiteral("the default settings are used"), kMaxFileSize);
  FLoadWarning = loaded.Warning;
  FKeptFile = loaded.Kept;
  platform::XmlNode &root = FXml.root();
  // A missing element takes its default and is added, so the next save
  // writes a complete file (all of them for a missing or refused file).
  FConfig = TConfigRecord();
  if (root.findChild("port"))
    FConfig.Port = root.childText("port");
  else
    root.appendElement("port", "80");
  // Named with a capital S, as files made from the defaults have always been.
  if (root.findChild("autostart"))
    FConfig.AutoStart = root.childText("autostart") == "true";
  else
    root.appendElement("autoStart", "false");
  root.setName("config");
}

bool TConfigManager::SaveToFile(const QString &fileName, QString *error) {
  if (!FKeptFile.isEmpty() && SameFile(fileName, FKeptFile)) {
    if (error)
      *error = QStringLiteral("it could not be read at start, so nothing is saved over it in this run");
    return false;
  }
  FXml.setDeclarationEncoding("UTF-8");
  // An unchanged port keeps its text as read, even characters the 8-bit
  // port text cannot hold.
  if (FXml.root().childText("port") != FConfig.Port)
    FXml.root().setChildText("port", FConfig.Port);
  FXml.root().setChildText("autostart", FConfig.AutoStart ? "true" : "false");
  return FXml.save(fileName, error);
}
