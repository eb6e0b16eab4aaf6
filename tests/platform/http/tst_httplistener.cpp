// The HTTP listener over real loopback connections, and its file rules.

#include "HttpTestClient.h"

#include "http/HttpListener.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <vector>

using namespace platform::http;

using httptest::writeFile;

namespace {

// Records what reaches it and answers as told.
class RecordingHandler : public RequestHandler {
public:
  // Every request the listener passes to the handler, sorted by callback, for the tests to inspect
  // afterwards.
  QList<Request> gets, heads, refusals, drops;
  // Answer::file() tells the listener to serve the target from its document folder. Tests swap
  // this for their own lambda, and init restores it.
  std::function<Answer(const Request &)> answer = [](const Request &) { return Answer::file(); };
  // The request is recorded before answer runs, so even a request whose answer throws appears in
  // gets.
  Answer get(const Request &r) override {
    gets.append(r);
    return answer(r);
  }
  // HEAD only records. The listener serves HEAD as a file request whatever get would answer.
  void head(const Request &r) override { heads.append(r); }
  // Requests the listener refused itself, such as a target containing NUL, are still reported here
  // with their parsed parts.
  void refused(const Request &r) override { refusals.append(r); }
  // Requests that were read but whose client had gone before they could be served.
  void dropped(const Request &r) override { drops.append(r); }
};

} // namespace

// Most tests share listener_ and handler_, started once in initTestCase. Tests that change limits
// or time-outs start an HttpListener of their own with startOwn.
class TestHttpListener : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  QString root_;
  // 3 MiB + 17 bytes from a fixed-seed generator, written to /data.bin; range tests compare bodies
  // against slices of it.
  QByteArray data_; // /data.bin
  HttpListener listener_;
  RecordingHandler handler_;
  // The port the system chose for listener_, read after start.
  quint16 port_ = 0;

  // A listener of the test's own on the fixture folder, started on a port
  // the system picks.
  quint16 startOwn(HttpListener &l) {
    l.setDocDir(root_);
    l.setPort(0);
    l.start();
    return l.listeningPort();
  }

private slots:
  void initTestCase();
  // Stops the shared listener after the last test.
  void cleanupTestCase() { listener_.stop(); }
  // Runs before every test function. It clears the recorded requests and resets the answer lambda
  // so that nothing from one test reaches the next.
  void init() {
    handler_.gets.clear();
    handler_.heads.clear();
    handler_.refusals.clear();
    handler_.drops.clear();
    handler_.answer = [](const Request &) { return Answer::file(); };
  }

  void percentDecoding_data();
  void percentDecoding();
  void ranges_data();
  void ranges();
  void httpDates();
  void contentTypes();
  void resolving_data();
  void resolving();

  void fileAnswers_data();
  void fileAnswers();
  void conditionalGet();
  void largeFileIsSentWhole();
  void handlerSeesRawRequest();
  void handlerAnswers();
  void postBodyIsNotRead();
  void keepAliveServesSeveralRequests();
  void startStopAndReports();
  void portAlreadyInUse();
  void stopClosesConnections();
  void idleConnectionsTimeOut();
  void listensAgainAfterConnectionCap();
  void tricklingHeadsDoNotShutOthersOut();
  void headsSentWhileBusyAreAnswered();
  void lineLimits_data();
  void lineLimits();
  void targetsWithBlanksAndNul_data();
  void targetsWithBlanksAndNul();
  void framingAndTargetForms_data();
  void framingAndTargetForms();
  void fileCutShortWhileSent();
  void pagesLetTheEventLoopRun_data();
  void pagesLetTheEventLoopRun();
  void goneClientsAreNotServed_data();
  void goneClientsAreNotServed();
  void acceptingRestsWithoutDescriptors();
};

// Builds the document folder, then starts the shared listener on it.
void TestHttpListener::initTestCase() {
  QVERIFY(tmp_.isValid());
  root_ = tmp_.path() + "/root";
  writeFile(root_ + "/small.txt", "hello world");
  QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  QRandomGenerator gen(42);
  for (char &c : data)
    c = static_cast<char>(gen.generate());
  data_ = data;
  writeFile(root_ + "/data.bin", data_);
  writeFile(root_ + "/empty.txt", {});
  writeFile(root_ + "/sub/index.html", "<p>sub</p>");
  // The extension is upper case so the content-type lookup is tested without regard to case.
  writeFile(root_ + "/movie.FLV", "FLV");
  // Caught by the hidden filter set below.
  writeFile(root_ + "/hidden.secret", "HIDDEN");
  // A file outside the document folder, reachable only by climbing or through the symlinks below.
  writeFile(tmp_.path() + "/outside/secret.txt", "OUTSIDE");
  // out and leak.txt point outside the root; inner.txt and subalias point inside it; alias.txt
  // points to the hidden file.
  QVERIFY(QFile::link(tmp_.path() + "/outside", root_ + "/out"));
  QVERIFY(QFile::link(tmp_.path() + "/outside/secret.txt", root_ + "/leak.txt"));
  QVERIFY(QFile::link(root_ + "/small.txt", root_ + "/inner.txt"));
  QVERIFY(QFile::link(root_ + "/hidden.secret", root_ + "/alias.txt"));
  QVERIFY(QFile::link(root_ + "/sub", root_ + "/subalias"));
  // A named pipe in the root, which must be treated as missing rather than opened.
  QCOMPARE(::mkfifo(QFile::encodeName(root_ + "/pipe").constData(), 0600), 0);

  listener_.setDocDir(root_);
  listener_.setDefaultDoc("index.html");
  // The filter sees a relative path; anything ending in .secret is answered as missing.
  listener_.setHiddenFilter([](const QByteArray &rel) { return rel.endsWith(".secret"); });
  listener_.setHandler(&handler_);
  listener_.setPort(0);
  listener_.start();
  QVERIFY(listener_.listening());
  port_ = listener_.listeningPort();
  QVERIFY(port_ != 0);
}

// Each row is a raw path, whether decoding succeeds, and the result when it does.
void TestHttpListener::percentDecoding_data() {
  QTest::addColumn<QByteArray>("raw");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QByteArray>("decoded");
  QTest::newRow("plain") << QByteArray("/a/b.txt") << true << QByteArray("/a/b.txt");
  // %2F decodes to a real slash and %2e to a dot.
  QTest::newRow("escapes") << QByteArray("/a%20b%2F%2e") << true << QByteArray("/a b/.");
  // Decoding happens once: %25 becomes '%' and the following "2e" stays as text.
  QTest::newRow("decoded once") << QByteArray("/%252e") << true << QByteArray("/%2e");
  QTest::newRow("high byte") << QByteArray("/caf%C3%A9") << true << QByteArray("/caf\xC3\xA9");
  // An encoded NUL is refused, as are bad or cut-short escapes.
  QTest::newRow("NUL") << QByteArray("/a%00b") << false << QByteArray();
  QTest::newRow("bad digit") << QByteArray("/a%zz") << false << QByteArray();
  QTest::newRow("cut short") << QByteArray("/a%4") << false << QByteArray();
  QTest::newRow("lone percent") << QByteArray("/a%") << false << QByteArray();
}

void TestHttpListener::percentDecoding() {
  QFETCH(QByteArray, raw);
  QFETCH(bool, ok);
  QFETCH(QByteArray, decoded);
  QByteArray out;
  QCOMPARE(percentDecode(raw, &out), ok);
  if (ok)
    QCOMPARE(out, decoded);
}

