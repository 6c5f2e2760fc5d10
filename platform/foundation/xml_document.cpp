/*
 * Wraps a libxml2 tree in Document and Node values. Document owns the parsed or created tree
 * through a shared DocumentHolder, and every Node handed out carries that same holder, so a Node
 * keeps the whole tree alive after its Document is gone. Parsing refuses input beyond int size,
 * documents declaring entities and documents without a root element, and reports each failure
 * through an optional Error out-parameter. Nodes read names, text, attributes, children and XPath
 * matches, and can add child elements and set attributes in place.
 */
#include "platform/foundation/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <limits>
#include <mutex>

#include "platform/foundation/text.h"

namespace platform::xml {

// Frees the libxml2 document when the last Document or Node sharing it goes; copying is disabled
// so the tree is freed once.
struct DocumentHolder {
  explicit DocumentHolder(xmlDocPtr d) : doc(d) {}
  ~DocumentHolder() { xmlFreeDoc(doc); }
  DocumentHolder(const DocumentHolder&) = delete;
  DocumentHolder& operator=(const DocumentHolder&) = delete;
  xmlDocPtr doc;
};

namespace {

// Initializes the parser once per process, on whichever thread first parses or creates a document.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

xmlNodePtr raw(void* node) { return static_cast<xmlNodePtr>(node); }
const xmlChar* xmlText(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string fromXml(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

Error makeError(int64_t code, std::string message) {
  return Error::withDescription(std::string(kXmlErrorDomain), code, std::move(message));
}

// Treats a missing table like an empty one.
bool hasEntries(void* table) {
  return table && xmlHashSize(static_cast<xmlHashTablePtr>(table)) > 0;
}

// Silences libxml2's own reporting of XPath errors; the caller gets an Error.
void ignoreStructuredError(void*, xmlErrorPtr) {}

void appendText(xmlNodePtr node, std::string& out) {
  // Iterative walk: the tree's depth is bounded by the parser, but text
  // gathering should not care.
  xmlNodePtr n = node;
  while (n) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
      out += reinterpret_cast<const char*>(n->content);
    }
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && n != node && !n->next) n = n->parent;
    if (!n || n == node) break;
    n = n->next;
  }
}

}  // namespace

// ---------------------------------------------------------------- Node

Node::Kind Node::kind() const {
  if (!node_) return Kind::Other;
  switch (raw(node_)->type) {
    case XML_ELEMENT_NODE: return Kind::Element;
    case XML_TEXT_NODE: return Kind::Text;
    case XML_CDATA_SECTION_NODE: return Kind::CData;
    case XML_COMMENT_NODE: return Kind::Comment;
    default: return Kind::Other;
  }
}

std::string Node::name() const { return isElement() ? fromXml(raw(node_)->name) : std::string(); }

// An element yields the text and CDATA of all its descendants in document order, so
// <a>x<b>y</b>z</a> gives "xyz"; a text or CDATA node yields its own content, and a comment yields
// nothing.
std::string Node::textContent() const {
  std::string out;
  if (!node_) return out;
  xmlNodePtr n = raw(node_);
  if (n->type == XML_ELEMENT_NODE) {
    for (xmlNodePtr c = n->children; c; c = c->next) appendText(c, out);
  } else {
    appendText(n, out);
  }
  return out;
}

// Finds only attributes without a namespace; the copy libxml2 allocates is freed once converted.
std::optional<std::string> Node::attribute(std::string_view name) const {
  if (!isElement()) return std::nullopt;
  std::string key(name);
  xmlChar* value = xmlGetNoNsProp(raw(node_), xmlText(key));
  if (!value) return std::nullopt;
  std::string out = fromXml(value);
  xmlFree(value);
  return out;
}

// Returns every child node, text and comments included, whereas elementChildren() keeps only
// elements.
std::vector<Node> Node::children() const {
  std::vector<Node> out;
  if (!node_) return out;
  for (xmlNodePtr c = raw(node_)->children; c; c = c->next) out.push_back(Node(doc_, c));
  return out;
}

std::vector<Node> Node::elementChildren() const {
  std::vector<Node> out;
  if (!node_) return out;
  for (xmlNodePtr c = raw(node_)->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(Node(doc_, c));
  }
  return out;
}

Node Node::firstChild(std::string_view name) const {
  if (!node_) return {};
  for (xmlNodePtr c = raw(node_)->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && fromXml(c->name) == name) return Node(doc_, c);
  }
  return {};
}

// Compares element names through text::equalsIgnoreCase; the first match in document order wins.
Node Node::firstChildIgnoringCase(std::string_view name) const {
  if (!node_) return {};
  for (xmlNodePtr c = raw(node_)->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && text::equalsIgnoreCase(fromXml(c->name), name)) {
      return Node(doc_, c);
    }
  }
  return {};
}

