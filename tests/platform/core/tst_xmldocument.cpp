/*
 * Checks XmlDocument's reader and writer together with the code-page helpers toAnsi and fromAnsi
 * and the file helpers writeFileAtomically and moveAside. Most tests either build a tree or parse
 * bytes, write it with toBytes, then parse that output again and require the same bytes, so the
 * written form must be a fixed point of read-then-write. Each data-driven slot pairs a *_data
 * method that fills QTest rows with a body that fetches one row per run. Bytes pass through the
 * code page, and characters outside it become numeric references so that output stays ASCII. The
 * load and save tests work on real files inside a QTemporaryDir.
 */
#include "core/AtomicFile.h"
#include "core/CodePage.h"
#include "core/XmlDocument.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using platform::XmlDocument;
using platform::XmlNode;

// QtTest runs each private slot as a test function, and the slot named X_data supplies the rows
// for slot X.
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
  void oddNamesAndTextsReadBack_data();
  void oddNamesAndTextsReadBack();
  void nestingDepth_data();
  void nestingDepth();
  void deepTreeIsReleased();
  void findsNamesWithoutCase();
  void removeOutOfRangeRemovesNothing();
  void failedSaveKeepsOldFile();
  void moveAsideKeepsEveryCopy();
  void everyCharacterReadsBack();
  void loadSaysWhyItFailed_data();
  void loadSaysWhyItFailed();
};

// Each row pairs a QString with the code-page bytes that toAnsi must produce for it.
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
  // The reverse direction is checked only when no '?' was substituted, because substituted
  // characters cannot come back.
  if (!ansi.contains('?'))
    QCOMPARE(platform::fromAnsi(ansi), text);
  // Every byte decodes to something that encodes back to the same byte.
  for (int b = 1; b < 256; ++b) {
    const QByteArray one(1, char(b));
    QCOMPARE(platform::toAnsi(platform::fromAnsi(one)), one);
  }
}

// Each row is a raw string and its exact escaped bytes. escape() checks both directions, so every
// row must also unescape back to the raw string.
void TestXmlDocument::escape_data() {
  QTest::addColumn<QString>("raw");
  QTest::addColumn<QByteArray>("escaped");
  // The five markup characters become named entities. Code-page bytes from 0x80 up become
  // two-digit hex references with upper-case digits.
  QTest::newRow("markup") << platform::fromAnsi("a\"&'<>b") << QByteArray("a&quot;&amp;&apos;&lt;&gt;b");
  QTest::newRow("high bytes") << platform::fromAnsi("\x80\xe9\xff") << QByteArray("&#x80;&#xE9;&#xFF;");
  // CR, LF and tab are written as they are, not as references.
  QTest::newRow("controls unchanged") << platform::fromAnsi("a\r\nb\tc") << QByteArray("a\r\nb\tc");
  // Characters beyond the code page are written with their full code point in hex, using only as
  // many digits as the value needs.
  QTest::newRow("outside the code page")
      << QStringLiteral("\u041F\u4E2D\u0100\U0001F600") << QByteArray("&#x41F;&#x4E2D;&#x100;&#x1F600;");
  // "&#x85;" is the code page's ellipsis: a C1 control needs more digits.
  QTest::newRow("C1 controls the code page lacks")
      << QStringLiteral("\u0085\u0091\u0080\u009F") << QByteArray("&#x0085;&#x0091;&#x0080;&#x009F;");
  // At these two positions the code page has no character of its own, so the byte decodes to the
  // C1 control itself. Two digits therefore read back unambiguously, unlike 0x85 in the row above.
  QTest::newRow("C1 controls in the code page's holes") << QStringLiteral("\u0081\u009D") << QByteArray("&#x81;&#x9D;");
}

// Requires escape to give the expected bytes and unescape to invert it exactly.
void TestXmlDocument::escape() {
  QFETCH(QString, raw);
  QFETCH(QByteArray, escaped);
  QCOMPARE(XmlDocument::escape(raw), escaped);
  QCOMPARE(XmlDocument::unescape(escaped), raw);
}

