#pragma once
// The one simple XML document of both programs.
//
// Texts are 8-bit (the ANSI code page of CodePage.h). Writing always produces
// one text form that stored files depend on: declaration first, CR LF line
// ends, two spaces of indent per level, empty elements as "<name/>",
// attributes in the order added, the five markup characters as named
// entities and every byte from 128 to 255 as "&#xHH;". Element and attribute
// names are looked up without regard to letter case; where several share a
// name, the last one is found.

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
    QByteArray name;
    QByteArray value;
  };

  explicit XmlNode(Kind kind = Kind::Element, QByteArray name = {});
  ~XmlNode();
  XmlNode(const XmlNode &) = delete;
  XmlNode &operator=(const XmlNode &) = delete;

  Kind kind() const { return kind_; }
  bool isElement() const { return kind_ == Kind::Element; }

  // Element name, or empty for comments and CDATA sections.
  const QByteArray &name() const { return name_; }
  void setName(const QByteArray &name) { name_ = name; }

  // An element's own text (written only when it has no children), or the
  // content of a comment or CDATA section.
  const QByteArray &text() const { return text_; }
  void setText(const QByteArray &text) { text_ = text; }

  const QList<Attribute> &attributes() const { return attributes_; }
  QByteArray attribute(const QByteArray &name) const;
  bool hasAttribute(const QByteArray &name) const;
  // Replaces the value of the attribute found by name, or appends a new one.
  void setAttribute(const QByteArray &name, const QByteArray &value);

  // Children in document order; comments and CDATA sections count.
  int childCount() const { return static_cast<int>(children_.size()); }
  XmlNode *child(int index) const;
  XmlNode *parent() const { return parent_; }
  int indexOf(const XmlNode *child) const;

  // The last element child of that name, or nullptr.
  XmlNode *findChild(const QByteArray &name) const;
  // The text of findChild(name), or empty.
  QByteArray childText(const QByteArray &name) const;
  // Sets the text of findChild(name); false when there is no such child.
  bool setChildText(const QByteArray &name, const QByteArray &text);

  XmlNode *appendElement(const QByteArray &name, const QByteArray &text = {});
  XmlNode *appendChild(std::unique_ptr<XmlNode> node);
  // Removes the child at index with everything inside it; out of range removes nothing.
  bool removeChild(int index);
  void clearChildren();

private:
  Kind kind_;
  QByteArray name_;
  QByteArray text_;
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
  // left as it was and *error says what is wrong, with the line.
  bool parse(const QByteArray &bytes, QString *error = nullptr);
  bool load(const QString &path, QString *error = nullptr);

  QByteArray toBytes() const;
  // Atomic: a failed save leaves the old file whole.
  bool save(const QString &path, QString *error = nullptr) const;

  // Escaping of the text form; exposed for the writers of list files.
  static QByteArray escape(const QByteArray &text);
  static QByteArray unescape(const QByteArray &text);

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
