// A small DOM over libxml2 with the semantics the XML store relies on:
// results as HRESULTs (S_OK; S_FALSE when a node asked for does not exist;
// a failure code otherwise), node names such as "#document" and "#text",
// whitespace-only text dropped at load, trimmed `text`, the XML declaration
// kept as a processing-instruction node "xml", text set without entity
// parsing, validated element names, attributes without a parent, and nodes
// that stay alive while a handle refers to them, also after removal.
//
// Strings are UTF-16 at this interface and UTF-8 inside. No operation reads
// anything from the network or resolves an external entity, and libxml2's
// own error output is silenced: errors come back as ParseError.
//
// Handles are cheap to copy. A Node keeps its document alive. Documents are
// not shared between threads: one thread at a time uses a document and the
// handles into it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

struct _xmlNode;

namespace common::dom {

class DocumentData;
class NodeList;

// The line and reason of the first error of a parse or validation.
struct ParseError {
  int line = 0;
  std::u16string reason;
};

class Node {
 public:
  Node() = default;
  Node(const Node& other);
  Node(Node&& other) noexcept;
  Node& operator=(const Node& other);
  Node& operator=(Node&& other) noexcept;
  ~Node();

  explicit operator bool() const { return node_ != nullptr; }
  friend bool operator==(const Node& a, const Node& b) { return a.node_ == b.node_; }
  void reset();

  bool is_element() const;
  // "#document", "#text", "#cdata-section", "#comment", a PI's target, or an
  // element's or attribute's qualified name.
  HRESULT name(std::u16string& out) const;
  // Concatenated text of the node (of its descendants for an element or the
  // document), XML white space trimmed at both ends.
  HRESULT text(std::u16string& out) const;
  // Replaces an element's children by one text node (none for ""), or sets
  // the value of any other node. The text is taken as is, never parsed.
  HRESULT put_text(std::u16string_view value) const;
  // The node serialised as XML (UTF-16, no XML declaration).
  HRESULT xml(std::u16string& out) const;

  // S_FALSE when there is no such node; attributes have no parent.
  HRESULT parent(Node& out) const;
  HRESULT first_child(Node& out) const;
  HRESULT next_sibling(Node& out) const;

  // XPath 1.0 with this node as context. A path that fails to compile or
  // evaluate, yields a value that is not a node-set, or selects namespace
  // nodes gives E_FAIL. An empty result is S_OK with an empty list.
  HRESULT select_nodes(std::u16string_view path, NodeList& out) const;
  // The first node in document order; S_FALSE when nothing matches.
  HRESULT select_single_node(std::u16string_view path, Node& out) const;

  // A deep copy in the same document, not yet part of the tree.
  HRESULT clone_deep(Node& out) const;
  // Appends `child` as the last child. A node of another document is copied
  // into this one first; a node of this document is moved. `appended` is the
  // node now in the tree.
  HRESULT append_child(const Node& child, Node& appended) const;
  // Takes `child` out of the tree; handles to it stay valid.
  HRESULT remove_child(const Node& child) const;
  // Puts `new_child` in the place of `old_child`, copying it in when it
  // belongs to another document; `inserted` is the node now in the tree.
  HRESULT replace_child(const Node& new_child, const Node& old_child, Node& inserted) const;

  // Attributes of an element, matched by their exact qualified name.
  // get_attribute_node and remove_attribute give S_FALSE when it is absent.
  HRESULT set_attribute(std::u16string_view name, std::u16string_view value) const;
  HRESULT get_attribute_node(std::u16string_view name, Node& out) const;
  HRESULT remove_attribute(std::u16string_view name) const;

 private:
  friend class Document;
  friend class DocumentData;
  Node(std::shared_ptr<DocumentData> document, _xmlNode* node);

  std::shared_ptr<DocumentData> document_;
  _xmlNode* node_ = nullptr;
};

// A snapshot of a selection in document order, walked once by next_node.
class NodeList {
 public:
  // S_FALSE at the end of the list.
  HRESULT next_node(Node& out);
  size_t size() const { return nodes_.size(); }

 private:
  friend class Node;
  std::vector<Node> nodes_;
  size_t next_ = 0;
};

// XML schemas (XSD 1.0), one per target namespace. Imports and includes are
// resolved only against the schemas of the cache; nothing else is loaded.
class SchemaCache {
 public:
  // Adds the schema held by `schema_document` for `uri`, replacing one added
  // for the same namespace before. E_FAIL, with `error` set, when it is not a
  // valid schema or its target namespace is not `uri`.
  HRESULT add(std::u16string_view uri, const class Document& schema_document, ParseError& error);

