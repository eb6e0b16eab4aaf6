#include "core/AtomicFile.h"
#include "core/CodePage.h"
#include "core/XmlDocument.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using platform::XmlDocument;
using platform::XmlNode;

class TestXmlDocument : public QObject {
  Q_OBJECT
private slots:
  void codePageRoundTrip_data();
  void codePageRoundTrip();
  void escape_data();
  void escape();
  void unescape_data();
  void unescape();
  void writesTextForm();
  void readsAndWritesBack_data();
  void readsAndWritesBack();
  void rejectsMalformed_data();
  void rejectsMalformed();
  void findsNamesWithoutCase();
  void removeOutOfRangeRemovesNothing();
  void failedSaveKeepsOldFile();
  void moveAsideKeepsEveryCopy();
};

void TestXmlDocument::codePageRoundTrip_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("ansi");
  QTest::newRow("ascii") << QStringLiteral("abc 123") << QByteArray("abc 123");
  QTest::newRow("latin1 letters") << QStringLiteral("caf\u00e9 \u00fc") << QByteArray("caf\xe9 \xfc");
  QTest::newRow("euro and quotes") << QStringLiteral("\u20ac\u201c\u201d") << QByteArray("\x80\x93\x94");
  QTest::newRow("not in code page") << QStringLiteral("\u4e2d\U0001F600x") << QByteArray("??x");
}

void TestXmlDocument::codePageRoundTrip() {
  QFETCH(QString, text);
  QFETCH(QByteArray, ansi);
  QCOMPARE(platform::toAnsi(text), ansi);
  if (!ansi.contains('?'))
    QCOMPARE(platform::fromAnsi(ansi), text);
  // Every byte decodes to something that encodes back to the same byte.
  for (int b = 1; b < 256; ++b) {
    const QByteArray one(1, char(b));
    QCOMPARE(platform::toAnsi(platform::fromAnsi(one)), one);
  }
}

void TestXmlDocument::escape_data() {
  QTest::addColumn<QByteArray>("raw");
  QTest::addColumn<QByteArray>("escaped");
  QTest::newRow("markup") << QByteArray("a\"&'<>b") << QByteArray("a&quot;&amp;&apos;&lt;&gt;b");
  QTest::newRow("high bytes") << QByteArray("\x80\xe9\xff") << QByteArray("&#x80;&#xE9;&#xFF;");
  QTest::newRow("controls unchanged") << QByteArray("a\r\nb\tc") << QByteArray("a\r\nb\tc");
}

void TestXmlDocument::escape() {
  QFETCH(QByteArray, raw);
  QFETCH(QByteArray, escaped);
  QCOMPARE(XmlDocument::escape(raw), escaped);
  QCOMPARE(XmlDocument::unescape(escaped), raw);
}

void TestXmlDocument::unescape_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("result");
  QTest::newRow("named any case") << QByteArray("&AMP;&Lt;&gT;&QUOT;&apos;") << QByteArray("&<>\"'");
  QTest::newRow("decimal") << QByteArray("&#233;&#65;") << QByteArray("\xe9" "A");
  QTest::newRow("hex both cases") << QByteArray("&#xe9;&#XE9;") << QByteArray("\xe9\xe9");
  QTest::newRow("above 255 keeps low byte") << QByteArray("&#x141;") << QByteArray("A");
  QTest::newRow("zero unchanged") << QByteArray("&#0;") << QByteArray("&#0;");
  QTest::newRow("bad number unchanged") << QByteArray("&#12a;&#x;") << QByteArray("&#12a;&#x;");
  QTest::newRow("unknown entity unchanged") << QByteArray("&nbsp; & x") << QByteArray("&nbsp; & x");
  QTest::newRow("no semicolon") << QByteArray("a &amp b") << QByteArray("a &amp b");
}

void TestXmlDocument::unescape() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, result);
  QCOMPARE(XmlDocument::unescape(text), result);
}

void TestXmlDocument::writesTextForm() {
  XmlDocument doc;
  doc.root().setName("root");
  XmlNode *a = doc.root().appendElement("a");
  a->setAttribute("z", "1");
  a->setAttribute("b", "x&y");
  a->appendElement("empty");
  a->appendElement("text", "caf\xe9");
  doc.root().appendElement("b", "line1\r\nline2");
  doc.setDeclarationEncoding("UTF-8");
  QCOMPARE(doc.toBytes(),
           QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<root>\r\n"
                      "  <a z=\"1\" b=\"x&amp;y\">\r\n"
                      "    <empty/>\r\n"
                      "    <text>caf&#xE9;</text>\r\n"
                      "  </a>\r\n"
                      "  <b>line1\r\nline2</b>\r\n"
                      "</root>\r\n"));
}

