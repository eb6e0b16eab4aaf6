#include "XmlDocument.h"

#include "AtomicFile.h"

#include <QFile>

#include <pugixml.hpp>

#include <cstring>

namespace platform {

// ---------------------------------------------------------------- XmlNode

XmlNode::XmlNode(Kind kind, QByteArray name) : kind_(kind), name_(std::move(name)) {}
XmlNode::~XmlNode() = default;

static bool sameName(const QByteArray &a, const QByteArray &b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray XmlNode::attribute(const QByteArray &name) const {
  for (auto it = attributes_.crbegin(); it != attributes_.crend(); ++it)
    if (sameName(it->name, name))
      return it->value;
  return {};
}

bool XmlNode::hasAttribute(const QByteArray &name) const {
  for (const auto &a : attributes_)
    if (sameName(a.name, name))
      return true;
  return false;
}

void XmlNode::setAttribute(const QByteArray &name, const QByteArray &value) {
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it)
    if (sameName(it->name, name)) {
      it->value = value;
      return;
    }
  attributes_.append({name, value});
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
  for (auto it = children_.crbegin(); it != children_.crend(); ++it)
    if ((*it)->isElement() && sameName((*it)->name_, name))
      return it->get();
  return nullptr;
}

QByteArray XmlNode::childText(const QByteArray &name) const {
  const XmlNode *c = findChild(name);
  return c ? c->text_ : QByteArray();
}

bool XmlNode::setChildText(const QByteArray &name, const QByteArray &text) {
  XmlNode *c = findChild(name);
  if (!c)
    return false;
  c->text_ = text;
  return true;
}

XmlNode *XmlNode::appendElement(const QByteArray &name, const QByteArray &text) {
  auto node = std::make_unique<XmlNode>(Kind::Element, name);
  node->text_ = text;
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

QByteArray XmlDocument::escape(const QByteArray &text) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out.append("&quot;"); break;
    case '&': out.append("&amp;"); break;
    case '\'': out.append("&apos;"); break;
    case '<': out.append("&lt;"); break;
    case '>': out.append("&gt;"); break;
    default:
      if (b >= 128) {
        out.append("&#x");
        out.append(hex[b >> 4]);
        out.append(hex[b & 15]);
        out.append(';');
      } else {
        out.append(c);
      }
    }
  }
  return out;
}

QByteArray XmlDocument::unescape(const QByteArray &text) {
  if (!text.contains('&'))
    return text;
  static const struct { const char *name; char value; } named[] = {
      {"quot", '"'}, {"amp", '&'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}};
  QByteArray out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const char c = text[i];
    if (c != '&') {
      out.append(c);
      ++i;
      continue;
    }
    const qsizetype semi = text.indexOf(';', i + 1);
    if (semi < 0) {
      out.append(c);
      ++i;
      continue;
    }
    const QByteArray body = text.mid(i + 1, semi - i - 1);
    bool done = false;
    if (body.startsWith('#') && body.size() > 1) {
      const bool isHex = body[1] == 'x' || body[1] == 'X';
      const QByteArray digits = body.mid(isHex ? 2 : 1);
      bool ok = !digits.isEmpty();
      quint32 value = 0;
      for (const char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (isHex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (isHex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0) { ok = false; break; }
        value = value * (isHex ? 16u : 10u) + static_cast<quint32>(v); // wraps: only the low byte counts
      }
      // A reference that names no byte (0, or one whose low byte is 0) stays
      // as written rather than putting a NUL into the text.
      if (ok && (value & 0xFF) != 0) {
        out.append(static_cast<char>(value & 0xFF));
        done = true;
      }
    } else {
      for (const auto &e : named)
        if (qstricmp(body.constData(), e.name) == 0) {
          out.append(e.value);
          done = true;
          break;
        }
    }
    if (done) {
      i = semi + 1;
    } else {
      out.append(c);
      ++i;
    }
  }
  return out;
}

namespace {

QByteArray bytesOf(const pugi::char_t *s) { return QByteArray(s); }

// Builds our node's children from a pugixml element.
void convertChildren(const pugi::xml_node &from, XmlNode &to) {
  QByteArray text;
  for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
    case pugi::node_element: {
      XmlNode *e = to.appendElement(bytesOf(c.name()));
      for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
        e->setAttribute(bytesOf(a.name()), XmlDocument::unescape(bytesOf(a.value())));
      convertChildren(c, *e);
      break;
    }
    case pugi::node_comment: {
      auto n = std::make_unique<XmlNode>(XmlNode::Kind::Comment);
      n->setText(bytesOf(c.value()));
      to.appendChild(std::move(n));
      break;
    }
    case pugi::node_cdata: {
      auto n = std::make_unique<XmlNode>(XmlNode::Kind::CData);
      n->setText(bytesOf(c.value()));
      to.appendChild(std::move(n));
      break;
    }
    case pugi::node_pcdata:
      text.append(bytesOf(c.value()));
      break;
    default:
      break; // processing instructions inside elements are dropped
    }
  }
  to.setText(XmlDocument::unescape(text));
}