 private:
  friend class Document;
  std::vector<std::pair<std::string, std::string>> schemas_;  // target namespace, schema text (UTF-8)
};

// A read-only look at a node of a tree being copied (see CopyFilter); valid
// only during the call it is handed to.
class NodeView {
 public:
  explicit NodeView(_xmlNode* node) : node_(node) {}

  // Whether the node is an element of that qualified name ("prefix:local"
  // or "local"), in whatever namespace.
  bool is_element_named(std::string_view qualified_name) const;
  // Whether the node is an element of that name in no namespace (as a plain
  // XPath name test selects it).
  bool is_plain_element_named(std::string_view name) const;
  // The text of an element's attribute matched by its exact qualified name,
  // XML white space trimmed (UTF-8); nullopt when it is absent or the node
  // is no element.
  std::optional<std::string> attribute(std::string_view qualified_name) const;

 private:
  _xmlNode* node_;
};

// Decides which nodes a filtered copy leaves out (Document::load_copy).
// The nodes below the copied element are visited in document order: enter
// before a node's children, keep after them. Each false leaves the node, and
// everything below it, out of the copy; after a false from enter nothing
// below the node is visited and keep is not called for it.
class CopyFilter {
 public:
  virtual ~CopyFilter() = default;
  virtual bool enter(const NodeView& node) = 0;
  virtual bool keep(const NodeView& node) = 0;
};

class Document {
 public:
  Document() = default;
  // A new empty document; a null one when memory runs out.
  static Document create();

  explicit operator bool() const { return data_ != nullptr; }

  // Replaces the content by the parsed text. The text is UTF-16; an encoding
  // named in its declaration is ignored and a document type declaration is
  // refused. After a failure the document is empty: S_FALSE, `error` set.
  HRESULT load_xml(std::u16string_view text, ParseError& error);
  // The same for a local file, whose encoding is detected; an internal DTD
  // subset is accepted (internal entities are expanded, external ones never
  // read). S_FALSE with `error` set when the file cannot be read or parsed.
  HRESULT load_file(std::u16string_view path, ParseError& error);
  // Replaces the content by a copy of `element` (of this or any document)
  // that is the document load_xml(element.xml()) gives, made without the
  // text: adjacent text nodes joined, empty text and whitespace-only text
  // (outside xml:space="preserve") dropped, nothing outside the element
  // kept. Content that XML cannot write as it stands (a comment holding
  // "--", a CDATA section holding "]]>", a prefix whose namespace is not
  // declared) is copied as it is, where the text would not parse back the
  // same. E_INVALIDARG, and the document empty, when `element` is no
  // element.
  //
  // With a filter, the nodes it leaves out go from that copy, and what it
  // leaves out at enter is not copied at all. The filter sees the nodes of
  // the copy (a run of text nodes as its first one; blank text not at all);
  // text nodes that a left-out node separated stay apart (normalise_text
  // joins them).
  HRESULT load_copy(const Node& element, CopyFilter* filter = nullptr);
  // Makes the tree again the one its text parses to after edits, as
  // load_copy does for its copy: adjacent text nodes joined, empty text and
  // whitespace-only text (outside xml:space="preserve") dropped. Nothing
  // else changes.
  void normalise_text();
  // Writes the document in the encoding its declaration names (UTF-8 when it
  // has none).
  HRESULT save(std::u16string_view path) const;

  Node as_node() const;
  // S_FALSE when the document has no element.
  HRESULT document_element(Node& out) const;
  // An element not yet in the tree. E_FAIL for a name that is not a valid
  // qualified name, or a prefix without a namespace URI.
  HRESULT create_element(std::u16string_view name, std::u16string_view namespace_uri, Node& out) const;

  // Attaches the schemas validate() checks against; later additions to the
  // cache are seen.
  void put_schemas(std::shared_ptr<const SchemaCache> schemas) { schemas_ = std::move(schemas); }
  // S_OK when the document is valid; E_FAIL with `error` set otherwise, or
  // when no schemas are attached.
  HRESULT validate(ParseError& error) const;

 private:
  explicit Document(std::shared_ptr<DocumentData> data) : data_(std::move(data)) {}
  friend class SchemaCache;

  std::shared_ptr<DocumentData> data_;
  std::shared_ptr<const SchemaCache> schemas_;
};

}  // namespace common::dom
