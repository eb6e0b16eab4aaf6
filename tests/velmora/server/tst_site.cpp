// The site that ships in the program folder's "script/", served by the real
// server over loopback from a copy of the shipped pages, with a library file
// and videos made here.

#include "HttpTestClient.h"

#include "_consts.h"
#include "configManager.h"
#include "httpsrv.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using platform::php::PhpEngine;
using httptest::writeFile;

namespace {

// A video element as the program writes it.
QByteArray item(const QByteArray &name, const QByteArray &uri, const QByteArray &thumb, const QByteArray &comment,
                int indent = 2) {
  // The element's own tags sit at in and its fields at in2, one level deeper, with CRLF line ends.
  // For example, indent 4 puts <item> at four spaces and <name> at six. An empty comment is
  // written as a self-closing <comment/>.
  const QByteArray in(indent, ' '), in2(indent + 2, ' ');
  return in + "<item type=\"item\">\r\n" + in2 + "<type>image</type>\r\n" + in2 + "<name>" + name + "</name>\r\n" +
         in2 + "<caption/>\r\n" + in2 + "<uri>" + uri + "</uri>\r\n" + in2 + "<thumb>" + thumb + "</thumb>\r\n" +
         in2 + (comment.isEmpty() ? QByteArray("<comment/>") : "<comment>" + comment + "</comment>") + "\r\n" + in +
         "</item>\r\n";
}

// The tests' ids count the library's children in order, and the hand-written XML comment is not
// counted. So 0 is the first item, 1-0 is the first item of the first category, 2 is the Empty
// category, 3 is Loose, 4-0 is Leading out, 5 is Raw and 6 is No picture. The Escape entry and the
// Outside category use storage names or a path that lead out of the video folder.
const QByteArray kLibrary =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<library>\r\n" +
    item("Top &amp; first", "0000000A", "0000000B", "first line\r\nsecond line") +
    "  <category type=\"category\" name=\"Cats &amp; &lt;Dogs&gt;\" caption=\"&quot;furry&quot; friends\" "
    "path=\"0000C0DE\">\r\n" +
    item("&lt;script&gt;alert(1)&lt;/script&gt;", "00000001", "00000002", "a &quot;quoted&quot; &amp; &apos;single&apos;",
         4) +
    item("Caf&#xE9; &#x80;5 &#x41F;&#x440;&#x438;&#x432;&#x435;&#x442; &#x4E2D;&#x6587; &#x1F600;", "00000003",
         "00000004", "", 4) +
    item("Escape\" onmouseover=\"x", "../../list", "../../config", "", 4) +
    "  </category>\r\n"
    "  <category type=\"category\" name=\"Empty\" caption=\"\" path=\"0000E000\"/>\r\n" +
    item("Loose &lt;b&gt;one&lt;/b&gt;", "00000010", "00000011", "") +
    "  <!-- a note by hand -->\r\n"
    "  <category type=\"category\" name=\"Outside\" caption=\"\" path=\"..\">\r\n" +
    item("Leading out", "list", "config", "", 4) + "  </category>\r\n" +
    item("Raw caf\xE9", "0000000C", "0000000D", "") + item("No picture", "0000000E", "0000000F", "") +
    "</library>\r\n";

// Makes a plain 120 by 90 JPEG at quality 80, matching the width and height the thumbnail test
// expects in each img tag.
QByteArray jpeg(QColor colour) {
  QImage image(120, 90, QImage::Format_RGB888);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 80);
  return bytes;
}

} // namespace

