// Node handles of the DOM layer: names, text, navigation, XPath selection,
// tree edits and attributes.
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dom_internal.h"
#include "platform/wide_string.h"

namespace common::dom {
namespace {

// Bounds the work of one XPath evaluation.
constexpr unsigned long kXPathOperationLimit = 50'000'000;

// The `_private` pointer of each node holds a plain integer: the number of Node handles that refer
// to it. Each handle adds one when it is made or copied. A null node is skipped, so empty handles
// count nothing.
void retain(xmlNodePtr node) {
  if (node) node->_private = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(node->_private) + 1);
}
// Undoes one retain, from the destructor or reset. A moved-from handle holds null, so its
// destruction takes nothing off the count its successor now carries.
void release(xmlNodePtr node) {
  if (node) node->_private = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(node->_private) - 1);
}

// Strips XML white space from both ends before converting to UTF-16, so "  a b\n" gives u"a b".
// Inner white space is kept.
std::u16string trimmed(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return from_xml_text(text);
}

// Node kinds a handle may hold; namespace entries and declarations never.
bool is_handle_type(xmlElementType type) {
  // Any other kind in an XPath result makes select_nodes fail with E_FAIL rather than wrap the
  // entry as a node.
  switch (type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DTD_NODE: return true;
    default: return false;
  }
}

// Only elements and the document expose children to first_child. An attribute's children list
// holds its value text, which is never reported as children.
bool has_children_axis(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

// Walks the subtree iteratively, depth first. Children are pushed last to first, so pops come out
// in document order. Only text and CDATA content is collected, and only elements are descended
// into. For <a>x<b>y</b><!--c-->z</a> the result is "xyz"; for an attribute it is the value.
void append_descendant_text(xmlNodePtr node, std::string& out) {
  std::vector<xmlNodePtr> stack;
  for (xmlNodePtr child = node->last; child; child = child->prev) stack.push_back(child);
  while (!stack.empty()) {
    xmlNodePtr current = stack.back();
    stack.pop_back();
    if (current->type == XML_TEXT_NODE || current->type == XML_CDATA_SECTION_NODE) {
      out += as_view(current->content);
    } else if (current->type == XML_ELEMENT_NODE) {
      for (xmlNodePtr child = current->last; child; child = child->prev) stack.push_back(child);
    }
  }
}

// Matches the declaration that finish_loaded_tree keeps as a PI named "xml", in any letter case.
// Edits and insertions refuse it.
bool is_declaration_pi(const xmlNode* node) {
  return node->type == XML_PI_NODE && xmlStrcasecmp(node->name, BAD_CAST "xml") == 0;
}

// True when `candidate` is `node` itself or one of its ancestors. Inserting such a node under
// `node` would make a cycle.
bool is_ancestor_or_self(const xmlNode* candidate, const xmlNode* node) {
  for (; node; node = node->parent) {
    if (node == candidate) return true;
  }
  return false;
}

// Whether `parent` may hold `child` in place of `replaced` (null to append).
bool may_hold(const xmlNode* parent, const xmlNode* child, const xmlNode* replaced) {
  // Only content kinds may be inserted; attributes, documents and DTDs never.
  switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: break;
    default: return false;
  }
  // Also rejects the declaration PI, and any node that would become its own descendant.
  if (is_declaration_pi(child) || is_ancestor_or_self(child, parent)) return false;
  // An element parent takes any content kind that passed the checks above.
  if (parent->type == XML_ELEMENT_NODE) return true;
  if (parent->type != XML_DOCUMENT_NODE) return false;
  // The document node takes comments and PIs in any number, but no text.
  if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) return false;
  if (child->type != XML_ELEMENT_NODE) return true;
  // The document may hold one element. An element passes only when each existing element child is
  // `replaced` or the child itself. With root R: replacing R by E passes, appending E fails, and
  // appending R again passes (a move).
  for (const xmlNode* existing = parent->children; existing; existing = existing->next) {
    if (existing->type == XML_ELEMENT_NODE && existing != replaced && existing != child) return false;
  }
  return true;
}

