/*
 * Unit tests of the converter's core, with no encoder run. They cover reading the preset file
 * through TCommandManager, the output-name and output-folder helpers, TOverwriteManager's
 * free-name search, file sizes, the TItemList model and TItemManager staging list, and export and
 * import of list files through TSaveManager. init gives every test function a fresh temporary
 * folder as the app folder and clears the global DefaultOutputFolder, and cleanup clears it again,
 * so no test sees another's state. Every TCommandManager is built after init, so its constructor
 * reads that folder's "command" file.
 */
#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "_consts.h"
#include "commandManager.h"
#include "itemList.h"
#include "itemManager.h"
#include "overwriteManager.h"
#include "saveManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using testing::readAll;
using testing::writeAll;

namespace {

// The exact declaration, with CRLF, that each exported list file starts with; the golden bytes
// below are built on it.
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Builds an item record from the three fields that list files store; the other fields keep their
// defaults.
TItemData item(const QString &fileName, int format, const QString &path) {
  TItemData d;
  d.FileName = fileName;
  d.Format = format;
  d.Path = path;
  return d;
}

} // namespace

class TestTrevindCore : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void presetsRead();
  void presetsMissingOrBroken_data();
  void presetsMissingOrBroken();

  void outputName_data();
  void outputName();
  void outputFolder();
  void freeName_data();
  void freeName();
  void fileSize();

  void itemListRecords();
  void stagingList();

  void exportGolden();
  void roundTrip_data();
  void roundTrip();
  void importLenient_data();
  void importLenient();
  void importStopsAtBadEntry_data();
  void importStopsAtBadEntry();
  void importMissingFileAddsNothing();
  void importHostileFiles_data();
  void importHostileFiles();
  void exportKeepsOldFileOnFailure_data();
  void exportKeepsOldFileOnFailure();

private:
  // Replaced in each init, so the previous test's folder is removed and every test starts empty.
  std::unique_ptr<QTemporaryDir> dir_;
};

void TestTrevindCore::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  trevind::setAppFolder(dir_->path());
  DefaultOutputFolder.clear();
}

void TestTrevindCore::cleanup() { DefaultOutputFolder.clear(); }

// ---------------------------------------------------------------- presets

void TestTrevindCore::presetsRead() {
  // The root and entry names are arbitrary and field names are matched in any letter case and any
  // order. Entities are decoded, comments are skipped, and entries with a field missing are kept.
  writeAll(dir_->filePath("command"),
           kDecl + "<anything>\r\n"
                   "  <a><format>Web</format><params>-b 1</params><ext>flv</ext></a>\r\n"
                   "  <!-- a note, no preset -->\r\n"
                   "  <b><EXT>mp4</EXT><Params>-x &quot;y z&quot;</Params><FORMAT>Web</FORMAT></b>\r\n"
                   "  <c><format>Caf&#xE9; &amp; more</format><params/><ext>mp3</ext></c>\r\n"
                   "  <d><format>no extension</format><params>-q</params></d>\r\n"
                   "  <e><format>no params</format><ext>avi</ext></e>\r\n"
                   "</anything>\r\n");
  TCommandManager presets;
  QVERIFY(presets.LoadError().isEmpty());
  // Repeated names stay separate presets; indexes follow document order.
  QCOMPARE(presets.FFormats, (QStringList{"Web", "Web", QStringLiteral("Caf\u00e9 & more"), "no extension", "no params"}));
  QCOMPARE(presets.GetParams(0), QString("-b 1"));
  QCOMPARE(presets.GetExt(0), QString("flv"));
  QCOMPARE(presets.GetParams(1), QString("-x \"y z\""));
  QCOMPARE(presets.GetExt(1), QString("mp4"));
  // An empty params element gives an empty string, which still counts as parameters.
  QCOMPARE(presets.GetParams(2), QString());
  QVERIFY(presets.IsValid(0));
  QVERIFY(presets.IsValid(2)); // empty parameters are parameters
  // An entry without an extension stays in the list at its index but is not valid; the one after
  // it lacks a params element entirely and is invalid too.
  QVERIFY(!presets.IsValid(3));
  QVERIFY(!presets.IsValid(4));
  // Indexes below zero or at or past the count give empty results and invalid.
  for (int index : {-1, 5, 1000}) {
    QVERIFY(!presets.IsValid(index));
    QCOMPARE(presets.GetParams(index), QString());
    QCOMPARE(presets.GetExt(index), QString());
  }
}