// One server and PHP engine serve every test. Before each test, init rewrites the list, so a test
// that replaces or removes it does not affect the next.
class TestSite : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  // Ends in a slash, so every path below is built by appending.
  QString app_;
  // Stays 0 until initTestCase asks the running server which port the system gave it.
  quint16 port_ = 0;
  std::unique_ptr<THttpSrv> srv_;

  httptest::Reply get(const QByteArray &target) { return httptest::request(port_, "GET", target); }
  // Removes the list first, so a null array leaves no list at all, while an empty non-null array
  // writes an empty file. The "missing" and "empty file" rows differ only by this.
  void setList(const QByteArray &bytes) {
    QFile::remove(app_ + "list");
    if (!bytes.isNull())
      writeFile(app_ + "list", bytes);
  }
  // Every text a page shows outside its markup must be escaped; no PHP
  // message ever reaches a visitor.
  static void checkPage(const httptest::Reply &r) {
    // Every page, including error pages, must answer 200 with a complete HTML document.
    QCOMPARE(r.status, 200);
    QVERIFY(r.body.startsWith("<!DOCTYPE html>"));
    QVERIFY(r.body.contains("<meta charset=\"utf-8\">"));
    QVERIFY(r.body.trimmed().endsWith("</html>"));
    for (const char *message : {"Warning:", "Fatal error", "Notice:", "Deprecated:", "Stack trace"})
      QVERIFY2(!r.body.contains(message), r.body.constData());
    // A round trip through QString replaces any invalid UTF-8 sequence, so this fails on one. Raw
    // caf\xE9 from the library must therefore reach the page re-encoded.
    QVERIFY(QString::fromUtf8(r.body).toUtf8() == r.body);
  }

private slots:
  void initTestCase();
  void cleanupTestCase();
  // Restores the full library before each test.
  void init() { setList(kLibrary); }

  void indexShowsTheLibrary();
  void linksLeadToWhatTheServerAnswers();
  void videoPage();
  void thumbnails_data();
  void thumbnails();
  void unknownIds_data();
  void unknownIds();
  void friendlyPageForUnusableList_data();
  void friendlyPageForUnusableList();
  void screenshot();
};

