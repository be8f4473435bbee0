// Documents of the DOM layer: creation, loading from text and files,
// saving, element creation, and the kept-alive subtrees taken out of a tree.
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "dom_internal.h"
#include "platform/wide_string.h"

namespace common::dom {
namespace {

// Never NOENT, DTDLOAD or DTDATTR: entities are expanded by the layer itself
// (internal ones only) and nothing outside the text is ever read.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
constexpr int kStringParseOptions = kParseOptions | XML_PARSE_IGNORE_ENC;

size_t handle_count(xmlNodePtr node) { return reinterpret_cast<uintptr_t>(node->_private); }

bool subtree_referenced(xmlNodePtr root) {
  if (root->type == XML_ATTRIBUTE_NODE) return handle_count(root) != 0;
  bool referenced = false;
  // Descendants of a kept subtree are only reachable through handles, and
  // each handle counts on its node; attributes included.
  std::vector<xmlNodePtr> stack{root};
  while (!stack.empty() && !referenced) {
    xmlNodePtr node = stack.back();
    stack.pop_back();
    if (handle_count(node) != 0) referenced = true;
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
      if (handle_count(reinterpret_cast<xmlNodePtr>(attr)) != 0) referenced = true;
    }
    for (xmlNodePtr child = node->children; child; child = child->next) stack.push_back(child);
  }
  return referenced;
}

void free_subtree(xmlNodePtr root) {
  if (root->type == XML_ATTRIBUTE_NODE) {
    xmlFreeProp(reinterpret_cast<xmlAttrPtr>(root));
  } else {
    xmlFreeNode(root);
  }
}

// Refuses a document type declaration in text loads: the parser stops at the
// declaration's name, before any of its internal subset is read.
struct StringParseState {
  bool doctype_seen = false;
  int doctype_line = 0;
};

void refuse_doctype(void* user_data, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* context = static_cast<xmlParserCtxtPtr>(user_data);
  auto* state = static_cast<StringParseState*>(context->_private);
  state->doctype_seen = true;
  state->doctype_line = context->input ? context->input->line : 0;
  xmlStopParser(context);
}

// The text between "<?xml" and "?>" when `text` starts with a declaration.
std::string declaration_in_text(std::string_view text) {
  if (text.size() < 6 || !text.starts_with("<?xml") || !is_xml_space(text[5])) return {};
  const size_t end = text.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view body = text.substr(5, end - 5);
  while (!body.empty() && is_xml_space(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_xml_space(body.back())) body.remove_suffix(1);
  return std::string(body);
}

// The declaration of a parsed file, rebuilt from what the parser recorded.
std::string declaration_of(xmlDocPtr doc) {
  if (doc->standalone == -1) return {};  // the file had no declaration
  std::string text = "version=\"";
  text += doc->version ? as_view(doc->version) : "1.0";
  text += '"';
  if (doc->encoding) {
    text += " encoding=\"";
    text += as_view(doc->encoding);
    text += '"';
  }
  if (doc->standalone >= 0) text += doc->standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
  return text;
}

// The encoding a declaration PI names, or "" when it names none.
std::string declared_encoding(xmlDocPtr doc) {
  xmlNodePtr first = doc->children;
  if (!first || first->type != XML_PI_NODE || as_view(first->name) != "xml") return {};
  std::string_view content = as_view(first->content);
  const size_t key = content.find("encoding");
  if (key == std::string_view::npos) return {};
  size_t open = content.find_first_of("\"'", key);
  if (open == std::string_view::npos) return {};
  const size_t close = content.find(content[open], open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(content.substr(open + 1, close - open - 1));
}

// Visits the children of `parent` and their subtrees for `filter`, and
// unlinks and frees those it leaves out. The tree is a fresh copy: no
// handle refers into it.
void leave_out(xmlNodePtr parent, CopyFilter& filter) {
  for (xmlNodePtr child = parent->children; child;) {
    xmlNodePtr next = child->next;
    const NodeView view(child);
    bool kept = filter.enter(view);
    if (kept) {
      if (child->type == XML_ELEMENT_NODE) leave_out(child, filter);
      kept = filter.keep(view);
    }
    if (!kept) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    child = next;
  }
}

// Whether an element or attribute of the subtree is in a namespace (the
// XML namespace of xml:space and the like aside). A copy of a single node
// declares such a namespace on itself when the declaration sits above it,
// unlike a copy of the whole subtree, so such a subtree is copied whole.
bool uses_namespaces(xmlNodePtr element) {
  if (element->ns) return true;
  for (xmlAttrPtr attr = element->properties; attr; attr = attr->next) {
    if (attr->ns && !xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE)) return true;
  }
  for (xmlNodePtr child = element->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && uses_namespaces(child)) return true;
  }
  return false;
}

// Copies the children of `from` under `to`, its copy, as a whole copy made
// as load_copy makes it and then leave_out would leave them, without copying
// what the filter leaves out at enter: a run of text nodes becomes one text
// node, and one that is empty, or blank outside xml:space="preserve", is not
// copied. False when memory runs out.
bool copy_kept_children(xmlNodePtr from, xmlNodePtr to, xmlDocPtr doc, CopyFilter& filter) {
  for (xmlNodePtr child = from->children; child; child = child->next) {
    xmlNodePtr first = child;
    if (child->type == XML_TEXT_NODE) {
      bool blank = true;
      bool empty = true;
      for (;; child = child->next) {
        blank = blank && is_whitespace_only(child->content);
        empty = empty && (!child->content || !*child->content);
        if (!child->next || child->next->type != XML_TEXT_NODE) break;
      }
      if (empty || (blank && xmlNodeGetSpacePreserve(to) != 1)) continue;
    }
    const NodeView view(first);
    if (!filter.enter(view)) continue;
    xmlNodePtr copy = xmlDocCopyNode(first, doc, first->type == XML_ELEMENT_NODE ? 2 : 1);
    if (!copy) return false;
    clear_handle_counts(copy);
    link_last(to, copy);
    if (first != child) {
      for (xmlNodePtr text = first->next; text != child->next; text = text->next)
        xmlNodeAddContent(copy, text->content);
    }
    if (first->type == XML_ELEMENT_NODE && !copy_kept_children(first, copy, doc, filter)) return false;
    if (!filter.keep(view)) {
      xmlUnlinkNode(copy);
      xmlFreeNode(copy);
    }
  }
  return true;
}

std::shared_ptr<DocumentData> empty_document() {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) return nullptr;
  return std::make_shared<DocumentData>(doc);
}

}  // namespace