// Rows for the reader side alone: byte input and the QString it must decode to.
void TestXmlDocument::unescape_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("result");
  // Named entities match in any letter case.
  QTest::newRow("named any case") << QByteArray("&AMP;&Lt;&gT;&QUOT;&apos;") << QStringLiteral("&<>\"'");
  QTest::newRow("decimal") << QByteArray("&#233;&#65;") << QStringLiteral("\u00e9A");
  QTest::newRow("hex both cases") << QByteArray("&#xe9;&#XE9;") << QStringLiteral("\u00e9\u00e9");
  // A reference of 255 or less names a code-page byte, not a Unicode character. So &#x80; gives
  // U+20AC and decimal 159 (0x9F) gives U+0178.
  QTest::newRow("up to 255 names a code page byte") << QByteArray("&#x80;&#159;") << QStringLiteral("\u20ac\u0178");
  // Three or more hex digits switch to the Unicode meaning even below 256. &#x0085; is U+0085,
  // while &#x85; would go through the code page.
  QTest::newRow("more than two hex digits name the character")
      << QByteArray("&#x0085;&#x091;&#x00E9;&#x0041;") << QStringLiteral("\u0085\u0091\u00e9A");
  QTest::newRow("above 255 names the character")
      << QByteArray("&#x141;&#1055;&#x1f600;") << QStringLiteral("\u0141\u041F\U0001F600");
  // Bytes outside references are decoded through the code page.
  QTest::newRow("raw bytes are code page") << QByteArray("\x80\xe9") << QStringLiteral("\u20ac\u00e9");
  // References that name no usable character stay as literal text rather than failing: zero here,
  // and below a surrogate, a value past U+10FFFF and a decimal too large to fit.
  QTest::newRow("zero unchanged") << QByteArray("&#0;") << QStringLiteral("&#0;");
  QTest::newRow("no character unchanged")
      << QByteArray("&#xD800;&#x110000;&#99999999999;") << QStringLiteral("&#xD800;&#x110000;&#99999999999;");
  // A digit run with a trailing letter, or a hex reference with no digits, is kept as written.
  QTest::newRow("bad number unchanged") << QByteArray("&#12a;&#x;") << QStringLiteral("&#12a;&#x;");
  QTest::newRow("unknown entity unchanged") << QByteArray("&nbsp; & x") << QStringLiteral("&nbsp; & x");
  // A reference needs its closing semicolon to be recognised.
  QTest::newRow("no semicolon") << QByteArray("a &amp b") << QStringLiteral("a &amp b");
}

void TestXmlDocument::unescape() {
  QFETCH(QByteArray, text);
  QFETCH(QString, result);
  QCOMPARE(XmlDocument::unescape(text), result);
}