// The app folder is set before anything is written into it, and the engine starts before the
// server that runs its pages.
void TestSite::initTestCase() {
  QVERIFY(tmp_.isValid());
  app_ = tmp_.path() + "/app/";
  setAppFolder(app_);
  // A copy of the program folder's site and PHP settings, as shipped.
  for (const QString &rel : {"script/index.php", "script/video.php", "script/inc/site.php", "script/style.css",
                             "php/php.ini"})
    writeFile(app_ + rel, testing::readAll(VELMORA_DIST_DIR "/" + rel));
  // 1536 bytes, which the video page must show as 1.5 KB.
  writeFile(app_ + "video/0000000A.flv", QByteArray(1536, 'a'));
  writeFile(app_ + "video/0000000B.jpg", jpeg(Qt::darkCyan));
  // 3 << 20 is 3 145 728 bytes, shown as 3.0 MB. It is also the file the range request reads.
  writeFile(app_ + "video/0000C0DE/00000001.flv", QByteArray(3 << 20, 'b'));
  writeFile(app_ + "video/0000C0DE/00000002.jpg", jpeg(Qt::darkRed));
  writeFile(app_ + "video/0000C0DE/00000003.flv", QByteArray(10, 'c'));
  writeFile(app_ + "video/0000C0DE/00000004.jpg", jpeg(Qt::darkGreen));
  writeFile(app_ + "video/0000000C.flv", QByteArray(10, 'd'));
  writeFile(app_ + "video/0000000D.jpg", jpeg(Qt::darkBlue));
  // This belongs to item 6, No picture, whose thumb 0000000F is never written.
  writeFile(app_ + "video/0000000E.flv", QByteArray(10, 'e')); // its thumbnail file is missing
  writeFile(app_ + "config", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config/>\r\n");

  gConfigManager = new TConfigManager;
  QString error;
  QVERIFY2(PhpEngine::start(app_ + "php", VELMORA_DIST_DIR "/" + PhpEngine::moduleFileName(), &error),
           qPrintable(error));
  // Server log lines are discarded here.
  gHttpSrvLog = [](const QString &) {};
  // Turned off before the server is made, while the configuration already exists.
  gConfigManager->FConfig.AutoStart = false;
  srv_ = std::make_unique<THttpSrv>([](void *) {}, [](void *) {});
  gHttpSrv = srv_.get();
  srv_->StartOn(0); // a port the system picks
  QVERIFY(srv_->FRunning);
  port_ = srv_->ListeningPort();
}

// Teardown runs in reverse order: the server goes before the globals it uses are cleared, and the
// engine shuts down last.
void TestSite::cleanupTestCase() {
  srv_.reset();
  gHttpSrv = nullptr;
  gHttpSrvLog = nullptr;
  delete gConfigManager;
  gConfigManager = nullptr;
  PhpEngine::shutdown();
}

void TestSite::indexShowsTheLibrary() {
  const httptest::Reply r = get("/index");
  checkPage(r);
  const QString page = QString::fromUtf8(r.body);
  // Names and comments, escaped, in library order.
  // Videos outside the categories under a heading of their own.
  const QString other = "<h2>Other videos</h2>";
  // The heading appears three times: before the first top-level item, after the Empty category
  // before Loose, and after Outside before Raw.
  const QStringList shown = {
      other,
      "Top &amp; first",
      "first line<br>\nsecond line",
      "Cats &amp; &lt;Dogs&gt;",
      "&quot;furry&quot; friends",
      "&lt;script&gt;alert(1)&lt;/script&gt;",
      "a &quot;quoted&quot; &amp; &apos;single&apos;",
      QString::fromUtf8("Caf\u00e9 \u20ac5 \u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587 \U0001F600"),
      "Escape&quot; onmouseover=&quot;x",
      "Empty",
      other,
      "Loose &lt;b&gt;one&lt;/b&gt;",
      "Outside",
      other,
      QString::fromUtf8("Raw caf\u00e9"),
  };
  // Each search starts where the previous text was found, so the texts must appear in this order.
  // No two neighbours in the list are equal, so none can match the same spot twice.
  qsizetype at = 0;
  for (const QString &text : shown) {
    const qsizetype found = page.indexOf(text, at);
    QVERIFY2(found >= 0, qPrintable(text));
    at = found;
  }
  QVERIFY(!page.contains("<script>"));
  QVERIFY(!page.contains("\" onmouseover"));
  QVERIFY(!page.contains("a note by hand"));
  // Storage names that would lead out of the video folder give no link.
  QVERIFY(!page.contains("list\""));
  // The word config must appear nowhere on the page, whether as a link or as text.
  QVERIFY(!page.contains("config"));
  // The Outside category's path and the Escape entry's ../../ names must leave no trace on the
  // page.
  QVERIFY(!page.contains(".."));
  // Index links use the ids counted over the library's children, as traced at kLibrary.
  QVERIFY(page.contains("href=\"/video.php?id=0\""));
  QVERIFY(page.contains("href=\"/video.php?id=1-0\""));
  QVERIFY(page.contains("href=\"/video.php?id=3\""));
  QVERIFY(page.contains("href=\"/video.php?id=5\""));
  // Exactly the three runs of top-level items get the heading.
  QCOMPARE(page.count(other), 3);
  QVERIFY(page.contains("src=\"/video/0000C0DE/00000002.jpg\""));
}

// Crawls breadth-first from the index. Only video.php links are fetched as pages, and every link
// found is requested afterwards.
void TestSite::linksLeadToWhatTheServerAnswers() {
  QSet<QByteArray> targets;
  QList<QByteArray> pages = {"/index"};
  const QRegularExpression link("(?:href|src)=\"([^\"]*)\"");
  while (!pages.isEmpty()) {
    const QByteArray page = pages.takeFirst();
    const httptest::Reply r = get(page);
    checkPage(r);
    for (const auto &m : link.globalMatch(QString::fromUtf8(r.body))) {
      // Attribute values arrive HTML-escaped, so &amp; is turned back into & before the target is
      // requested.
      const QByteArray target = m.captured(1).replace("&amp;", "&").toUtf8();
      // Every link must be an absolute path on this server. A protocol-relative //host link is
      // refused.
      QVERIFY2(target.startsWith('/') && !target.startsWith("//"), target.constData());
      // The set keeps each target once, so pages that link to each other are not crawled again.
      if (targets.contains(target))
        continue;
      targets.insert(target);
      if (target.startsWith("/video.php"))
        pages.append(target);
    }
  }
  for (const QByteArray &target : targets) {
    const httptest::Reply r = get(target);
    QVERIFY2(r.status == 200, target.constData());
    // JPEG data begins with the bytes FF D8.
    if (target.endsWith(".jpg"))
      QVERIFY(r.body.startsWith("\xFF\xD8"));
  }
  QVERIFY(targets.contains("/script/style.css"));
  QVERIFY(targets.contains("/video/0000C0DE/00000001.flv"));
  QVERIFY(targets.contains("/video/0000000A.flv"));
}

void TestSite::videoPage() {
  httptest::Reply r = get("/video.php?id=1-0");
  checkPage(r);
  QVERIFY(r.body.contains("<h1>&lt;script&gt;alert(1)&lt;/script&gt;</h1>"));
  QVERIFY(r.body.contains("Cats &amp; &lt;Dogs&gt;"));
  // Sizes are in units of 1024: 3 << 20 bytes gives 3.0, and 1536 bytes gives 1.5 KB.
  QVERIFY(r.body.contains("Size: 3.0 MB"));
  QVERIFY(r.body.contains("href=\"/video/0000C0DE/00000001.flv\" download"));
  QVERIFY(r.body.contains("browsers don't play it"));
  QVERIFY(!r.body.contains("<script>"));

  r = get("/video.php?id=0");
  checkPage(r);
  QVERIFY(r.body.contains("Size: 1.5 KB"));
  // The comment's CRLF is shown as <br> followed by a newline.
  QVERIFY(r.body.contains("first line<br>\nsecond line"));

  // A download resumes: the file is answered by ranges.
  r = httptest::request(port_, "GET", "/video/0000C0DE/00000001.flv", "Range: bytes=100-199\r\n");
  // Bytes 100 to 199 inclusive make 100 bytes, all 'b' as written in initTestCase.
  QCOMPARE(r.status, 206);
  QCOMPARE(r.body, QByteArray(100, 'b'));

  // An entry whose storage names lead elsewhere shows no file.
  for (const QByteArray &id : {QByteArray("1-2"), QByteArray("4-0")}) {
    r = get("/video.php?id=" + id);
    checkPage(r);
    QVERIFY(r.body.contains("The video file is missing."));
    QVERIFY(!r.body.contains("download"));
  }
}

void TestSite::thumbnails_data() {
  QTest::addColumn<QByteArray>("id");
  // An empty picture stands for the drawn placeholder.
  QTest::addColumn<QByteArray>("picture"); // the img source, or empty for the drawn placeholder
  QTest::newRow("thumbnail") << QByteArray("0") << QByteArray("/video/0000000B.jpg");
  QTest::newRow("in a category") << QByteArray("1-0") << QByteArray("/video/0000C0DE/00000002.jpg");
  // Item 6, No picture, whose thumbnail file was never written.
  QTest::newRow("thumbnail file missing") << QByteArray("6") << QByteArray();
  QTest::newRow("storage name leading out") << QByteArray("1-2") << QByteArray();
}

void TestSite::thumbnails() {
  QFETCH(QByteArray, id);
  QFETCH(QByteArray, picture);
  // A picture is shown at the 120 by 90 size that jpeg() makes.
  const QByteArray shown = picture.isEmpty() ? QByteArray("<span class=\"nothumb\"></span>")
                                             : "<img src=\"" + picture + "\" width=\"120\" height=\"90\" alt=\"\">";
  // The index's card for the video, then the video's own page.
  const httptest::Reply index = get("/index");
  checkPage(index);
  const QByteArray link = "<a href=\"/video.php?id=" + id + "\">";
  const qsizetype card = index.body.indexOf(link);
  QVERIFY2(card >= 0, link.constData());
  // The picture must come directly after the card's opening link tag.
  QVERIFY2(index.body.mid(card + link.size()).startsWith(shown), index.body.mid(card, 200).constData());
  const httptest::Reply page = get("/video.php?id=" + id);
  checkPage(page);
  QVERIFY2(page.body.contains(shown), page.body.constData());
  if (!picture.isEmpty())
    QCOMPARE(get(picture).status, 200);
  // The placeholder is drawn by the style sheet, with nothing from elsewhere.
  const QByteArray style = get("/script/style.css").body;
  QVERIFY(style.contains(".nothumb"));
  // With no url(, the style sheet loads no picture or font from anywhere.
  QVERIFY(!style.contains("url("));
}

void TestSite::unknownIds_data() {
  QTest::addColumn<QByteArray>("query");
  // Each row's name is its query, and the first is the empty one. The rows cover: out of range
  // (99), a category asked for as a video (1), an item treated as a category (0-0), past a
  // category's end (1-9), the Empty category (2-0), a sign (-1), a leading zero (01), trailing
  // text (1-0x), paths and their percent-encoded form, an array parameter, and a twenty-digit
  // number, beyond any 64-bit integer.
  for (const char *q : {"", "?id=", "?id=99", "?id=1", "?id=0-0", "?id=1-9", "?id=2-0", "?id=-1", "?id=01",
                        "?id=1-0x", "?id=../list", "?id=%2e%2e%2flist", "?id[]=1", "?id=99999999999999999999"})
    QTest::newRow(q) << QByteArray(q);
}

void TestSite::unknownIds() {
  QFETCH(QByteArray, query);
  const httptest::Reply r = get("/video.php" + query);
  checkPage(r);
  QVERIFY(r.body.contains("<title>Not found</title>"));
  QVERIFY(r.body.contains("There is no such video in the library."));
}

void TestSite::friendlyPageForUnusableList_data() {
  QTest::addColumn<QByteArray>("list");
  QTest::addColumn<QByteArray>("says");
  // The first message is for a list that holds no videos; the second is for a list that cannot be
  // read as a library.
  const QByteArray none = "No videos are shared yet.";
  const QByteArray broken = "The library cannot be shown right now.";
  QTest::newRow("missing") << QByteArray() << none;
  QTest::newRow("empty file") << QByteArray("") << none;
  QTest::newRow("blank") << QByteArray(" \r\n") << none;
  QTest::newRow("no videos") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<library/>\r\n") << none;
  // Half of kLibrary cuts the XML off partway through an element.
  QTest::newRow("truncated") << kLibrary.left(kLibrary.size() / 2) << broken;
  // The length is given because the data holds NUL bytes, which would end a plain C string.
  QTest::newRow("not XML") << QByteArray("\x89PNG\r\n\x1a\n\0\0binary", 16) << broken;
  // Nested entities: c expands to ten b, each b to ten a, each a to ten characters, so the name
  // holds 1000 characters. A library with such declarations must get the broken-library page.
  QTest::newRow("entity expansion") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
                                                  "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                                  "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                                  "<library><item type=\"item\"><name>&c;</name></item></library>")
                                 << broken;
  // This value is a marker, not list content: the test makes the list a folder instead.
  QTest::newRow("a folder") << QByteArray("folder") << broken;
}

