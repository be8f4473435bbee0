// XML schema cache and document validation. The schemas of a cache are
// compiled together through a wrapper schema that imports each namespace
// from memory, so that schemas of the cache may refer to one another and
// nothing is ever loaded from elsewhere.
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <memory>

#include "dom_internal.h"
#include "platform/wide_string.h"

namespace common::dom {
namespace {

using Schemas = std::vector<std::pair<std::string, std::string>>;

struct SchemaDeleter {
  void operator()(xmlSchemaPtr schema) const { xmlSchemaFree(schema); }
};
using SchemaPtr = std::unique_ptr<xmlSchema, SchemaDeleter>;

std::string escape_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Compiles the schemas together; null with `capture` holding the reason
// when they do not form a valid schema set.
SchemaPtr compile(const Schemas& schemas) {
  std::string wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
  std::vector<std::string> texts;
  for (const auto& [target_namespace, text] : schemas) {
    const std::string location = std::string(kMemorySchemaScheme) + std::to_string(texts.size());
    if (target_namespace.empty()) {
      wrapper += "<xs:include schemaLocation=\"" + location + "\"/>";
    } else {
      wrapper +=
          "<xs:import namespace=\"" + escape_attribute(target_namespace) + "\" schemaLocation=\"" + location + "\"/>";
    }
    texts.push_back(text);
  }
  wrapper += "</xs:schema>";
  MemorySchemaScope scope(texts);
  xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(wrapper.data(), static_cast<int>(wrapper.size()));
  if (!parser) return nullptr;
  SchemaPtr schema(xmlSchemaParse(parser));
  xmlSchemaFreeParserCtxt(parser);
  return schema;
}

}  // namespace

HRESULT SchemaCache::add(std::u16string_view uri, const Document& schema_document, ParseError& error) {
  ensure_libxml_ready();
  const auto target = platform::try_to_utf8(uri);
  xmlNodePtr root = schema_document.data_ ? xmlDocGetRootElement(schema_document.data_->doc()) : nullptr;
  if (!target || !root) {
    error = ParseError{0, u"The schema document is empty."};
    return E_FAIL;
  }
  xmlChar* declared = xmlGetNoNsProp(root, BAD_CAST "targetNamespace");
  const bool namespace_matches = as_view(declared) == *target;
  xmlFree(declared);
  if (!namespace_matches) {
    error = ParseError{0, u"The schema's target namespace does not match the namespace URI."};
    return E_FAIL;
  }
  auto text = serialise(root);
  if (!text) return E_OUTOFMEMORY;

  Schemas candidate = schemas_;
  std::erase_if(candidate, [&](const auto& entry) { return entry.first == *target; });
  candidate.emplace_back(*target, std::move(*text));
  ErrorCapture capture;
  if (!compile(candidate)) {
    error = capture.has_error() ? capture.error() : ParseError{0, u"The schema is not valid."};
    return E_FAIL;
  }
  schemas_ = std::move(candidate);
  return S_OK;
}

HRESULT Document::validate(ParseError& error) const {
  if (!data_) return E_POINTER;
  if (!schemas_ || schemas_->schemas_.empty()) {
    error = ParseError{0, u"No schema is attached to the document."};
    return E_FAIL;
  }
  ErrorCapture capture;
  SchemaPtr schema = compile(schemas_->schemas_);
  if (!schema) {
    error = capture.has_error() ? capture.error() : ParseError{0, u"The schemas are not valid."};
    return E_FAIL;
  }
  xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(schema.get());
  if (!validator) return E_OUTOFMEMORY;
  const int result = xmlSchemaValidateDoc(validator, data_->doc());
  xmlSchemaFreeValidCtxt(validator);
  if (result == 0) return S_OK;
  error = capture.has_error() ? capture.error() : ParseError{0, u"The document is not valid."};
  return result > 0 ? S_FALSE : E_FAIL;
}

}  // namespace common::dom