void TestXmlDocument::readsAndWritesBack_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QByteArray>("output");
  QTest::newRow("own form unchanged")
      << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <a x=\"&lt;\">t&#xE9;</a>\r\n  <b/>\r\n</r>\r\n")
      << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <a x=\"&lt;\">t&#xE9;</a>\r\n  <b/>\r\n</r>\r\n");
  QTest::newRow("standalone and version kept")
      << QByteArray("<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><r/>")
      << QByteArray("<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\r\n<r/>\r\n");
  QTest::newRow("no declaration, loose layout")
      << QByteArray("<r><a>1</a>\n\n   <b  y='2' ></b></r>")
      << QByteArray("<r>\r\n  <a>1</a>\r\n  <b y=\"2\"/>\r\n</r>\r\n");
  QTest::newRow("prolog and comments kept")
      << QByteArray("<?xml version=\"1.0\"?><!-- top --><?xml-stylesheet href=\"s.css\"?><r><!--in--><![CDATA[x<y]]></r>")
      << QByteArray("<?xml version=\"1.0\" encoding=\"\"?>\r\n<!-- top -->\r\n<?xml-stylesheet href=\"s.css\"?>\r\n"
                    "<r>\r\n  <!--in-->\r\n  <![CDATA[x<y]]>\r\n</r>\r\n");
  QTest::newRow("mixed content drops own text")
      << QByteArray("<r>text<a/></r>")
      << QByteArray("<r>\r\n  <a/>\r\n</r>\r\n");
  QTest::newRow("raw high bytes pass through")
      << QByteArray("<r>caf\xe9</r>")
      << QByteArray("<r>caf&#xE9;</r>\r\n");
  QTest::newRow("spaces only text kept")
      << QByteArray("<r><a>  </a></r>")
      << QByteArray("<r>\r\n  <a>  </a>\r\n</r>\r\n");
}

void TestXmlDocument::readsAndWritesBack() {
  QFETCH(QByteArray, input);
  QFETCH(QByteArray, output);
  XmlDocument doc;
  QString error;
  QVERIFY2(doc.parse(input, &error), qPrintable(error));
  QCOMPARE(doc.toBytes(), output);
}

void TestXmlDocument::rejectsMalformed_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?>\r\n<config>\r\n  <port>80</po");
  QTest::newRow("wrong end tag") << QByteArray("<a><b></c></a>");
  QTest::newRow("unclosed root") << QByteArray("<a><b/>");
  QTest::newRow("two roots") << QByteArray("<a/><b/>");
  QTest::newRow("text only") << QByteArray("hello");
  QTest::newRow("binary") << QByteArray("\x00\x01\x02<\xff", 5);
}

void TestXmlDocument::rejectsMalformed() {
  QFETCH(QByteArray, input);
  XmlDocument doc;
  doc.root().setName("kept");
  QString error;
  QVERIFY(!doc.parse(input, &error));
  QVERIFY(!error.isEmpty());
  QCOMPARE(doc.root().name(), QByteArray("kept")); // a failed parse changes nothing
}

void TestXmlDocument::findsNamesWithoutCase() {
  XmlDocument doc;
  QVERIFY(doc.parse("<r TYPE=\"a\"><Port>1</Port><PORT>2</PORT><other/></r>"));
  QCOMPARE(doc.root().attribute("type"), QByteArray("a"));
  QCOMPARE(doc.root().childText("port"), QByteArray("2")); // the last one wins
  QVERIFY(doc.root().setChildText("port", "3"));
  QCOMPARE(doc.root().child(0)->text(), QByteArray("1"));
  QCOMPARE(doc.root().child(1)->text(), QByteArray("3"));
  QVERIFY(!doc.root().setChildText("missing", "x"));
}

void TestXmlDocument::removeOutOfRangeRemovesNothing() {
  XmlDocument doc;
  QVERIFY(doc.parse("<r><a/><b/></r>"));
  QVERIFY(!doc.root().removeChild(2));
  QVERIFY(!doc.root().removeChild(-1));
  QVERIFY(doc.root().removeChild(0));
  QCOMPARE(doc.root().childCount(), 1);
  QCOMPARE(doc.root().child(0)->name(), QByteArray("b"));
}

void TestXmlDocument::failedSaveKeepsOldFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("f");
  QVERIFY(platform::writeFileAtomically(path, "old"));
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
  XmlDocument doc;
  doc.root().setName("new");
  QString error;
  const bool saved = doc.save(path, &error);
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (saved)
    QSKIP("running with rights that ignore folder permissions");
  QVERIFY(!error.isEmpty());
  QFile f(path);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), QByteArray("old"));
}

void TestXmlDocument::moveAsideKeepsEveryCopy() {
  QTemporaryDir dir;
  const QString path = dir.filePath("list");
  QVERIFY(platform::writeFileAtomically(path, "1"));
  QCOMPARE(platform::moveAside(path), path + ".bad");
  QVERIFY(platform::writeFileAtomically(path, "2"));
  QCOMPARE(platform::moveAside(path), path + ".bad2");
  QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestXmlDocument)
#include "tst_xmldocument.moc"