// Each row gives a Range header, a file size, the expected kind and, for Partial, the inclusive
// first and last bytes.
void TestHttpListener::ranges_data() {
  QTest::addColumn<QByteArray>("header");
  QTest::addColumn<qint64>("size");
  QTest::addColumn<int>("kind");
  QTest::addColumn<qint64>("first");
  QTest::addColumn<qint64>("last");
  QTest::newRow("closed") << QByteArray("bytes=0-99") << qint64(1000) << int(ByteRange::Partial) << qint64(0) << qint64(99);
  QTest::newRow("open") << QByteArray("bytes=900-") << qint64(1000) << int(ByteRange::Partial) << qint64(900) << qint64(999);
  // A suffix range counts from the end: -10 on 1000 bytes gives bytes 990 to 999.
  QTest::newRow("suffix") << QByteArray("bytes=-10") << qint64(1000) << int(ByteRange::Partial) << qint64(990) << qint64(999);
  // A suffix longer than the file is cut to the whole file, and an end past the file is cut to
  // size-1.
  QTest::newRow("suffix longer than file") << QByteArray("bytes=-5000") << qint64(1000) << int(ByteRange::Partial) << qint64(0) << qint64(999);
  QTest::newRow("end clamped") << QByteArray("bytes=10-99999") << qint64(1000) << int(ByteRange::Partial) << qint64(10) << qint64(999);
  QTest::newRow("unit case, blanks") << QByteArray(" Bytes= 1 - 2 ") << qint64(10) << int(ByteRange::Partial) << qint64(1) << qint64(2);
  // A start equal to the size lies past the last byte (999), so the range is unsatisfiable.
  QTest::newRow("start past end") << QByteArray("bytes=1000-") << qint64(1000) << int(ByteRange::Unsatisfiable) << qint64(0) << qint64(-1);
  QTest::newRow("zero suffix") << QByteArray("bytes=-0") << qint64(1000) << int(ByteRange::Unsatisfiable) << qint64(0) << qint64(-1);
  QTest::newRow("empty file") << QByteArray("bytes=0-0") << qint64(0) << int(ByteRange::Unsatisfiable) << qint64(0) << qint64(-1);
  // A start too large to fit still counts as past the end rather than as garbage.
  QTest::newRow("huge start") << QByteArray("bytes=99999999999999999999999-") << qint64(1000) << int(ByteRange::Unsatisfiable) << qint64(0) << qint64(-1);
  // Reversed, multiple, other-unit or malformed ranges are ignored, so the whole file is sent.
  QTest::newRow("reversed") << QByteArray("bytes=5-2") << qint64(1000) << int(ByteRange::Whole) << qint64(0) << qint64(-1);
  QTest::newRow("several") << QByteArray("bytes=0-1,5-6") << qint64(1000) << int(ByteRange::Whole) << qint64(0) << qint64(-1);
  QTest::newRow("other unit") << QByteArray("items=0-1") << qint64(1000) << int(ByteRange::Whole) << qint64(0) << qint64(-1);
  QTest::newRow("garbage") << QByteArray("bytes=a-b") << qint64(1000) << int(ByteRange::Whole) << qint64(0) << qint64(-1);
  QTest::newRow("no dash") << QByteArray("bytes=12") << qint64(1000) << int(ByteRange::Whole) << qint64(0) << qint64(-1);
  QTest::newRow("negative") << QByteArray("bytes=--5") << qint64(1000) << int(ByteRange::Whole) << qint64(0) << qint64(-1);
}

// first and last are compared only for Partial; for the other kinds they carry no meaning.
void TestHttpListener::ranges() {
  QFETCH(QByteArray, header);
  QFETCH(qint64, size);
  QFETCH(int, kind);
  QFETCH(qint64, first);
  QFETCH(qint64, last);
  const ByteRange r = parseRange(header, size);
  QCOMPARE(int(r.kind), kind);
  if (r.kind == ByteRange::Partial) {
    QCOMPARE(qint64(r.first), first);
    QCOMPARE(qint64(r.last), last);
  }
}

// Only the fixed-length form with a weekday abbreviation and a four-digit year is parsed. The
// dashed two-digit-year form, trailing text and empty input all give -1.
void TestHttpListener::httpDates() {
  QCOMPARE(httpDate(784111777), QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"));
  QCOMPARE(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), time_t(784111777));
  QCOMPARE(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), time_t(-1));
  QCOMPARE(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"), time_t(-1));
  QCOMPARE(parseHttpDate(""), time_t(-1));
}

// The type is chosen by extension in any letter case. A name without an extension, even inside a
// folder whose name has a dot, gets application/octet-stream.
void TestHttpListener::contentTypes() {
  QCOMPARE(contentTypeFor("video/a.flv"), QByteArray("video/x-flv"));
  QCOMPARE(contentTypeFor("A.JPG"), QByteArray("image/jpeg"));
  QCOMPARE(contentTypeFor("player.swf"), QByteArray("application/x-shockwave-flash"));
  QCOMPARE(contentTypeFor("index.html"), QByteArray("text/html"));
  QCOMPARE(contentTypeFor("list"), QByteArray("application/octet-stream"));
  QCOMPARE(contentTypeFor("a.b/list"), QByteArray("application/octet-stream"));
}

// Each row gives a raw target, the FileStatus that DocumentRoot::open must give, and the expected
// relative path, which is skipped when empty.
void TestHttpListener::resolving_data() {
  QTest::addColumn<QByteArray>("raw");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("relative");
  const int ok = int(FileStatus::Ok), bad = int(FileStatus::BadRequest), forbidden = int(FileStatus::Forbidden),
            missing = int(FileStatus::NotFound);
  QTest::newRow("file") << QByteArray("/small.txt") << ok << "small.txt";
  // Dot segments are folded before lookup, so /sub/./../small.txt resolves to small.txt.
  QTest::newRow("folded dots") << QByteArray("/sub/./../small.txt") << ok << "small.txt";
  QTest::newRow("doubled slashes") << QByteArray("//sub//index.html") << ok << "sub/index.html";
  QTest::newRow("folder gets default") << QByteArray("/sub/") << ok << "sub/index.html";
  // A folder asked for without its trailing slash still gets the default document.
  QTest::newRow("folder without slash") << QByteArray("/sub") << ok << "sub/index.html";
  // The root folder has no index.html, so the default document is missing there.
  QTest::newRow("root has no default") << QByteArray("/") << missing << "index.html";
  QTest::newRow("symlink inside") << QByteArray("/inner.txt") << ok << "inner.txt";
  QTest::newRow("symlinked folder inside") << QByteArray("/subalias/") << ok << "subalias/index.html";
  // Only regular files are served; a named pipe counts as missing.
  QTest::newRow("FIFO") << QByteArray("/pipe") << missing << "pipe";
  QTest::newRow("encoded name") << QByteArray("/sm%61ll.txt") << ok << "small.txt";
  // A file asked for as a folder is missing.
  QTest::newRow("slash after file") << QByteArray("/small.txt/") << missing << "small.txt";
  QTest::newRow("missing") << QByteArray("/nosuch") << missing << "nosuch";
  QTest::newRow("hidden") << QByteArray("/hidden.secret") << missing << "hidden.secret";
  // The symlink's own name does not end in .secret, yet the file is still hidden.
  QTest::newRow("hidden through symlink") << QByteArray("/alias.txt") << missing << "alias.txt";
  // Climbing above the root is Forbidden, whether the dots are plain, percent-encoded, or joined
  // by encoded slashes.
  QTest::newRow("climb") << QByteArray("/../outside/secret.txt") << forbidden << "";
  QTest::newRow("climb encoded") << QByteArray("/%2e%2E/outside/secret.txt") << forbidden << "";
  QTest::newRow("climb with encoded slash") << QByteArray("/sub%2f..%2f..%2foutside/secret.txt") << forbidden << "";
  // Decoding happens once, so %252e stays a literal "%2e" name and simply does not exist.
  QTest::newRow("double encoded is a name") << QByteArray("/%252e%252e/outside/secret.txt") << missing << "%2e%2e/outside/secret.txt";
  // A backslash is an ordinary name character, not a separator.
  QTest::newRow("backslash is a name") << QByteArray("/..\\outside\\secret.txt") << missing << "..\\outside\\secret.txt";
  // Symlinks inside the root that lead outside it are Forbidden, both through a folder and to a
  // file.
  QTest::newRow("symlinked folder out") << QByteArray("/out/secret.txt") << forbidden << "out/secret.txt";
  QTest::newRow("symlinked file out") << QByteArray("/leak.txt") << forbidden << "leak.txt";
  QTest::newRow("NUL") << QByteArray("/small.txt%00.html") << bad << "";
  QTest::newRow("not absolute") << QByteArray("small.txt") << bad << "";
  // DocumentRoot takes only origin-form paths. The listener accepts absolute-form targets and
  // hands on their path part, as the framing rows show.
  QTest::newRow("absolute form") << QByteArray("http://host/small.txt") << bad << "";
}

// Opens each target directly through DocumentRoot, without the listener. The filter is the same
// one the shared listener uses.
void TestHttpListener::resolving() {
  QFETCH(QByteArray, raw);
  QFETCH(int, status);
  QFETCH(QString, relative);
  const DocumentRoot root(root_);
  // path() is the canonical form of the folder, with symlinks resolved, encoded as a file name.
  QCOMPARE(root.path(), QFile::encodeName(QFileInfo(root_).canonicalFilePath()));
  const OpenedFile f = root.open(raw, "index.html", [](const QByteArray &rel) { return rel.endsWith(".secret"); });
  QCOMPARE(int(f.status), status);
  if (!relative.isEmpty())
    QCOMPARE(QFile::decodeName(f.relativePath), relative);
  // A descriptor is open exactly when the status is Ok.
  QCOMPARE(f.fd >= 0, f.status == FileStatus::Ok);
  if (f.status == FileStatus::Ok)
    QVERIFY(S_ISREG(f.info.st_mode));
}

