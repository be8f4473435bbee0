// Shared pieces of the DOM layer: libxml2 start-up, the entity server that
// never loads anything but in-memory schemas, error capture, text
// conversion, serialisation and the post-processing of every load.
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "dom_internal.h"
#include "platform/wide_string.h"
#include "platform/xml_entity_loader.h"

namespace common::dom {
namespace {

// Serves "mk900-schema:<n>" from `data`, the schemas of the current
// validation; every other entity, DTD or schema location is refused: no
// file and no network access ever comes from document or schema text.
_xmlParserInput* serve_memory_schema(const char* url, _xmlParserCtxt* context, const void* data) {
  const auto* schemas = static_cast<const std::vector<std::string>*>(data);
  if (!url || !schemas || !context) return nullptr;
  std::string_view location(url);
  if (!location.starts_with(kMemorySchemaScheme)) return nullptr;
  location.remove_prefix(kMemorySchemaScheme.size());
  size_t index = 0;
  for (char c : location) {
    if (c < '0' || c > '9' || index > schemas->size()) return nullptr;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  if (location.empty() || index >= schemas->size()) return nullptr;
  return xmlNewStringInputStream(context, as_xml((*schemas)[index]));
}

void structured_error(void* context, xmlErrorPtr error) {
  if (context && error) static_cast<ErrorCapture*>(context)->record(*error);
}

void silent_error(void*, const char*, ...) {}

// Visits `root` and its descendants in document order; only element and
// document nodes are entered. `visit` must not unlink nodes.
template <class Visit>
void walk(xmlNodePtr root, Visit visit) {
  xmlNodePtr node = root;
  while (node) {
    visit(node);
    if (node->children && (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE)) {
      node = node->children;
      continue;
    }
    while (node != root && !node->next) node = node->parent;
    if (node == root) break;
    node = node->next;
  }
}

// Work limits for expanding internal entities, so that nested definitions
// cannot make a load take exponential time or memory.
struct ExpansionBudget {
  size_t steps = 1'000'000;
  size_t bytes = 8u << 20;
};
constexpr int kMaxEntityDepth = 40;

bool append_entity_text(xmlDocPtr doc, const xmlChar* name, std::string& out, ExpansionBudget& budget, int depth);

bool append_nodes_text(xmlDocPtr doc, xmlNodePtr first, std::string& out, ExpansionBudget& budget, int depth) {
  if (depth > kMaxEntityDepth) return false;
  for (xmlNodePtr node = first; node; node = node->next) {
    if (budget.steps-- == 0) return false;
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        out += as_view(node->content);
        if (out.size() > budget.bytes) return false;
        break;
      case XML_ENTITY_REF_NODE:
        if (!append_entity_text(doc, node->name, out, budget, depth + 1)) return false;
        break;
      case XML_ELEMENT_NODE:
        if (!append_nodes_text(doc, node->children, out, budget, depth + 1)) return false;
        break;
      default: break;
    }
  }
  return true;
}

// The text of an internal entity; external entities are never read and give
// no text.
bool append_entity_text(xmlDocPtr doc, const xmlChar* name, std::string& out, ExpansionBudget& budget, int depth) {
  if (depth > kMaxEntityDepth) return false;
  xmlEntityPtr entity = xmlGetDocEntity(doc, name);
  if (!entity) return true;
  if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) return true;
  if (entity->children) return append_nodes_text(doc, entity->children, out, budget, depth);
  out += as_view(entity->content);
  return out.size() <= budget.bytes;
}

// Replaces every entity reference (in content and in attribute values) by
// the text it stands for.
bool expand_entity_references(xmlDocPtr doc) {
  std::vector<xmlNodePtr> references;
  walk(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr node) {
    if (node->type == XML_ENTITY_REF_NODE) references.push_back(node);
    if (node->type != XML_ELEMENT_NODE) return;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
      for (xmlNodePtr child = attr->children; child; child = child->next) {
        if (child->type == XML_ENTITY_REF_NODE) references.push_back(child);
      }
    }
  });
  ExpansionBudget budget;
  for (xmlNodePtr reference : references) {
    std::string text;
    if (!append_entity_text(doc, reference->name, text, budget, 0)) return false;
    xmlNodePtr replacement = xmlNewDocTextLen(doc, as_xml(text), static_cast<int>(text.size()));
    if (!replacement) return false;
    xmlReplaceNode(reference, replacement);
    xmlFreeNode(reference);
    // Join the text with its text neighbours, as a parser that substitutes
    // entities would have produced one text node.
    for (xmlNodePtr prev = replacement->prev; prev && prev->type == XML_TEXT_NODE; prev = replacement->prev) {
      xmlNodeAddContent(prev, replacement->content);
      xmlUnlinkNode(replacement);
      xmlFreeNode(replacement);
      replacement = prev;
    }
    while (replacement->next && replacement->next->type == XML_TEXT_NODE) {
      xmlNodePtr next = replacement->next;
      xmlNodeAddContent(replacement, next->content);
      xmlUnlinkNode(next);
      xmlFreeNode(next);
    }
  }
  return true;
}