void TestTrevindCore::presetsMissingOrBroken_data() {
  // No file and an empty root both give an empty manager without an error; only bytes that are not
  // well-formed XML set LoadError.
  QTest::addColumn<QByteArray>("bytes"); // empty: no file
  QTest::addColumn<bool>("error");
  QTest::newRow("no file") << QByteArray() << false;
  QTest::newRow("not XML") << QByteArray("<command><preset>") << true;
  QTest::newRow("empty root") << QByteArray(kDecl + "<command/>") << false;
}

void TestTrevindCore::presetsMissingOrBroken() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, error);
  if (!bytes.isEmpty())
    writeAll(dir_->filePath("command"), bytes);
  TCommandManager presets;
  QCOMPARE(presets.Count(), 0);
  QVERIFY(presets.FFormats.isEmpty());
  QVERIFY(!presets.IsValid(0));
  QCOMPARE(!presets.LoadError().isEmpty(), error);
  if (error)
    QVERIFY(presets.LoadError().contains(dir_->filePath("command")));
}

// ----------------------------------------------------------- output names

void TestTrevindCore::outputName_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<QString>("ext");
  QTest::addColumn<QString>("name");
  // The result is a bare file name with no folder: only the last extension is replaced, and a dot
  // in a folder name, as in "/in.d/clip", is not taken as an extension.
  QTest::newRow("plain") << "/in/clip.avi" << "flv" << "clip.flv";
  QTest::newRow("last extension only") << "/in/clip.part.avi" << "flv" << "clip.part.flv";
  QTest::newRow("no extension") << "/in/clip" << "mp4" << "clip.mp4";
  QTest::newRow("dotted folder") << "/in.d/clip" << "mp3" << "clip.mp3";
  QTest::newRow("blanks and quotes") << "/in/a \"b\" c.mov" << "flv" << "a \"b\" c.flv";
}

void TestTrevindCore::outputName() {
  QFETCH(QString, input);
  QFETCH(QString, ext);
  QFETCH(QString, name);
  QCOMPARE(GetOutputName(input, ext), name);
}

// Precedence is the item's own folder, then DefaultOutputFolder, then the app folder plus
// "/convert/", each ending in '/'.
void TestTrevindCore::outputFolder() {
  const QString convert = dir_->path() + "/convert/";
  QCOMPARE(GetDefaultConvertFolder(), convert);
  QCOMPARE(GetOutputFolder(QString()), convert);
  QCOMPARE(GetOutputFolder("/own/"), QString("/own/"));
  DefaultOutputFolder = "/global/";
  QCOMPARE(GetOutputFolder(QString()), QString("/global/"));
  QCOMPARE(GetOutputFolder("/own/"), QString("/own/"));
  // Nothing is created here.
  QVERIFY(!QFileInfo::exists(convert));
}

void TestTrevindCore::freeName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QStringList>("existing"); // files; a trailing '/' makes a folder
  QTest::addColumn<QString>("expected");
  QTest::newRow("free") << "clip.flv" << QStringList{} << "clip.flv";
  // Each taken name gets "_2" added before its extension rather than a counter: clip.flv taken
  // gives clip_2.flv, and with that taken too, clip_2_2.flv.
  QTest::newRow("taken once") << "clip.flv" << QStringList{"clip.flv"} << "clip_2.flv";
  QTest::newRow("taken twice") << "clip.flv" << QStringList{"clip.flv", "clip_2.flv"} << "clip_2_2.flv";
  QTest::newRow("never _3") << "clip.flv" << QStringList{"clip.flv", "clip_2.flv", "clip_2_2.flv"}
                            << "clip_2_2_2.flv";
  // Only files count as taken; a folder with the same name leaves the name free.
  QTest::newRow("folder does not count") << "clip.flv" << QStringList{"clip.flv/"} << "clip.flv";
  QTest::newRow("no extension") << "clip" << QStringList{"clip"} << "clip_2";
  QTest::newRow("dotted folder, no extension") << "d.x/clip" << QStringList{"d.x/clip"} << "d.x/clip_2";
}