// Fixes the exact written layout: a declaration line, CRLF after every line, two spaces of indent
// per level, attributes in the order they were set (z before b), childless elements self-closed,
// and text kept inline with its own line breaks.
void TestXmlDocument::writesTextForm() {
  XmlDocument doc;
  doc.root().setName("root");
  XmlNode *a = doc.root().appendElement("a");
  a->setAttribute("z", "1");
  a->setAttribute("b", "x&y");
  a->appendElement("empty");
  // The text is given as code-page bytes, so the 0xE9 byte is written as &#xE9;.
  a->appendElement("text", "caf\xe9");
  doc.root().appendElement("b", "line1\r\nline2");
  // Setting an encoding is what produces the declaration line with version 1.0 in the expected
  // output.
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

// Each row is input bytes and the exact bytes toBytes must write for them.
void TestXmlDocument::readsAndWritesBack_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QByteArray>("output");
  // The writer's own form reads back and writes unchanged.
  QTest::newRow("own form unchanged")
      << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <a x=\"&lt;\">t&#xE9;</a>\r\n  <b/>\r\n</r>\r\n")
      << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <a x=\"&lt;\">t&#xE9;</a>\r\n  <b/>\r\n</r>\r\n");
  // Version and standalone values from the input are kept as given, and a CRLF is added after the
  // declaration.
  QTest::newRow("standalone and version kept")
      << QByteArray("<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><r/>")
      << QByteArray("<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\r\n<r/>\r\n");
  // Blank text between elements is dropped, single quotes become double, extra blanks in tags go,
  // and an empty start/end pair collapses to a self-closed tag.
  QTest::newRow("no declaration, loose layout")
      << QByteArray("<r><a>1</a>\n\n   <b  y='2' ></b></r>")
      << QByteArray("<r>\r\n  <a>1</a>\r\n  <b y=\"2\"/>\r\n</r>\r\n");
  // A declaration without an encoding is written back with encoding="". Comments, processing
  // instructions and CDATA are kept as their own nodes, each on its own line.
  QTest::newRow("prolog and comments kept")
      << QByteArray("<?xml version=\"1.0\"?><!-- top --><?xml-stylesheet href=\"s.css\"?><r><!--in--><![CDATA[x<y]]></r>")
      << QByteArray("<?xml version=\"1.0\" encoding=\"\"?>\r\n<!-- top -->\r\n<?xml-stylesheet href=\"s.css\"?>\r\n"
                    "<r>\r\n  <!--in-->\r\n  <![CDATA[x<y]]>\r\n</r>\r\n");
  // Text beside child elements is lost; only the children are written.
  QTest::newRow("mixed content drops own text")
      << QByteArray("<r>text<a/></r>")
      << QByteArray("<r>\r\n  <a/>\r\n</r>\r\n");
  QTest::newRow("raw high bytes pass through")
      << QByteArray("<r>caf\xe9</r>")
      << QByteArray("<r>caf&#xE9;</r>\r\n");
  // Blank-only text is kept when it is an element's only content, unlike the blanks between
  // elements in the loose-layout row.
  QTest::newRow("spaces only text kept")
      << QByteArray("<r><a>  </a></r>")
      << QByteArray("<r>\r\n  <a>  </a>\r\n</r>\r\n");
  // References inside names are kept as part of the name and rewritten with upper-case hex. That
  // is why a lower-case end tag still matches its start tag.
  QTest::newRow("references in names")
      << QByteArray("<r><notiz&#xC3;&#xA4; a=\"1\">x</notiz&#xc3;&#xa4;><a&amp;b/><n&#x41F;/></r>")
      << QByteArray("<r>\r\n  <notiz&#xC3;&#xA4; a=\"1\">x</notiz&#xC3;&#xA4;>\r\n  <a&amp;b/>\r\n  <n&#x41F;/>\r\n</r>\r\n");
  // Without a byte-order mark, each high byte in a name is a separate code-page character, so each
  // one becomes its own two-digit reference.
  QTest::newRow("raw high bytes in a name")
      << QByteArray("<r><notiz\xc3\xa4>x</notiz\xc3\xa4></r>")
      << QByteArray("<r>\r\n  <notiz&#xC3;&#xA4;>x</notiz&#xC3;&#xA4;>\r\n</r>\r\n");
  // End tags match start tags in any letter case, and the start tag's spelling is written for
  // both.
  QTest::newRow("end tags in another letter case")
      << QByteArray("<Config><Port>8080</port><Caf\xe9/></CONFIG>")
      << QByteArray("<Config>\r\n  <Port>8080</Port>\r\n  <Caf&#xE9;/>\r\n</Config>\r\n");
  // Decimal references are written back in hex.
  QTest::newRow("references beyond 255")
      << QByteArray("<r a=\"&#1055;\">&#x4e2d;&#x1F600;&#x100;</r>")
      << QByteArray("<r a=\"&#x41F;\">&#x4E2D;&#x1F600;&#x100;</r>\r\n");
  // Declaration values containing a double quote could not be written inside double quotes. They
  // are replaced: version becomes 1.0, encoding becomes UTF-8, and standalone is dropped.
  QTest::newRow("declaration values that would not read back")
      << QByteArray("<?xml version='1\"0' encoding='a\"b' standalone='y\"s'?><r/>")
      << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r/>\r\n");
  // A version with a blank and an encoding containing "?>" are replaced as well, while a plain
  // standalone value is kept.
  QTest::newRow("declaration values with spaces and markup")
      << QByteArray("<?xml version='1 0' encoding=\"?>x\" standalone=\"no\"?><r/>")
      << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<r/>\r\n");
  // A hand-edited file saved by a text editor.
  QTest::newRow("UTF-8 with its byte-order mark")
      << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?><r a=\"\xD0\x9A\xD0\xB0\xD1\x82 \xC3\xA9\">"
                    "<\xC3\xA9>\xD0\x9A\xD0\xB0\xD1\x82 \xC3\xA9 &#xE9; \xE2\x80\xA6</\xC3\xA9><!--\xC3\xA9--></r>")
      << QByteArray("<?xml version=\"1.0\" encoding=\"\"?>\r\n<r a=\"&#x41A;&#x430;&#x442; &#xE9;\">\r\n"
                    "  <&#xE9;>&#x41A;&#x430;&#x442; &#xE9; &#xE9; &#x85;</&#xE9;>\r\n  <!--\xE9-->\r\n</r>\r\n");
  // Attribute names are compared without case. A repeated one keeps the first spelling and
  // position and takes the later value.
  QTest::newRow("an attribute again in another letter case")
      << QByteArray("<r x=\"1\" X=\"2\"/>") << QByteArray("<r x=\"2\"/>\r\n");
  // The same rule holds with many attributes: a ends as 2, j as 3 and k as 5, each in its first
  // place.
  QTest::newRow("many attributes, some again")
      << QByteArray("<r a=\"1\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\" A=\"2\" J=\"3\" k=\"4\" K=\"5\"/>")
      << QByteArray("<r a=\"2\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"3\" k=\"5\"/>\r\n");
  // In the prolog too, code-page characters are written as raw bytes and other characters as
  // references.
  QTest::newRow("prolog of UTF-8 with characters the code page lacks")
      << QByteArray("\xEF\xBB\xBF<?\xE4\xB8\xADx \xD0\x9A \xC3\xA9?><!--\xE2\x82\xAC \xE4\xB8\xAD--><r/>")
      << QByteArray("<?&#x4E2D;x &#x41A; \xE9?>\r\n<!--\x80 &#x4E2D;-->\r\n<r/>\r\n");
  // A U+FEFF given by reference is content and survives both ways.
  QTest::newRow("U+FEFF by reference")
      << QByteArray("<r a=\"&#xFEFF;\">&#65279;x&#xFEFF;</r>") << QByteArray("<r a=\"&#xFEFF;\">&#xFEFF;x&#xFEFF;</r>\r\n");
  // Only a byte-order mark at the very start is dropped. The same character later in the input is
  // content.
  QTest::newRow("U+FEFF in UTF-8 after the byte-order mark")
      << QByteArray("\xEF\xBB\xBF<r a=\"\xEF\xBB\xBF\">\xEF\xBB\xBFx</r>")
      << QByteArray("<r a=\"&#xFEFF;\">&#xFEFF;x</r>\r\n");
  // Without a leading mark, the same three bytes inside an element are three separate code-page
  // characters.
  QTest::newRow("a byte-order mark's bytes later are code page")
      << QByteArray("<r>\xEF\xBB\xBF</r>") << QByteArray("<r>&#xEF;&#xBB;&#xBF;</r>\r\n");
  // A document type with an internal subset is kept verbatim, including the '>' inside a quoted
  // entity value.
  QTest::newRow("document type with a subset")
      << QByteArray("<!DOCTYPE r [ <!ENTITY e \"a>b\"> ]><r/>")
      << QByteArray("<!DOCTYPE r [ <!ENTITY e \"a>b\"> ]>\r\n<r/>\r\n");
}

