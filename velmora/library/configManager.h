#pragma once
// The settings of velmora and their file "config".

#include "core/XmlDocument.h"

#include <QByteArray>
#include <QString>

struct TConfigRecord {
  QByteArray Port = "80"; // 8-bit text; any text is accepted here
  bool AutoStart = false;
};

class TConfigManager {
public:
  // Loads gAppFolder + "config".
  TConfigManager();
  // Does not write: the owner saves with SaveToFile() and reports its errors.
  ~TConfigManager();

  // A missing file gives the defaults. A file that cannot be parsed, is
  // larger than kMaxFileSize, or a folder, pipe or device in its place, is
  // moved aside and the defaults are used; LoadWarning() then says so. One
  // that could not be read stays where it is, and is not saved over.
  void LoadFromFile(const QString &fileName);
  void SetDefaults();
  // Replaces the file atomically; false (and *error) when it could not be
  // written, or is the file that could not be read.
  bool SaveToFile(const QString &fileName, QString *error = nullptr);

  // A port and a flag, and whatever else a user put there: far below this.
  static constexpr qint64 kMaxFileSize = qint64(1) << 20;

  static QString FileName();

  // A message for the user about the last load, or empty.
  const QString &LoadWarning() const { return FLoadWarning; }

  TConfigRecord FConfig;

private:
  platform::XmlDocument FXml;
  QString FLoadWarning;
  QString FKeptFile;
};

extern TConfigManager *gConfigManager;