// Splices an unlinked `child` into `old_child`'s position, taking over its parent and neighbours.
// When the position is at an end, the parent's first or last pointer is updated. The old child is
// left fully unlinked but still owns its subtree, so the caller hands it to keep_detached.
void link_in_place_of(xmlNodePtr old_child, xmlNodePtr child) {
  xmlNodePtr parent = old_child->parent;
  child->parent = parent;
  child->prev = old_child->prev;
  child->next = old_child->next;
  if (child->prev) {
    child->prev->next = child;
  } else {
    parent->children = child;
  }
  if (child->next) {
    child->next->prev = child;
  } else {
    parent->last = child;
  }
  old_child->parent = old_child->prev = old_child->next = nullptr;
}

// Whether `name` in `ns` has the qualified name `qualified_name`, compared
// without building it.
bool has_qualified_name(const xmlChar* name, const xmlNs* ns, std::string_view qualified_name) {
  // Compares without allocating. With no prefix only the local name counts. For prefix "xs", local
  // "element" and "xs:element": the size is 2+1+7=10, it starts with "xs", [2] is ':' and it ends
  // with "element", so it matches.
  const std::string_view local = as_view(name);
  if (!ns || !ns->prefix) return local == qualified_name;
  const std::string_view prefix = as_view(ns->prefix);
  return qualified_name.size() == prefix.size() + 1 + local.size() && qualified_name.starts_with(prefix) &&
         qualified_name[prefix.size()] == ':' && qualified_name.ends_with(local);
}

// Returns the first attribute in document order whose prefix and local name match. The namespace
// URI is not consulted.
xmlAttrPtr find_attribute(xmlNodePtr element, std::string_view name) {
  for (xmlAttrPtr attr = element->properties; attr; attr = attr->next) {
    if (has_qualified_name(attr->name, attr->ns, name)) return attr;
  }
  return nullptr;
}

// Sets the value of an attribute as raw text, keeping the ID table right.
HRESULT set_attribute_value(xmlDocPtr doc, xmlAttrPtr attr, const std::string& value) {
  // A linked attribute is rewritten through its element with xmlSetNsProp. A detached one is
  // edited directly: the new text is made first, so a failed allocation leaves the old value; any
  // ID registration is dropped before the old value nodes are freed.
  if (attr->parent) {
    return xmlSetNsProp(attr->parent, attr->ns, attr->name, as_xml(value)) ? S_OK : E_OUTOFMEMORY;
  }
  xmlNodePtr text = xmlNewDocText(doc, as_xml(value));
  if (!text) return E_OUTOFMEMORY;
  if (attr->atype == XML_ATTRIBUTE_ID) xmlRemoveID(doc, attr);
  xmlFreeNodeList(attr->children);
  attr->children = attr->last = text;
  text->parent = reinterpret_cast<xmlNodePtr>(attr);
  return S_OK;
}

