#include "XmlDocument.h"

#include "AtomicFile.h"
#include "CodePage.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

// ---------------------------------------------------------------- XmlNode

XmlNode::XmlNode(Kind kind, const QByteArray &name) : kind_(kind), name_(fromAnsi(name)) {}

XmlNode::~XmlNode() {
  // Children are taken out before they die, so no destructor goes deeper.
  std::vector<std::unique_ptr<XmlNode>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<XmlNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto &c : node->children_)
      pending.push_back(std::move(c));
    node->children_.clear();
  }
}

static bool sameName(const QString &a, const QString &b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray XmlNode::name() const { return toAnsi(name_); }
void XmlNode::setName(const QByteArray &name) { name_ = fromAnsi(name); }
QByteArray XmlNode::text() const { return toAnsi(text_); }
void XmlNode::setText(const QByteArray &text) { text_ = fromAnsi(text); }

const XmlNode::Attribute *XmlNode::findAttribute(const QByteArray &name) const {
  const QString wanted = fromAnsi(name);
  for (auto it = attributes_.crbegin(); it != attributes_.crend(); ++it)
    if (sameName(it->name, wanted))
      return &*it;
  return nullptr;
}

XmlNode::Attribute *XmlNode::findAttribute(const QByteArray &name) {
  return const_cast<Attribute *>(std::as_const(*this).findAttribute(name));
}

QByteArray XmlNode::attribute(const QByteArray &name) const { return toAnsi(wideAttribute(name)); }

QString XmlNode::wideAttribute(const QByteArray &name) const {
  const Attribute *a = findAttribute(name);
  return a ? a->value : QString();
}

bool XmlNode::hasAttribute(const QByteArray &name) const { return findAttribute(name) != nullptr; }

void XmlNode::setAttribute(const QByteArray &name, const QByteArray &value) {
  setWideAttribute(name, fromAnsi(value));
}

void XmlNode::setWideAttribute(const QByteArray &name, const QString &value) {
  if (Attribute *a = findAttribute(name))
    a->value = value;
  else
    attributes_.append({fromAnsi(name), value});
}

XmlNode *XmlNode::child(int index) const {
  if (index < 0 || index >= childCount())
    return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

int XmlNode::indexOf(const XmlNode *node) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == node)
      return static_cast<int>(i);
  return -1;
}

XmlNode *XmlNode::findChild(const QByteArray &name) const {
  const QString wanted = fromAnsi(name);
  for (auto it = children_.crbegin(); it != children_.crend(); ++it)
    if ((*it)->isElement() && sameName((*it)->name_, wanted))
      return it->get();
  return nullptr;
}

QByteArray XmlNode::childText(const QByteArray &name) const { return toAnsi(wideChildText(name)); }

QString XmlNode::wideChildText(const QByteArray &name) const {
  const XmlNode *c = findChild(name);
  return c ? c->text_ : QString();
}

bool XmlNode::setChildText(const QByteArray &name, const QByteArray &text) {
  return setWideChildText(name, fromAnsi(text));
}

bool XmlNode::setWideChildText(const QByteArray &name, const QString &text) {
  XmlNode *c = findChild(name);
  if (!c)
    return false;
  c->text_ = text;
  return true;
}

XmlNode *XmlNode::appendElement(const QByteArray &name, const QByteArray &text) {
  auto node = std::make_unique<XmlNode>(Kind::Element, name);
  node->setText(text);
  return appendChild(std::move(node));
}

XmlNode *XmlNode::appendChild(std::unique_ptr<XmlNode> node) {
  node->parent_ = this;
  children_.push_back(std::move(node));
  return children_.back().get();
}

bool XmlNode::removeChild(int index) {
  if (index < 0 || index >= childCount())
    return false;
  children_.erase(children_.begin() + index);
  return true;
}

void XmlNode::clearChildren() { children_.clear(); }

// ------------------------------------------------------------ XmlDocument

XmlDocument::XmlDocument() { clear(); }

void XmlDocument::clear() {
  root_ = std::make_unique<XmlNode>();
  hasDeclaration_ = false;
  version_.clear();
  encoding_.clear();
  standalone_.clear();
  prolog_.clear();
}

void XmlDocument::setDeclarationEncoding(const QByteArray &encoding) {
  if (!hasDeclaration_) {
    hasDeclaration_ = true;
    version_ = "1.0";
  }
  encoding_ = encoding;
}

