// Pieces shared by the DOM layer's source files: the document data that owns
// a libxml2 tree, string conversion at the libxml2 edge and the capture of
// libxml2's errors.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml_dom.h"
#include "platform/xml_entity_loader.h"

namespace common::dom {

// Owns one libxml2 document and every subtree taken out of it. A subtree
// taken out stays allocated while a handle refers to a node inside it, so
// that handles, selections and saved positions never dangle; the others are
// freed at the next removal and all of them with the document.
class DocumentData : public std::enable_shared_from_this<DocumentData> {
 public:
  explicit DocumentData(xmlDocPtr doc) : doc_(doc) {}
  ~DocumentData();
  DocumentData(const DocumentData&) = delete;
  DocumentData& operator=(const DocumentData&) = delete;

  xmlDocPtr doc() const { return doc_; }
  Node handle(xmlNodePtr node) { return Node(shared_from_this(), node); }

  // Takes over a subtree root that is no longer linked into the tree.
  void keep_detached(xmlNodePtr root);
  // Called when a kept subtree root is linked into the tree again.
  void forget_detached(xmlNodePtr root);

  // The document's XPath context, made on first use and kept: a new context
  // registers every XPath function in a hash table of its own, which cost
  // more than most lookups it served. Null when it cannot be made. Callers
  // hold xpath_mutex() while they use it and set the context node and the
  // evaluation's limits themselves.
  xmlXPathContextPtr xpath_context();
  std::mutex& xpath_mutex() { return xpath_mutex_; }

 private:
  void sweep();

  xmlDocPtr doc_;
  std::vector<xmlNodePtr> detached_;
  std::mutex xpath_mutex_;
  xmlXPathContextPtr xpath_ = nullptr;
};

// xmlInitParser and the process-wide entity loader (the platform's, which
// refuses everything no scope below serves), once.
void ensure_libxml_ready();

// The loader serves these schema texts (by index, as "mk900-schema:<n>") on
// the calling thread while the object lives; nothing else is ever loaded.
class MemorySchemaScope {
 public:
  explicit MemorySchemaScope(const std::vector<std::string>& texts);

 private:
  platform::XmlEntityScope scope_;
};
inline constexpr std::string_view kMemorySchemaScheme = "mk900-schema:";

// Routes libxml2's error reports on the calling thread into this object for
// its lifetime (nothing reaches stderr) and keeps the first error.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  bool has_error() const { return has_error_; }
  ParseError error() const;
  // Called by libxml2's structured error handler.
  void record(const xmlError& error);

 private:
  xmlStructuredErrorFunc previous_structured_;
  void* previous_structured_context_;
  xmlGenericErrorFunc previous_generic_;
  void* previous_generic_context_;
  bool has_error_ = false;
  int line_ = 0;
  std::string message_;
};

inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline const xmlChar* as_xml(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }
inline std::string_view as_view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}
inline bool is_whitespace_only(const xmlChar* text) {
  for (const char c : as_view(text)) {
    if (!is_xml_space(c)) return false;
  }
  return true;
}
// UTF-16 to UTF-8 for libxml2; nullopt for a lone surrogate or a character
// that XML cannot hold (controls other than tab, LF and CR; U+FFFE, U+FFFF).
std::optional<std::string> to_xml_text(std::u16string_view text);
std::u16string from_xml_text(std::string_view text);

// Qualified name of an element or attribute ("prefix:local").
std::string qualified_name(xmlNodePtr node);
// Serialises a node as UTF-8 without an XML declaration; the document node
// serialises its children.
std::optional<std::string> serialise(xmlNodePtr node, const char* encoding = "UTF-8");

// Links `child`, linked nowhere, as the last child of `parent`; text is not
// merged with a text before it.
void link_last(xmlNodePtr parent, xmlNodePtr child);
// Clears the handle counts of a copied subtree (attributes included).
void clear_handle_counts(xmlNodePtr root);
// A deep copy of `node` owned by `doc`, not linked anywhere, with no handle
// counted on it.
xmlNodePtr copy_into(xmlNodePtr node, xmlDocPtr doc);

// Makes the text of a built tree what a parser gives: adjacent text nodes
// joined, empty ones dropped, then whitespace-only text dropped as at every
// load (see finish_loaded_tree).
void normalise_text(xmlDocPtr doc);

// The parser's post-processing shared by every load: internal entity
// references expanded to text, whitespace-only text dropped (outside
// xml:space="preserve"), and the XML declaration kept as a PI node "xml".
// False when an expansion exceeds its budget.
bool finish_loaded_tree(xmlDocPtr doc, const std::string& declaration);

}  // namespace common::dom