// Each row is one request to the shared listener and what its answer must hold. A body is compared
// either against a slice of data.bin or against the body column.
void TestHttpListener::fileAnswers_data() {
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<QByteArray>("target");
  QTest::addColumn<QByteArray>("headers");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("contentType");
  QTest::addColumn<QByteArray>("contentRange");
  QTest::addColumn<qint64>("first"); // expected body: data.bin from first to last, when first >= 0
  QTest::addColumn<qint64>("last");
  QTest::addColumn<QByteArray>("body"); // otherwise this body, when not empty

  // Matches the size of data_ built in initTestCase.
  const qint64 n = 3 * 1024 * 1024 + 17;
  const QByteArray size = QByteArray::number(n);
  const QByteArray bin = "application/octet-stream", html = "text/html";
  const auto row = [](const char *name, const QByteArray &method, const QByteArray &target, const QByteArray &headers,
                      int status, const QByteArray &type, const QByteArray &range, qint64 first, qint64 last,
                      const QByteArray &body = {}) {
    QTest::newRow(name) << method << target << headers << status << type << range << first << last << body;
  };
  row("small", "GET", "/small.txt", {}, 200, "text/plain", {}, -1, -1, "hello world");
  row("type by extension, any case", "GET", "/movie.FLV", {}, 200, "video/x-flv", {}, -1, -1, "FLV");
  row("default document", "GET", "/sub/", {}, 200, html, {}, -1, -1, "<p>sub</p>");
  row("empty file", "GET", "/empty.txt", {}, 200, "text/plain", {}, -1, -1);
  // Both ends are inclusive: bytes=0-99 yields 100 bytes and Content-Range "bytes 0-99/<size>".
  row("first bytes", "GET", "/data.bin", "Range: bytes=0-99\r\n", 206, bin, "bytes 0-99/" + size, 0, 99);
  row("seek to the middle", "GET", "/data.bin", "Range: bytes=1500000-\r\n", 206, bin,
      "bytes 1500000-" + QByteArray::number(n - 1) + "/" + size, 1500000, n - 1);
  row("last bytes", "GET", "/data.bin", "Range: bytes=-7\r\n", 206, bin,
      "bytes " + QByteArray::number(n - 7) + "-" + QByteArray::number(n - 1) + "/" + size, n - 7, n - 1);
  row("range past the end", "GET", "/data.bin", "Range: bytes=" + size + "-\r\n", 416, html, "bytes */" + size, -1, -1);
  row("range of an empty file", "GET", "/empty.txt", "Range: bytes=0-0\r\n", 416, html, "bytes */0", -1, -1);
  // Several ranges at once are not served partially; the whole file comes with 200.
  row("several ranges: whole", "GET", "/data.bin", "Range: bytes=0-1,4-5\r\n", 200, bin, {}, 0, n - 1);
  // An If-Range date that does not match the file's Last-Modified drops the range.
  row("stale If-Range: whole", "GET", "/data.bin",
      "Range: bytes=0-1\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 200, bin, {}, 0, n - 1);
  row("HEAD has no body", "HEAD", "/data.bin", {}, 200, bin, {}, -1, -1);
  row("HEAD of a range", "HEAD", "/data.bin", "Range: bytes=0-9\r\n", 206, bin, "bytes 0-9/" + size, 0, 9);
  // For HEAD, the body column gives only the expected Content-Length (11), since HEAD carries no
  // body.
  row("HEAD of a small file", "HEAD", "/small.txt", {}, 200, "text/plain", {}, -1, -1, "hello world");
  row("missing", "GET", "/nosuch.txt", {}, 404, html, {}, -1, -1);
  row("hidden", "GET", "/hidden.secret", {}, 404, html, {}, -1, -1);
  row("outside", "GET", "/leak.txt", {}, 403, html, {}, -1, -1);
  row("FIFO", "GET", "/pipe", {}, 404, html, {}, -1, -1);
  row("bad escape", "GET", "/a%zz", {}, 400, html, {}, -1, -1);
  // POST is answered 404 without reaching the handler. PUT, DELETE and OPTIONS are answered 501.
  row("POST", "POST", "/small.txt", "Content-Length: 0\r\n", 404, html, {}, -1, -1);
  row("PUT", "PUT", "/small.txt", "Content-Length: 0\r\n", 501, html, {}, -1, -1);
  row("DELETE", "DELETE", "/small.txt", {}, 501, html, {}, -1, -1);
  row("OPTIONS", "OPTIONS", "/small.txt", {}, 501, html, {}, -1, -1);
}

// Sends one request on a fresh connection and checks status, headers and body according to the
// row.
void TestHttpListener::fileAnswers() {
  QFETCH(QByteArray, method);
  QFETCH(QByteArray, target);
  QFETCH(QByteArray, headers);
  QFETCH(int, status);
  QFETCH(QByteArray, contentType);
  QFETCH(QByteArray, contentRange);
  QFETCH(qint64, first);
  QFETCH(qint64, last);
  QFETCH(QByteArray, body);

  const httptest::Reply r = httptest::request(port_, method, target, headers);
  QCOMPARE(r.status, status);
  QCOMPARE(r.header("Content-Type"), contentType);
  QCOMPARE(r.header("Content-Range"), contentRange);
  // A HEAD reply has no body, but its Content-Length equals what GET would send. For "HEAD of a
  // range" 0-9 that is 9-0+1 = 10; with no range and no body column it is the size of data.bin.
  if (method == "HEAD") {
    QVERIFY(r.body.isEmpty());
    QCOMPARE(r.header("Content-Length").toLongLong(),
             status == 206 ? last - first + 1 : !body.isEmpty() ? body.size() : data_.size());
  } else if (first >= 0) {
    QCOMPARE(r.body.size(), last - first + 1);
    QVERIFY(r.body == data_.mid(first, last - first + 1));
    QCOMPARE(r.header("Content-Length").toLongLong(), last - first + 1);
  } else if (!body.isEmpty() || status == 200) {
    QCOMPARE(r.body, body);
  }
  if (status == 200 || status == 206)
    QCOMPARE(r.header("Accept-Ranges"), QByteArray("bytes"));
  // Only GET and HEAD reach the handler.
  QCOMPARE(handler_.gets.size() + handler_.heads.size(), (method == "GET" || method == "HEAD") ? 1 : 0);
}

// Echoing Last-Modified back as If-Modified-Since gives 304, while an older date gives the file
// again.
void TestHttpListener::conditionalGet() {
  const httptest::Reply first = httptest::request(port_, "GET", "/small.txt");
  const QByteArray lastModified = first.header("Last-Modified");
  QVERIFY(!lastModified.isEmpty());
  QCOMPARE(httptest::request(port_, "GET", "/small.txt", "If-Modified-Since: " + lastModified + "\r\n").status, 304);
  QCOMPARE(httptest::request(port_, "GET", "/small.txt", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n").status, 200);
  // A matching If-Range keeps the range.
  const httptest::Reply ranged =
      httptest::request(port_, "GET", "/small.txt", "Range: bytes=6-\r\nIf-Range: " + lastModified + "\r\n");
  // bytes=6- of "hello world" is the last five bytes, "world".
  QCOMPARE(ranged.status, 206);
  QCOMPARE(ranged.body, QByteArray("world"));
}

void TestHttpListener::largeFileIsSentWhole() {
  const httptest::Reply r = httptest::request(port_, "GET", "/data.bin");
  QCOMPARE(r.status, 200);
  QCOMPARE(r.body.size(), data_.size());
  QVERIFY(r.body == data_);
}

// The handler receives the request as sent: the target undecoded, split at the first '?' into path
// and query. The listener still serves the file afterwards.
void TestHttpListener::handlerSeesRawRequest() {
  httptest::exchange(port_, "GET /a%20b/c.x?q=%41&&z HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // An HTTP/1.0 request without Host is accepted; its encoded dots reach head() undecoded in path.
  httptest::exchange(port_, "HEAD /%2e%2e/x?y HTTP/1.0\r\n\r\n");
  QCOMPARE(handler_.gets.size(), 1);
  const Request &get = handler_.gets.first();
  QCOMPARE(get.method, QByteArray("GET"));
  QCOMPARE(get.target, QByteArray("/a%20b/c.x?q=%41&&z"));
  QCOMPARE(get.path, QByteArray("/a%20b/c.x"));
  QCOMPARE(get.query, QByteArray("q=%41&&z"));
  QCOMPARE(get.version, QByteArray("HTTP/1.1"));
  QCOMPARE(get.clientAddress, QString("127.0.0.1"));
  QCOMPARE(handler_.heads.size(), 1);
  QCOMPARE(handler_.heads.first().path, QByteArray("/%2e%2e/x"));
  QCOMPARE(handler_.heads.first().query, QByteArray("y"));
  QCOMPARE(handler_.heads.first().version, QByteArray("HTTP/1.0"));
}

// Covers each kind of answer: a made page with its own type and length, an error status, a handler
// that throws, and a fall-through to the file.
void TestHttpListener::handlerAnswers() {
  handler_.answer = [](const Request &r) {
    if (r.path == "/page")
      return Answer::page("<b>made</b>", "text/html");
    if (r.path == "/busy")
      return Answer::error(503);
    if (r.path == "/throws")
      throw std::runtime_error("handler failed");
    return Answer::file();
  };
  const httptest::Reply page = httptest::request(port_, "GET", "/page?x=1");
  QCOMPARE(page.status, 200);
  QCOMPARE(page.header("Content-Type"), QByteArray("text/html"));
  // "<b>made</b>" is 11 bytes.
  QCOMPARE(page.header("Content-Length"), QByteArray("11"));
  QCOMPARE(page.body, QByteArray("<b>made</b>"));
  QCOMPARE(httptest::request(port_, "GET", "/busy").status, 503);
  // An exception from the handler becomes a 500 reply instead of ending the connection unanswered.
  QCOMPARE(httptest::request(port_, "GET", "/throws").status, 500);
  // HEAD is always a file request, whatever GET would do.
  QCOMPARE(httptest::request(port_, "HEAD", "/page").status, 404);
  // The fall-through still serves the real file.
  QCOMPARE(httptest::request(port_, "GET", "/small.txt").body, QByteArray("hello world"));
}

void TestHttpListener::postBodyIsNotRead() {
  // A huge announced body that never comes: answered at once, not waited for.
  const httptest::Reply r = httptest::exchange(
      port_, "POST /small.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n", 10000);
  // The answer ends the connection, since the announced body is left unread.
  QCOMPARE(r.status, 404);
  QVERIFY(r.closed);
  // POST never reaches get.
  QVERIFY(handler_.gets.isEmpty());
  // Even when the client asks for 100-continue, the request is answered 404 directly.
  const httptest::Reply continued = httptest::exchange(
      port_, "POST /small.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n", 10000);
  QCOMPARE(continued.status, 404);
}

// Two requests on one connection: the first without Connection: close, so the connection must stay
// open for the second.
void TestHttpListener::keepAliveServesSeveralRequests() {
  QByteArray raw;
  httptest::whileServing([&] {
    const int fd = httptest::connectTo(port_);
    const QByteArray one = "GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray two = "GET /sub/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, one.constData(), one.size(), MSG_NOSIGNAL);
    // The predicate stops reading after one complete reply, because the server will not close yet.
    // The second read, with no predicate, runs until the server closes.
    httptest::readReply(fd, &raw, 10000, [](const QByteArray &b) { return httptest::replyComplete(b, false); });
    ::send(fd, two.constData(), two.size(), MSG_NOSIGNAL);
    httptest::readReply(fd, &raw, 10000, {});
    ::close(fd);
  });
  // raw collects both replies, each with status 200.
  QCOMPARE(raw.count("HTTP/1.1 200"), 2);
  QVERIFY(raw.contains("hello world"));
  QVERIFY(raw.endsWith("<p>sub</p>"));
}

// Checks the start and stop callbacks and the state reported around them, on a listener of the
// test's own.
void TestHttpListener::startStopAndReports() {
  HttpListener l;
  int started = 0, stopped = 0;
  bool listeningWhenStarted = false;
  quint16 portWhenStarted = 0;
  l.setOnStarted([&] {
    ++started;
    listeningWhenStarted = l.listening();
    portWhenStarted = l.listeningPort();
  });
  l.setOnStopped([&] { ++stopped; });
  l.setDocDir(root_);
  l.setPort(0); // the system picks a free port
  // stop on a listener that is not listening must not call onStopped.
  l.stop(); // not listening: nothing
  QCOMPARE(stopped, 0);
  QCOMPARE(l.listeningPort(), quint16(0));
  l.start();
  QCOMPARE(started, 1);
  QVERIFY(listeningWhenStarted);
  const quint16 port = l.listeningPort();
  QVERIFY(port != 0);
  QCOMPARE(portWhenStarted, port);
  // port() keeps the configured 0 while listeningPort() reports the port the system chose.
  QCOMPARE(l.port(), quint16(0));
  // A second start while already listening must not call onStarted again.
  l.start(); // already listening: nothing
  QCOMPARE(started, 1);
  QCOMPARE(httptest::request(port, "GET", "/small.txt").body, QByteArray("hello world"));
  l.stop();
  QCOMPARE(stopped, 1);
  QVERIFY(!l.listening());
  QCOMPARE(l.listeningPort(), quint16(0));
  // After stop, nothing listens on the old port.
  QCOMPARE(httptest::connectTo(port), -1);
  // And again: a port is picked anew.
  l.start();
  QCOMPARE(started, 2);
  const quint16 other = l.listeningPort();
  QVERIFY(other != 0);
  QCOMPARE(httptest::request(other, "GET", "/small.txt").status, 200);
  // The system may hand out the same port again, so the old one is checked only when it differs.
  if (other != port)
    QCOMPARE(httptest::connectTo(port), -1);
}

// An Occupier holds a port so that start must fail there.
void TestHttpListener::portAlreadyInUse() {
  httptest::Occupier taken;
  QVERIFY(taken.port != 0);
  HttpListener l;
  int started = 0;
  l.setOnStarted([&] { ++started; });
  l.setPort(taken.port);
  try {
    l.start();
    QFAIL("started on a port in use");
  } catch (const ListenError &e) {
    // The error reports the address as in use and names the port in its message.
    QVERIFY(e.addressInUse());
    QVERIFY(QByteArray(e.what()).contains(QByteArray::number(taken.port)));
  }
  // A failed start calls no callback and leaves the listener stopped with port 0.
  QCOMPARE(started, 0);
  QVERIFY(!l.listening());
  QCOMPARE(l.listeningPort(), quint16(0));
}

// A kept-alive connection must be closed by stop, not left open.
void TestHttpListener::stopClosesConnections() {
  HttpListener l;
  const quint16 port = startOwn(l);
  QByteArray raw;
  bool closed = false;
  httptest::whileServing([&] {
    const int fd = httptest::connectTo(port);
    const QByteArray one = "GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, one.constData(), one.size(), MSG_NOSIGNAL);
    httptest::readReply(fd, &raw, 10000, [](const QByteArray &b) { return httptest::replyComplete(b, false); });
    // The connection is kept open; stopping must close it.
    QMetaObject::invokeMethod(qApp, [&l] { l.stop(); }, Qt::QueuedConnection);
    // readReply returns whether the server closed the connection.
    closed = httptest::readReply(fd, &raw, 10000, {});
    ::close(fd);
  });
  QVERIFY(raw.startsWith("HTTP/1.1 200"));
  QVERIFY(closed);
  QVERIFY(!l.listening());
}

// A request head that never completes must be closed by the idle time-out. The client waits up to
// 20 s for the close.
void TestHttpListener::idleConnectionsTimeOut() {
  HttpListener l;
  l.setIdleTimeout(1);
  const quint16 port = startOwn(l);
  bool closed = false;
  QByteArray raw;
  httptest::whileServing([&] {
    const int fd = httptest::connectTo(port);
    const QByteArray partial = "GET /small.txt HTTP/1.1\r\nHo";
    ::send(fd, partial.constData(), partial.size(), MSG_NOSIGNAL);
    closed = httptest::readReply(fd, &raw, 20000, {});
    ::close(fd);
  });
  QVERIFY(closed);
  // A connection closed for being idle is no longer counted.
  QCOMPARE(l.connectionCount(), 0u);
}

// At most 40 connections at once. All 70 clients come from one address, with the per-address limit
// set to 0.
void TestHttpListener::listensAgainAfterConnectionCap() {
  HttpListener l;
  l.setConnectionLimit(40);
  l.setPerAddressLimit(0);
  const quint16 port = startOwn(l);
  // More connections than the cap: the rest wait in the listen queue.
  std::vector<int> clients;
  httptest::whileServing([&] {
    for (int i = 0; i < 70; ++i)
      clients.push_back(httptest::connectTo(port));
  });
  // The remaining 30 are accepted by the kernel but wait in the listen queue until the listener
  // takes them.
  QTRY_COMPARE(l.connectionCount(), 40u);
  // All go away at once while the main thread is busy elsewhere.
  for (const int fd : clients)
    ::close(fd);
  // The main thread sleeps without running its event loop, so all 70 closes are pending together
  // when it next runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A fresh request must still be served, which shows that accepting resumed once the count
  // dropped below the cap.
  const httptest::Reply r = httptest::exchange(
      port, "GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5000);
  QCOMPARE(r.status, 200);
  QCOMPARE(r.body, QByteArray("hello world"));
}

void TestHttpListener::tricklingHeadsDoNotShutOthersOut() {
  // Many slow heads from one address, each byte in time for the idle
  // time-out; a visitor from another address must not wait for them.
  HttpListener l;
  // Total cap 150, per-address cap 50, head time-out 3.
  l.setConnectionLimit(150);
  l.setPerAddressLimit(50);
  l.setHeadTimeout(3);
  const quint16 port = startOwn(l);

  httptest::Reply visitor;
  int refusedOrClosed = 0;
  std::vector<int> trickling;
  httptest::whileServing([&] {
    for (int i = 0; i < 300; ++i) {
      const int fd = httptest::connectTo(port, "127.0.0.1");
      if (fd >= 0) {
        ::send(fd, "GET /small.txt HTTP/1.1\r\n", 25, MSG_NOSIGNAL);
        trickling.push_back(fd);
      }
    }
    std::atomic<bool> done{false};
    std::thread other([&] {
      // Well inside the head time-out: the cap per address is what helps.
      visitor = httptest::exchangeFrom("127.0.0.2", port,
                                       "GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1500);
      done = true;
    });
    // Trickle until the server has closed every one of them.
    std::vector<bool> closed(trickling.size(), false);
    // Bounded at 12 s, well past the 3-second head time-out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    while (refusedOrClosed < int(trickling.size()) && std::chrono::steady_clock::now() < until) {
      for (size_t i = 0; i < trickling.size(); ++i) {
        if (closed[i])
          continue;
        char buffer[256];
        const ssize_t n = ::recv(trickling[i], buffer, sizeof buffer, MSG_DONTWAIT);
        // A connection counts as closed when recv reports end of stream or an error other than
        // EAGAIN, or when sending the next trickle byte fails.
        if (n == 0 || (n < 0 && errno != EAGAIN) || ::send(trickling[i], "X", 1, MSG_NOSIGNAL) < 0) {
          closed[i] = true;
          ++refusedOrClosed;
        }
      }
      // One byte every 250 ms per connection keeps each one active, so only the head time-out or
      // the per-address cap can end it.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    other.join();
    for (const int fd : trickling)
      ::close(fd);
  });
  QCOMPARE(visitor.status, 200);
  QCOMPARE(visitor.body, QByteArray("hello world"));
  // Every connect must have succeeded, and every one must have been ended by the server.
  QCOMPARE(int(trickling.size()), 300);
  QCOMPARE(refusedOrClosed, 300);
  QTRY_COMPARE(l.connectionCount(), 0u);
}

// The full head reaches the socket within the 1-second head time-out, but the listener's thread
// only gets to it after the deadline.
void TestHttpListener::headsSentWhileBusyAreAnswered() {
  HttpListener l;
  l.setHeadTimeout(1);
  const quint16 port = startOwn(l);
  int fd = -1;
  httptest::whileServing([&] { fd = httptest::connectTo(port); });
  // Waits until the listener has taken the connection in, so the head time-out is already running.
  QTRY_COMPARE(l.connectionCount(), 1u);
  // The whole head arrives in time, while the thread is busy past the deadline.
  const QByteArray request = "GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
  // The main thread sleeps 2.5 s without running its event loop, past the deadline. The request
  // must still be answered rather than timed out.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  QByteArray raw;
  httptest::whileServing([&] { httptest::readReply(fd, &raw, 5000, {}); });
  ::close(fd);
  QCOMPARE(httptest::parse(raw, true).status, 200);
}

// Each row is a target, extra header lines and the expected status. Limits come from
// kMaxLineLength; the remaining rows test fields and query strings.
void TestHttpListener::lineLimits_data() {
  QTest::addColumn<QByteArray>("target");
  QTest::addColumn<QByteArray>("headers");
  QTest::addColumn<int>("status");

  const int limit = HttpListener::kMaxLineLength;
  const QByteArray prefix = "GET ", suffix = " HTTP/1.1";
  // Builds a query of count pairs, each name zero-padded with 'k' to nameLength. For example,
  // pairs(2, 3) gives "/small.txt?kk0=v&kk1=v".
  const auto pairs = [](int count, int nameLength) {
    QByteArrayList items;
    for (int i = 0; i < count; ++i)
      items << QByteArray::number(i).rightJustified(nameLength, 'k') + "=v";
    return "/small.txt?" + items.join('&');
  };
  // Sizes the target so that "GET " + target + " HTTP/1.1" is exactly lineLength bytes: 15 for the
  // start, plus lineLength - 4 - 9 - 15 bytes of padding.
  const auto padded = [&](int lineLength) {
    const QByteArray start = "/small.txt?pad=";
    return start + QByteArray(lineLength - prefix.size() - suffix.size() - start.size(), 'p');
  };
  // "X-Pad: " is 7 bytes, so the field line, without its CRLF, is exactly lineLength bytes.
  const auto field = [](int lineLength) { return "X-Pad: " + QByteArray(lineLength - 7, 'h') + "\r\n"; };
  QTest::newRow("480 short pairs") << pairs(480, 3) << QByteArray() << 200;
  QTest::newRow("3000 empty pairs") << "/small.txt?" + QByteArray("&").repeated(3000) << QByteArray() << 200;
  QTest::newRow("2500 one-letter pairs") << "/small.txt?" + QByteArray("a&").repeated(2500) << QByteArray() << 200;
  // 70 pairs of 102 bytes plus 69 '&' come to 7209 bytes and pass. 250 such pairs come to 25749
  // bytes and get 414.
  QTest::newRow("70 pairs, 100-byte names") << pairs(70, 100) << QByteArray() << 200;
  QTest::newRow("250 pairs, 100-byte names") << pairs(250, 100) << QByteArray() << 414;
  QTest::newRow("request line at the limit") << padded(limit) << QByteArray() << 200;
  QTest::newRow("request line a byte over") << padded(limit + 1) << QByteArray() << 414;
  QTest::newRow("100 KB request line") << padded(100000) << QByteArray() << 414;
  QTest::newRow("header line at the limit") << QByteArray("/small.txt") << field(limit) << 200;
  // An over-long header line gets 431, where an over-long request line gets 414.
  QTest::newRow("header line a byte over") << QByteArray("/small.txt") << field(limit + 1) << 431;
  QTest::newRow("100 KB header line") << QByteArray("/small.txt") << field(100000) << 431;
  const QByteArray browserFields = "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
                                  "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                  "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\n"
                                  "Cookie: " + QByteArray(2000, 'c') + "\r\n";
  QTest::newRow("a long line and a browser's fields") << padded(limit) << browserFields << 200;
  // Each line alone is at the limit and passes, so this 431 comes from the two together.
  QTest::newRow("a long line and a long field") << padded(limit) << field(limit) << 431;
  // 5000 short fields are refused as a whole.
  QTest::newRow("many fields") << QByteArray("/small.txt") << QByteArray("X-A: 1\r\n").repeated(5000) << 431;
}

// After the row's request, a plain request must still succeed, so refusals leave the listener
// working.
void TestHttpListener::lineLimits() {
  QFETCH(QByteArray, target);
  QFETCH(QByteArray, headers);
  QFETCH(int, status);
  const httptest::Reply r =
      httptest::exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "Connection: close\r\n\r\n");
  QCOMPARE(r.status, status);
  if (status == 200) {
    QCOMPARE(r.body, QByteArray("hello world"));
    QCOMPARE(handler_.gets.size(), 1);
    // The handler receives the target byte for byte.
    QCOMPARE(handler_.gets.first().target, target);
  } else {
    QVERIFY(handler_.gets.isEmpty());
  }
  QCOMPARE(httptest::request(port_, "GET", "/small.txt").status, 200);
}

// Each row is a target with blanks or a NUL, the path and query the handler must be given, and the
// status.
void TestHttpListener::targetsWithBlanksAndNul_data() {
  QTest::addColumn<QByteArray>("target");
  QTest::addColumn<QByteArray>("path");
  QTest::addColumn<QByteArray>("query");
  QTest::addColumn<int>("status");
  // Blanks inside a target are accepted as part of the path, so the missing file gives 404.
  QTest::newRow("blanks") << QByteArray("/a  b.txt") << QByteArray("/a  b.txt") << QByteArray() << 404;
  // Explicit lengths keep the embedded NUL in the array.
  QTest::newRow("NUL in the path") << QByteArray("/small.txt\0.flv", 15) << QByteArray("/small.txt\0.flv", 15)
                                   << QByteArray() << 400;
  // The split at '?' happens before the NUL check, so the handler still receives the path and
  // query apart.
  QTest::newRow("NUL in the query") << QByteArray("/small.txt?a=\0b", 15) << QByteArray("/small.txt")
                                    << QByteArray("a=\0b", 4) << 400;
  QTest::newRow("NUL and blanks") << QByteArray("/x \0 y", 6) << QByteArray("/x \0 y", 6) << QByteArray() << 400;
}

void TestHttpListener::targetsWithBlanksAndNul() {
  QFETCH(QByteArray, target);
  QFETCH(QByteArray, path);
  QFETCH(QByteArray, query);
  QFETCH(int, status);
  const httptest::Reply r =
      httptest::exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  QCOMPARE(r.status, status);
  // A target with a NUL byte is refused before routing; the handler is told.
  const QList<Request> &told = target.contains('\0') ? handler_.refusals : handler_.gets;
  QCOMPARE(handler_.gets.size() + handler_.refusals.size(), 1);
  QCOMPARE(told.size(), 1);
  QCOMPARE(told.first().target, target);
  QCOMPARE(told.first().path, path);
  QCOMPARE(told.first().query, query);
}

// Each row is raw bytes sent on one connection, every status expected back in order, and what the
// handler must have been told about the row's own request.
void TestHttpListener::framingAndTargetForms_data() {
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<QList<int>>("statuses"); // every answer on the connection, in order
  QTest::addColumn<QByteArray>("path");     // the handler's path for the first request, when not empty
  QTest::addColumn<QByteArray>("body");     // the last answer's body, when not empty
  QTest::addColumn<QByteArray>("version");  // the handler's version for the first request, when not empty

  // Sent after the request of the row on the same connection: answered only
  // when the row's request left the connection usable.
  const QByteArray next = "GET /small.txt?next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // The row's request, with the given fields, followed on the same connection by next.
  const auto lengths = [&](const QByteArray &fields) {
    return "GET /small.txt HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + next;
  };
  const QByteArray hello = "hello world";
  // Two Content-Length fields are refused even when they agree, and nothing after them is
  // answered.
  QTest::newRow("Content-Length 0, then 40") << lengths("Content-Length: 0\r\nContent-Length: 40\r\n")
                                             << QList<int>{400} << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("Content-Length twice, equal") << lengths("Content-Length: 0\r\nContent-Length: 0\r\n")
                                               << QList<int>{400} << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("Content-Length -1") << lengths("Content-Length: -1\r\n") << QList<int>{400} << QByteArray()
                                     << QByteArray() << QByteArray();
  QTest::newRow("Content-Length not a number") << lengths("Content-Length: abc\r\n") << QList<int>{400}
                                               << QByteArray() << QByteArray() << QByteArray();
  // A length past 64 bits, or past the signed 64-bit range, is refused rather than wrapped.
  QTest::newRow("Content-Length past 64 bits") << lengths("Content-Length: 18446744073709551616\r\n")
                                               << QList<int>{400} << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("Content-Length past int64") << lengths("Content-Length: 9223372036854775808\r\n")
                                             << QList<int>{400} << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("Content-Length as a list") << lengths("Content-Length: 5, 5\r\n") << QList<int>{400}
                                            << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("Content-Length empty") << lengths("Content-Length: \r\n") << QList<int>{400} << QByteArray()
                                        << QByteArray() << QByteArray();
  // A zero length leaves the connection usable, so next is answered too. Leading zeros read as
  // zero.
  QTest::newRow("Content-Length 0 keeps the connection") << lengths("Content-Length: 0\r\n") << QList<int>{200, 200}
                                                         << QByteArray("/small.txt") << hello << QByteArray();
  QTest::newRow("Content-Length 000") << lengths("Content-Length: 000\r\n") << QList<int>{200, 200}
                                      << QByteArray("/small.txt") << hello << QByteArray();
  // The body is never read, so it is never taken for a request either.
  QTest::newRow("a body that looks like a request") << lengths("Content-Length: " + QByteArray::number(next.size()) + "\r\n")
                                                    << QList<int>{200} << QByteArray("/small.txt") << hello << QByteArray();
  // An answer of 304 carries no Content-Length, so the splitting in framingAndTargetForms reads
  // its length as zero.
  QTest::newRow("304") << QByteArray("GET /small.txt HTTP/1.1\r\nHost: x\r\n"
                                     "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n\r\n")
                       << QList<int>{304} << QByteArray("/small.txt") << QByteArray() << QByteArray();
  // Scheme and authority are stripped, in any letter case and with a port, and the handler's path
  // is the part after them.
  QTest::newRow("absolute form") << "GET http://host/small.txt HTTP/1.1\r\nHost: host\r\n\r\n" + next
                                 << QList<int>{200, 200} << QByteArray("/small.txt") << hello << QByteArray();
  QTest::newRow("absolute form, any case, port, query") << QByteArray("GET HTTPS://Host:8080/sub/?q=1 HTTP/1.1\r\n"
                                                                      "Host: x\r\nConnection: close\r\n\r\n")
                                                        << QList<int>{200} << QByteArray("/sub/")
                                                        << QByteArray("<p>sub</p>") << QByteArray();
  // With no path after the authority, the path is "/", and the root has no default document.
  QTest::newRow("absolute form without a path") << QByteArray("GET http://host?x=1 HTTP/1.1\r\nHost: x\r\n"
                                                              "Connection: close\r\n\r\n")
                                                << QList<int>{404} << QByteArray("/") << QByteArray() << QByteArray();
  // An absolute-form target is checked against the root like any other: the climb is refused with
  // 403, though the handler saw the raw path.
  QTest::newRow("absolute form, climbing") << QByteArray("GET http://host/../outside/secret.txt HTTP/1.1\r\n"
                                                         "Host: x\r\nConnection: close\r\n\r\n")
                                           << QList<int>{403} << QByteArray("/../outside/secret.txt") << QByteArray() << QByteArray();
  // Without a scheme the target is neither origin form nor absolute form: 400, and it is reported
  // to the handler as read.
  QTest::newRow("authority without a scheme") << QByteArray("GET host:80/small.txt HTTP/1.1\r\nHost: x\r\n"
                                                            "Connection: close\r\n\r\n")
                                              << QList<int>{400} << QByteArray("host:80/small.txt") << QByteArray() << QByteArray();
  // A field name a proxy would not take for Content-Length, framing the body
  // (the next request) as a body, or folded fields it would unfold: refused,
  // and nothing after them is read.
  const QByteArray nextLength = QByteArray::number(next.size());
  QTest::newRow("blank before a colon") << lengths("Content-Length : " + nextLength + "\r\n") << QList<int>{400}
                                        << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("tab before a colon") << lengths("Content-Length\t: " + nextLength + "\r\n") << QList<int>{400}
                                      << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("Transfer-Encoding folded") << lengths("Transfer-Encoding:\r\n chunked\r\n") << QList<int>{400}
                                            << QByteArray() << QByteArray() << QByteArray();
  QTest::newRow("a field folded with a tab") << lengths("X-A: 1\r\n\t2\r\n") << QList<int>{400} << QByteArray()
                                             << QByteArray() << QByteArray();
  // Host: one in HTTP/1.1, at most one in HTTP/1.0.
  QTest::newRow("HTTP/1.1 without Host") << "GET /small.txt HTTP/1.1\r\n\r\n" + next << QList<int>{400}
                                         << QByteArray() << QByteArray() << QByteArray();
  // An HTTP/1.1 request with a second Host is refused.
  QTest::newRow("Host twice") << lengths("Host: y\r\n") << QList<int>{400} << QByteArray() << QByteArray() << QByteArray();
  // HTTP/1.0 needs no Host, and keep-alive keeps the connection open for next.
  QTest::newRow("HTTP/1.0 without Host") << "GET /small.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + next
                                         << QList<int>{200, 200} << QByteArray("/small.txt") << hello << QByteArray();
  QTest::newRow("HTTP/1.0, Host twice") << QByteArray("GET /small.txt HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n")
                                        << QList<int>{400} << QByteArray() << QByteArray() << QByteArray();
  // Nothing to continue without a body: both answered, no "100 Continue".
  QTest::newRow("Expect on a GET, then another") << lengths("Expect: 100-continue\r\n") << QList<int>{200, 200}
                                                 << QByteArray("/small.txt") << hello << QByteArray();
  // HEAD goes to head(), which this test does not collect, so the path column is empty; the body
  // is next's.
  QTest::newRow("Expect on a HEAD, then another")
      << "HEAD /small.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n" + next << QList<int>{200, 200}
      << QByteArray() << hello << QByteArray();
  const auto withNul = [&](const QByteArray &target) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n" + next;
  };
  // A NUL in the query is refused with 400 but leaves the connection usable, so next gets 200.
  QTest::newRow("NUL in the query") << withNul(QByteArray("/small.txt?a=\0b", 15)) << QList<int>{400, 200}
                                    << QByteArray("/small.txt") << hello << QByteArray();
  QTest::newRow("NUL ending the query") << withNul(QByteArray("/small.txt?\0", 12)) << QList<int>{400, 200}
                                        << QByteArray("/small.txt") << hello << QByteArray();
  // A file named as a folder.
  for (const char *target : {"/small.txt/.", "/small.txt/%2e", "/small.txt/x/..", "/sub/index.html/."})
    QTest::newRow(target) << "GET " + QByteArray(target) + " HTTP/1.1\r\nHost: x\r\n\r\n" + next
                          << QList<int>{404, 200} << QByteArray(target) << hello << QByteArray();
  // A folder named with a trailing dot still gets its default document.
  QTest::newRow("folder named with a dot") << QByteArray("GET /sub/. HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                                           << QList<int>{200} << QByteArray("/sub/.") << QByteArray("<p>sub</p>") << QByteArray();
  // Request lines the library would refuse unseen, refused as it does but
  // told to the handler as read: no version is HTTP/1.0, a version is taken
  // in capitals without blanks around it.
  QTest::newRow("no version") << QByteArray("GET /small.txt\r\n\r\n") + next << QList<int>{400}
                              << QByteArray("/small.txt") << QByteArray() << QByteArray("HTTP/1.0");
  // A version in lower case is reported upper-cased, and a trailing blank does not prevent the
  // refusal.
  QTest::newRow("version in lower case, a blank after it")
      << "GET /small.txt?a=b http/1.1 \r\nHost: x\r\n\r\n" + next << QList<int>{400} << QByteArray("/small.txt")
      << QByteArray() << QByteArray("HTTP/1.1");
  QTest::newRow("HEAD, blanks around the version")
      << "HEAD /small.txt  HTTP/1.0 \r\nHost: x\r\n\r\n" + next << QList<int>{400} << QByteArray("/small.txt")
      << QByteArray() << QByteArray("HTTP/1.0");
  // One rule for the blanks between the words, wherever they are: one space
  // each, none before or after; any other shape is refused and told as its
  // words, on a new connection and after an answer on a kept one alike.
  const auto blanks = [&](const char *name, const QByteArray &line) {
    const QByteArray fields = "\r\nHost: x\r\n\r\n";
    QTest::newRow(name) << line + fields + next << QList<int>{400} << QByteArray("/small.txt") << QByteArray()
                        << QByteArray("HTTP/1.1");
    QTest::newRow(QByteArray(name) + ", after an answer")
        << "GET /small.txt?next HTTP/1.1" + fields + line + fields << QList<int>{200, 400} << QByteArray("/small.txt")
        << QByteArray() << QByteArray("HTTP/1.1");
  };
  blanks("two blanks before the version", "GET /small.txt  HTTP/1.1");
  blanks("two blanks after the method", "GET  /small.txt HTTP/1.1");
  blanks("a tab and a blank after the method", "GET \t/small.txt HTTP/1.1");
  QTest::newRow("tabs between the words") << "GET\t/small.txt\tHTTP/1.1\r\nHost: x\r\n\r\n" + next
                                          << QList<int>{400} << QByteArray("/small.txt") << QByteArray()
                                          << QByteArray("HTTP/1.1");
  QTest::newRow("a tab before the version") << "GET /small.txt\tHTTP/1.1\r\nHost: x\r\n\r\n" + next
                                            << QList<int>{400} << QByteArray("/small.txt") << QByteArray()
                                            << QByteArray("HTTP/1.1");
  QTest::newRow("a blank before the method") << " GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n" + next
                                             << QList<int>{400} << QByteArray("/small.txt") << QByteArray()
                                             << QByteArray("HTTP/1.1");
  // A lone method has no target, so the handler is told nothing.
  QTest::newRow("a method alone") << "GET\r\nHost: x\r\n\r\n" + next << QList<int>{400} << QByteArray()
                                  << QByteArray() << QByteArray();
}

// Splits everything received into answers, each one header block followed by exactly
// Content-Length bytes, and requires nothing left over.
void TestHttpListener::framingAndTargetForms() {
  QFETCH(QByteArray, request);
  QFETCH(QList<int>, statuses);
  QFETCH(QByteArray, path);
  QFETCH(QByteArray, body);
  QFETCH(QByteArray, version);
  const httptest::Reply r = httptest::exchange(port_, request, 15000);
  // The answers in order, each one header block and the body it announces
  // (HEAD's none), nothing between or after them.
  QList<int> answered;
  httptest::Reply last;
  for (QByteArray rest = r.raw; !rest.isEmpty();) {
    last = httptest::parse(rest, true);
    // Status 0 means the bytes did not parse as an answer; the first 300 of them are shown.
    QVERIFY2(last.status != 0, rest.left(300).constData());
    answered << last.status;
    const qsizetype headEnd = rest.indexOf("\r\n\r\n") + 4;
    // The first answer to a HEAD request announces a length but sends no body, so its size is
    // taken as zero.
    const bool sized = last.headers.contains("content-length") && !(answered.size() == 1 && request.startsWith("HEAD "));
    const qsizetype length = sized ? last.header("Content-Length").toLongLong() : 0;
    // The whole announced body must have arrived.
    QVERIFY2(rest.size() >= headEnd + length, rest.constData());
    last.body = rest.mid(headEnd, length);
    rest = rest.mid(headEnd + length);
  }
  QCOMPARE(answered, statuses);
  // The server itself must close the connection after the last answer.
  QVERIFY2(r.closed, "the connection stays open");
  if (statuses.first() == 304) {
    QVERIFY(!last.headers.contains("content-length"));
  } else {
    // The last answer says that the connection closes after it.
    QCOMPARE(last.header("Connection").toLower(), QByteArray("close"));
    if (!body.isEmpty())
      QCOMPARE(last.body, body);
  }
  // What the handler was told of the row's own request (not the next one),
  // whether it answered it or the listener refused it.
  QList<Request> told;
  // The records from get and refused for the row's own request, excluding the ?next follow-up.
  // HEAD records are not included.
  for (const Request &t : handler_.gets + handler_.refusals)
    if (t.query != "next")
      told << t;
  if (!path.isEmpty()) {
    QVERIFY(!told.isEmpty());
    QCOMPARE(told.first().path, path);
    if (!version.isEmpty())
      QCOMPARE(told.first().version, version);
  } else {
    QVERIFY(told.isEmpty()); // refused before any handler
  }
}

// Uses a listener of the test's own with a 120 s idle time-out, so only the cut file can end the
// answer early.
void TestHttpListener::fileCutShortWhileSent() {
  // A large file, cut short while a slow client downloads it: the answer
  // ends when the file has no more bytes to give, long before the idle
  // time-out.
  HttpListener l;
  l.setIdleTimeout(120);
  const quint16 port = startOwn(l);
  const QString path = root_ + "/cut.bin";
  // 64 << 20 is 67108864 bytes; resize makes the file that long without writing its contents.
  const qint64 whole = 64 << 20;
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(whole));
  }
  qint64 received = 0;
  bool closed = false;
  bool cut = false;
  httptest::whileServing([&] {
    const int fd = httptest::connectTo(port);
    const QByteArray request = "GET /cut.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray chunk;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // Polls in 1-second steps until data comes or the 60-second deadline passes.
      if (::poll(&p, 1, 1000) <= 0)
        continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // Only an orderly end of stream counts as closed; a receive error does not.
        closed = n == 0;
        break;
      }
      received += n;
      // After 2 MiB has arrived, the client pauses, then truncates the file to 1 MiB under the
      // running answer.
      if (!cut && received >= (2 << 20)) {
        // The server is blocked on a full socket by now, well past 1 MB.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cut = ::truncate(QFile::encodeName(path).constData(), 1 << 20) == 0;
      }
    }
    ::close(fd);
  });
  // The file is removed from the shared root before any check can return early.
  QFile::remove(path);
  QVERIFY(cut);
  QVERIFY2(closed, "the answer did not end");
  // Fewer bytes than the full 64 MiB arrived, since the answer ended at the cut.
  QVERIFY(received < whole);
  QTRY_COMPARE(l.connectionCount(), 0u);
  // And the listener goes on.
  QCOMPARE(httptest::request(port, "GET", "/small.txt").body, QByteArray("hello world"));
}

