#include "overwriteManager.h"

#include "_consts.h"

#include <QFileInfo>

TOverwriteManager *gOverwriteManager = nullptr;

namespace {

// Position of the extension's dot in the last path segment, or -1.
qsizetype extensionDot(const QString &path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return dot > slash ? dot : -1;
}

QString changeExtension(const QString &path, const QString &ext) {
  const qsizetype dot = extensionDot(path);
  return (dot < 0 ? path : path.left(dot)) + ext;
}

bool fileExists(const QString &path) {
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

} // namespace

QString TOverwriteManager::GetFreeName(const QString &FileName) const {
  const qsizetype dot = extensionDot(FileName);
  const QString ext = dot < 0 ? QString() : FileName.mid(dot);
  QString result = FileName;
  while (fileExists(result))
    result = changeExtension(result, QStringLiteral("_2") + ext);
  return result;
}

QString GetDefaultConvertFolder() { return trevind::gAppFolder + QStringLiteral("convert/"); }

QString GetOutputFolder(const QString &ItemPath) {
  if (!ItemPath.isEmpty())
    return ItemPath;
  if (!DefaultOutputFolder.isEmpty())
    return DefaultOutputFolder;
  return GetDefaultConvertFolder();
}

QString GetOutputName(const QString &FileName, const QString &Ext) {
  const QString name = FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1);
  return changeExtension(name, QLatin1Char('.') + Ext);
}
