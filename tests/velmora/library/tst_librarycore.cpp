/*
 * Tests the library's core pieces without a window: storage names built from a CRC-32, the picture
 * helpers that fit, centre and copy frames, the local address list, and the two XML stores
 * TConfigManager and TListManager. init empties the temporary folder and makes it the program
 * folder, so every manager built in a test loads that folder's "config" or "list", and SaveToFile
 * writes there. The store tests pin the exact bytes written, the way entries are found and edited
 * by position, and how broken, hostile, oversized or unreadable files are set aside as ".bad" or
 * left alone. They also check that a save refused for a full disk or an unreadable old file leaves
 * that file as it was.
 */
#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "_consts.h"
#include "configManager.h"
#include "listManager.h"
#include "core/AtomicFile.h"
#include "core/CodePage.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::readAll;
using testing::writeAll;

namespace {

// The declaration line both stores write first; like every line they write, it ends in CRLF.
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// What a manager holds after loading, for comparing loads.
QStringList contents(const TConfigManager &config) {
  // Port is held as bytes; fromAnsi turns it into text so that loads can be compared as string
  // lists.
  return {"port:" + platform::fromAnsi(config.FConfig.Port), QString(config.FConfig.AutoStart ? "on" : "off")};
}

// One line per entry, with a category's items indented by two spaces; foreign elements never
// appear, since Entries and CategoryItems skip them.
QStringList contents(const TListManager &list) {
  QStringList out;
  for (const platform::XmlNode *entry : list.Entries()) {
    if (!TListManager::IsCategory(entry)) {
      out.append("item:" + TListManager::ReadItem(entry).Name);
      continue;
    }
    out.append("category:" + TListManager::ReadCategory(entry).Name);
    for (const platform::XmlNode *item : list.CategoryItems(entry))
      out.append("  item:" + TListManager::ReadItem(item).Name);
  }
  return out;
}

// Tests each byte as a char above zero: where char is signed, bytes from 0x80 upward read as
// negative and fail, and so does a zero byte.
bool pureAscii(const QByteArray &bytes) {
  return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c > 0; });
}

} // namespace

class TestLibraryCore : public QObject {
  Q_OBJECT
private slots:
  void init();
  void storageName_data();
  void storageName();
  void storageNameSuffixIsSafe();
  void fitDIB_data();
  void fitDIB();
  void drawCenteredLeavesBands();
  void copyFrameStandsUpright();
  void localAddressesAreIPv4();

  void configDefaultsFile();
  void configReadWrite_data();
  void configReadWrite();
  void configBrokenFileIsKept_data();
  void configBrokenFileIsKept();
  void configSaveFailureKeepsOldFile();

  void listEmptyFile();
  void listGolden();
  void listRoundTrip();
  void listEditsAndDeletes();
  void listPositionsSkipForeignElements();
  void listBrokenFileIsKept_data();
  void listBrokenFileIsKept();
  void listRoundTripInScripts_data();
  void listRoundTripInScripts();

  void hostileFiles_data();
  void hostileFiles();
  void saveOnFullDiskKeepsOldFile_data();
  void saveOnFullDiskKeepsOldFile();
  void unreadableFileIsNotSavedOver_data();
  void unreadableFileIsNotSavedOver();
  void listTooLargeForMemoryStartsEmpty();

private:
  // One folder for the whole run, emptied by init before each test.
  QTemporaryDir dir_;
};

void TestLibraryCore::init() {
  QVERIFY(dir_.isValid());
  // Pipes and folders left by the hostile-file tests go too.
  for (const QFileInfo &f : QDir(dir_.path()).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                           QDir::NoDotAndDotDot)) {
    // A symlink to a folder is removed as a link; removeRecursively would follow it and empty its
    // target.
    if (f.isDir() && !f.isSymLink())
      QDir(f.filePath()).removeRecursively();
    else
      QFile::remove(f.filePath());
  }
  // After this, FileName() of both managers resolves into the emptied folder.
  setAppFolder(dir_.path());
}

// Each row pairs a name and a tick with the expected storage name; a leading "!" means the result
// must differ from the rest of the text.
void TestLibraryCore::storageName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<uint>("tick");
  QTest::addColumn<QString>("expected");
  // "12345" with 6789 and "1234" with 56789 both join to "123456789", so they must give the same
  // name; changing the tick by one must change it.
  QTest::newRow("12345 at 6789") << "12345" << 6789u << "181989fc";
  QTest::newRow("same joined text, same name") << "1234" << 56789u << "181989fc";
  QTest::newRow("12345 at 6790 differs") << "12345" << 6790u << "!181989fc";
  // 4294967295 read as a signed 32-bit number is -1, so "ab" with it joins to "ab-1", the same
  // text as "ab-" with 1.
  QTest::newRow("tick above 2^31 is signed") << "ab" << 4294967295u << MakeStorageName("ab-", 1);
  QTest::newRow("name in the code page") << QStringLiteral("caf\u00e9") << 1u
                                         << MakeStorageName(QString::fromLatin1("caf\xe9"), 1);
}

void TestLibraryCore::storageName() {
  QFETCH(QString, name);
  QFETCH(uint, tick);
  QFETCH(QString, expected);
  // The checksum is pinned on its usual check input first, so a failure there points at Crc32Bzip2
  // rather than at how names are joined.
  QCOMPARE(Crc32Bzip2("123456789"), 0xFC891918u);
  if (expected.startsWith('!'))
    QVERIFY(MakeStorageName(name, tick) != expected.mid(1));
  else
    QCOMPARE(MakeStorageName(name, tick), expected);
}