// Parses the row, compares the written bytes, then parses that output again. Any row whose output
// does not read back to itself fails here.
void TestXmlDocument::readsAndWritesBack() {
  QFETCH(QByteArray, input);
  QFETCH(QByteArray, output);
  XmlDocument doc;
  QString error;
  QVERIFY2(doc.parse(input, &error), qPrintable(error));
  QCOMPARE(doc.toBytes(), output);
  // What is written reads back, to the same.
  XmlDocument back;
  QVERIFY2(back.parse(output, &error), qPrintable(error));
  QCOMPARE(back.toBytes(), output);
}

// Every input here must make parse return false with a non-empty error message.
void TestXmlDocument::rejectsMalformed_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?>\r\n<config>\r\n  <port>80</po");
  QTest::newRow("wrong end tag") << QByteArray("<a><b></c></a>");
  QTest::newRow("unclosed root") << QByteArray("<a><b/>");
  QTest::newRow("two roots") << QByteArray("<a/><b/>");
  QTest::newRow("text only") << QByteArray("hello");
  // An explicit length is given so that the leading NUL bytes stay in the array.
  QTest::newRow("binary") << QByteArray("\x00\x01\x02<\xff", 5);
  // The length of 10 keeps the NUL and everything after it.
  QTest::newRow("NUL inside a text") << QByteArray("<a>x\0y</a>", 10);
  // A reference in a name that decodes to a space would split the name on rereading, so it is
  // refused. The next two rows do the same for '/' and '!'.
  QTest::newRow("name reading as two") << QByteArray("<a><b&#x20;c/></a>");
  QTest::newRow("name reading as a tag end") << QByteArray("<a><b&#x2F;/></a>");
  QTest::newRow("name reading as markup") << QByteArray("<a><&#x21;b/></a>");
  // Attributes must be separated by white space.
  QTest::newRow("attributes not apart") << QByteArray("<a x=\"1\"y=\"2\"/>");
  QTest::newRow("attribute without quotes") << QByteArray("<a x=1/>");
  QTest::newRow("comment not closed") << QByteArray("<a><!-- x</a>");
  QTest::newRow("end tag of another name") << QByteArray("<port>80</pork>");
  // Anything after the root element, even plain text, is refused.
  QTest::newRow("text after the root") << QByteArray("<a/>x");
}