void TestTrevindCore::freeName() {
  QFETCH(QString, name);
  QFETCH(QStringList, existing);
  QFETCH(QString, expected);
  QDir base(dir_->path());
  for (const QString &e : existing) {
    if (e.endsWith('/')) {
      QVERIFY(base.mkpath(e));
    } else {
      base.mkpath(QFileInfo(e).path());
      writeAll(base.filePath(e), "x");
    }
  }
  // The parent folder is made even when nothing exists yet, so the "d.x" row has its folder in
  // place.
  base.mkpath(QFileInfo(name).path());
  TOverwriteManager overwrite;
  QCOMPARE(overwrite.GetFreeName(base.filePath(name)), base.filePath(expected));
}

// 5 GiB plus 7 is 5,368,709,127 bytes, beyond any 32-bit size, so the 64-bit result is checked
// exactly.
void TestTrevindCore::fileSize() {
  const QString big = dir_->filePath("big.avi");
  {
    QFile f(big);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(5LL * 1024 * 1024 * 1024 + 7)); // sparse: takes no room
  }
  QString error;
  QCOMPARE(GetFileSizeByName(big, &error), 5LL * 1024 * 1024 * 1024 + 7);
  QVERIFY(error.isEmpty());
  QCOMPARE(GetFileSizeByName(dir_->filePath("gone.avi"), &error), -1LL);
  // A missing file gives -1 and a message built from errno 2 and its system text.
  QCOMPARE(error, QString("System Error.  Code: 2.\nNo such file or directory"));
}

// ------------------------------------------------------- list and staging

void TestTrevindCore::itemListRecords() {
  TItemList list;
  QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
  QSignalSpy select(&list, &TItemList::selectRequested);
  TItemData d = item("/in/a.avi", 3, "/out/");
  d.Busy = true;
  d.Marker = 9;
  // AddNode returns the new row; the record's Busy and Marker are reset rather than copied, and it
  // starts as kind 1 in the waiting state.
  QCOMPARE(list.AddNode(d), 0);
  QCOMPARE(list.AddNode(item("/in/b.avi", 0, "")), 1);
  const TItemNodeData *first = list.Node(0);
  QCOMPARE(int(first->Kind), 1);
  QCOMPARE(first->State, int(isWaiting));
  QVERIFY(!first->ItemData.Busy);
  QCOMPARE(first->ItemData.Marker, 0);
  QCOMPARE(list.rowCount(), 2);
  QCOMPARE(list.columnCount(), 2);
  QCOMPARE(list.data(list.index(0, 0)).toString(), QString("/in/a.avi"));
  // The second column shows nothing and carries the format index and the folder only through their
  // roles.
  QVERIFY(!list.data(list.index(0, 1)).isValid());
  QCOMPARE(list.data(list.index(0, 1), TItemList::FormatRole).toInt(), 3);
  QCOMPARE(list.data(list.index(0, 1), TItemList::PathRole).toString(), QString("/out/"));

  list.Node(1)->State = isDone;
  list.RepaintNode(1);
  // RepaintNode emits exactly one dataChanged, for the given row only.
  QCOMPARE(changed.size(), 1);
  QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
  QCOMPARE(list.data(list.index(1, 0), TItemList::StateRole).toInt(), int(isDone));
  list.SelectNode(1);
  // SelectNode asks the view through selectRequested, carrying the row, rather than selecting
  // itself.
  QCOMPARE(select.size(), 1);
  QCOMPARE(select.first().first().toInt(), 1);

  const TItemNodeData *second = list.Node(1);
  list.DeleteNode(0);
  QCOMPARE(list.Count(), 1);
  QCOMPARE(list.Node(0), second); // records keep their place in memory
  QCOMPARE(list.IndexOf(second), 0);
  list.Clear();
  QCOMPARE(list.Count(), 0);
  // After Clear, and for any row past the end, Node gives nullptr.
  QCOMPARE(list.Node(0), nullptr);
}