// The text form of a wide text. With `markup`, the five markup characters
// become named entities and code-page bytes from 128 up references, as in
// element texts; without, those stay as they are, as in the prolog that is
// kept as written. Either way a character the code page lacks becomes its
// reference, never '?', so that it is kept.
static QByteArray toTextForm(const QString &text, bool markup) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
      c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
    if (markup) {
      switch (c) {
      case '"': out.append("&quot;"); continue;
      case '&': out.append("&amp;"); continue;
      case '\'': out.append("&apos;"); continue;
      case '<': out.append("&lt;"); continue;
      case '>': out.append("&gt;"); continue;
      default: break;
      }
    }
    char b = 0;
    if (toAnsiByte(c, &b)) {
      const unsigned char u = static_cast<unsigned char>(b);
      if (markup && u >= 128)
        out.append("&#x").append(hex[u >> 4]).append(hex[u & 15]).append(';');
      else
        out.append(b);
    } else if (QChar::isSurrogate(c)) {
      out.append('?'); // half of a pair names no character
    } else if (c < 0x100) {
      // A C1 control that the code page lacks: two digits would name the
      // code page's byte ("&#x85;" is the ellipsis), four name the character.
      out.append("&#x00").append(hex[c >> 4]).append(hex[c & 15]).append(';');
    } else {
      out.append("&#x").append(QByteArray::number(quint32(c), 16).toUpper()).append(';');
    }
  }
  return out;
}

QByteArray XmlDocument::escape(const QString &text) { return toTextForm(text, true); }

QByteArray XmlDocument::escape(const QByteArray &text) { return escape(fromAnsi(text)); }

// UTF-8 text of a file with the byte-order mark. U+FEFF stays wherever it is:
// QString::fromUtf8 would drop one that starts a piece as a mark.
static QString fromUtf8Text(const char *bytes, qsizetype size) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(bytes, size));
}

static QString fromUtf8Text(const QByteArray &bytes) { return fromUtf8Text(bytes.constData(), bytes.size()); }

