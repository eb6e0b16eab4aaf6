#include "saveManager.h"

#include "itemList.h"
#include "core/CodePage.h"

#include <QFileInfo>
#include <QList>

#include <cctype>
#include <climits>

using platform::fromAnsi;

TSaveManager *gSaveManager = nullptr;

namespace {

// A preset index as list files may carry it: decimal with an optional sign,
// or hexadecimal after "$" or "0x"; blanks around it are ignored.
bool parseIndex(const QByteArray &text, int *value) {
  QByteArray t = text.trimmed();
  const bool negative = t.startsWith('-');
  if (negative || t.startsWith('+'))
    t.remove(0, 1);
  int base = 10;
  if (t.startsWith('$')) {
    t.remove(0, 1);
    base = 16;
  } else if (t.startsWith("0x") || t.startsWith("0X")) {
    t.remove(0, 2);
    base = 16;
  }
  if (t.isEmpty() || !std::isxdigit(static_cast<unsigned char>(t[0])))
    return false;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok, base);
  const qlonglong signedValue = negative ? -v : v;
  if (!ok || signedValue < INT_MIN || signedValue > INT_MAX)
    return false;
  *value = static_cast<int>(signedValue);
  return true;
}

} // namespace

TSaveManager::TSaveManager(TItemList *Tree) : FTree(Tree) {
  FXml.setDeclarationEncoding("UTF-8");
  FXml.root().setName("list");
}

TSaveManager::~TSaveManager() = default;

bool TSaveManager::LoadFromFile(const QString &FileName, QString *error) {
  if (!QFileInfo::exists(FileName))
    return true;
  auto fail = [&](const QString &why) {
    if (error)
      *error = QStringLiteral("The list file \"%1\" was not imported: %2").arg(FileName, why);
    return false;
  };
  platform::XmlDocument xml;
  QString reason;
  if (!xml.load(FileName, &reason))
    return fail(reason);

  // The entries before a bad one are added; it and the rest are not.
  QList<TItemData> entries;
  const auto addEntries = [&] {
    for (const TItemData &data : entries)
      FTree->RepaintNode(FTree->AddNode(data));
  };
  // Why names the entry; ShortWhy says the same of "it".
  const auto failAt = [&](int number, const QString &why, const QString &shortWhy) {
    addEntries();
    if (entries.isEmpty())
      return fail(why);
    if (error) {
      const QString added = entries.size() == 1
                                ? QStringLiteral("The entry before it was added")
                                : QStringLiteral("The %1 entries before it were added").arg(entries.size());
      *error = QStringLiteral("The import of the list file \"%1\" stopped at entry %2: %3\n%4; it and the entries "
                              "after it were not.")
                   .arg(FileName, QString::number(number), shortWhy, added);
    }
    return false;
  };
  int number = 0;
  const platform::XmlNode &root = xml.root();
  for (int i = 0; i < root.childCount(); ++i) {
    const platform::XmlNode *entry = root.child(i);
    if (!entry->isElement())
      continue;
    ++number;
    TItemData data;
    data.FileName = entry->wideChildText("filename");
    if (data.FileName.isEmpty())
      return failAt(number, QStringLiteral("entry %1 names no file").arg(number), QStringLiteral("it names no file"));
    const QByteArray format = entry->childText("format");
    if (!parseIndex(format, &data.Format)) {
      const QString why = QStringLiteral("'%1' is not a valid integer value").arg(fromAnsi(format));
      return failAt(number, QStringLiteral("entry %1: %2").arg(number).arg(why), why);
    }
    data.Path = entry->wideChildText("path");
    entries.append(data);
  }
  // The parsed document goes when this returns: a large list would keep
  // several times its size otherwise.
  addEntries();
  return true;
}

bool TSaveManager::SaveToFile(const QString &FileName, QString *error) {
  FXml.clear();
  FXml.setDeclarationEncoding("UTF-8");
  platform::XmlNode &root = FXml.root();
  root.setName("list");
  for (int i = 0; i < FTree->Count(); ++i) {
    const TItemData &data = FTree->Node(i)->ItemData;
    platform::XmlNode *item = root.appendElement("item");
    item->appendElement("filename")->setWideText(data.FileName);
    item->appendElement("format", QByteArray::number(data.Format));
    item->appendElement("path")->setWideText(data.Path);
  }
  const bool saved = FXml.save(FileName, error);
  // The document is only the way to the file: a large list would keep
  // several times its size for as long as the program runs.
  FXml.clear();
  FXml.setDeclarationEncoding("UTF-8");
  FXml.root().setName("list");
  return saved;
}