// A step of a plain path: an element name of ASCII letters, digits, '_',
// '-' and '.', not starting with a digit, '-' or '.'.
bool plain_name(std::string_view name) {
  // isalpha and isalnum get unsigned chars, so bytes of 0x80 and above are valid arguments. Those
  // bytes then fail the test, which sends the whole path to XPath.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

// One step of a simple path: an element name and the attribute values the
// element must have ([@name="value"] or [@name='value'], in order); after
// "//" it selects among all descendants instead of the children.
struct SimpleStep {
  // Set when "//" came before this step.
  bool descendants = false;
  // Views into the expression string, so steps must not outlive it.
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
};

// Parses a step "name" followed by any number of [@name="value"]; false for
// anything else (white space included).
bool parse_simple_step(std::string_view text, SimpleStep& step) {
  // The name runs to the first '[', or to the end when there is none.
  step.name = text.substr(0, text.find('['));
  if (!plain_name(step.name)) return false;
  text.remove_prefix(step.name.size());
  while (!text.empty()) {
    // Each loop turn consumes one complete [@name="value"] predicate.
    if (!text.starts_with("[@")) return false;
    text.remove_prefix(2);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || !plain_name(text.substr(0, equals))) return false;
    const std::string_view attribute = text.substr(0, equals);
    text.remove_prefix(equals + 1);
    if (text.empty() || (text[0] != '"' && text[0] != '\'')) return false;
    // The value ends at the next quote of the same kind, so a value cannot contain its own quote
    // character.
    const size_t close = text.find(text[0], 1);
    // The closing quote must be followed directly by ']'. For [@x="1"][@y='2']: equals=1,
    // attribute "x", close=2, value "1", and four characters are removed before the next turn.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ']') return false;
    step.attributes.emplace_back(attribute, text.substr(1, close - 1));
    text.remove_prefix(close + 2);
  }
  return true;
}

// Whether `node` is an element without a namespace that `step` selects: its
// name, and each attribute named (without a namespace) with that value.
bool step_selects(const SimpleStep& step, xmlNodePtr node) {
  // Only elements without a namespace and with exactly the step's name can be selected.
  if (node->type != XML_ELEMENT_NODE || node->ns || as_view(node->name) != step.name) return false;
  for (const auto& [name, value] : step.attributes) {
    xmlAttrPtr attr = node->properties;
    while (attr && (attr->ns || as_view(attr->name) != name)) attr = attr->next;
    if (!attr) return false;
    std::string text;
    append_descendant_text(reinterpret_cast<xmlNodePtr>(attr), text);
    // The value is compared raw, without the trimming NodeView::attribute applies.
    if (text != value) return false;
  }
  return true;
}

// Appends what `step` selects from `node` in document order: children, or
// after "//" every element below it (attributes have none).
void select_step(const SimpleStep& step, xmlNodePtr node, std::vector<xmlNodePtr>& out) {
  // Attributes have no child or descendant axis here, so they add nothing.
  if (node->type == XML_ATTRIBUTE_NODE) return;
  if (!step.descendants) {
    for (xmlNodePtr child = node->children; child; child = child->next) {
      if (step_selects(step, child)) out.push_back(child);
    }
    return;
  }
  // Iterative preorder in document order. Non-element nodes are skipped along with their subtrees.
  std::vector<xmlNodePtr> stack;
  for (xmlNodePtr child = node->last; child; child = child->prev) stack.push_back(child);
  while (!stack.empty()) {
    xmlNodePtr element = stack.back();
    stack.pop_back();
    if (element->type != XML_ELEMENT_NODE) continue;
    if (step_selects(step, element)) out.push_back(element);
    for (xmlNodePtr child = element->last; child; child = child->prev) stack.push_back(child);
  }
}