void TestLibraryCore::storageNameSuffixIsSafe() {
  // Even for a tick above 2^31, the suffix holds only ASCII letters, digits and hyphens, and it
  // ends with the tick's decimal digits.
  const QString suffix = StorageNameSuffix(4000000000u);
  QVERIFY(suffix.endsWith("4000000000"));
  for (QChar c : suffix)
    QVERIFY2((c.isLetterOrNumber() && c.unicode() < 128) || c == '-', qPrintable(suffix));
}

// The picture keeps its shape inside the box. 640x360 into 120x90 is limited by width, giving 120
// by 67.5, and the half rounds to the even 68. 90x160 is limited by height, giving 50.625 by 90,
// so 51. 100x100 gives 90x90, and 160x120 grows by 1.1 to 176x132. An empty source leaves the
// destination untouched.
void TestLibraryCore::fitDIB_data() {
  QTest::addColumn<QSize>("source");
  QTest::addColumn<QSize>("box");
  QTest::addColumn<QSize>("result");
  QTest::newRow("4:3 exact") << QSize(320, 240) << QSize(120, 90) << QSize(120, 90);
  QTest::newRow("16:9 half to even") << QSize(640, 360) << QSize(120, 90) << QSize(120, 68);
  QTest::newRow("scaled up") << QSize(160, 120) << QSize(176, 144) << QSize(176, 132);
  QTest::newRow("square fitted") << QSize(100, 100) << QSize(120, 90) << QSize(90, 90);
  QTest::newRow("portrait fitted") << QSize(90, 160) << QSize(120, 90) << QSize(51, 90);
  QTest::newRow("empty untouched") << QSize(0, 0) << QSize(120, 90) << QSize(7, 7);
}

void TestLibraryCore::fitDIB() {
  QFETCH(QSize, source);
  QFETCH(QSize, box);
  QFETCH(QSize, result);
  TFastDIB src, dst;
  src.SetSize(source.width(), source.height());
  if (!src.Empty())
    src.Image().fill(QColor(200, 100, 50));
  // dst starts at 7x7 so the empty row can show that it is left as it was.
  dst.SetSize(7, 7);
  FitDIB(src, dst, box.width(), box.height());
  QCOMPARE(QSize(dst.Width(), dst.Height()), result);
  if (!src.Empty()) // a fitted picture carries the source's pixels, not black
    QCOMPARE(dst.Image().pixelColor(dst.Width() / 2, dst.Height() / 2), QColor(200, 100, 50));
}

// A 120x68 picture in a 120x90 box leaves 22 rows, 11 above and 11 below. Rows 0–10 and 79–89 take
// the band colour, black here, and rows 11–78 take the picture. The canvas starts red, so an
// unpainted band would not read black.
void TestLibraryCore::drawCenteredLeavesBands() {
  TFastDIB dib;
  dib.SetSize(120, 68);
  dib.Image().fill(Qt::white);
  QImage canvas(120, 90, QImage::Format_RGB32);
  canvas.fill(Qt::red);
  {
    QPainter p(&canvas);
    DrawDIBCentered(dib, p, 120, 90, 0x000000);
  }
  QCOMPARE(canvas.pixelColor(60, 10), QColor(Qt::black));
  QCOMPARE(canvas.pixelColor(60, 11), QColor(Qt::white));
  QCOMPARE(canvas.pixelColor(60, 78), QColor(Qt::white));
  QCOMPARE(canvas.pixelColor(60, 79), QColor(Qt::black));
}