// The root is given a name before parsing so the test can confirm that the old tree survives a
// failed parse.
void TestXmlDocument::rejectsMalformed() {
  QFETCH(QByteArray, input);
  XmlDocument doc;
  doc.root().setName("kept");
  QString error;
  QVERIFY(!doc.parse(input, &error));
  QVERIFY(!error.isEmpty());
  QCOMPARE(doc.root().name(), QByteArray("kept")); // a failed parse changes nothing
}

// Each row sets a name and a text through the wide setters and requires them to come back exactly
// after a write and a reread.
void TestXmlDocument::oddNamesAndTextsReadBack_data() {
  // Names here are those the reader can produce: no white space, '/' or '='.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::newRow("code page letters") << QStringLiteral("notiz\u00e4") << QStringLiteral("caf\u00e9 \u20ac \u0178");
  // Markup characters are allowed in names; the writer must escape them so they read back as part
  // of the name.
  QTest::newRow("markup characters") << QStringLiteral("a&b<c>\"'") << QStringLiteral("<&>\"' &amp;");
  QTest::newRow("code page holes") << QStringLiteral("x\u0081\u009D") << QStringLiteral("\u008F\u0090");
  QTest::newRow("Cyrillic") << QStringLiteral("\u041F\u0440\u0438\u043C\u0435\u0440")
                            << QStringLiteral("\u0412\u0438\u0434\u0435\u043E \u2116 1");
  QTest::newRow("CJK") << QStringLiteral("\u4E2D\u6587") << QStringLiteral("\u6620\u753B\u3002");
  QTest::newRow("emoji") << QStringLiteral("e\U0001F600") << QStringLiteral("\U0001F3AC film \U0001F600");
  // Text that only looks like references must be written with its '&' escaped, so that it reads
  // back literally and not as the characters it names.
  QTest::newRow("references as plain text") << QStringLiteral("a&#x41F;") << QStringLiteral("&#x41F; &#233; &lt;");
  // Tabs, CR and LF and blanks at both ends are kept in attributes and text.
  QTest::newRow("controls and line breaks") << QStringLiteral("c") << QStringLiteral(" a\tb\r\nc\n ");
}