static bool isAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QString XmlDocument::unescape(const QByteArray &text, bool utf8) {
  const auto decode = [utf8](const char *bytes, qsizetype size) {
    return utf8 ? fromUtf8Text(bytes, size) : fromAnsi(bytes, size);
  };
  if (!text.contains('&'))
    return decode(text.constData(), text.size());
  static const struct { const char *name; char value; } named[] = {
      {"quot", '"'}, {"amp", '&'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}};
  QString out;
  out.reserve(text.size());
  const char *const bytes = text.constData();
  const qsizetype n = text.size();
  qsizetype i = 0;
  qsizetype plain = 0; // where the bytes not yet decoded start
  while (i < n) {
    const qsizetype amp = text.indexOf('&', i);
    if (amp < 0)
      break;
    // Every reference is '#', letters and digits up to its ';': the look for
    // it stops at any other byte, so no shape of text is read more than twice
    // (a search for the ';' would read the rest of the text at every '&').
    qsizetype semi = amp + 1;
    while (semi < n && (isAsciiLetterOrDigit(bytes[semi]) || bytes[semi] == '#'))
      ++semi;
    if (semi >= n || bytes[semi] != ';') {
      i = amp + 1;
      continue;
    }
    const QByteArrayView body(bytes + amp + 1, semi - amp - 1);
    QString decoded;
    if (body.startsWith('#') && body.size() > 1) {
      const bool isHex = body[1] == 'x' || body[1] == 'X';
      const QByteArrayView digits = body.sliced(isHex ? 2 : 1);
      bool ok = !digits.isEmpty();
      char32_t value = 0;
      for (const char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (isHex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (isHex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0) { ok = false; break; }
        value = value * (isHex ? 16u : 10u) + static_cast<char32_t>(v);
        if (value > 0x10FFFF) { ok = false; break; }
      }
      // 1 to 255 name a byte of the code page, as the programs have always
      // written them, unless written in more than two hexadecimal digits;
      // larger values name the Unicode character the code page lacks. 0, a
      // surrogate or a value beyond Unicode names nothing and stays as written.
      if (ok && value > 0 && value <= 255 && !(isHex && digits.size() > 2)) {
        decoded = fromAnsiByte(static_cast<char>(value));
      } else if (ok && value > 0 && !QChar::isSurrogate(value)) {
        // Not QString::fromUcs4, which takes U+FEFF for a byte-order mark and drops it.
        decoded = QStringView(QChar::fromUcs4(value)).toString();
      }
    } else {
      for (const auto &e : named)
        if (body.compare(e.name, Qt::CaseInsensitive) == 0) {
          decoded = QLatin1Char(e.value);
          break;
        }
    }
    if (decoded.isEmpty()) {
      i = amp + 1; // not a reference: the ampersand stays as written
      continue;
    }
    out.append(decode(bytes + plain, amp - plain));
    out.append(decoded);
    i = plain = semi + 1;
  }
  out.append(decode(bytes + plain, n - plain));
  return out;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isSpaceOnly(const QByteArray &text) {
  return std::all_of(text.cbegin(), text.cend(), isSpace);
}

// Reads the text form into nodes with a loop and an explicit stack of open
// elements, so no input can exhaust the call stack.
class Reader {
public:
  explicit Reader(const QByteArray &bytes) : bytes_(bytes), s_(bytes.constData()), n_(bytes.size()) {}

  bool read(XmlNode &root) {
    if (bytes_.contains('\0'))
      return fail(QStringLiteral("The file holds a NUL byte"), bytes_.indexOf('\0'));
    // The byte-order mark of UTF-8: a file saved by a text editor.
    if (bytes_.startsWith("\xEF\xBB\xBF")) {
      i_ = 3;
      utf8_ = true;
    }
    bool rootSeen = false;
    for (;;) {
      skipSpace();
      if (i_ >= n_)
        break;
      if (startsWith("<?")) {
        if (!readProcessingInstruction(!rootSeen))
          return false;
      } else if (startsWith("<!--")) {
        QByteArray content;
        if (!readDelimited(4, "-->", &content))
          return false;
        if (!rootSeen)
          prolog.append("<!--" + content + "-->");
      } else if (rootSeen) {
        return fail(startsWith("<") && !startsWith("<!") ? QStringLiteral("More than one root element")
                                                         : QStringLiteral("Text after the root element"),
                    i_);
      } else if (startsWith("<![CDATA[")) {
        QByteArray content;
        if (!readDelimited(9, "]]>", &content))
          return false;
        prolog.append("<![CDATA[" + content + "]]>");
      } else if (startsWith("<!DOCTYPE")) {
        if (!readDoctype())
          return false;
      } else if (startsWith("<") && !startsWith("<!")) {
        if (!readElement(root))
          return false;
        rootSeen = true;
      } else {
        return fail(QStringLiteral("Text outside the root element"), i_);
      }
    }
    if (!rootSeen)
      return fail(QStringLiteral("No root element"), i_);
    // Written back in the code page, as kept; a character it lacks as its
    // reference, since a '?' in place of a name would not read back.
    if (utf8_)
      for (QByteArray &piece : prolog)
        piece = toTextForm(fromUtf8Text(piece), false);
    return true;
  }

  QString error() const {
    const qsizetype line = bytes_.left(qBound<qsizetype>(0, errorAt_, n_)).count('\n') + 1;
    return QStringLiteral("%1 (line %2)").arg(error_).arg(line);
  }

  bool hasDeclaration = false;
  QByteArray version, encoding, standalone;
  QList<QByteArray> prolog;

private:
  // An element being read: its node and the text pieces between its children.
  struct Open {
    XmlNode *node;
    QList<QByteArray> pieces;
    bool otherChildren = false;
  };

  bool fail(const QString &why, qsizetype at) {
    error_ = why;
    errorAt_ = at;
    return false;
  }

  bool startsWith(const char *literal) const {
    const qsizetype size = qsizetype(std::strlen(literal));
    return n_ - i_ >= size && std::memcmp(s_ + i_, literal, size_t(size)) == 0;
  }

  void skipSpace() {
    while (i_ < n_ && isSpace(s_[i_]))
      ++i_;
  }

  // Bytes up to white space or one of the stop characters.
  QByteArray token(const char *stops) {
    const qsizetype from = i_;
    while (i_ < n_ && !isSpace(s_[i_]) && !std::strchr(stops, s_[i_]))
      ++i_;
    return QByteArray(s_ + from, i_ - from);
  }

  // After an opening of `skip` bytes: the content up to `end`, which is passed.
  bool readDelimited(qsizetype skip, const char *end, QByteArray *content) {
    const qsizetype from = i_ + skip;
    const qsizetype at = bytes_.indexOf(end, from);
    if (at < 0)
      return fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(end)), i_);
    *content = bytes_.mid(from, at - from);
    i_ = at + qsizetype(std::strlen(end));
    return true;
  }

  // A processing instruction; the XML declaration counts before the root
  // only, other instructions are kept before the root and dropped elsewhere.
  bool readProcessingInstruction(bool beforeRoot) {
    const qsizetype at = i_;
    i_ += 2;
    const QByteArray target = token("?");
    if (target.isEmpty())
      return fail(QStringLiteral("Processing instruction without a name"), at);
    if (beforeRoot && target.compare("xml", Qt::CaseInsensitive) == 0)
      return readDeclaration(at);
    skipSpace();
    const qsizetype from = i_;
    const qsizetype end = bytes_.indexOf("?>", from);
    if (end < 0)
      return fail(QStringLiteral("\"?>\" is missing"), at);
    i_ = end + 2;
    if (beforeRoot) {
      const QByteArray value = bytes_.mid(from, end - from);
      prolog.append("<?" + target + (value.isEmpty() ? QByteArray() : " " + value) + "?>");
    }
    return true;
  }

  bool readDeclaration(qsizetype at) {
    for (;;) {
      const bool spaced = i_ < n_ && isSpace(s_[i_]);
      skipSpace();
      if (startsWith("?>")) {
        i_ += 2;
        hasDeclaration = true;
        return true;
      }
      if (!spaced)
        return fail(QStringLiteral("Malformed XML declaration"), at);
      const QByteArray name = token("=?");
      QByteArray value;
      if (name.isEmpty() || !readValue(&value))
        return fail(QStringLiteral("Malformed XML declaration"), at);
      if (name == "version")
        version = value;
      else if (name == "encoding")
        encoding = value;
      else if (name == "standalone")
        standalone = value;
    }
  }

  // `= "value"` or `= 'value'`, raw.
  bool readValue(QByteArray *value) {
    skipSpace();
    if (i_ >= n_ || s_[i_] != '=')
      return false;
    ++i_;
    skipSpace();
    if (i_ >= n_ || (s_[i_] != '"' && s_[i_] != '\''))
      return false;
    const qsizetype end = bytes_.indexOf(s_[i_], i_ + 1);
    if (end < 0)
      return false;
    *value = bytes_.mid(i_ + 1, end - i_ - 1);
    i_ = end + 1;
    return true;
  }

  bool readDoctype() {
    const qsizetype at = i_;
    i_ += 9;
    skipSpace();
    const qsizetype from = i_;
    int brackets = 0;
    char quote = 0;
    for (; i_ < n_; ++i_) {
      const char c = s_[i_];
      if (quote) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        prolog.append("<!DOCTYPE " + bytes_.mid(from, i_ - from) + ">");
        ++i_;
        return true;
      }
    }
    return fail(QStringLiteral("Unterminated document type"), at);
  }

  // An element name as written: references are decoded as in texts. A name
  // that would not read back as one name once written is refused.
  bool elementName(qsizetype at, QString *name) {
    const QByteArray raw = token("/>=<");
    *name = XmlDocument::unescape(raw, utf8_);
    const bool bad = name->isEmpty() || name->startsWith(u'!') || name->startsWith(u'?') ||
                     std::any_of(name->cbegin(), name->cend(), [](QChar c) {
                       return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'/' || c == u'=';
                     });
    return bad ? fail(QStringLiteral("Bad element name \"%1\"").arg(fromAnsi(raw)), at) : true;
  }

  // A start tag at '<': fills `node`; *empty tells whether it closed itself.
  bool readStartTag(XmlNode &node, bool *empty) {
    const qsizetype at = i_;
    ++i_;
    QString name;
    if (!elementName(at, &name))
      return false;
    node.setWideName(name);
    attributes_.clear();
    attributeIndex_.clear();
    for (;;) {
      const bool spaced = i_ < n_ && isSpace(s_[i_]);
      skipSpace();
      if (i_ >= n_)
        return fail(QStringLiteral("Unterminated start tag"), at);
      if (s_[i_] == '>' || (s_[i_] == '/' && i_ + 1 < n_ && s_[i_ + 1] == '>')) {
        *empty = s_[i_] == '/';
        i_ += *empty ? 2 : 1;
        node.setAttributes(std::exchange(attributes_, {}));
        return true;
      }
      const QByteArray attribute = token("=/><");
      QByteArray value;
      if (!spaced || attribute.isEmpty() || !readValue(&value))
        return fail(QStringLiteral("Malformed attribute in <%1>").arg(name), i_);
      addAttribute(fromAnsi(utf8_ ? toAnsi(fromUtf8Text(attribute)) : attribute),
                   XmlDocument::unescape(value, utf8_));
    }
  }

  // An attribute of the start tag being read; one of a name read before, in
  // any letter case, gives that one its value, as setWideAttribute does. Past
  // a few attributes the names are looked up in an index, so that a tag of
  // any number of attributes is read in time linear in its size.
  void addAttribute(QString name, QString value) {
    static constexpr qsizetype kScanned = 8;
    qsizetype at = -1;
    if (attributes_.size() <= kScanned) {
      for (qsizetype k = attributes_.size() - 1; k >= 0 && at < 0; --k)
        if (sameName(attributes_[k].name, name))
          at = k;
    } else {
      if (attributeIndex_.isEmpty())
        for (qsizetype k = 0; k < attributes_.size(); ++k)
          attributeIndex_.insert(attributes_[k].name.toCaseFolded(), k);
      QString folded = name.toCaseFolded();
      at = attributeIndex_.value(folded, -1);
      if (at < 0)
        attributeIndex_.insert(std::move(folded), attributes_.size());
    }
    if (at >= 0)
      attributes_[at].value = std::move(value);
    else
      attributes_.append({std::move(name), std::move(value)});
  }

  void finish(Open &open) const {
    QByteArray text;
    if (!open.otherChildren && open.pieces.size() == 1) {
      text = open.pieces.first(); // white space alone is kept as the only content
    } else {
      for (const QByteArray &piece : open.pieces)
        if (!isSpaceOnly(piece))
          text.append(piece);
    }
    open.node->setWideText(XmlDocument::unescape(text, utf8_));
  }

  bool readElement(XmlNode &root) {
    bool empty = false;
    if (!readStartTag(root, &empty))
      return false;
    if (empty)
      return true;
    std::vector<Open> open{{&root, {}, false}};
    while (!open.empty()) {
      Open &top = open.back();
      const qsizetype lt = bytes_.indexOf('<', i_);
      if (lt < 0)
        return fail(QStringLiteral("<%1> is not closed").arg(top.node->wideName()), n_);
      if (lt > i_)
        top.pieces.append(bytes_.mid(i_, lt - i_));
      i_ = lt;
      if (startsWith("</")) {
        const qsizetype at = i_;
        i_ += 2;
        QString name;
        if (!elementName(at, &name))
          return false;
        skipSpace();
        if (i_ >= n_ || s_[i_] != '>')
          return fail(QStringLiteral("Malformed end tag"), at);
        ++i_;
        if (!sameName(name, top.node->wideName()))
          return fail(QStringLiteral("End tag </%1> does not match <%2>").arg(name, top.node->wideName()), at);
        finish(top);
        open.pop_back();
      } else if (startsWith("<!--") || startsWith("<![CDATA[")) {
        const bool comment = startsWith("<!--");
        QByteArray content;
        if (!(comment ? readDelimited(4, "-->", &content) : readDelimited(9, "]]>", &content)))
          return false;
        auto node = std::make_unique<XmlNode>(comment ? XmlNode::Kind::Comment : XmlNode::Kind::CData);
        node->setWideText(utf8_ ? fromUtf8Text(content) : fromAnsi(content));
        top.node->appendChild(std::move(node));
        top.otherChildren = true;
      } else if (startsWith("<?")) {
        if (!readProcessingInstruction(false))
          return false;
        top.otherChildren = true;
      } else if (startsWith("<!")) {
        return fail(QStringLiteral("Unexpected markup inside <%1>").arg(top.node->wideName()), i_);
      } else {
        if (open.size() >= size_t(XmlDocument::maxDepth))
          return fail(QStringLiteral("Elements are nested deeper than %1 levels").arg(XmlDocument::maxDepth), i_);
        XmlNode *child = top.node->appendChild(std::make_unique<XmlNode>());
        top.otherChildren = true;
        if (!readStartTag(*child, &empty))
          return false;
        if (!empty)
          open.push_back({child, {}, false});
      }
    }
    return true;
  }

  const QByteArray &bytes_;
  const char *s_;
  qsizetype n_;
  qsizetype i_ = 0;
  bool utf8_ = false; // the text between references is UTF-8
  QList<XmlNode::Attribute> attributes_;      // of the start tag being read
  QHash<QString, qsizetype> attributeIndex_; // their case-folded names, once many
  QString error_;
  qsizetype errorAt_ = 0;
};