void TestTrevindCore::stagingList() {
  TItemManager staging;
  staging.Add("/in/a.avi", 2, "/out/");
  // A format of -1 and an empty folder are stored as given.
  staging.Add("/in/b.avi", -1, "");
  staging.Add(QStringLiteral("/in/c.avi"), 0, QStringLiteral("/\u0432\u0438\u0434\u0435\u043e/"));
  QCOMPARE(staging.Count(), 3);
  QCOMPARE(staging.GetFormat(0), 2);
  QCOMPARE(staging.GetPath(0), QString("/out/"));
  QCOMPARE(staging.GetFormat(1), -1);
  QCOMPARE(staging.GetPath(1), QString());
  // Held in memory only, so any folder name survives.
  QCOMPARE(staging.GetPath(2), QStringLiteral("/\u0432\u0438\u0434\u0435\u043e/"));
  // Out-of-range indexes on either side give -1 and an empty folder, also after Clear.
  QCOMPARE(staging.GetFormat(3), -1);
  QCOMPARE(staging.GetPath(-1), QString());
  staging.Clear();
  QCOMPARE(staging.Count(), 0);
  QCOMPARE(staging.GetFormat(0), -1);
}

// ------------------------------------------------------------- list files

void TestTrevindCore::exportGolden() {
  TItemList list;
  list.AddNode(item("/v/a & b's.avi", 2, ""));
  list.AddNode(item(QStringLiteral("/v/caf\u00e9 <1>.mpg"), -1, "/out/\"q\"/"));
  list.Node(1)->State = isFailed; // states are not stored
  TSaveManager save(&list);
  const QString file = dir_->filePath("films.tfl");
  QString error;
  QVERIFY2(save.SaveToFile(file, &error), qPrintable(error));
  // Items are indented by two spaces with CRLF line ends. '&', '<', '>', quotes and apostrophes
  // become named entities, non-ASCII letters become hex references such as &#xE9;, and an empty
  // folder becomes a self-closed path element.
  const QByteArray golden = kDecl +
      "<list>\r\n"
      "  <item>\r\n"
      "    <filename>/v/a &amp; b&apos;s.avi</filename>\r\n"
      "    <format>2</format>\r\n"
      "    <path/>\r\n"
      "  </item>\r\n"
      "  <item>\r\n"
      "    <filename>/v/caf&#xE9; &lt;1&gt;.mpg</filename>\r\n"
      "    <format>-1</format>\r\n"
      "    <path>/out/&quot;q&quot;/</path>\r\n"
      "  </item>\r\n"
      "</list>\r\n";
  QCOMPARE(readAll(file), golden);
  // The same list written again gives the same bytes.
  QVERIFY(save.SaveToFile(file));
  QCOMPARE(readAll(file), golden);
  // An empty list still writes the root.
  TItemList empty;
  TSaveManager(&empty).SaveToFile(file);
  QCOMPARE(readAll(file), kDecl + "<list/>\r\n");
}

void TestTrevindCore::roundTrip_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<int>("format");
  QTest::addColumn<QString>("path");
  QTest::newRow("markup characters") << "/v/<a> & \"b\" 'c'.avi" << 0 << "/o&o/";
  QTest::newRow("accented letters") << QStringLiteral("/v/\u00e9t\u00e9 \u00fcber \u00c5.wmv") << 4
                                    << QStringLiteral("/\u00e0 la m\u00e9dia/");
  // Letters that a Windows code page puts at 0x80 to 0x9F but Unicode places higher.
  QTest::newRow("code page 0x80-0x9F") << QStringLiteral("/v/\u20ac \u0152uvre \u2014 \u201cx\u201d.mov") << 1 << "";
  QTest::newRow("blanks kept") << "/v/ lead and trail .avi " << 7 << "/a b/";
  // An index with no preset behind it is still written and read back as it is.
  QTest::newRow("index of another presets file") << "/v/a.avi" << 42 << "";
  QTest::newRow("Cyrillic and Greek") << QStringLiteral("/v/\u0432\u0438\u0434\u0435\u043e \u03a9.avi") << 0
                                      << QStringLiteral("/\u0432\u044b\u0445\u043e\u0434/");
  QTest::newRow("CJK") << QStringLiteral("/v/\u6620\u753b\u3002.mp4") << 2 << QStringLiteral("/\u51fa\u529b/");
  // Characters beyond U+FFFF must come back as the same single code points.
  QTest::newRow("emoji") << QStringLiteral("/v/\U0001F3AC caf\u00e9 \U0001F600.mkv") << 3 << "";
}