// Sets the same text on an attribute, on element text, and on a second element's attribute. This
// covers both attribute and text escaping.
void TestXmlDocument::oddNamesAndTextsReadBack() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  XmlDocument doc;
  doc.root().setName("r");
  XmlNode *e = doc.root().appendElement("x");
  e->setWideName(name);
  e->setWideAttribute("a", text);
  e->setWideText(text);
  doc.root().appendElement("y")->setWideAttribute("b", text);
  const QByteArray bytes = doc.toBytes();
  // Where char is signed, bytes from 0x80 up are negative, so c > 0 accepts only bytes 1 to 127.
  for (const char c : bytes)
    QVERIFY(c > 0); // pure ASCII

  XmlDocument back;
  QString error;
  QVERIFY2(back.parse(bytes, &error), qPrintable(error));
  // child(0) is the element with the odd name and child(1) is the "y" element.
  QCOMPARE(back.root().child(0)->wideName(), name);
  QCOMPARE(back.root().child(0)->wideAttribute("a"), text);
  QCOMPARE(back.root().child(0)->wideText(), text);
  QCOMPARE(back.root().child(1)->wideAttribute("b"), text);
  QCOMPARE(back.toBytes(), bytes);
}

// Builds an element depth equal to depth, counting <r> as the first level. For example, nested(3)
// is "<r><a><a>x</a></a></r>".
static QByteArray nested(int depth) {
  return QByteArray("<r>").append(QByteArray("<a>").repeated(depth - 1)).append("x").append(
      QByteArray("</a>").repeated(depth - 1)).append("</r>");
}

void TestXmlDocument::nestingDepth_data() {
  QTest::addColumn<int>("depth");
  QTest::addColumn<bool>("read");
  // The rows sit exactly at maxDepth, one level past it, and far past it.
  QTest::newRow("at the limit") << XmlDocument::maxDepth << true;
  QTest::newRow("one beyond") << XmlDocument::maxDepth + 1 << false;
  QTest::newRow("100,000 levels") << 100000 << false;
}

void TestXmlDocument::nestingDepth() {
  QFETCH(int, depth);
  QFETCH(bool, read);
  XmlDocument doc;
  QString error;
  QCOMPARE(doc.parse(nested(depth), &error), read);
  if (!read) {
    // The message is matched against the literal text "256", not against maxDepth.
    QVERIFY2(error.contains("nested deeper than 256"), qPrintable(error));
    return;
  }
  // Walks depth-1 levels down through first children to reach the innermost element, which holds
  // the text "x".
  const XmlNode *n = &doc.root();
  for (int level = 1; level < depth; ++level)
    n = n->child(0);
  QCOMPARE(n->text(), QByteArray("x"));
  XmlDocument back;
  // A tree at the depth limit must also read back after being written.
  QVERIFY(back.parse(doc.toBytes()));
}

void TestXmlDocument::deepTreeIsReleased() {
  // Deeper than any call stack could follow, built in memory.
  for (bool byRemove : {false, true}) {
    // The chain is built by appendElement returning the new child, so each pass adds one level:
    // 1,000,000 levels in total. Releasing it, and later destroying doc, must not exhaust the
    // stack.
    XmlDocument doc;
    XmlNode *n = &doc.root();
    for (int i = 0; i < 1000000; ++i)
      n = n->appendElement("a");
    // Both ways of letting go of the chain are covered: removing the top child and clearing the
    // whole document.
    if (byRemove)
      QVERIFY(doc.root().removeChild(0));
    else
      doc.clear();
    QCOMPARE(doc.root().childCount(), 0);
  }
}