std::vector<Node> Node::xpath(std::string_view expression, Error* error) const {
  std::vector<Node> out;
  if (!node_) return out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc_->doc);
  if (!ctx) return out;
  // Relative expressions are evaluated from this node, since it becomes the context node. A result
  // that is not a node set, such as a number or string, yields an empty vector and no error; only
  // a failed evaluation sets *error.
  ctx->node = raw(node_);
  ctx->error = ignoreStructuredError;
  std::string expr(expression);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(xmlText(expr), ctx);
  if (!result) {
    if (error) *error = makeError(kXmlXPathCode, "invalid XPath expression");
  } else if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      out.push_back(Node(doc_, result->nodesetval->nodeTab[i]));
    }
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return out;
}

Node Node::appendElement(std::string_view name, std::string_view text) {
  if (!isElement()) return {};
  std::string n(name);
  // A name libxml2 does not accept as an XML name yields a null Node, and nothing is added.
  if (xmlValidateName(xmlText(n), 0) != 0) return {};
  std::string t(text);
  // Empty text creates an element with no content node.
  xmlNodePtr child = xmlNewTextChild(raw(node_), nullptr, xmlText(n), text.empty() ? nullptr : xmlText(t));
  return child ? Node(doc_, child) : Node();
}

void Node::setAttribute(std::string_view name, std::string_view value) {
  if (!isElement()) return;
  std::string n(name);
  std::string v(value);
  if (xmlValidateName(xmlText(n), 0) != 0) return;
  // Replaces any existing attribute of the same name; an invalid name is ignored without a report.
  xmlSetProp(raw(node_), xmlText(n), xmlText(v));
}

// ---------------------------------------------------------------- Document

std::optional<Document> Document::parse(std::string_view data, ParseOptions options, Error* error) {
  initLibrary();
  // libxml2 takes the length as an int, so larger input is refused before any parsing.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    if (error) *error = makeError(XML_ERR_DOCUMENT_END, "document too large");
    return std::nullopt;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    if (error) *error = makeError(XML_ERR_NO_MEMORY, "out of memory");
    return std::nullopt;
  }
  // No network, no external DTD, no entity substitution, no output on stderr.
  int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (options.noBlanks) flags |= XML_PARSE_NOBLANKS;
  if (options.mergeCdata) flags |= XML_PARSE_NOCDATA;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data.data(), static_cast<int>(data.size()), nullptr, nullptr, flags);
  std::optional<Error> failure;
  if (!doc) {
    // The last error lives in the parser context, so its code and message are copied into failure
    // before the context is freed.
    xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
    std::string message = e && e->message ? text::trim(e->message) : "malformed XML";
    failure = makeError(e ? e->code : XML_ERR_DOCUMENT_EMPTY, message);
  }
  xmlFreeParserCtxt(ctxt);
  if (failure) {
    if (error) *error = *failure;
    return std::nullopt;
  }
  // Wrapping the document first means each early return below frees it.
  auto holder = std::make_shared<DocumentHolder>(doc);
  // A document whose internal DTD declares any general or parameter entity is refused as a whole,
  // even though it parsed.
  if (doc->intSubset && (hasEntries(doc->intSubset->entities) || hasEntries(doc->intSubset->pentities))) {
    if (error) *error = makeError(kXmlEntityRefusedCode, "entity declarations are not accepted");
    return std::nullopt;
  }
  if (!xmlDocGetRootElement(doc)) {
    if (error) *error = makeError(kXmlEmptyDocumentCode, "document has no root element");
    return std::nullopt;
  }
  return Document(std::move(holder));
}

// Builds a version 1.0 document whose root element is named rootName.
Document Document::create(std::string_view rootName) {
  initLibrary();
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  std::string name(rootName);
  xmlNodePtr root = xmlNewNode(nullptr, xmlText(name));
  xmlDocSetRootElement(doc, root);
  return Document(std::make_shared<DocumentHolder>(doc));
}

Node Document::root() const { return Node(holder_, xmlDocGetRootElement(holder_->doc)); }

std::string Document::toString(bool indent) const {
  xmlChar* buffer = nullptr;
  int size = 0;
  // Serializes the whole tree as UTF-8, indented when asked; the libxml2 buffer is copied into a
  // string and then freed.
  xmlDocDumpFormatMemoryEnc(holder_->doc, &buffer, &size, "UTF-8", indent ? 1 : 0);
  std::string out = buffer && size > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size))
                                       : std::string();
  xmlFree(buffer);
  return out;
}

}  // namespace platform::xml