void TestTrevindCore::roundTrip() {
  QFETCH(QString, fileName);
  QFETCH(int, format);
  QFETCH(QString, path);
  TItemList list;
  list.AddNode(item(fileName, format, path));
  list.AddNode(item("/v/second.avi", 1, "/x/"));
  const QString file = dir_->filePath("round.tfl");
  QString error;
  QVERIFY2(TSaveManager(&list).SaveToFile(file, &error), qPrintable(error));
  const QByteArray bytes = readAll(file);
  // Every character above 127 is written as a numeric reference, so the file is ASCII whatever the
  // names hold.
  for (const char c : bytes)
    QVERIFY(static_cast<unsigned char>(c) < 128); // pure ASCII

  TItemList back;
  // A loaded item starts in the waiting state, as no state is stored.
  QVERIFY2(TSaveManager(&back).LoadFromFile(file, &error), qPrintable(error));
  QCOMPARE(back.Count(), 2);
  QCOMPARE(back.Node(0)->ItemData.FileName, fileName);
  QCOMPARE(back.Node(0)->ItemData.Format, format);
  QCOMPARE(back.Node(0)->ItemData.Path, path);
  QCOMPARE(back.Node(0)->State, int(isWaiting));
  QCOMPARE(back.Node(1)->ItemData.FileName, QString("/v/second.avi"));
  // Importing again lists the files twice, after those already listed.
  QVERIFY(TSaveManager(&back).LoadFromFile(file));
  QCOMPARE(back.Count(), 4);
  QCOMPARE(back.Node(2)->ItemData.FileName, fileName);
  // And the list written again is the same file.
  TItemList once;
  TSaveManager(&once).LoadFromFile(file);
  QVERIFY(TSaveManager(&once).SaveToFile(file));
  // Export after import reproduces the file byte for byte.
  QCOMPARE(readAll(file), bytes);
}

void TestTrevindCore::importLenient_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QStringList>("expected"); // "file|format|path" per row
  QTest::newRow("other names")
      << QByteArray("<files><entry><filename>/a.avi</filename><format>1</format><path>/o/</path></entry>"
                    "<x><filename>/b.avi</filename><format>2</format><path/></x></files>")
      << QStringList{"/a.avi|1|/o/", "/b.avi|2|"};
  QTest::newRow("other order, capitals")
      << QByteArray("<list><item><PATH>/o/</PATH><Format>3</Format><FileName>/c.avi</FileName></item></list>")
      << QStringList{"/c.avi|3|/o/"};
  QTest::newRow("no path is the default folder")
      << QByteArray("<list><item><filename>/d.avi</filename><format>0</format></item></list>")
      << QStringList{"/d.avi|0|"};
  QTest::newRow("comments and extra elements")
      << QByteArray("<list><!-- x --><item><note>n</note><filename>/e&#xE9;.avi</filename><format>-1</format>"
                    "<path/></item></list>")
      << QStringList{QStringLiteral("/e\u00e9.avi|-1|")};
  QTest::newRow("no entries") << QByteArray("<list/>") << QStringList{};
  // The index is trimmed and read in several notations: " 12 " is 12, "$1F" is hex 31, and "-0x2"
  // is -2.
  QTest::newRow("index forms")
      << QByteArray("<list><item><filename>/f.avi</filename><format> 12 </format></item>"
                    "<item><filename>/g.avi</filename><format>$1F</format></item>"
                    "<item><filename>/h.avi</filename><format>-0x2</format></item></list>")
      << QStringList{"/f.avi|12|", "/g.avi|31|", "/h.avi|-2|"};
}