// The nodes XPath selects, in document order, for "/" (the document node)
// and for simple paths from `context`: steps of plain element names, each
// with any number of [@name="value"] tests, separated by "/" or "//", after
// "/", "//", ".//" or nothing ("Name", "A/B", "/A/B", "//A[@x=\"1\"]/B",
// "/A[@x='1'][@y=\"2\"]//B"). A step selects elements without a namespace
// of its name whose attributes of those names (without a namespace) have
// exactly those values. Nothing for any other path, which goes to XPath (the
// common lookups of stores need no XPath evaluation each).
std::optional<std::vector<xmlNodePtr>> select_plain_path(xmlDocPtr doc, xmlNodePtr context, std::string_view path) {
  // A path with no leading "/" starts from the context node.
  std::vector<xmlNodePtr> current{context};
  bool descendants = false;
  if (path.starts_with(".//")) {
    descendants = true;
    path.remove_prefix(3);
  } else if (path.starts_with('/')) {
    // An absolute path starts from the document node; a following "/" makes the first step search
    // descendants.
    current = {reinterpret_cast<xmlNodePtr>(doc)};
    path.remove_prefix(1);
    if (path.empty()) return current;  // "/"
    if (path.starts_with('/')) {
      descendants = true;
      path.remove_prefix(1);
    }
  }
  // Steps end at a "/" outside a quoted value; an empty one is the middle
  // of "//".
  std::vector<SimpleStep> steps;
  // A quoted value is skipped whole, so a '/' inside it does not split steps. An unclosed quote
  // gives nullopt, and the path goes to XPath.
  for (size_t begin = 0, at = 0;; ++at) {
    if (at < path.size() && (path[at] == '"' || path[at] == '\'')) {
      at = path.find(path[at], at + 1);
      if (at == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (at < path.size() && path[at] != '/') continue;
    const std::string_view text = path.substr(begin, at - begin);
    // An empty step marks "//" only after a real step, once, and not at the end. "A//B" gives A,
    // then B with descendants set. Trailing "/" or "///" reach parse_simple_step empty and fail.
    if (text.empty() && !descendants && !steps.empty() && at < path.size()) {
      descendants = true;
    } else {
      SimpleStep& step = steps.emplace_back();
      // Takes the pending "//" for this step and clears it for the next.
      step.descendants = std::exchange(descendants, false);
      if (!parse_simple_step(text, step)) return std::nullopt;
    }
    if (at == path.size()) break;
    begin = at + 1;
  }
  // Steps from more than one node that an earlier step found at any depth:
  // one may hold another, so the results may repeat or be out of order.
  bool unordered = false;
  // Results are merged from several nodes after a descendant search. In
  // <A1><A2><B2/></A2><B1/></A1>, "//A/B" collects B1 before B2, although B2 comes first; "//A//B"
  // would collect B2 twice.
  bool went_down = false;
  for (const SimpleStep& step : steps) {
    unordered = unordered || (went_down && current.size() > 1);
    went_down = went_down || step.descendants;
    std::vector<xmlNodePtr> next;
    for (const xmlNodePtr node : current) select_step(step, node, next);
    current = std::move(next);
  }
  if (unordered) {
    // xmlXPathCmpNodes returns 1 when `a` precedes `b`, so this sorts into document order. unique
    // then drops the adjacent repeats.
    std::sort(current.begin(), current.end(), [](xmlNodePtr a, xmlNodePtr b) { return xmlXPathCmpNodes(a, b) == 1; });
    current.erase(std::unique(current.begin(), current.end()), current.end());
  }
  return current;
}

}  // namespace

// Links by pointer alone. Unlike xmlAddChild, it never merges text with its neighbour or frees
// nodes. `child` must be unlinked.
void link_last(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

// Zeroes `_private` on each element, its attributes and every other node reached, so a fresh copy
// starts with no handles counted.
void clear_handle_counts(xmlNodePtr root) {
  std::vector<xmlNodePtr> stack{root};
  while (!stack.empty()) {
    xmlNodePtr node = stack.back();
    stack.pop_back();
    node->_private = nullptr;
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) attr->_private = nullptr;
    for (xmlNodePtr child = node->children; child; child = child->next) stack.push_back(child);
  }
}

// An attribute is copied with no owning element and then moved into `doc` with xmlSetTreeDoc.
// Other nodes are copied deep straight into `doc`. Null on allocation failure.
xmlNodePtr copy_into(xmlNodePtr node, xmlDocPtr doc) {
  xmlNodePtr copy = node->type == XML_ATTRIBUTE_NODE
                        ? reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(node)))
                        : xmlDocCopyNode(node, doc, 1);
  if (copy) {
    if (copy->type == XML_ATTRIBUTE_NODE) xmlSetTreeDoc(copy, doc);
    clear_handle_counts(copy);
  }
  return copy;
}