// Each row names a way of keeping requests waiting while slow pages run.
void TestHttpListener::pagesLetTheEventLoopRun_data() {
  QTest::addColumn<QByteArray>("clients");
  // Two visitors who open a connection for each request: the next one is
  // waiting to be taken in when a page ends.
  QTest::newRow("a connection for each request") << QByteArray("reconnecting");
  // Requests sent together on one connection: the next one is read already.
  QTest::newRow("requests sent together") << QByteArray("pipelined");
  // The listener stops from a page while others wait for their turn.
  QTest::newRow("stopped while requests wait") << QByteArray("stop");
}

// A zero-interval timer ticks once per event-loop turn. turnsAtPage records the tick count at each
// page, so the count rising between pages proves that the loop ran in between.
void TestHttpListener::pagesLetTheEventLoopRun() {
  QFETCH(QByteArray, clients);
  HttpListener l;
  RecordingHandler h;
  l.setHandler(&h);
  const quint16 port = startOwn(l);
  // The event loop's turns, counted by a timer due at every one.
  int turns = 0;
  QTimer tick;
  connect(&tick, &QTimer::timeout, [&] { ++turns; });
  tick.start(0);
  // 12 pages in the rows that run to the end.
  constexpr int kPages = 12;
  std::atomic<int> sent{0};
  std::atomic<bool> done{false};
  QList<int> turnsAtPage;
  h.answer = [&](const Request &) {
    turnsAtPage << turns;
    // In the stop row, the listener is stopped from inside the third page.
    if (clients == "stop" && turnsAtPage.size() == 3)
      l.stop();
    // A slow page: longer than pages may hold the thread back to back. It
    // ends only once the other visitor's next request is on its way, so that
    // one is always there to be run straight after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * HttpListener::kPagesHoldMs));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // In the reconnecting row, a page does not end until the other visitor's next request has been
    // sent (sent at least pages so far + 1), that visitor is done, or 20 s have passed.
    while (clients == "reconnecting" && !done && sent < turnsAtPage.size() + 1 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Answer::page("B", "text/plain");
  };
  std::atomic<int> answered{0};
  httptest::whileServing([&] {
    if (clients == "reconnecting") {
      // Each visitor opens a new connection per request and stops at the first reply whose body is
      // not "B". Both threads share answered, so the two together stop near kPages.
      const auto visitor = [&] {
        while (answered < kPages) {
          const int fd = httptest::connectTo(port);
          const QByteArray request = "GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
          ++sent;
          ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
          QByteArray raw;
          httptest::readReply(fd, &raw, 30000, {});
          ::close(fd);
          if (httptest::parse(raw, true).body != "B")
            break;
          ++answered;
        }
        done = true;
      };
      std::thread other(visitor);
      visitor();
      other.join();
      return;
    }
    const int fd = httptest::connectTo(port);
    QByteArray requests;
    // Twelve pipelined requests on one connection; only the last carries Connection: close.
    for (int i = 0; i < kPages; ++i)
      requests += "GET /page HTTP/1.1\r\nHost: x\r\n" + QByteArray(i + 1 == kPages ? "Connection: close\r\n" : "") + "\r\n";
    ::send(fd, requests.constData(), size_t(requests.size()), MSG_NOSIGNAL);
    QByteArray raw;
    httptest::readReply(fd, &raw, 30000, {});
    ::close(fd);
    // Each page's body "B" directly follows a header block, so counting "\r\n\r\nB" counts the
    // pages answered.
    answered = int(raw.count("\r\n\r\nB"));
  });
  if (clients == "stop") {
    QCOMPARE(turnsAtPage.size(), 3);
    QVERIFY(!l.listening());
    // The third page ran but its answer was not delivered, because the listener stopped during it.
    QCOMPARE(answered.load(), 2);
    return;
  }
  // The two visitors can both be mid-request when the shared count reaches kPages, so more than
  // kPages may be answered.
  QVERIFY(answered >= kPages);
  QVERIFY(turnsAtPage.size() >= kPages);
  for (int i = 1; i < turnsAtPage.size(); ++i)
    QVERIFY2(turnsAtPage.at(i) > turnsAtPage.at(i - 1), qPrintable(QString("pages %1 and %2 ran back to back").arg(i).arg(i + 1)));
}

// A visitor whose request arrives only after it has gone must not be served, whether its
// connection is new or kept from before.
void TestHttpListener::goneClientsAreNotServed_data() {
  QTest::addColumn<bool>("kept"); // the visitor's connection was open before
  QTest::newRow("a new connection") << false;
  QTest::newRow("a kept connection") << true;
}

// Each page other than /after is served normally, while /slow makes room for the visitor to ask
// and leave.
void TestHttpListener::goneClientsAreNotServed() {
  QFETCH(bool, kept);
  HttpListener l;
  RecordingHandler h;
  l.setHandler(&h);
  const quint16 port = startOwn(l);
  const QByteArray after = "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";
  int visitor = -1;
  // Opens the visitor's connection and completes one request on it, leaving it open for the later
  // request.
  if (kept) {
    httptest::whileServing([&] {
      visitor = httptest::connectTo(port);
      const QByteArray first = "GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n";
      ::send(visitor, first.constData(), size_t(first.size()), MSG_NOSIGNAL);
      QByteArray raw;
      httptest::readReply(visitor, &raw, 15000, [](const QByteArray &r) { return httptest::replyComplete(r, false); });
    });
    QVERIFY(visitor >= 0);
  }
  h.answer = [&](const Request &r) {
    if (r.path == "/slow") {
      // While this page holds the thread (longer than pages may back to
      // back), the visitor asks for a page and gives up.
      std::this_thread::sleep_for(std::chrono::milliseconds(4 * HttpListener::kPagesHoldMs));
      // With a new connection, the visitor connects only now, while /slow is running.
      if (!kept)
        visitor = httptest::connectTo(port);
      ::send(visitor, after.constData(), size_t(after.size()), MSG_NOSIGNAL);
      ::close(visitor);
      return Answer::page("slow", "text/plain");
    }
    return r.path == "/after" ? Answer::page("after", "text/plain") : Answer::file();
  };
  QCOMPARE(httptest::request(port, "GET", "/slow").body, QByteArray("slow"));
  // The gone visitor's request reaches dropped with its path and version, and never reaches get.
  QTRY_COMPARE(h.drops.size(), 1);
  QCOMPARE(h.drops.first().path, QByteArray("/after"));
  QCOMPARE(h.drops.first().version, QByteArray("HTTP/1.1"));
  for (const Request &r : h.gets)
    QVERIFY(r.path != "/after");
  // No connection is left over afterwards.
  QTRY_COMPARE(l.connectionCount(), 0u);
}

// Lowers the open-file limit to just above the descriptors in use, then fills the remaining slots.
// A client that connects then cannot be accepted, and accepting must pause.
void TestHttpListener::acceptingRestsWithoutDescriptors() {
  HttpListener l;
  QList<int> pauses;
  l.setOnAcceptPaused([&](int error) { pauses << error; });
  const quint16 port = startOwn(l);
  // The client socket is created while descriptors are still free; connecting it later needs no
  // new descriptor.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  QVERIFY(client >= 0);
  // Room for a few more descriptors, then none at all.
  rlimit saved{};
  QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
  int highest = 0;
  // The highest descriptor number open now, read from /proc/self/fd.
  for (const QString &name : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
    highest = std::max(highest, name.toInt());
  rlimit low = saved;
  // 16 slots above the highest descriptor, which the dup loop below then uses up.
  low.rlim_cur = rlim_t(highest + 16);
  QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
  std::vector<int> fillers;
  // Duplicates the client until dup fails, leaving no descriptor free in the process.
  for (int fd; (fd = ::dup(client)) >= 0;)
    fillers.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the handshake into the listen queue, so connect succeeds although the
  // listener cannot accept.
  QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  const QByteArray request = "GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  QCOMPARE(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
  // onAcceptPaused must report the errno from the failed accept.
  QTRY_COMPARE(pauses.size(), 1);
  // The waiting connection keeps the socket readable: the thread must not
  // wake for it again and again. Counted over a stretch of the loop's life.
  int wakeUps = 0;
  // aboutToBlock fires each time the loop goes to sleep. While the pending connection keeps the
  // listening socket readable, fewer than 100 wake-ups in one second means the listener is not
  // retrying accept in a tight loop.
  const QMetaObject::Connection counting =
      connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++wakeUps; });
  QEventLoop stretch;
  QTimer::singleShot(1000, &stretch, &QEventLoop::quit);
  stretch.exec();
  disconnect(counting);
  for (const int fd : fillers)
    ::close(fd);
  // Frees the descriptors and restores the old limit, so the paused listener can take the waiting
  // client.
  QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
  QVERIFY2(wakeUps < 100, qPrintable(QString::number(wakeUps)));
  // The only pause reported is EMFILE.
  QCOMPARE(pauses, QList<int>{EMFILE});
  // With descriptors free again the waiting visitor is served.
  QByteArray raw;
  httptest::whileServing([&] { httptest::readReply(client, &raw, 15000, {}); });
  ::close(client);
  QCOMPARE(httptest::parse(raw, true).body, QByteArray("hello world"));
  // The resumed accept served the client without a second pause.
  QCOMPARE(pauses.size(), 1);
}

// Creates a QCoreApplication, without a GUI, and runs every test slot.
QTEST_GUILESS_MAIN(TestHttpListener)
#include "tst_httplistener.moc"