// Writes a node and everything in it with a loop and an explicit stack.
void writeTree(const XmlNode &top, QByteArray &out) {
  struct Open {
    const XmlNode *node;
    QByteArray name;
    int next;
  };
  std::vector<Open> open;
  const XmlNode *node = &top;
  for (;;) {
    if (node) {
      const QByteArray indent(qsizetype(open.size()) * 2, ' ');
      out.append(indent);
      if (node->kind() == XmlNode::Kind::Comment) {
        out.append("<!--").append(node->text()).append("-->\r\n");
      } else if (node->kind() == XmlNode::Kind::CData) {
        out.append("<![CDATA[").append(node->text()).append("]]>\r\n");
      } else {
        const QByteArray name = XmlDocument::escape(node->wideName());
        out.append('<').append(name);
        for (const auto &a : node->attributes())
          out.append(' ').append(toAnsi(a.name)).append("=\"").append(XmlDocument::escape(a.value)).append('"');
        if (node->childCount() > 0) {
          out.append(">\r\n");
          open.push_back({node, name, 0});
        } else if (!node->wideText().isEmpty()) {
          out.append('>').append(XmlDocument::escape(node->wideText())).append("</").append(name).append(">\r\n");
        } else {
          out.append("/>\r\n");
        }
      }
      node = nullptr;
    }
    if (open.empty())
      return;
    Open &parent = open.back();
    if (parent.next < parent.node->childCount()) {
      node = parent.node->child(parent.next++);
    } else {
      out.append(QByteArray(qsizetype(open.size() - 1) * 2, ' ')).append("</").append(parent.name).append(">\r\n");
      open.pop_back();
    }
  }
}

} // namespace