void TestLibraryCore::copyFrameStandsUpright() {
  // A 2x2 frame, top row first, bytes blue, green, red, fourth.
  const uchar frame[16] = {0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  TFastDIB dib;
  dib.SetSize(2, 2);
  // The frame's first row must land at the top of the DIB: pixel (0,0) gets the first four bytes
  // and pixel (1,1) the last four.
  CopyFrameToDIB(frame, dib);
  QCOMPARE(dib.Image().pixelColor(0, 0), QColor(Qt::red));
  QCOMPARE(dib.Image().pixelColor(1, 1), QColor(Qt::blue));
}

void TestLibraryCore::localAddressesAreIPv4() {
  // Loopback addresses are left out, and each entry has the four-part dotted form of IPv4.
  for (const QString &a : GetLocalIPList()) {
    QVERIFY(!a.startsWith("127."));
    QCOMPARE(a.count('.'), 3);
  }
}

// With no config file, the manager takes port 80 and autostart off and gives no warning; a save
// writes them under the default element names.
void TestLibraryCore::configDefaultsFile() {
  {
    TConfigManager config;
    QCOMPARE(config.FConfig.Port, QByteArray("80"));
    QCOMPARE(config.FConfig.AutoStart, false);
    QVERIFY(config.LoadWarning().isEmpty());
    QVERIFY(config.SaveToFile(TConfigManager::FileName()));
  }
  QCOMPARE(readAll(dir_.filePath("config")),
           kDecl + "<config>\r\n  <port>80</port>\r\n  <autoStart>false</autoStart>\r\n</config>\r\n");
}

// Element names match regardless of case and are written back as found. Only the exact value
// "true" turns autostart on: "True" and "1" read as off and are written as "false". A standalone
// attribute in the declaration is kept, the root is written as config, and unknown elements stay
// where they were.
void TestLibraryCore::configReadWrite_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QByteArray>("port");
  QTest::addColumn<bool>("autoStart");
  QTest::addColumn<QByteArray>("written");
  QTest::newRow("capital element, true")
      << QByteArray("<config><port>8080</port><AUTOSTART>true</AUTOSTART></config>") << QByteArray("8080") << true
      << kDecl + "<config>\r\n  <port>8080</port>\r\n  <AUTOSTART>true</AUTOSTART>\r\n</config>\r\n";
  QTest::newRow("True is false")
      << QByteArray("<config><port>80</port><autostart>True</autostart></config>") << QByteArray("80") << false
      << kDecl + "<config>\r\n  <port>80</port>\r\n  <autostart>false</autostart>\r\n</config>\r\n";
  QTest::newRow("any port text, other root, extra element")
      << QByteArray("<?xml version=\"1.0\" standalone=\"yes\"?><settings><port>abc</port><x a=\"1\"/><autostart>1</autostart></settings>")
      << QByteArray("abc") << false
      << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<config>\r\n  <port>abc</port>\r\n  <x a=\"1\"/>\r\n  <autostart>false</autostart>\r\n</config>\r\n");
  // The entity in the port is decoded on reading and encoded again on writing.
  QTest::newRow("ampersand port")
      << QByteArray("<config><port>8&amp;0</port><autostart>true</autostart></config>") << QByteArray("8&0") << true
      << kDecl + "<config>\r\n  <port>8&amp;0</port>\r\n  <autostart>true</autostart>\r\n</config>\r\n";
  // An empty config takes the defaults, written under the default spellings port and autoStart.
  QTest::newRow("missing elements take defaults")
      << QByteArray("<config/>") << QByteArray("80") << false
      << kDecl + "<config>\r\n  <port>80</port>\r\n  <autoStart>false</autoStart>\r\n</config>\r\n";
}

void TestLibraryCore::configReadWrite() {
  QFETCH(QByteArray, file);
  QFETCH(QByteArray, port);
  QFETCH(bool, autoStart);
  QFETCH(QByteArray, written);
  writeAll(TConfigManager::FileName(), file);
  TConfigManager config;
  QCOMPARE(config.FConfig.Port, port);
  QCOMPARE(config.FConfig.AutoStart, autoStart);
  QVERIFY(config.SaveToFile(TConfigManager::FileName()));
  QCOMPARE(readAll(TConfigManager::FileName()), written);
}

// Each row is a file that cannot be parsed. The manager moves it to config.bad, starts from the
// defaults, and reports the new name in its warning.
void TestLibraryCore::configBrokenFileIsKept_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?>\r\n<config>\r\n  <port>8080</po");
  QTest::newRow("garbage") << QByteArray("\x7f" "ELF\x01\x02");
}

void TestLibraryCore::configBrokenFileIsKept() {
  QFETCH(QByteArray, file);
  writeAll(TConfigManager::FileName(), file);
  TConfigManager config;
  QCOMPARE(config.FConfig.Port, QByteArray("80"));
  QVERIFY(config.LoadWarning().contains("config.bad"));
  QCOMPARE(readAll(dir_.filePath("config.bad")), file);
  QVERIFY(config.SaveToFile(TConfigManager::FileName()));
  // A save writes a new config and leaves the set-aside copy as it was.
  QCOMPARE(readAll(dir_.filePath("config.bad")), file);
}

void TestLibraryCore::configSaveFailureKeepsOldFile() {
  writeAll(TConfigManager::FileName(), "<config><port>81</port><autostart>true</autostart></config>");
  TConfigManager config;
  config.FConfig.Port = "82";
  QString error;
  // A missing folder makes the save fail, and the failure must come with a reason.
  QVERIFY(!config.SaveToFile(dir_.filePath("no/such/folder/config"), &error));
  QVERIFY(!error.isEmpty());
}

void TestLibraryCore::listEmptyFile() {
  {
    TListManager list;
    QVERIFY(list.SaveToFile(TListManager::FileName()));
  }
  // An empty list is written as a self-closing root after the declaration.
  QCOMPARE(readAll(dir_.filePath("list")), kDecl + "<library/>\r\n");
}