DocumentData::~DocumentData() {
  if (xpath_) xmlXPathFreeContext(xpath_);
  for (xmlNodePtr root : detached_) free_subtree(root);
  xmlFreeDoc(doc_);
}

xmlXPathContextPtr DocumentData::xpath_context() {
  if (!xpath_) xpath_ = xmlXPathNewContext(doc_);
  return xpath_;
}

void DocumentData::keep_detached(xmlNodePtr root) {
  // Namespace declarations the subtree used may sit on its old ancestors;
  // declare them on the subtree itself before those can go away.
  if (root->type == XML_ELEMENT_NODE) xmlReconciliateNs(doc_, root);
  if (root->type == XML_ATTRIBUTE_NODE && reinterpret_cast<xmlAttrPtr>(root)->atype == XML_ATTRIBUTE_ID) {
    xmlRemoveID(doc_, reinterpret_cast<xmlAttrPtr>(root));
  }
  detached_.push_back(root);
  sweep();
}

void DocumentData::forget_detached(xmlNodePtr root) { std::erase(detached_, root); }

void DocumentData::sweep() {
  std::erase_if(detached_, [](xmlNodePtr root) {
    if (subtree_referenced(root)) return false;
    free_subtree(root);
    return true;
  });
}

Document Document::create() {
  ensure_libxml_ready();
  return Document(empty_document());
}

HRESULT Document::load_xml(std::u16string_view text, ParseError& error) {
  ensure_libxml_ready();
  auto fresh = empty_document();
  if (!fresh) return E_OUTOFMEMORY;
  data_ = fresh;
  if (!text.empty() && text.front() == u'\xFEFF') text.remove_prefix(1);
  const auto utf8 = platform::try_to_utf8(text);
  if (!utf8 || utf8->size() > INT_MAX) {
    error = ParseError{0, u"The text is not valid UTF-16."};
    return S_FALSE;
  }
  ErrorCapture capture;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return E_OUTOFMEMORY;
  StringParseState state;
  context->_private = &state;
  context->sax->internalSubset = refuse_doctype;
  xmlDocPtr doc =
      xmlCtxtReadMemory(context, utf8->data(), static_cast<int>(utf8->size()), nullptr, "UTF-8", kStringParseOptions);
  xmlFreeParserCtxt(context);
  if (state.doctype_seen) {
    xmlFreeDoc(doc);
    error = ParseError{state.doctype_line, u"A document type declaration is not allowed."};
    return S_FALSE;
  }
  if (!doc || !finish_loaded_tree(doc, declaration_in_text(*utf8))) {
    xmlFreeDoc(doc);
    error = capture.has_error() ? capture.error() : ParseError{0, u"The text could not be parsed."};
    return S_FALSE;
  }
  data_ = std::make_shared<DocumentData>(doc);
  return S_OK;
}

