#pragma once
// The one simple XML document of both programs.
//
// Files are 8-bit texts in the ANSI code page of CodePage.h. Writing always
// produces one text form that stored files depend on: declaration first,
// CR LF line ends, two spaces of indent per level, empty elements as
// "<name/>", attributes in the order added, the five markup characters as
// named entities, every code-page byte from 128 to 255 as "&#xHH;" and a
// character the code page lacks as "&#x" and its Unicode code point (a C1
// control in four digits, "&#x0085;"), so a file is pure ASCII and loses no
// character. Reading decodes references the same way in element names,
// attribute values and texts: 1 to 255 name a code-page byte, except that a
// hexadecimal reference of more than two digits names the Unicode character
// (which differs only for the C1 controls U+0080 to U+009F); larger values
// name the Unicode character. A file that starts with the UTF-8 byte-order
// mark is read as UTF-8 text with the same references, and is written back
// in the usual form. Element and attribute names are looked up, and end tags
// matched, without regard to letter case; where several share a name, the
// last one is found.

#include "RegularFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace platform {

class XmlNode {
public:
  enum class Kind { Element, Comment, CData };

  struct Attribute {
    QString name;
    QString value;
  };

  explicit XmlNode(Kind kind = Kind::Element, const QByteArray &name = {});
  // Releases the subtree without recursion, however deep it is.
  ~XmlNode();
  XmlNode(const XmlNode &) = delete;
  XmlNode &operator=(const XmlNode &) = delete;

  Kind kind() const { return kind_; }
  bool isElement() const { return kind_ == Kind::Element; }

  // Names and texts hold every character; the QByteArray accessors give and
  // take them as 8-bit texts of the code page (where characters it lacks
  // become '?'), the "wide" ones as they are.

  // Element name, or empty for comments and CDATA sections.
  QByteArray name() const;
  void setName(const QByteArray &name);
  const QString &wideName() const { return name_; }
  void setWideName(const QString &name) { name_ = name; }

  // An element's own text (written only when it has no children), or the
  // content of a comment or CDATA section.
  QByteArray text() const;
  void setText(const QByteArray &text);
  const QString &wideText() const { return text_; }
  void setWideText(const QString &text) { text_ = text; }

  const QList<Attribute> &attributes() const { return attributes_; }
  QByteArray attribute(const QByteArray &name) const;
  QString wideAttribute(const QByteArray &name) const;
  bool hasAttribute(const QByteArray &name) const;
  // Replaces the value of the attribute found by name, or appends a new one.
  void setAttribute(const QByteArray &name, const QByteArray &value);
  void setWideAttribute(const QByteArray &name, const QString &value);
  // Replaces all attributes with these, in their order, as they are.
  void setAttributes(QList<Attribute> attributes) { attributes_ = std::move(attributes); }

  // Children in document order; comments and CDATA sections count.
  int childCount() const { return static_cast<int>(children_.size()); }
  XmlNode *child(int index) const;
  XmlNode *parent() const { return parent_; }
  int indexOf(const XmlNode *child) const;

  // The last element child of that name, or nullptr.
  XmlNode *findChild(const QByteArray &name) const;
  // The text of findChild(name), or empty.
  QByteArray childText(const QByteArray &name) const;
  QString wideChildText(const QByteArray &name) const;
  // Sets the text of findChild(name); false when there is no such child.
  bool setChildText(const QByteArray &name, const QByteArray &text);
  bool setWideChildText(const QByteArray &name, const QString &text);

  XmlNode *appendElement(const QByteArray &name, const QByteArray &text = {});
  XmlNode *appendChild(std::unique_ptr<XmlNode> node);
  // Removes the child at index with everything inside it; out of range removes nothing.
  bool removeChild(int index);
  void clearChildren();

private:
  Attribute *findAttribute(const QByteArray &name);
  const Attribute *findAttribute(const QByteArray &name) const;

  Kind kind_;
  QString name_;
  QString text_;
  QList<Attribute> attributes_;
  std::vector<std::unique_ptr<XmlNode>> children_;
  XmlNode *parent_ = nullptr;
};

class XmlDocument {
public:
  XmlDocument();

  XmlNode &root() { return *root_; }
  const XmlNode &root() const { return *root_; }

  // The XML declaration.
  bool hasDeclaration() const { return hasDeclaration_; }
  const QByteArray &version() const { return version_; }
  const QByteArray &encoding() const { return encoding_; }
  const QByteArray &standalone() const { return standalone_; }
  // Gives the declaration the encoding, creating one with version "1.0" when
  // the document has none (what every save of the programs does first).
  void setDeclarationEncoding(const QByteArray &encoding);

  // Empties the document: no declaration, no prolog, a root without name.
  void clear();

  // Replaces the contents with the parsed text. On failure the document is
  // left as it was and *error says what is wrong, with the line. Elements
  // nested deeper than maxDepth are refused: the files of the programs are a
  // few levels deep, and a deeper one would be written back out of all size.
  static constexpr int maxDepth = 256;
  bool parse(const QByteArray &bytes, QString *error = nullptr);
  // Reads only a regular file: a folder, pipe or device is refused unopened.
  // A limit >= 0 refuses a larger file unread. *failure tells a file that
  // could not be read (Unreadable: kept it, it may be whole) from one that is
  // not a document of ours.
  bool load(const QString &path, QString *error = nullptr, qint64 limit = -1, ReadFailure *failure = nullptr);

  QByteArray toBytes() const;
  // Atomic: a failed save leaves the old file whole.
  bool save(const QString &path, QString *error = nullptr) const;

  // Escaping of the text form, of a wide text or of an 8-bit one.
  static QByteArray escape(const QString &text);
  static QByteArray escape(const QByteArray &text);
  // utf8: the bytes between references are UTF-8, not code-page bytes.
  static QString unescape(const QByteArray &text, bool utf8 = false);

private:
  std::unique_ptr<XmlNode> root_;
  bool hasDeclaration_ = false;
  QByteArray version_;
  QByteArray encoding_;
  QByteArray standalone_; // written only when the read file carried it
  // Comments, processing instructions and the document type before the root,
  // kept as written so that they can be written back.
  QList<QByteArray> prolog_;
};

} // namespace platform