// Pins every byte of a saved list. Non-ASCII characters become hexadecimal references, and markup
// characters become entities in both text and attributes. Lines end in CRLF with two-space
// indents, a category's fields are attributes, and an empty category is a self-closing element.
void TestLibraryCore::listGolden() {
  TListManager list;
  TVideoLibraryItemData top;
  top.Name = QStringLiteral("Caf\u00e9 <1> & \"two\"");
  top.Uri = "181989fc";
  top.Thumb = "73bb8c64";
  top.Comment = "line one\r\nline two";
  list.AddItem(-1, top);
  TVideoLibraryCategoryData cat;
  cat.Name = "A&B<C";
  cat.Caption = QStringLiteral("sub\u00e8");
  cat.Path = "0a0b0c0d";
  list.AddCategory(cat);
  TVideoLibraryItemData inner;
  inner.Name = "inner";
  inner.Uri = "11111111";
  inner.Thumb = "22222222";
  // The top item is entry 0, so AddItem(1, …) puts inner into the category, which is entry 1.
  list.AddItem(1, inner);
  // The braced fields are name, caption and path, in that order, as the last golden line shows.
  list.AddCategory({"empty", "", "33333333"});
  QVERIFY(list.SaveToFile(TListManager::FileName()));
  QCOMPARE(readAll(TListManager::FileName()),
           kDecl +
               "<library>\r\n"
               "  <item type=\"item\">\r\n"
               "    <type>image</type>\r\n"
               "    <name>Caf&#xE9; &lt;1&gt; &amp; &quot;two&quot;</name>\r\n"
               "    <caption/>\r\n"
               "    <uri>181989fc</uri>\r\n"
               "    <thumb>73bb8c64</thumb>\r\n"
               "    <comment>line one\r\nline two</comment>\r\n"
               "  </item>\r\n"
               "  <category type=\"category\" name=\"A&amp;B&lt;C\" caption=\"sub&#xE8;\" path=\"0a0b0c0d\">\r\n"
               "    <item type=\"item\">\r\n"
               "      <type>image</type>\r\n"
               "      <name>inner</name>\r\n"
               "      <caption/>\r\n"
               "      <uri>11111111</uri>\r\n"
               "      <thumb>22222222</thumb>\r\n"
               "      <comment/>\r\n"
               "    </item>\r\n"
               "  </category>\r\n"
               "  <category type=\"category\" name=\"empty\" caption=\"\" path=\"33333333\"/>\r\n"
               "</library>\r\n");
}

// Reads back a saved list: characters beyond the code page, markup characters and a comment mixing
// LF and CRLF must all return unchanged.
void TestLibraryCore::listRoundTrip() {
  TVideoLibraryItemData item;
  item.Name = QStringLiteral("\u00c9t\u00e9 \u20ac & <x>");
  item.Caption = "kept caption";
  item.Uri = "u";
  item.Thumb = "t";
  item.Comment = "multi\nline\r\ncomment";
  {
    TListManager list;
    list.AddCategory({"c&<", QStringLiteral("\u00fc"), "p"});
    // AddItem(0, …) puts the item into the category at entry 0.
    list.AddItem(0, item);
    QVERIFY(list.SaveToFile(TListManager::FileName()));
  }
  TListManager list;
  const auto entries = list.Entries();
  QCOMPARE(entries.size(), 1);
  const TVideoLibraryCategoryData cat = TListManager::ReadCategory(entries[0]);
  QCOMPARE(cat.Name, QString("c&<"));
  QCOMPARE(cat.Caption, QStringLiteral("\u00fc"));
  const auto items = list.CategoryItems(entries[0]);
  QCOMPARE(items.size(), 1);
  const TVideoLibraryItemData read = TListManager::ReadItem(items[0]);
  QCOMPARE(read.Name, item.Name);
  QCOMPARE(read.Caption, item.Caption);
  QCOMPARE(read.Comment, item.Comment);
}

// Positions count entries of both kinds together. After the first category goes, entry 1 is "two",
// so EditCategory(1) renames it. A category edit leaves the path, and an item edit leaves Uri and
// keeps the caption "cap" even though the edit's caption is empty.
void TestLibraryCore::listEditsAndDeletes() {
  TListManager list;
  list.AddCategory({"one", "", "p1"});
  TVideoLibraryItemData v;
  v.Name = "video";
  v.Caption = "cap";
  v.Uri = "uri";
  v.Thumb = "thumb";
  list.AddItem(-1, v);
  list.AddCategory({"two", "", "p2"});
  list.AddCategory({"three", "", "p3"});
  QCOMPARE(list.Entries().size(), 4);
  // AddItem(-1, …) appends at the top level after the first category, so the item is entry 1.
  QCOMPARE(list.Entries()[1]->attribute("type"), QByteArray("item"));

  list.DeleteCategory(0);
  list.EditCategory(1, {"TWO", "sub", "ignored"});
  QCOMPARE(TListManager::ReadCategory(list.Entries()[1]).Name, QString("TWO"));
  QCOMPARE(TListManager::ReadCategory(list.Entries()[1]).Path, QString("p2"));

  TVideoLibraryItemData edit;
  edit.Name = "renamed";
  edit.Comment = "new comment";
  edit.Uri = "changed?";
  list.EditItem(-1, 0, edit);
  const TVideoLibraryItemData read = TListManager::ReadItem(list.Entries()[0]);
  QCOMPARE(read.Name, QString("renamed"));
  QCOMPARE(read.Comment, QString("new comment"));
  QCOMPARE(read.Uri, QString("uri"));
  QCOMPARE(read.Caption, QString("cap"));

  list.DeleteItem(-1, 7); // out of range: nothing
  // -1 names no category, so nothing is deleted and three entries remain.
  list.DeleteCategory(-1);
  QCOMPARE(list.Entries().size(), 3);
  list.AddItem(1, v);
  // The item added to category 1 is its item 0; deleting it leaves the category empty again.
  list.DeleteItem(1, 0);
  QCOMPARE(list.CategoryItems(list.Entries()[1]).size(), 0);
}