// Attribute and child names are found in any letter case.
void TestXmlDocument::findsNamesWithoutCase() {
  XmlDocument doc;
  QVERIFY(doc.parse("<r TYPE=\"a\"><Port>1</Port><PORT>2</PORT><other/></r>"));
  QCOMPARE(doc.root().attribute("type"), QByteArray("a"));
  // With two children matching "port", childText reads the later one.
  QCOMPARE(doc.root().childText("port"), QByteArray("2")); // the last one wins
  // setChildText also changes only the later match and leaves the first one at "1". It returns
  // false when no child matches.
  QVERIFY(doc.root().setChildText("port", "3"));
  QCOMPARE(doc.root().child(0)->text(), QByteArray("1"));
  QCOMPARE(doc.root().child(1)->text(), QByteArray("3"));
  QVERIFY(!doc.root().setChildText("missing", "x"));
}

// Indexes past the end and negative indexes return false and leave the children untouched. A valid
// index removes exactly that child.
void TestXmlDocument::removeOutOfRangeRemovesNothing() {
  XmlDocument doc;
  QVERIFY(doc.parse("<r><a/><b/></r>"));
  QVERIFY(!doc.root().removeChild(2));
  QVERIFY(!doc.root().removeChild(-1));
  QVERIFY(doc.root().removeChild(0));
  QCOMPARE(doc.root().childCount(), 1);
  QCOMPARE(doc.root().child(0)->name(), QByteArray("b"));
}

// Writes "old", then removes write permission from the folder so that no new file can be created
// there, and requires save to fail with a message.
void TestXmlDocument::failedSaveKeepsOldFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("f");
  QVERIFY(platform::writeFileAtomically(path, "old"));
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
  XmlDocument doc;
  doc.root().setName("new");
  QString error;
  const bool saved = doc.save(path, &error);
  // Write permission is restored before any check that could return early, so that QTemporaryDir
  // can still delete the folder.
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // When saving succeeds anyway, the process ignores folder permissions and the test cannot apply.
  if (saved)
    QSKIP("running with rights that ignore folder permissions");
  QVERIFY(!error.isEmpty());
  QFile f(path);
  QVERIFY(f.open(QIODevice::ReadOnly));
  // The earlier contents must still be there after the failed save.
  QCOMPARE(f.readAll(), QByteArray("old"));
}

// The first move goes to ".bad" and the second, with ".bad" taken, to ".bad2". Nothing is
// overwritten and the original name is left free.
void TestXmlDocument::moveAsideKeepsEveryCopy() {
  QTemporaryDir dir;
  const QString path = dir.filePath("list");
  QVERIFY(platform::writeFileAtomically(path, "1"));
  QCOMPARE(platform::moveAside(path), path + ".bad");
  QVERIFY(platform::writeFileAtomically(path, "2"));
  QCOMPARE(platform::moveAside(path), path + ".bad2");
  QVERIFY(!QFile::exists(path));
}

// Puts every BMP character except surrogates, plus a few beyond the BMP up to U+10FFFF, into one
// document, then requires a pure-ASCII write and an exact reread.
void TestXmlDocument::everyCharacterReadsBack() {
  // Each character alone in an attribute and in a text, so a failure names it.
  QList<char32_t> characters;
  for (char32_t c = 1; c <= 0xFFFF; ++c)
    if (!QChar::isSurrogate(c))
      characters.append(c);
  characters << 0x10000 << 0x1F600 << 0xE0001 << 0x10FFFD << 0x10FFFF;
  XmlDocument doc;
  doc.root().setName("r");
  for (const char32_t c : characters) {
    // Not QString::fromUcs4, which would leave U+FEFF out as a byte-order mark.
    const QString text = QStringView(QChar::fromUcs4(c)).toString();
    // Confirms that the string holds exactly that one code point.
    QCOMPARE(text.toUcs4(), QList<uint>{uint(c)});
    XmlNode *e = doc.root().appendElement("c");
    e->setWideAttribute("v", text);
    e->setWideText(text);
  }
  doc.setDeclarationEncoding("UTF-8");
  const QByteArray bytes = doc.toBytes();
  QVERIFY(std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c > 0; })); // pure ASCII
  XmlDocument back;
  QString error;
  QVERIFY2(back.parse(bytes, &error), qPrintable(error));
  // One "c" element per character, in order, so index i on reread corresponds to characters[i].
  QCOMPARE(back.root().childCount(), int(characters.size()));
  for (int i = 0; i < characters.size(); ++i) {
    const QString text = QStringView(QChar::fromUcs4(characters[i])).toString();
    const XmlNode *e = back.root().child(i);
    // On a mismatch, the message gives the expected code point and what came back from the
    // attribute and from the text. value(0) yields 0 for an empty result.
    if (e->wideAttribute("v") != text || e->wideText() != text)
      QFAIL(qPrintable(QStringLiteral("U+%1 reads back as U+%2 (attribute), U+%3 (text)")
                           .arg(quint32(characters[i]), 4, 16, QLatin1Char('0'))
                           .arg(e->wideAttribute("v").toUcs4().value(0), 4, 16, QLatin1Char('0'))
                           .arg(e->wideText().toUcs4().value(0), 4, 16, QLatin1Char('0'))));
  }
  QCOMPARE(back.toBytes(), bytes);
}