// Matches "prefix:local" by the prefix in use; an unprefixed name matches only a node without a
// prefix.
bool NodeView::is_element_named(std::string_view qualified_name) const {
  return node_->type == XML_ELEMENT_NODE && has_qualified_name(node_->name, node_->ns, qualified_name);
}

// Requires the element to have no namespace at all, not just no prefix.
bool NodeView::is_plain_element_named(std::string_view name) const {
  return node_->type == XML_ELEMENT_NODE && !node_->ns && as_view(node_->name) == name;
}

// The value is collected from the attribute's text children and trimmed, so " a " gives "a". A
// present but empty attribute gives "", and a missing one gives nullopt.
std::optional<std::string> NodeView::attribute(std::string_view qualified_name) const {
  if (node_->type != XML_ELEMENT_NODE) return std::nullopt;
  xmlAttrPtr attr = find_attribute(node_, qualified_name);
  if (!attr) return std::nullopt;
  std::string text;
  append_descendant_text(reinterpret_cast<xmlNodePtr>(attr), text);
  std::string_view value = text;
  while (!value.empty() && is_xml_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_xml_space(value.back())) value.remove_suffix(1);
  return std::string(value);
}

Node::Node(std::shared_ptr<DocumentData> document, _xmlNode* node) : document_(std::move(document)), node_(node) {
  retain(node_);
}
// A copy shares the document and adds one more count to the node.
Node::Node(const Node& other) : document_(other.document_), node_(other.node_) { retain(node_); }
// A move transfers the count unchanged and leaves the source empty.
Node::Node(Node&& other) noexcept : document_(std::move(other.document_)), node_(std::exchange(other.node_, nullptr)) {}
// Copies into a temporary and move-assigns it, so the old node is released and the new one
// retained.
Node& Node::operator=(const Node& other) {
  if (this != &other) *this = Node(other);
  return *this;
}
Node& Node::operator=(Node&& other) noexcept {
  if (this != &other) {
    // The old node is released before the new one is taken, so its count drops while its document
    // is still held.
    reset();
    document_ = std::move(other.document_);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}
// The count drops in the body, before `document_` is destroyed, so the node's memory is still
// owned when it is touched.
Node::~Node() { release(node_); }

void Node::reset() {
  release(node_);
  node_ = nullptr;
  document_.reset();
}

bool Node::is_element() const { return node_ && node_->type == XML_ELEMENT_NODE; }

// Documents, text, CDATA and comments get the DOM's fixed names. Elements and attributes get
// "prefix:local". Others, such as a PI or DTD, get their libxml2 name, so a PI gives its target.
HRESULT Node::name(std::u16string& out) const {
  if (!node_) return E_POINTER;
  switch (node_->type) {
    case XML_DOCUMENT_NODE: out = u"#document"; break;
    case XML_TEXT_NODE: out = u"#text"; break;
    case XML_CDATA_SECTION_NODE: out = u"#cdata-section"; break;
    case XML_COMMENT_NODE: out = u"#comment"; break;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: out = from_xml_text(qualified_name(node_)); break;
    default: out = from_xml_text(as_view(node_->name)); break;
  }
  return S_OK;
}

// Containers give all their descendant text, and leaves give their own content; both are trimmed.
// <a> x <b>y</b> </a> gives " x y " before trimming and u"x y" after. Other kinds give an empty
// string.
HRESULT Node::text(std::u16string& out) const {
  if (!node_) return E_POINTER;
  std::string text;
  switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_ATTRIBUTE_NODE: append_descendant_text(node_, text); break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: text = as_view(node_->content); break;
    default: break;
  }
  out = trimmed(text);
  return S_OK;
}