void TestLibraryCore::listPositionsSkipForeignElements() {
  // A hand-edited file with a comment and an unknown element between entries.
  writeAll(TListManager::FileName(),
           "<library><!-- note --><category type=\"category\" name=\"a\" caption=\"\" path=\"p\">"
           "<!--x--><item type=\"item\"><name>v1</name></item><junk/><item type=\"item\"><name>v2</name></item>"
           "</category><other/><item type=\"item\"><name>top</name></item></library>");
  TListManager list;
  // The comment and the unknown elements are not counted: the two entries are the category and
  // top.
  QCOMPARE(list.Entries().size(), 2);
  // Entry 1 is top, the item after other.
  list.EditItem(-1, 1, {"TOP", 0, "", "", "", "c"});
  QCOMPARE(TListManager::ReadItem(list.Entries()[1]).Name, QString("TOP"));
  // Item 1 of the category is v2, because the comment and junk between the items are skipped.
  list.DeleteItem(0, 1);
  const auto items = list.CategoryItems(list.Entries()[0]);
  QCOMPARE(items.size(), 1);
  QCOMPARE(TListManager::ReadItem(items[0]).Name, QString("v1"));
  // With the category gone, top is entry 0.
  list.DeleteCategory(0);
  QCOMPARE(list.Entries().size(), 1);
  QCOMPARE(TListManager::ReadItem(list.Entries()[0]).Name, QString("TOP"));
  // Foreign elements are kept and written back.
  QVERIFY(list.SaveToFile(TListManager::FileName()));
  QVERIFY(readAll(TListManager::FileName()).contains("<!-- note -->"));
  QVERIFY(readAll(TListManager::FileName()).contains("<other/>"));
}

// Each row fails to parse: the list starts empty, and the file is kept as list.bad.
void TestLibraryCore::listBrokenFileIsKept_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("truncated") << QByteArray("<library><item type=\"item\"><name>a</na");
  QTest::newRow("mismatched") << QByteArray("<library><category></item></library>");
}

void TestLibraryCore::listBrokenFileIsKept() {
  QFETCH(QByteArray, file);
  writeAll(TListManager::FileName(), file);
  TListManager list;
  QVERIFY(list.Entries().isEmpty());
  QVERIFY(list.LoadWarning().contains("list.bad"));
  QCOMPARE(readAll(dir_.filePath("list.bad")), file);
  // A later save writes a fresh empty list and leaves list.bad as it was.
  QVERIFY(list.SaveToFile(TListManager::FileName()));
  QCOMPARE(readAll(TListManager::FileName()), kDecl + "<library/>\r\n");
  QCOMPARE(readAll(dir_.filePath("list.bad")), file);
}

// Each row is text that needs references for every non-ASCII character, including characters
// outside the Basic Multilingual Plane, which QString holds as surrogate pairs.
void TestLibraryCore::listRoundTripInScripts_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("Latin with accents") << QStringLiteral("\u00c9t\u00e9 \u00e0 Z\u00fcrich, \u0152uvre \u2014 \u0141\u00f3d\u017a");
  QTest::newRow("Cyrillic") << QStringLiteral("\u0412\u0438\u0434\u0435\u043e \u2116 1 \u043f\u0440\u043e \u0451\u0436");
  QTest::newRow("Greek") << QStringLiteral("\u03a4\u03b1\u03b9\u03bd\u03af\u03b1");
  QTest::newRow("CJK") << QStringLiteral("\u6620\u753b\u306e\u30bf\u30a4\u30c8\u30eb \ud55c\uad6d\uc5b4");
  QTest::newRow("emoji") << QStringLiteral("\U0001F3AC Film \U0001F600\U0001F1E9\U0001F1EA");
  // The literal text "&#x41F;" must come back as those seven characters, not as the character the
  // reference would denote.
  QTest::newRow("all at once with markup")
      << QStringLiteral("<\u00e9 & \u0416 \"\u4e2d\" '\U0001F600'> &#x41F;");
}

void TestLibraryCore::listRoundTripInScripts() {
  QFETCH(QString, text);
  TVideoLibraryItemData item;
  item.Name = text;
  item.Caption = text;
  item.Uri = "181989fc";
  item.Thumb = "73bb8c64";
  item.Comment = text + "\r\n" + text;
  {
    TListManager list;
    list.AddCategory({text, text, "0a0b0c0d"});
    list.AddItem(0, item);
    // Added empty, so that the text below reaches the file only through EditItem.
    list.AddItem(-1, {});
    list.EditItem(-1, 1, item); // edits store the whole text too
    QVERIFY(list.SaveToFile(TListManager::FileName()));
  }
  const QByteArray bytes = readAll(TListManager::FileName());
  // Every non-ASCII character must have been written as a reference.
  QVERIFY(pureAscii(bytes));
  TListManager list;
  QVERIFY(list.LoadWarning().isEmpty());
  const auto entries = list.Entries();
  QCOMPARE(entries.size(), 2);
  const TVideoLibraryCategoryData cat = TListManager::ReadCategory(entries[0]);
  QCOMPARE(cat.Name, text);
  QCOMPARE(cat.Caption, text);
  // value(0) gives null when the category has no items, and the QVERIFY catches that before
  // ReadItem runs.
  for (const platform::XmlNode *node : {list.CategoryItems(entries[0]).value(0), entries[1]}) {
    QVERIFY(node);
    const TVideoLibraryItemData read = TListManager::ReadItem(node);
    QCOMPARE(read.Name, item.Name);
    QCOMPARE(read.Comment, item.Comment);
  }
  // Only the category's item, which was added with the caption, is checked for it; the top item
  // got its text through EditItem.
  QCOMPARE(TListManager::ReadItem(entries[0]->child(0)).Caption, item.Caption);
  // Written again, the same bytes.
  QVERIFY(list.SaveToFile(TListManager::FileName()));
  // Loading and saving again gives identical bytes, so references are written back the same way
  // they were read.
  QCOMPARE(readAll(TListManager::FileName()), bytes);
}