void writeNode(const XmlNode &node, int level, QByteArray &out) {
  const QByteArray indent(level * 2, ' ');
  out.append(indent);
  switch (node.kind()) {
  case XmlNode::Kind::Comment:
    out.append("<!--").append(node.text()).append("-->\r\n");
    return;
  case XmlNode::Kind::CData:
    out.append("<![CDATA[").append(node.text()).append("]]>\r\n");
    return;
  case XmlNode::Kind::Element:
    break;
  }
  const QByteArray name = XmlDocument::escape(node.name());
  out.append('<').append(name);
  for (const auto &a : node.attributes())
    out.append(' ').append(a.name).append("=\"").append(XmlDocument::escape(a.value)).append('"');
  if (node.childCount() > 0) {
    out.append(">\r\n");
    for (int i = 0; i < node.childCount(); ++i)
      writeNode(*node.child(i), level + 1, out);
    out.append(indent).append("</").append(name).append(">\r\n");
  } else if (!node.text().isEmpty()) {
    out.append('>').append(XmlDocument::escape(node.text())).append("</").append(name).append(">\r\n");
  } else {
    out.append("/>\r\n");
  }
}

QString describe(const pugi::xml_parse_result &result, const QByteArray &bytes) {
  const qsizetype offset = qBound<qsizetype>(0, static_cast<qsizetype>(result.offset), bytes.size());
  const qsizetype line = bytes.left(offset).count('\n') + 1;
  return QStringLiteral("%1 (line %2)").arg(QString::fromLatin1(result.description())).arg(line);
}

} // namespace

bool XmlDocument::parse(const QByteArray &bytes, QString *error) {
  // Raw parsing: references are resolved by unescape() so that they give
  // single bytes, and line breaks inside texts keep their bytes.
  const unsigned flags = pugi::parse_declaration | pugi::parse_pi | pugi::parse_comments |
                         pugi::parse_cdata | pugi::parse_doctype | pugi::parse_ws_pcdata_single;
  pugi::xml_document doc;
  const pugi::xml_parse_result result =
      doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()), flags, pugi::encoding_utf8);
  if (!result) {
    if (error)
      *error = describe(result, bytes);
    return false;
  }

  auto root = std::make_unique<XmlNode>();
  bool hasDecl = false;
  QByteArray version, encoding, standalone;
  QList<QByteArray> prolog;
  int elements = 0;
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
    case pugi::node_declaration:
      hasDecl = true;
      version = bytesOf(c.attribute("version").value());
      encoding = bytesOf(c.attribute("encoding").value());
      standalone = bytesOf(c.attribute("standalone").value());
      break;
    case pugi::node_element:
      if (++elements > 1) {
        if (error)
          *error = QStringLiteral("More than one root element");
        return false;
      }
      root->setName(bytesOf(c.name()));
      for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
        root->setAttribute(bytesOf(a.name()), unescape(bytesOf(a.value())));
      convertChildren(c, *root);
      break;
    case pugi::node_comment:
      if (!elements)
        prolog.append("<!--" + bytesOf(c.value()) + "-->");
      break;
    case pugi::node_pi:
      if (!elements)
        prolog.append("<?" + bytesOf(c.name()) + (*c.value() ? " " + bytesOf(c.value()) : QByteArray()) + "?>");
      break;
    case pugi::node_doctype:
      prolog.append("<!DOCTYPE " + bytesOf(c.value()) + ">");
      break;
    case pugi::node_cdata:
      if (!elements)
        prolog.append("<![CDATA[" + bytesOf(c.value()) + "]]>");
      break;
    default:
      break;
    }
  }
  if (elements == 0) {
    if (error)
      *error = QStringLiteral("No root element");
    return false;
  }
  root_ = std::move(root);
  hasDeclaration_ = hasDecl;
  version_ = version;
  encoding_ = encoding;
  standalone_ = standalone;
  prolog_ = prolog;
  return true;
}

bool XmlDocument::load(const QString &path, QString *error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error)
      *error = file.errorString();
    return false;
  }
  return parse(file.readAll(), error);
}

QByteArray XmlDocument::toBytes() const {
  QByteArray out;
  if (hasDeclaration_) {
    out.append("<?xml version=\"").append(version_).append('"');
    out.append(" encoding=\"").append(encoding_).append('"');
    if (!standalone_.isEmpty())
      out.append(" standalone=\"").append(standalone_).append('"');
    out.append("?>\r\n");
  }
  for (const QByteArray &p : prolog_)
    out.append(p).append("\r\n");
  writeNode(*root_, 0, out);
  return out;
}

bool XmlDocument::save(const QString &path, QString *error) const {
  return writeFileAtomically(path, toBytes(), error);
}

} // namespace platform