void TestSite::friendlyPageForUnusableList() {
  QFETCH(QByteArray, list);
  QFETCH(QByteArray, says);
  if (list == "folder") {
    setList({});
    QVERIFY(QDir().mkpath(app_ + "list"));
  } else {
    setList(list);
  }
  // The index shows the row's message, while a video page answers as for an unknown id.
  for (const QByteArray &target : {QByteArray("/index"), QByteArray("/video.php?id=0")}) {
    const httptest::Reply r = get(target);
    QDir(app_ + "list").removeRecursively();
    checkPage(r);
    if (target == "/index")
      QVERIFY2(r.body.contains(says), r.body.constData());
    else
      QVERIFY(r.body.contains("There is no such video in the library."));
  }
  // A list left as a folder could not be replaced by the file that init's setList writes.
  QDir(app_ + "list").removeRecursively();
}

// The index page as a real browser engine draws it, for a person to look at.
void TestSite::screenshot() {
  QString browser;
  // Takes the first of these browsers found on the search path.
  for (const char *name : {"chromium", "chromium-browser", "google-chrome"})
    if (browser.isEmpty())
      browser = QStandardPaths::findExecutable(name);
  if (browser.isEmpty())
    QSKIP("no headless browser on this machine");
  // A fresh, empty profile, removed when the test ends.
  QTemporaryDir profile;
  const QString out = RENDERINGS_DIR "/site-index.png";
  QDir().mkpath(RENDERINGS_DIR);
  // The old picture is removed first, so one from an earlier run cannot pass the checks below.
  QFile::remove(out);
  const QStringList args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--hide-scrollbars", "--user-data-dir=" + profile.path(), "--window-size=900,1100",
                            "--screenshot=" + out,
                            QStringLiteral("http://127.0.0.1:%1/index").arg(port_)};
  int code = -1;
  httptest::whileServing([&] {
    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::MergedChannels);
    chromium.start(browser, args);
    // The browser gets two minutes to load the page and save the picture.
    chromium.waitForFinished(120000);
    code = chromium.exitCode();
  });
  QCOMPARE(code, 0);
  QImage shot(out);
  QVERIFY(!shot.isNull());
  QCOMPARE(shot.size(), QSize(900, 1100));
}

QTEST_MAIN(TestSite)
#include "tst_site.moc"