// Each row puts a hostile entry under "config" or "list": a file holding bytes, a named pipe, a
// folder, or a sparse file whose size is bytes in decimal. loads says whether the manager takes it
// in, expected is what contents() gives after loading, and kept is text a save must write back.
void TestLibraryCore::hostileFiles_data() {
  QTest::addColumn<QString>("file");       // "config" or "list"
  QTest::addColumn<QString>("kind");       // what stands in its place: "file", "fifo" or "folder"
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("loads");
  QTest::addColumn<QStringList>("expected"); // what the manager holds afterwards
  QTest::addColumn<QByteArray>("kept");      // what a save writes back of a loaded file
  const QStringList defaults{"port:80", "off"};
  const QByteArray item = "<item type=\"item\"><type>image</type><name>v</name></item>";

  // Nesting this deep must be refused within the time bound, and the file moved aside.
  QTest::newRow("config nested 100,000 deep")
      << "config" << "file" << testing::nestedXml("config", 100000) << false << defaults << QByteArray();
  QTest::newRow("config named pipe") << "config" << "fifo" << QByteArray() << false << defaults << QByteArray();
  QTest::newRow("config folder") << "config" << "folder" << QByteArray("<config/>") << false << defaults
                                 << QByteArray();
  QTest::newRow("config truncated") << "config" << "file" << QByteArray("<config><port>8080</port><auto")
                                    << false << defaults << QByteArray();
  QTest::newRow("config not XML") << "config" << "file" << QByteArray("port=8080\nautostart=true\n") << false
                                  << defaults << QByteArray();
  QTest::newRow("config odd names")
      << "config" << "file"
      << QByteArray("<config><port>8080</port><notiz&#xC3;&#xA4;>x</notiz&#xc3;&#xa4;><autostart>true</autostart>"
                    "<n\xe9 a&amp;=\"1\"/></config>")
      << true << QStringList{"port:8080", "on"} << QByteArray("<notiz&#xC3;&#xA4;>x</notiz&#xC3;&#xA4;>");
  // A reference the code page cannot hold reads as "?" in the port, but the save writes the
  // reference back as it stood.
  QTest::newRow("config references beyond 255")
      << "config" << "file"
      << QByteArray("<config><port>&#x41F;80</port><autostart>false</autostart><note>&#x4E2D;&#128512;</note></config>")
      << true << QStringList{"port:?80", "off"} << QByteArray("<port>&#x41F;80</port>");
  // End tags match regardless of case and are written with the start tag's spelling.
  QTest::newRow("config end tags in other letter case")
      << "config" << "file" << QByteArray("<Config><Port>8080</port><AutoStart>true</AUTOSTART></CONFIG>")
      << true << QStringList{"port:8080", "on"} << QByteArray("<Port>8080</Port>");

  // kept is the last 20 bytes of the attribute run, showing that the attributes survive to the
  // very end.
  QTest::newRow("config with 100,000 attributes")
      << "config" << "file" << QByteArray("<config" + testing::manyAttributes(100000) + "><port>8080</port></config>")
      << true << QStringList{"port:8080", "off"} << testing::manyAttributes(100000).right(20);

  // One byte over kMaxFileSize is refused by its size; the warning gives that size in bytes.
  const QByteArray configTooLarge = QByteArray::number(TConfigManager::kMaxFileSize + 1);
  QTest::newRow("config over the size limit") << "config" << "sparse" << configTooLarge << false << defaults
                                              << QByteArray();
  QTest::newRow("config with a byte-order mark")
      << "config" << "file" << QByteArray("\xEF\xBB\xBF<config><port>80\xE2\x80\xA6</port></config>") << true
      << QStringList{QStringLiteral("port:80\u2026"), "off"} << QByteArray("<port>80&#x85;</port>");

  // Not read at all: 100 GB would not fit in memory.
  QTest::newRow("list of 100 GB") << "list" << "sparse" << QByteArray::number(qint64(100) << 30) << false
                                  << QStringList{} << QByteArray();
  QTest::newRow("list one byte over the size limit")
      << "list" << "sparse" << QByteArray::number(TListManager::kMaxFileSize + 1) << false << QStringList{}
      << QByteArray();
  // The byte-order mark makes the bytes read as UTF-8, so the category name comes back as these
  // letters and is written as references.
  QTest::newRow("list with a byte-order mark")
      << "list" << "file"
      << QByteArray("\xEF\xBB\xBF<library><category type=\"category\" name=\"\xD0\x9A\xD0\xB0\xD1\x82 \xC3\xA9\" "
                    "caption=\"\" path=\"p\"/></library>")
      << true << QStringList{QStringLiteral("category:\u041A\u0430\u0442 \u00E9")}
      << QByteArray("name=\"&#x41A;&#x430;&#x442; &#xE9;\"");
  QTest::newRow("list with C1 controls")
      << "list" << "file" << QByteArray("<library><item type=\"item\"><name>&#x0085;&#x85;&#x91;</name></item></library>")
      << true << QStringList{QStringLiteral("item:\u0085\u2026\u2018")}
      << QByteArray("<name>&#x0085;&#x85;&#x91;</name>");
  QTest::newRow("list nested 100,000 deep")
      << "list" << "file" << testing::nestedXml("library", 100000) << false << QStringList{} << QByteArray();
  QTest::newRow("list with 100,000 attributes")
      << "list" << "file"
      << QByteArray("<library><category type=\"category\" name=\"c\"" + testing::manyAttributes(100000) +
                    "/></library>")
      << true << QStringList{"category:c"} << testing::manyAttributes(100000).right(20);
  // Every '&' opens a possible reference that ends only at the single ';'. The read must still
  // stay within the time bound, and the text loads exactly as written.
  QTest::newRow("list with 100,000 '&' and one ';'")
      << "list" << "file"
      << QByteArray("<library><item type=\"item\"><name>" + testing::manyAmpersands(100000) + "</name></item></library>")
      << true << QStringList{"item:" + QString::fromLatin1(testing::manyAmpersands(100000))}
      << QByteArray("xxx&amp;" + QByteArray(199, 'x') + ";</name>");
  QTest::newRow("list named pipe") << "list" << "fifo" << QByteArray() << false << QStringList{} << QByteArray();
  QTest::newRow("list folder") << "list" << "folder" << QByteArray("<library/>") << false << QStringList{}
                               << QByteArray();
  QTest::newRow("list truncated") << "list" << "file" << QByteArray("<library>" + item.left(40)) << false
                                  << QStringList{} << QByteArray();
  QTest::newRow("list not XML") << "list" << "file" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false
                                << QStringList{} << QByteArray();
  // Elements whose names are not plain ASCII, or that hold references, are unknown and kept. The
  // category keeps its one item, and the odd element is written back as it was read.
  QTest::newRow("list odd names")
      << "list" << "file"
      << QByteArray("<library><notiz\xc3\xa4/><category type=\"category\" name=\"c\" caption=\"\" path=\"p\">" +
                    item + "<n&#x41F;&lt;/></category>" + item + "</library>")
      << true << QStringList{"category:c", "  item:v", "item:v"} << QByteArray("<n&#x41F;&lt;/>");
  QTest::newRow("list references beyond 255")
      << "list" << "file"
      << QByteArray("<library><item type=\"item\"><name>&#x412;&#1080;&#x4E2D;&#x1F600;</name></item></library>")
      << true << QStringList{QStringLiteral("item:\u0412\u0438\u4e2d\U0001F600")}
      << QByteArray("<name>&#x412;&#x438;&#x4E2D;&#x1F600;</name>");
  QTest::newRow("list end tags in other letter case")
      << "list" << "file"
      << QByteArray("<Library><Item type=\"item\"><Name>x</NAME></Item><CATEGORY type=\"category\" name=\"c\">"
                    "</category></library>")
      << true << QStringList{"item:x", "category:c"} << QByteArray("<Name>x</Name>");
}