// Each row gives a path, the bytes to put there, a size limit, the expected ReadFailure and the
// exact reason text.
void TestXmlDocument::loadSaysWhyItFailed_data() {
  QTest::addColumn<QString>("path"); // "dir:" names a file of the fixture
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<qint64>("limit");
  QTest::addColumn<int>("failure");
  QTest::addColumn<QString>("reason");
  using F = platform::ReadFailure;
  // A limit equal to the file's 4 bytes still loads. The row with a limit of 3 below fails as
  // TooLarge.
  QTest::newRow("loads") << "dir:list" << QByteArray("<r/>") << qint64(4) << int(F::None) << "";
  // A limit of -1 is passed in rows where size plays no part.
  QTest::newRow("malformed") << "dir:list" << QByteArray("<r>") << qint64(-1) << int(F::Malformed)
                             << "<r> is not closed (line 1)";
  QTest::newRow("over the limit") << "dir:list" << QByteArray("<r/>") << qint64(3) << int(F::TooLarge)
                                  << "it is 4 bytes, more than the 3 bytes allowed";
  QTest::newRow("a pipe in its place") << "dir:fifo" << QByteArray() << qint64(-1) << int(F::NotRegular)
                                       << "it is a named pipe, not a regular file";
  // Reading its first page fails: an I/O error, not a damaged file.
  QTest::newRow("I/O error") << "/proc/self/mem" << QByteArray() << qint64(-1) << int(F::Unreadable)
                             << QString::fromLocal8Bit(std::strerror(EIO));
}

// Turns "dir:" paths into files inside the temporary folder. The fifo row gets a named pipe
// instead of a regular file, and other paths are used as given.
void TestXmlDocument::loadSaysWhyItFailed() {
  QFETCH(QString, path);
  QFETCH(QByteArray, bytes);
  QFETCH(qint64, limit);
  QFETCH(int, failure);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  if (path == "dir:fifo") {
    path = dir.filePath("fifo");
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
  } else if (path.startsWith("dir:")) {
    path = dir.filePath(path.mid(4));
    QVERIFY(platform::writeFileAtomically(path, bytes));
  }
  XmlDocument doc;
  doc.root().setName("kept");
  QString error;
  // why starts as a failure value, so the later comparison proves that load wrote None on success.
  platform::ReadFailure why = platform::ReadFailure::Unreadable;
  // load must return true exactly when the expected failure is None.
  QCOMPARE(doc.load(path, &error, limit, &why), failure == int(platform::ReadFailure::None));
  QCOMPARE(int(why), failure);
  QCOMPARE(error, reason);
  // As with parse, a failed load must leave the existing tree untouched.
  if (failure != int(platform::ReadFailure::None))
    QCOMPARE(doc.root().name(), QByteArray("kept"));
}

// Creates a QCoreApplication, without a GUI, and runs every test slot.
QTEST_GUILESS_MAIN(TestXmlDocument)
#include "tst_xmldocument.moc"