void TestTrevindCore::importLenient() {
  QFETCH(QByteArray, body);
  QFETCH(QStringList, expected);
  const QString file = dir_->filePath("in.tfl");
  writeAll(file, kDecl + body);
  TItemList list;
  // The item already listed stays first and imports are appended after it, so the collection loop
  // starts at row 1.
  list.AddNode(item("/already.avi", 0, ""));
  TSaveManager save(&list);
  QString error;
  QVERIFY2(save.LoadFromFile(file, &error), qPrintable(error));
  QStringList got;
  for (int i = 1; i < list.Count(); ++i) {
    const TItemData &d = list.Node(i)->ItemData;
    got.append(QStringLiteral("%1|%2|%3").arg(d.FileName).arg(d.Format).arg(d.Path));
    QCOMPARE(list.Node(i)->State, int(isWaiting));
  }
  QCOMPARE(got, expected);
  QCOMPARE(list.Node(0)->ItemData.FileName, QString("/already.avi"));
  // A later export writes "list" and "item" whatever was read.
  QVERIFY(save.SaveToFile(file));
  const QByteArray out = readAll(file);
  // The list always holds the item added above, so the check expects the "list" and "item" names
  // with indentation.
  QVERIFY(out.startsWith(kDecl + (list.Count() ? "<list>\r\n  <item>\r\n" : "<list/>")));
}

void TestTrevindCore::importStopsAtBadEntry_data() {
  QTest::addColumn<QByteArray>("bytes");
  // What the error says, "@" standing for the file's name: its beginning,
  // the reason somewhere after it, and its end.
  QTest::addColumn<QString>("head");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("tail");
  QTest::addColumn<int>("added"); // the entries before the bad one
  // Entries are counted from 1; a bad first entry gives the "not imported" form with nothing
  // added, while a later one adds the entries before it and reports how many.
  const QByteArray good = "<item><filename>/a.avi</filename><format>1</format><path/></item>";
  const QString none = "The list file \"@\" was not imported: ";
  const QString one = "\nThe entry before it was added; it and the entries after it were not.";
  QTest::newRow("not XML") << QByteArray(kDecl + "<list>" + good) << none << "" << "" << 0;
  QTest::newRow("first entry bad")
      << QByteArray(kDecl + "<list><item><filename>/b.avi</filename><format>abc</format></item>" + good + "</list>")
      << none << "entry 1: 'abc' is not a valid integer value" << "" << 0;
  QTest::newRow("first entry names no file")
      << QByteArray(kDecl + "<list><item><format>1</format><path/></item>" + good + "</list>") << none
      << "entry 1 names no file" << "" << 0;
  QTest::newRow("format not a number")
      << QByteArray(kDecl + "<list>" + good + "<item><filename>/b.avi</filename><format>abc</format></item>" + good +
                    "</list>")
      << "The import of the list file \"@\" stopped at entry 2: " << "'abc' is not a valid integer value" << one << 1;
  QTest::newRow("format missing")
      << QByteArray(kDecl + "<list>" + good + "<item><filename>/b.avi</filename></item></list>")
      << "The import of the list file \"@\" stopped at entry 2: " << "'' is not a valid integer value" << one << 1;
  // 4294967296 is 2^32, one past what 32 bits hold, so it is refused rather than wrapped.
  QTest::newRow("format too large")
      << QByteArray(kDecl + "<list>" + good + "<item><filename>/b.avi</filename><format>4294967296</format></item></list>")
      << "The import of the list file \"@\" stopped at entry 2: " << "'4294967296' is not a valid integer value" << one
      << 1;
  QTest::newRow("file name missing")
      << QByteArray(kDecl + "<list>" + good + "<item><format>1</format><path/></item></list>")
      << "The import of the list file \"@\" stopped at entry 2: " << "it names no file" << one << 1;
  QTest::newRow("third entry bad")
      << QByteArray(kDecl + "<list>" + good + good + "<item><filename>/b.avi</filename><format>1.5</format></item>" +
                    good + "</list>")
      << "The import of the list file \"@\" stopped at entry 3: " << "'1.5' is not a valid integer value"
      << "\nThe 2 entries before it were added; it and the entries after it were not." << 2;
}