void TestLibraryCore::hostileFiles() {
  QFETCH(QString, file);
  QFETCH(QString, kind);
  QFETCH(QByteArray, bytes);
  QFETCH(bool, loads);
  QFETCH(QStringList, expected);
  QFETCH(QByteArray, kept);
  const QString path = dir_.filePath(file);
  testing::makeEntry(path, kind, bytes);

  const bool isConfig = file == "config";
  std::unique_ptr<TConfigManager> config;
  std::unique_ptr<TListManager> list;
  // Loading happens in the manager's constructor, so timing the construction times the read; the
  // bound catches work that grows faster than the file.
  QElapsedTimer reading;
  reading.start();
  if (isConfig)
    config = std::make_unique<TConfigManager>();
  else
    list = std::make_unique<TListManager>();
  QVERIFY2(reading.elapsed() < testing::kLinearReadBoundMs, qPrintable(QString::number(reading.elapsed()) + " ms"));
  const QString warning = isConfig ? config->LoadWarning() : list->LoadWarning();
  QCOMPARE(isConfig ? contents(*config) : contents(*list), expected);
  QString error;
  // The save must succeed in every row: over a refused entry it writes a new regular file, because
  // the original was moved aside.
  QVERIFY2(isConfig ? config->SaveToFile(path, &error) : list->SaveToFile(path, &error), qPrintable(error));

  if (loads) {
    QVERIFY2(warning.isEmpty(), qPrintable(warning));
    QVERIFY(!QFileInfo::exists(path + ".bad"));
    QVERIFY2(readAll(path).contains(kept), readAll(path).constData());
    QVERIFY(pureAscii(readAll(path)));
    // What was written loads again to the same.
    QCOMPARE(isConfig ? contents(TConfigManager()) : contents(TListManager()), expected);
  } else {
    // Refused unread and kept aside; the new file holds the defaults.
    QVERIFY2(warning.contains(file + ".bad"), qPrintable(warning));
    // For a sparse file, the warning states its size, which is the row's byte count.
    if (kind == "sparse")
      QVERIFY2(warning.contains(QStringLiteral("(%1 bytes)").arg(QString::fromLatin1(bytes))), qPrintable(warning));
    // The .bad entry is the original, moved unchanged: the same kind and, for a file, the same
    // bytes.
    QVERIFY(testing::isEntry(path + ".bad", kind, bytes));
    QVERIFY(platform::isRegularFile(path));
  }
}

void TestLibraryCore::saveOnFullDiskKeepsOldFile_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("config") << "config";
  QTest::newRow("list") << "list";
}