bool XmlDocument::parse(const QByteArray &bytes, QString *error) {
  auto root = std::make_unique<XmlNode>();
  Reader reader(bytes);
  if (!reader.read(*root)) {
    if (error)
      *error = reader.error();
    return false;
  }
  root_ = std::move(root);
  hasDeclaration_ = reader.hasDeclaration;
  version_ = reader.version;
  encoding_ = reader.encoding;
  standalone_ = reader.standalone;
  prolog_ = reader.prolog;
  return true;
}

bool XmlDocument::load(const QString &path, QString *error, qint64 limit, ReadFailure *failure) {
  ReadFailure dummy;
  ReadFailure &why = failure ? *failure : dummy;
  QByteArray bytes;
  if (!readRegularFile(path, &bytes, error, limit, &why))
    return false;
  try {
    if (parse(bytes, error))
      return true;
    why = ReadFailure::Malformed;
  } catch (const std::bad_alloc &) {
    // The file may well be whole: it is kept like one that could not be read.
    why = ReadFailure::Unreadable;
    if (error)
      *error = QStringLiteral("there is not enough memory to read it");
  }
  return false;
}

QByteArray XmlDocument::toBytes() const {
  QByteArray out;
  if (hasDeclaration_) {
    // A value read from a file is written back only when it is a plain name
    // or number: a quote, "?>" or a space in it would make the declaration
    // unreadable, so the default takes its place (a standalone part goes).
    const auto plain = [](const QByteArray &value) {
      return std::all_of(value.cbegin(), value.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_' || c == ':';
      });
    };
    out.append("<?xml version=\"").append(plain(version_) ? version_ : QByteArray("1.0")).append('"');
    out.append(" encoding=\"").append(plain(encoding_) ? encoding_ : QByteArray("UTF-8")).append('"');
    if (!standalone_.isEmpty() && plain(standalone_))
      out.append(" standalone=\"").append(standalone_).append('"');
    out.append("?>\r\n");
  }
  for (const QByteArray &p : prolog_)
    out.append(p).append("\r\n");
  writeTree(*root_, out);
  return out;
}

bool XmlDocument::save(const QString &path, QString *error) const {
  return writeFileAtomically(path, toBytes(), error);
}

} // namespace platform