HRESULT Node::put_text(std::u16string_view value) const {
  if (!node_) return E_POINTER;
  // Converted first, so invalid text changes nothing.
  const auto text = to_xml_text(value);
  if (!text) return E_INVALIDARG;
  xmlDocPtr doc = document_->doc();
  switch (node_->type) {
    case XML_ELEMENT_NODE: {
      xmlNodePtr replacement = nullptr;
      // The replacement is made before the children go, so a failed allocation leaves the element
      // unchanged. An empty value leaves the element with no children.
      if (!text->empty() && !(replacement = xmlNewDocTextLen(doc, as_xml(*text), static_cast<int>(text->size())))) {
        return E_OUTOFMEMORY;
      }
      // Old children are handed to the document rather than freed, so handles into them stay
      // valid.
      while (xmlNodePtr child = node_->children) {
        xmlUnlinkNode(child);
        document_->keep_detached(child);
      }
      if (replacement) link_last(node_, replacement);
      return S_OK;
    }
    case XML_ATTRIBUTE_NODE: return set_attribute_value(doc, reinterpret_cast<xmlAttrPtr>(node_), *text);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE: xmlNodeSetContentLen(node_, as_xml(*text), static_cast<int>(text->size())); return S_OK;
    case XML_PI_NODE:
      // The kept XML declaration cannot be rewritten.
      if (is_declaration_pi(node_)) return E_FAIL;
      xmlNodeSetContentLen(node_, as_xml(*text), static_cast<int>(text->size()));
      return S_OK;
    default: return E_FAIL;
  }
}

HRESULT Node::xml(std::u16string& out) const {
  if (!node_) return E_POINTER;
  auto text = serialise(node_);
  if (!text) return E_FAIL;
  std::string_view view(*text);
  // An attribute serialises with a leading space, which is dropped: ' a="1"' gives u"a=\"1\"".
  if (node_->type == XML_ATTRIBUTE_NODE && view.starts_with(' ')) view.remove_prefix(1);
  out = from_xml_text(view);
  return S_OK;
}

HRESULT Node::parent(Node& out) const {
  if (!node_) return E_POINTER;
  // An attribute reports no parent, even though its element is linked as one. A detached root or
  // the document reports S_FALSE, and `out` is left untouched.
  if (node_->type == XML_ATTRIBUTE_NODE || !node_->parent) return S_FALSE;
  out = document_->handle(node_->parent);
  return S_OK;
}

HRESULT Node::first_child(Node& out) const {
  if (!node_) return E_POINTER;
  if (!has_children_axis(node_) || !node_->children) return S_FALSE;
  out = document_->handle(node_->children);
  return S_OK;
}

HRESULT Node::next_sibling(Node& out) const {
  if (!node_) return E_POINTER;
  // Attributes and the document have no siblings here.
  if (node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_DOCUMENT_NODE || !node_->next) return S_FALSE;
  out = document_->handle(node_->next);
  return S_OK;
}

HRESULT Node::select_nodes(std::u16string_view path, NodeList& out) const {
  if (!node_) return E_POINTER;
  const auto expression = platform::try_to_utf8(path);
  // libxml2 reads the expression as a C string, so an embedded NUL is refused rather than silently
  // cutting the path short.
  if (!expression || expression->find('\0') != std::string::npos) return E_INVALIDARG;
  // A simple path is answered by a direct tree walk. Anything else falls back to XPath.
  if (const auto plain = select_plain_path(document_->doc(), node_, *expression)) {
    NodeList list;
    for (const xmlNodePtr node : *plain) list.nodes_.push_back(document_->handle(node));
    out = std::move(list);
    return S_OK;
  }
  // Collects libxml2's error reports on this thread for the rest of the call.
  ErrorCapture capture;
  xmlXPathObjectPtr result = nullptr;
  {
    // The context is shared by the document, so it is used only under its mutex.
    std::lock_guard lock(document_->xpath_mutex());
    xmlXPathContextPtr context = document_->xpath_context();
    if (!context) return E_OUTOFMEMORY;
    // The state a new context starts with, but for the node.
    context->node = node_;
    context->contextSize = -1;
    context->proximityPosition = -1;
    context->opLimit = kXPathOperationLimit;
    context->opCount = 0;
    context->depth = 0;
    result = xmlXPathEvalExpression(as_xml(*expression), context);
  }
  // Null when the expression fails to parse or evaluate, including when it exceeds the operation
  // limit.
  if (!result) return E_FAIL;
  // A number, string or boolean result is not a node list and fails.
  HRESULT hr = result->type == XPATH_NODESET ? S_OK : E_FAIL;
  NodeList list;
  if (hr == S_OK && result->nodesetval) {
    const xmlNodeSet& set = *result->nodesetval;
    for (int i = 0; i < set.nodeNr && hr == S_OK; ++i) {
      // One node of a kind that no handle may hold fails the whole selection, and `out` is left
      // untouched.
      if (!is_handle_type(set.nodeTab[i]->type)) {
        hr = E_FAIL;
      } else {
        list.nodes_.push_back(document_->handle(set.nodeTab[i]));
      }
    }
  }
  xmlXPathFreeObject(result);
  if (hr == S_OK) out = std::move(list);
  return hr;
}