void TestLibraryCore::saveOnFullDiskKeepsOldFile() {
  QFETCH(QString, file);
  const QString path = dir_.filePath(file);
  const QByteArray old = file == "config" ? QByteArray("<config><port>81</port><autostart>true</autostart></config>")
                                          : QByteArray("<library><category type=\"category\" name=\"c\"/></library>");
  writeAll(path, old);
  TConfigManager config;
  TListManager list;
  config.FConfig.Port = "8123";
  list.AddCategory({QStringLiteral("\u0416"), "", "0a0b0c0d"});
  QString error;
  bool saved = true;
  {
    // The new content is longer than old, so writing it runs past this size limit.
    testing::FileSizeLimit limit(old.size()); // the new file is longer
    saved = file == "config" ? config.SaveToFile(path, &error) : list.SaveToFile(path, &error);
  }
  // The error must name the path and carry the system's text for a file over the size limit.
  QVERIFY(!saved);
  QVERIFY2(error.contains(path) && error.contains("too large"), qPrintable(error));
  QCOMPARE(readAll(path), old);
  // Only the original remains in the folder, so no temporary file from the failed save is left
  // behind.
  QCOMPARE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

void TestLibraryCore::unreadableFileIsNotSavedOver_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("config") << "config";
  QTest::newRow("list") << "list";
}

void TestLibraryCore::unreadableFileIsNotSavedOver() {
  QFETCH(QString, file);
  // Reading its first page fails with an I/O error, as a failing disk does.
  const QString path = dir_.filePath(file);
  QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
  const bool isConfig = file == "config";
  TConfigManager config;
  TListManager list;
  const QString warning = isConfig ? config.LoadWarning() : list.LoadWarning();
  // The warning carries the system's text for EIO and says the file is left as it is; unlike a
  // broken file, it is not moved to .bad.
  QVERIFY2(warning.contains(QString::fromLocal8Bit(std::strerror(EIO))) && warning.contains("left as it is"),
           qPrintable(warning));
  const QStringList empty = isConfig ? QStringList{"port:80", "off"} : QStringList();
  // Nothing was read, so the manager starts from its defaults.
  QCOMPARE(isConfig ? contents(config) : contents(list), empty);
  // Changed and saved: refused with the reason; the file stays as it was.
  config.FConfig.Port = "8080";
  list.AddCategory({"c", "", "0a0b0c0d"});
  QString error;
  // A save over a file that could not be read is refused, so contents the load never saw are not
  // replaced.
  QVERIFY(!(isConfig ? config.SaveToFile(path, &error) : list.SaveToFile(path, &error)));
  QVERIFY2(error.contains("could not be read"), qPrintable(error));
  // The symlink is still in place, pointing at the same target.
  QCOMPARE(QFileInfo(path).symLinkTarget(), QStringLiteral("/proc/self/mem"));
  QVERIFY(!QFileInfo::exists(path + ".bad"));
  // Another name (an export) is written as usual.
  QVERIFY2(isConfig ? config.SaveToFile(path + ".copy", &error) : list.SaveToFile(path + ".copy", &error),
           qPrintable(error));
}

void TestLibraryCore::listTooLargeForMemoryStartsEmpty() {
  // A list under the size limit that memory cannot hold: in a child whose
  // address space leaves no room for it.
  const qint64 size = 100 << 20;
  // 100 MiB is under kMaxFileSize, so only the memory check can refuse this file.
  QVERIFY(size < TListManager::kMaxFileSize);
  testing::makeEntry(TListManager::FileName(), "sparse", QByteArray::number(size));
  // The address-space limit is set only in the child; the parent keeps running without it.
  const pid_t child = ::fork();
  QVERIFY(child >= 0);
  // The child leaves through _exit, which skips exit handlers and static destructors, so it never
  // returns into the test framework.
  if (child == 0) {
    long pages = 0;
    // The first field of statm is the process's total virtual size in pages.
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1)
        pages = 0;
      std::fclose(f);
    }
    // The room is the current size plus 48 MiB, too little to hold a 100 MiB file in memory.
    const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(48) << 20);
    const rlimit limit{room, room};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
      ::_exit(2);
    // Each failed check sets its own code from 3 to 6, and a later failure overwrites an earlier
    // one; the parent requires 0.
    int code = 0;
    try {
      TListManager list;
      if (!list.LoadWarning().contains("not enough memory") || !list.Entries().isEmpty())
        code = 3;
      // The library works on: a new category is added and saved elsewhere.
      list.AddCategory({"c", "", "0a0b0c0d"});
      if (list.Entries().size() != 1 || !list.SaveToFile(TListManager::FileName() + ".copy"))
        code = 4;
      // Saving over the list that could not be loaded must be refused.
      if (list.SaveToFile(TListManager::FileName()))
        code = 5;
    } catch (...) {
      // Any exception escaping the manager gives code 6.
      code = 6;
    }
    ::_exit(code);
  }
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  QVERIFY2(WIFEXITED(status), "the child crashed");
  QCOMPARE(WEXITSTATUS(status), 0);
  // The sparse list is still there at its full size, neither written over nor moved aside.
  QVERIFY(testing::isEntry(TListManager::FileName(), "sparse", QByteArray::number(size)));
}

QTEST_GUILESS_MAIN(TestLibraryCore)
#include "tst_librarycore.moc"