void TestTrevindCore::importStopsAtBadEntry() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, head);
  QFETCH(QString, reason);
  QFETCH(QString, tail);
  QFETCH(int, added);
  // If the message were built by arg() after inserting the file name, the "%2" and "%3" in the
  // name would be replaced; the comparison requires the name to appear literally.
  const QString file = dir_->filePath("bad %2 %3.tfl"); // no place holders for the message
  head.replace('@', file);
  writeAll(file, bytes);
  TItemList list;
  list.AddNode(item("/already.avi", 0, ""));
  QString error;
  QVERIFY(!TSaveManager(&list).LoadFromFile(file, &error));
  // Entries before the bad one remain added even though the load reports failure.
  QCOMPARE(list.Count(), 1 + added);
  for (int i = 1; i < list.Count(); ++i) {
    QCOMPARE(list.Node(i)->ItemData.FileName, QString("/a.avi"));
    QCOMPARE(list.Node(i)->ItemData.Format, 1);
    QCOMPARE(list.Node(i)->State, int(isWaiting));
  }
  QVERIFY2(error.startsWith(head), qPrintable(error));
  QVERIFY2(error.mid(head.size()).contains(reason), qPrintable(error));
  QVERIFY2(error.endsWith(tail), qPrintable(error));
  // The reason is said once and ends the sentence it is in.
  if (!reason.isEmpty())
    QCOMPARE(error.mid(head.size(), error.size() - head.size() - tail.size()), reason);
}

void TestTrevindCore::importMissingFileAddsNothing() {
  TItemList list;
  QString error;
  // A file that does not exist counts as an import of nothing: success, no rows and no error.
  QVERIFY(TSaveManager(&list).LoadFromFile(dir_->filePath("none.tfl"), &error));
  QCOMPARE(list.Count(), 0);
  QVERIFY(error.isEmpty());
}

void TestTrevindCore::importHostileFiles_data() {
  // kind tells testing::makeEntry what to create at the path: "file", "fifo" or "folder"; bytes
  // fill the file or the folder's content.
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("refusal");     // part of the error, or empty when the file imports
  QTest::addColumn<QStringList>("expected"); // "file|format|path" per imported row
  const QByteArray entry = "<item><filename>/a.avi</filename><format>1</format><path>/o/</path></item>";
  // Nesting this deep is refused with a message rather than followed level by level.
  QTest::newRow("nested 100,000 deep") << "file" << testing::nestedXml("list", 100000) << "nested deeper"
                                       << QStringList{};
  // A named pipe is refused before anything is read from it.
  QTest::newRow("named pipe") << "fifo" << QByteArray() << "not a regular file" << QStringList{};
  QTest::newRow("folder") << "folder" << QByteArray(kDecl + "<list>" + entry + "</list>") << "folder"
                          << QStringList{};
  // The first 30 characters of the entry end inside "</filena", so the end tag is cut.
  QTest::newRow("truncated") << "file" << QByteArray(kDecl + "<list>" + entry.left(30)) << "Malformed end tag"
                             << QStringList{};
  QTest::newRow("not XML") << "file" << QByteArray("\x7f" "ELF\x02\x01\x01") << "Text outside the root"
                           << QStringList{};
  // Element names play no part, and a start and end tag that differ only in letter case still
  // match, so both entries import.
  QTest::newRow("odd names")
      << "file" << QByteArray("<li&#xDF;te><&#x44F;&amp;x><filename>/a.avi</filename><format>1</format>"
                              "<path/></&#x42F;&amp;X><n\xe9><filename>/b.avi</filename><format>2</format></n\xe9></li&#xDF;te>")
      << "" << QStringList{"/a.avi|1|", "/b.avi|2|"};
  QTest::newRow("references beyond 255")
      << "file" << QByteArray("<list><item><filename>/v/&#x432;&#1080;&#x4E2D;&#x1F600;&#xE9;.avi</filename>"
                              "<format>0</format><path>/&#x3A9;/</path></item></list>")
      << "" << QStringList{QStringLiteral("/v/\u0432\u0438\u4e2d\U0001F600\u00e9.avi|0|/\u03a9/")};
  QTest::newRow("100,000 attributes")
      << "file" << QByteArray("<list><item" + testing::manyAttributes(100000) + "><filename>/d.avi</filename>"
                              "<format>4</format></item></list>")
      << "" << QStringList{"/d.avi|4|"};
  // A run of '&' that forms no complete reference is kept as plain text in the file name.
  QTest::newRow("100,000 '&' and one ';'")
      << "file" << QByteArray("<list><item><filename>/" + testing::manyAmpersands(100000) + "</filename>"
                              "<format>5</format></item></list>")
      << "" << QStringList{"/" + QString::fromLatin1(testing::manyAmpersands(100000)) + "|5|"};
  QTest::newRow("end tags in other letter case")
      << "file" << QByteArray("<List><Item><FileName>/c.avi</filename><FORMAT>3</format><Path>/o/</PATH></ITEM></list>")
      << "" << QStringList{"/c.avi|3|/o/"};
}