// Gives the first selected node, or S_FALSE when nothing matched.
HRESULT Node::select_single_node(std::u16string_view path, Node& out) const {
  NodeList list;
  const HRESULT hr = select_nodes(path, list);
  if (hr != S_OK) return hr;
  return list.next_node(out);
}

HRESULT Node::clone_deep(Node& out) const {
  if (!node_) return E_POINTER;
  // The document and its DTD cannot be cloned.
  if (node_->type == XML_DOCUMENT_NODE || node_->type == XML_DTD_NODE) return E_FAIL;
  xmlNodePtr copy = copy_into(node_, document_->doc());
  if (!copy) return E_OUTOFMEMORY;
  // The handle is taken before keep_detached, so the copy is already counted as held when the
  // document takes it over.
  out = document_->handle(copy);
  document_->keep_detached(copy);
  return S_OK;
}

HRESULT Node::append_child(const Node& child, Node& appended) const {
  if (!node_ || !child.node_) return E_POINTER;
  const bool foreign = child.document_ != document_;
  // may_hold also refuses appending a node to itself or to one of its descendants.
  if (!may_hold(node_, child.node_, nullptr) || (!foreign && child.node_ == node_)) return E_FAIL;
  xmlNodePtr node = child.node_;
  // A node from another document is copied in and the original is left where it was. A linked node
  // of this document is moved. A detached root of this document is taken back from the kept list.
  if (foreign) {
    if (!(node = copy_into(child.node_, document_->doc()))) return E_OUTOFMEMORY;
  } else if (node->parent) {
    xmlUnlinkNode(node);
  } else {
    document_->forget_detached(node);
  }
  link_last(node_, node);
  // Moving an element can leave its namespace pointers aimed at declarations that are no longer in
  // scope. xmlReconciliateNs fixes them for the new position.
  if (node->type == XML_ELEMENT_NODE) xmlReconciliateNs(document_->doc(), node);
  appended = document_->handle(node);
  return S_OK;
}

HRESULT Node::remove_child(const Node& child) const {
  if (!node_ || !child.node_) return E_POINTER;
  // Only a direct child of this node, from the same document, can be removed. Attributes go
  // through remove_attribute.
  if (child.document_ != document_ || child.node_->parent != node_ || child.node_->type == XML_ATTRIBUTE_NODE) {
    return E_INVALIDARG;
  }
  xmlUnlinkNode(child.node_);
  // The removed subtree is kept by the document, so the caller's handle stays valid.
  document_->keep_detached(child.node_);
  return S_OK;
}

