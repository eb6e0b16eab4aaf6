#include "configManager.h"

#include "_consts.h"
#include "core/AtomicFile.h"

#include <QFileInfo>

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
  FLoadWarning.clear();
  if (!QFileInfo::exists(fileName)) {
    FXml.clear();
    SetDefaults();
  } else {
    QString error;
    if (!FXml.load(fileName, &error)) {
      // Never overwrite a file we could not read: keep it for the user.
      const QString kept = platform::moveAside(fileName);
      FLoadWarning = kept.isEmpty()
          ? QStringLiteral("The settings file \"%1\" could not be read (%2); the default settings are used.")
                .arg(fileName, error)
          : QStringLiteral("The settings file \"%1\" could not be read (%2); it was kept as \"%3\" and the default settings are used.")
                .arg(fileName, error, kept);
      FXml.clear();
      SetDefaults();
    } else {
      platform::XmlNode &root = FXml.root();
      // A missing element takes its default and is added, so the next save
      // writes a complete file.
      if (root.findChild("port"))
        FConfig.Port = root.childText("port");
      else {
        FConfig.Port = "80";
        root.appendElement("port", "80");
      }
      if (root.findChild("autostart"))
        FConfig.AutoStart = root.childText("autostart") == "true";
      else {
        FConfig.AutoStart = false;
        root.appendElement("autoStart", "false");
      }
    }
  }
  FXml.root().setName("config");
}

bool TConfigManager::SaveToFile(const QString &fileName, QString *error) {
  FXml.setDeclarationEncoding("UTF-8");
  // An unchanged port keeps its text as read, even characters the 8-bit
  // port text cannot hold.
  if (FXml.root().childText("port") != FConfig.Port)
    FXml.root().setChildText("port", FConfig.Port);
  FXml.root().setChildText("autostart", FConfig.AutoStart ? "true" : "false");
  return FXml.save(fileName, error);
}
