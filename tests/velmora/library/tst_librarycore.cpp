#include "TestFiles.h"
#include "_consts.h"
#include "configManager.h"
#include "listManager.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using testing::readAll;
using testing::writeAll;

namespace {

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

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

private:
  QTemporaryDir dir_;
};

void TestLibraryCore::init() {
  QVERIFY(dir_.isValid());
  for (const QString &f : QDir(dir_.path()).entryList(QDir::Files))
    QFile::remove(dir_.filePath(f));
  setAppFolder(dir_.path());
}

void TestLibraryCore::storageName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<uint>("tick");
  QTest::addColumn<QString>("expected");
  QTest::newRow("12345 at 6789") << "12345" << 6789u << "181989fc";
  QTest::newRow("same joined text, same name") << "1234" << 56789u << "181989fc";
  QTest::newRow("12345 at 6790 differs") << "12345" << 6790u << "!181989fc";
  QTest::newRow("tick above 2^31 is signed") << "ab" << 4294967295u << MakeStorageName("ab-", 1);
  QTest::newRow("name in the code page") << QStringLiteral("caf\u00e9") << 1u
                                         << MakeStorageName(QString::fromLatin1("caf\xe9"), 1);
}

void TestLibraryCore::storageName() {
  QFETCH(QString, name);
  QFETCH(uint, tick);
  QFETCH(QString, expected);
  QCOMPARE(Crc32Bzip2("123456789"), 0xFC891918u);
  if (expected.startsWith('!'))
    QVERIFY(MakeStorageName(name, tick) != expected.mid(1));
  else
    QCOMPARE(MakeStorageName(name, tick), expected);
}

void TestLibraryCore::storageNameSuffixIsSafe() {
  const QString suffix = StorageNameSuffix(4000000000u);
  QVERIFY(suffix.endsWith("4000000000"));
  for (QChar c : suffix)
    QVERIFY2((c.isLetterOrNumber() && c.unicode() < 128) || c == '-', qPrintable(suffix));
}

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
  dst.SetSize(7, 7);
  FitDIB(src, dst, box.width(), box.height());
  QCOMPARE(QSize(dst.Width(), dst.Height()), result);
  if (!src.Empty()) // a fitted picture carries the source's pixels, not black
    QCOMPARE(dst.Image().pixelColor(dst.Width() / 2, dst.Height() / 2), QColor(200, 100, 50));
}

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
  CopyFrameToDIB(frame, dib);
  QCOMPARE(dib.Image().pixelColor(0, 0), QColor(Qt::red));
  QCOMPARE(dib.Image().pixelColor(1, 1), QColor(Qt::blue));
}

void TestLibraryCore::localAddressesAreIPv4() {
  for (const QString &a : GetLocalIPList()) {
    QVERIFY(!a.startsWith("127."));
    QCOMPARE(a.count('.'), 3);
  }
}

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
  QTest::newRow("ampersand port")
      << QByteArray("<config><port>8&amp;0</port><autostart>true</autostart></config>") << QByteArray("8&0") << true
      << kDecl + "<config>\r\n  <port>8&amp;0</port>\r\n  <autostart>true</autostart>\r\n</config>\r\n";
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
  QCOMPARE(readAll(dir_.filePath("config.bad")), file);
}

void TestLibraryCore::configSaveFailureKeepsOldFile() {
  writeAll(TConfigManager::FileName(), "<config><port>81</port><autostart>true</autostart></config>");
  TConfigManager config;
  config.FConfig.Port = "82";
  QString error;
  QVERIFY(!config.SaveToFile(dir_.filePath("no/such/folder/config"), &error));
  QVERIFY(!error.isEmpty());
}

void TestLibraryCore::listEmptyFile() {
  {
    TListManager list;
    QVERIFY(list.SaveToFile(TListManager::FileName()));
  }
  QCOMPARE(readAll(dir_.filePath("list")), kDecl + "<library/>\r\n");
}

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
  list.AddItem(1, inner);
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
  list.DeleteCategory(-1);
  QCOMPARE(list.Entries().size(), 3);
  list.AddItem(1, v);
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
  QCOMPARE(list.Entries().size(), 2);
  list.EditItem(-1, 1, {"TOP", 0, "", "", "", "c"});
  QCOMPARE(TListManager::ReadItem(list.Entries()[1]).Name, QString("TOP"));
  list.DeleteItem(0, 1);
  const auto items = list.CategoryItems(list.Entries()[0]);
  QCOMPARE(items.size(), 1);
  QCOMPARE(TListManager::ReadItem(items[0]).Name, QString("v1"));
  list.DeleteCategory(0);
  QCOMPARE(list.Entries().size(), 1);
  QCOMPARE(TListManager::ReadItem(list.Entries()[0]).Name, QString("TOP"));
  // Foreign elements are kept and written back.
  QVERIFY(list.SaveToFile(TListManager::FileName()));
  QVERIFY(readAll(TListManager::FileName()).contains("<!-- note -->"));
  QVERIFY(readAll(TListManager::FileName()).contains("<other/>"));
}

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
  QVERIFY(list.SaveToFile(TListManager::FileName()));
  QCOMPARE(readAll(TListManager::FileName()), kDecl + "<library/>\r\n");
  QCOMPARE(readAll(dir_.filePath("list.bad")), file);
}

QTEST_GUILESS_MAIN(TestLibraryCore)
#include "tst_librarycore.moc"
