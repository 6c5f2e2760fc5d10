#pragma once
// A small XML document tree over libxml2: parse, walk, look up, write.
//
//   auto doc = xml::Document::parse(bytes, {.noBlanks = true, .mergeCdata = true}, &error);
//   for (const xml::Node& child : doc->root().elementChildren()) ...
//
// Parsing never touches the network, never loads an external DTD and never
// expands entities; a document that declares entities of its own is refused,
// so no reply can blow up in memory. Malformed input gives an Error
// (domain kXmlErrorDomain), never a crash.
//
// Nodes are light handles that keep their document alive.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"

namespace platform::xml {

inline constexpr std::string_view kXmlErrorDomain = "platform.xml";
// Codes of kXmlErrorDomain besides libxml2's own parser codes.
inline constexpr int64_t kXmlEmptyDocumentCode = -1;   // no root element
inline constexpr int64_t kXmlEntityRefusedCode = -2;   // entity declarations
inline constexpr int64_t kXmlXPathCode = -3;           // bad XPath expression

struct DocumentHolder;  // xml_document.cpp

class Node {
 public:
  enum class Kind { Element, Text, CData, Comment, Other };

  Node() = default;  // an empty handle
  explicit operator bool() const { return node_ != nullptr; }

  Kind kind() const;
  bool isElement() const { return node_ && kind() == Kind::Element; }
  // Element name without namespace prefix; "" for other kinds.
  std::string name() const;
  // All text below this node, concatenated in document order (the node's own
  // text for a text node).
  std::string textContent() const;
  std::optional<std::string> attribute(std::string_view name) const;

  // Every child node in document order, of any kind.
  std::vector<Node> children() const;
  std::vector<Node> elementChildren() const;
  // The first element child of that name.
  Node firstChild(std::string_view name) const;
  Node firstChildIgnoringCase(std::string_view name) const;

  // Nodes an XPath expression selects with this node as the context node.
  std::vector<Node> xpath(std::string_view expression, Error* error = nullptr) const;

  // Writing: appends an element child (with text, when given) and answers it.
  Node appendElement(std::string_view name, std::string_view text = {});
  void setAttribute(std::string_view name, std::string_view value);

  friend bool operator==(const Node& a, const Node& b) { return a.node_ == b.node_; }

 private:
  friend class Document;
  Node(std::shared_ptr<DocumentHolder> doc, void* node) : doc_(std::move(doc)), node_(node) {}
  std::shared_ptr<DocumentHolder> doc_;
  void* node_ = nullptr;  // xmlNodePtr
};

struct ParseOptions {
  bool noBlanks = false;    // drop text nodes that hold only white space
  bool mergeCdata = false;  // CDATA sections become plain text nodes
};

class Document {
 public:
  // nullopt and an Error for malformed input, a document without a root
  // element, or one that declares entities.
  static std::optional<Document> parse(std::string_view data, ParseOptions options = {},
                                       Error* error = nullptr);
  // A new document holding only a root element of that name.
  static Document create(std::string_view rootName);

  Node root() const;
  // UTF-8 text with the XML declaration; indented when asked.
  std::string toString(bool indent = false) const;

 private:
  explicit Document(std::shared_ptr<DocumentHolder> holder) : holder_(std::move(holder)) {}
  std::shared_ptr<DocumentHolder> holder_;
};

}  // namespace platform::xml