// Drops text nodes that hold only white space, except inside
// xml:space="preserve"; CDATA sections are kept.
void drop_whitespace_text(xmlDocPtr doc) {
  std::vector<xmlNodePtr> blanks;
  walk(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr node) {
    if (node->type == XML_TEXT_NODE && node->parent && node->parent->type == XML_ELEMENT_NODE &&
        is_whitespace_only(node->content) && xmlNodeGetSpacePreserve(node->parent) != 1) {
      blanks.push_back(node);
    }
  });
  for (xmlNodePtr blank : blanks) {
    xmlUnlinkNode(blank);
    xmlFreeNode(blank);
  }
}

}  // namespace

void ensure_libxml_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // The platform's loader: it outlives this library, which may be unloaded.
    xmlSetExternalEntityLoader(platform::xml_entity_loader);
  });
}

MemorySchemaScope::MemorySchemaScope(const std::vector<std::string>& texts) : scope_(serve_memory_schema, &texts) {}

ErrorCapture::ErrorCapture()
    : previous_structured_(xmlStructuredError),
      previous_structured_context_(xmlStructuredErrorContext),
      previous_generic_(xmlGenericError),
      previous_generic_context_(xmlGenericErrorContext) {
  xmlSetStructuredErrorFunc(this, structured_error);
  xmlSetGenericErrorFunc(nullptr, silent_error);
}

ErrorCapture::~ErrorCapture() {
  xmlSetStructuredErrorFunc(previous_structured_context_, previous_structured_);
  xmlSetGenericErrorFunc(previous_generic_context_, previous_generic_);
}

void ErrorCapture::record(const xmlError& error) {
  if (has_error_ || error.level < XML_ERR_ERROR) return;
  has_error_ = true;
  line_ = error.line;
  message_ = error.message ? error.message : "";
  while (!message_.empty() && is_xml_space(message_.back())) message_.pop_back();
}

ParseError ErrorCapture::error() const { return ParseError{line_, platform::to_utf16(message_)}; }

std::optional<std::string> to_xml_text(std::u16string_view text) {
  auto utf8 = platform::try_to_utf8(text);
  if (!utf8) return std::nullopt;
  for (char16_t unit : text) {
    if ((unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') || unit == 0xFFFE || unit == 0xFFFF) {
      return std::nullopt;
    }
  }
  return utf8;
}

std::u16string from_xml_text(std::string_view text) { return platform::to_utf16(text); }

std::string qualified_name(xmlNodePtr node) {
  std::string name;
  if (node->ns && node->ns->prefix) {
    name = as_view(node->ns->prefix);
    name += ':';
  }
  name += as_view(node->name);
  return name;
}

std::optional<std::string> serialise(xmlNodePtr node, const char* encoding) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return std::nullopt;
  std::optional<std::string> text;
  if (xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encoding, XML_SAVE_NO_DECL)) {
    const long written =
        node->type == XML_DOCUMENT_NODE ? xmlSaveDoc(save, reinterpret_cast<xmlDocPtr>(node)) : xmlSaveTree(save, node);
    if (xmlSaveClose(save) >= 0 && written >= 0) {
      text.emplace(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    }
  }
  xmlBufferFree(buffer);
  return text;
}

void normalise_text(xmlDocPtr doc) {
  std::vector<xmlNodePtr> texts;
  walk(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr node) {
    if (node->type == XML_TEXT_NODE) texts.push_back(node);
  });
  // In document order: a text node whose previous sibling is text (already
  // joined with its own predecessors) goes into it.
  for (xmlNodePtr text : texts) {
    xmlNodePtr prev = text->prev;
    const bool joins = prev && prev->type == XML_TEXT_NODE;
    if (!joins && text->content && *text->content) continue;
    if (joins) xmlNodeAddContent(prev, text->content);
    xmlUnlinkNode(text);
    xmlFreeNode(text);
  }
  drop_whitespace_text(doc);
}

bool finish_loaded_tree(xmlDocPtr doc, const std::string& declaration) {
  if (!expand_entity_references(doc)) return false;
  drop_whitespace_text(doc);
  if (declaration.empty()) return true;
  xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", as_xml(declaration));
  if (!pi) return false;
  if (doc->children) {
    xmlAddPrevSibling(doc->children, pi);
  } else {
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi);
  }
  return true;
}

}  // namespace common::dom