void TestTrevindCore::importHostileFiles() {
  QFETCH(QString, kind);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, refusal);
  QFETCH(QStringList, expected);
  const QString file = dir_->filePath("hostile.tfl");
  testing::makeEntry(file, kind, bytes);
  TItemList list;
  list.AddNode(item("/already.avi", 0, ""));
  QString error;
  QElapsedTimer reading;
  reading.start();
  const bool imported = TSaveManager(&list).LoadFromFile(file, &error);
  // Each row, including the 100,000-element ones, must load within testing::kLinearReadBoundMs.
  QVERIFY2(reading.elapsed() < testing::kLinearReadBoundMs, qPrintable(QString::number(reading.elapsed()) + " ms"));
  // A file loads exactly when no refusal is expected, and every refused row adds nothing.
  QCOMPARE(imported, refusal.isEmpty());
  QStringList got;
  for (int i = 1; i < list.Count(); ++i) {
    const TItemData &d = list.Node(i)->ItemData;
    got.append(QStringLiteral("%1|%2|%3").arg(d.FileName).arg(d.Format).arg(d.Path));
  }
  QCOMPARE(got, expected);
  if (!imported) {
    // A refusal names the file and contains the expected phrase.
    QVERIFY2(error.contains(file) && error.contains(refusal), qPrintable(error));
  }
  // The chosen file is left as it was.
  QVERIFY(testing::isEntry(file, kind, bytes));
}

void TestTrevindCore::exportKeepsOldFileOnFailure_data() {
  QTest::addColumn<bool>("intoMissingFolder");
  // The "disk full" row overwrites an existing file under a size limit; the other writes into a
  // folder that does not exist.
  QTest::newRow("disk full") << false;
  QTest::newRow("folder missing") << true;
}

void TestTrevindCore::exportKeepsOldFileOnFailure() {
  QFETCH(bool, intoMissingFolder);
  const QString file = intoMissingFolder ? dir_->filePath("nowhere/old.tfl") : dir_->filePath("old.tfl");
  if (!intoMissingFolder)
    writeAll(file, "old contents");
  TItemList list;
  list.AddNode(item(QStringLiteral("/v/\u0432\u0438\u0434\u0435\u043e.avi"), 0, ""));
  QString error;
  bool saved = true;
  {
    // Limits file size only within this scope; the UTF-8 name and the XML around it make the new
    // file longer than 64 bytes.
    testing::FileSizeLimit limit(64); // the new file is longer
    saved = TSaveManager(&list).SaveToFile(file, &error);
  }
  QVERIFY(!saved);
  QVERIFY2(error.contains(file), qPrintable(error));
  if (intoMissingFolder) {
    QVERIFY(!QFileInfo::exists(file));
  } else {
    QVERIFY2(error.contains("too large"), qPrintable(error));
    // The old contents survive the failed write.
    QCOMPARE(readAll(file), QByteArray("old contents"));
    // Hidden files are listed too, so any leftover file from the failed write, dot-named or not,
    // would show here.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.tfl"});
  }
}

QTEST_GUILESS_MAIN(TestTrevindCore)
#include "tst_trevindcore.moc"