HRESULT Node::replace_child(const Node& new_child, const Node& old_child, Node& inserted) const {
  if (!node_ || !new_child.node_ || !old_child.node_) return E_POINTER;
  if (old_child.document_ != document_ || old_child.node_->parent != node_ ||
      old_child.node_->type == XML_ATTRIBUTE_NODE) {
    return E_INVALIDARG;
  }
  const bool foreign = new_child.document_ != document_;
  if (!may_hold(node_, new_child.node_, old_child.node_)) return E_FAIL;
  // Replacing a node with itself changes nothing and returns the same node.
  if (!foreign && new_child.node_ == old_child.node_) {
    inserted = old_child;
    return S_OK;
  }
  xmlNodePtr node = new_child.node_;
  if (foreign) {
    if (!(node = copy_into(new_child.node_, document_->doc()))) return E_OUTOFMEMORY;
  } else if (node->parent) {
    // The unlink comes before the splice. When the new child is a sibling of the old one,
    // link_in_place_of therefore reads the neighbours after the new child has left.
    xmlUnlinkNode(node);
  } else {
    document_->forget_detached(node);
  }
  link_in_place_of(old_child.node_, node);
  if (node->type == XML_ELEMENT_NODE) xmlReconciliateNs(document_->doc(), node);
  // The old child is kept by the document, so handles into it stay valid.
  document_->keep_detached(old_child.node_);
  inserted = document_->handle(node);
  return S_OK;
}

HRESULT Node::set_attribute(std::u16string_view name, std::u16string_view value) const {
  if (!is_element()) return E_FAIL;
  const auto qname = to_xml_text(name);
  const auto text = to_xml_text(value);
  // The name must be a valid QName (xmlValidateQName returns 0) and nonempty; otherwise
  // E_INVALIDARG, and nothing changes.
  if (!qname || !text || qname->empty() || xmlValidateQName(as_xml(*qname), 0) != 0) return E_INVALIDARG;
  // An existing attribute with that qualified name is updated in place.
  if (xmlAttrPtr existing = find_attribute(node_, *qname)) {
    return set_attribute_value(document_->doc(), existing, *text);
  }
  const size_t colon = qname->find(':');
  xmlNsPtr ns = nullptr;
  if (colon != std::string::npos) {
    // The prefix is resolved among the declarations in scope at this element. When it is not
    // found, the whole "p:x" becomes the name of an attribute without a namespace.
    ns = xmlSearchNs(document_->doc(), node_, as_xml(qname->substr(0, colon)));
  }
  xmlAttrPtr created = ns ? xmlNewNsProp(node_, ns, as_xml(qname->substr(colon + 1)), as_xml(*text))
                          : xmlNewProp(node_, as_xml(*qname), as_xml(*text));
  return created ? S_OK : E_OUTOFMEMORY;
}

HRESULT Node::get_attribute_node(std::u16string_view name, Node& out) const {
  if (!is_element()) return E_FAIL;
  // The name is only converted, not validated; a malformed name just finds nothing.
  const auto qname = platform::try_to_utf8(name);
  if (!qname) return E_INVALIDARG;
  xmlAttrPtr attr = find_attribute(node_, *qname);
  // A missing attribute gives S_FALSE; a node that is not an element gives E_FAIL.
  if (!attr) return S_FALSE;
  out = document_->handle(reinterpret_cast<xmlNodePtr>(attr));
  return S_OK;
}

HRESULT Node::remove_attribute(std::u16string_view name) const {
  if (!is_element()) return E_FAIL;
  const auto qname = platform::try_to_utf8(name);
  if (!qname) return E_INVALIDARG;
  xmlAttrPtr attr = find_attribute(node_, *qname);
  if (!attr) return S_FALSE;
  xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(attr));
  // The removed attribute is kept rather than freed, so its handles still work.
  // set_attribute_value's detached branch edits such an attribute.
  document_->keep_detached(reinterpret_cast<xmlNodePtr>(attr));
  return S_OK;
}

// A cursor: each call yields the next node in list order. At the end it returns S_FALSE and leaves
// `out` unchanged.
HRESULT NodeList::next_node(Node& out) {
  if (next_ >= nodes_.size()) return S_FALSE;
  out = nodes_[next_++];
  return S_OK;
}

}  // namespace common::dom