HRESULT Document::load_copy(const Node& element, CopyFilter* filter) {
  ensure_libxml_ready();
  auto fresh = empty_document();
  if (!fresh) return E_OUTOFMEMORY;
  data_ = fresh;
  if (!element.node_ || element.node_->type != XML_ELEMENT_NODE) return E_INVALIDARG;
  if (filter && !uses_namespaces(element.node_)) {
    xmlNodePtr copy = xmlDocCopyNode(element.node_, data_->doc(), 2);
    if (!copy) return E_OUTOFMEMORY;
    clear_handle_counts(copy);
    xmlDocSetRootElement(data_->doc(), copy);
    return copy_kept_children(element.node_, copy, data_->doc(), *filter) ? S_OK : E_OUTOFMEMORY;
  }
  xmlNodePtr copy = copy_into(element.node_, data_->doc());
  if (!copy) return E_OUTOFMEMORY;
  xmlDocSetRootElement(data_->doc(), copy);
  dom::normalise_text(data_->doc());
  if (filter) leave_out(copy, *filter);
  return S_OK;
}

void Document::normalise_text() {
  if (data_) dom::normalise_text(data_->doc());
}

HRESULT Document::load_file(std::u16string_view path, ParseError& error) {
  ensure_libxml_ready();
  auto fresh = empty_document();
  if (!fresh) return E_OUTOFMEMORY;
  data_ = fresh;
  const auto narrow_path = platform::try_to_utf8(path);
  std::string bytes;
  if (narrow_path && !narrow_path->empty()) {
    std::ifstream in(*narrow_path, std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) bytes.clear();
  }
  if (bytes.empty() || bytes.size() > INT_MAX) {
    error = ParseError{0, u"The file could not be read."};
    return S_FALSE;
  }
  ErrorCapture capture;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return E_OUTOFMEMORY;
  xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), narrow_path->c_str(),
                                    nullptr, kParseOptions);
  xmlFreeParserCtxt(context);
  if (!doc || !finish_loaded_tree(doc, declaration_of(doc))) {
    xmlFreeDoc(doc);
    error = capture.has_error() ? capture.error() : ParseError{0, u"The file could not be parsed."};
    return S_FALSE;
  }
  data_ = std::make_shared<DocumentData>(doc);
  return S_OK;
}

HRESULT Document::save(std::u16string_view path) const {
  if (!data_) return E_POINTER;
  const auto narrow_path = platform::try_to_utf8(path);
  if (!narrow_path || narrow_path->empty()) return E_INVALIDARG;
  std::string encoding = declared_encoding(data_->doc());
  if (encoding.empty()) encoding = "UTF-8";
  if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str())) {
    xmlCharEncCloseFunc(handler);
  } else {
    return E_FAIL;
  }
  ErrorCapture capture;
  const auto text = serialise(reinterpret_cast<xmlNodePtr>(data_->doc()), encoding.c_str());
  if (!text) return E_FAIL;
  std::ofstream out(*narrow_path, std::ios::binary | std::ios::trunc);
  out.write(text->data(), static_cast<std::streamsize>(text->size()));
  out.close();
  return out ? S_OK : E_ACCESSDENIED;
}

Node Document::as_node() const {
  if (!data_) return Node();
  return data_->handle(reinterpret_cast<xmlNodePtr>(data_->doc()));
}

HRESULT Document::document_element(Node& out) const {
  if (!data_) return E_POINTER;
  xmlNodePtr root = xmlDocGetRootElement(data_->doc());
  if (!root) return S_FALSE;
  out = data_->handle(root);
  return S_OK;
}

HRESULT Document::create_element(std::u16string_view name, std::u16string_view namespace_uri, Node& out) const {
  if (!data_) return E_POINTER;
  const auto qname = to_xml_text(name);
  const auto uri = to_xml_text(namespace_uri);
  if (!qname || !uri || qname->empty() || xmlValidateQName(as_xml(*qname), 0) != 0) return E_FAIL;
  const size_t colon = qname->find(':');
  const std::string prefix = colon == std::string::npos ? std::string() : qname->substr(0, colon);
  const std::string local = colon == std::string::npos ? *qname : qname->substr(colon + 1);
  if (!prefix.empty() && uri->empty()) return E_FAIL;
  xmlNodePtr element = xmlNewDocNode(data_->doc(), nullptr, as_xml(local), nullptr);
  if (!element) return E_OUTOFMEMORY;
  if (!uri->empty()) {
    xmlNsPtr ns = xmlNewNs(element, as_xml(*uri), prefix.empty() ? nullptr : as_xml(prefix));
    if (!ns) {
      xmlFreeNode(element);
      return E_FAIL;
    }
    xmlSetNs(element, ns);
  }
  out = data_->handle(element);
  data_->keep_detached(element);
  return S_OK;
}

}  // namespace common::dom
