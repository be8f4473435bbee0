/*
 * Implements the store's public API once for any caller string type S and character type C.
 * Incoming C text is wrapped into a platform::Bstr through CharsToBstr (Wrap), and results go back
 * through AssignString (Assign), so the same DOM code serves both std::u16string and Bstr callers.
 * Loads rebuild the document through Close and Initialize. Element, attribute and value calls act
 * on the context set by the base class seeks. Schemas collect in a cache created on first use,
 * which Validate attaches before it checks the document.
 */
#include "common/xml_store_tmpl.h"

#include <new>

using common::dom::Document;
using common::dom::Node;
using common::dom::ParseError;
using common::dom::SchemaCache;

// Each view of the returned wrapper is used within one full expression, and the temporary lives
// until that expression ends.
template <class S, class C>
platform::Bstr MSXML6StoreTmpl<S, C>::Wrap(const C* text) {
  platform::Bstr wrapper;
  CharsToBstr(wrapper, text);
  return wrapper;
}

// Sends the text through a temporary Bstr, so both string types take the same AssignString path.
template <class S, class C>
void MSXML6StoreTmpl<S, C>::Assign(S& out, const std::u16string& text) {
  AssignString(out, platform::Bstr(std::u16string_view(text)));
}

// Returns the default only when get fails; otherwise the text goes through ReadInt, so "abc" gives
// 0. Both policies' GetChars set must_free false, so FreeBuffer does not run for them.
template <class S, class C>
template <class Get>
int MSXML6StoreTmpl<S, C>::ReadIntOr(int default_value, Get get) {
  S text{};
  if (!get(text)) return default_value;
  bool must_free = false;
  C* chars = GetChars(text, must_free);
  const int value = ReadInt(chars);
  if (must_free) FreeBuffer(&chars);
  return value;
}

// The old document and position are gone even when the parse then fails; an Initialize failure
// leaves no document and returns false.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::LoadFromString(const C* text) {
  this->Close();
  this->Initialize();
  if (!dom_.document) return false;
  ParseError error;
  dom_.last_result = dom_.document.load_xml(Wrap(text).view(), error);
  if (dom_.last_result != S_OK) LogParseError(error);
  return dom_.last_result == S_OK;
}

template <class S, class C>
bool MSXML6StoreTmpl<S, C>::LoadFromFile(const C* path) {
  this->Close();
  this->Initialize();
  if (!dom_.document) return false;
  ParseError error;
  dom_.last_result = dom_.document.load_file(Wrap(path).view(), error);
  if (dom_.last_result != S_OK) LogParseError(error);
  return dom_.last_result == S_OK;
}

// SUCCEEDED accepts any non-negative HRESULT, unlike the S_OK checks elsewhere; last_result is not
// updated.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::SaveToFile(const C* path) {
  if (!dom_.document) return false;
  return SUCCEEDED(dom_.document.save(Wrap(path).view()));
}

// Serialises the document element's subtree whatever the current position is.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::GetDocumentXML(S& out) {
  if (!dom_.document) return false;
  Node root;
  std::u16string text;
  if (dom_.document.document_element(root) != S_OK || root.xml(text) != S_OK) return false;
  Assign(out, text);
  return true;
}

template <class S, class C>
bool MSXML6StoreTmpl<S, C>::GetContextXML(S& out) {
  if (!dom_.context) return false;
  std::u16string text;
  dom_.last_result = dom_.context.xml(text);
  if (dom_.last_result != S_OK) return false;
  Assign(out, text);
  return true;
}

// The wrapper is kept in a named variable because SelectPath takes a raw pointer, which stays
// valid only while the wrapper lives.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::Seek(const C* path) {
  const platform::Bstr wrapper = Wrap(path);
  return SelectPath(wrapper.get());
}

// Reads the name of current, not context, and falls back to SeekRoot just as GetNameLength does.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::GetName(S& out) {
  if (!dom_.current && (!this->SeekRoot() || !dom_.current)) return false;
  std::u16string name;
  dom_.last_result = dom_.current.name(name);
  if (dom_.last_result != S_OK) return false;
  Assign(out, name);
  return true;
}

// Appends the new element under the context or, when there is none, under the document node, then
// makes it the position. AddElement passes an empty URI.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::AddElementNS(const C* name, const C* uri) {
  if (!dom_.document) return false;
  Node created;
  dom_.last_result = dom_.document.create_element(Wrap(name).view(), Wrap(uri).view(), created);
  if (dom_.last_result != S_OK || !created) return false;
  const Node parent = dom_.context ? dom_.context : dom_.document.as_node();
  Node appended;
  dom_.last_result = parent.append_child(created, appended);
  if (dom_.last_result == S_OK) MoveTo(appended);
  return dom_.last_result == S_OK;
}

template <class S, class C>
bool MSXML6StoreTmpl<S, C>::AddElement(const C* name) {
  return AddElementNS(name, u"");
}

// Works only on an element context; any other node sets last_result to E_NOINTERFACE. The HRESULT
// of the set itself is not stored.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::SetAttribute(const C* name, const C* value) {
  if (!dom_.context) return false;
  dom_.last_result = dom_.context.is_element() ? S_OK : E_NOINTERFACE;
  if (dom_.last_result != S_OK) return false;
  return dom_.context.set_attribute(Wrap(name).view(), Wrap(value).view()) == S_OK;
}

// A missing attribute returns false and leaves out untouched.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::GetAttribute(const C* name, S& out) {
  if (!dom_.context) return false;
  Node attribute;
  std::u16string text;
  if (dom_.context.get_attribute_node(Wrap(name).view(), attribute) != S_OK || attribute.text(text) != S_OK) {
    return false;
  }
  Assign(out, text);
  return true;
}

// If FormatInt cannot allocate, the buffer stays null and is passed on as it is.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::SetAttributeInt(const C* name, int value) {
  C* buffer = nullptr;
  FormatInt(&buffer, value);
  const bool result = SetAttribute(name, buffer);
  FreeBuffer(&buffer);
  return result;
}

// A missing attribute and an empty value both give 0.
template <class S, class C>
DWORD MSXML6StoreTmpl<S, C>::GetAttributeLength(const C* name) {
  if (!dom_.context) return 0;
  Node attribute;
  std::u16string text;
  if (dom_.context.get_attribute_node(Wrap(name).view(), attribute) != S_OK || attribute.text(text) != S_OK) {
    return 0;
  }
  return static_cast<DWORD>(text.size());
}

// Returns the default only when the attribute is missing; a non-numeric value gives 0.
template <class S, class C>
int MSXML6StoreTmpl<S, C>::GetAttributeInt(const C* name, int default_value) {
  return ReadIntOr(default_value, [&](S& text) { return GetAttribute(name, text); });
}

template <class S, class C>
bool MSXML6StoreTmpl<S, C>::RemoveAttribute(const C* name) {
  if (!dom_.context) return false;
  dom_.last_result = dom_.context.is_element() ? S_OK : E_NOINTERFACE;
  if (dom_.last_result != S_OK) return false;
  return dom_.context.remove_attribute(Wrap(name).view()) == S_OK;
}

template <class S, class C>
bool MSXML6StoreTmpl<S, C>::SetText(const C* value) {
  if (!dom_.context) return false;
  return dom_.context.put_text(Wrap(value).view()) == S_OK;
}

// Tries three cases in order. A node matching path under the context gets the text; otherwise a
// context whose own name equals path gets it; otherwise a new element named path and holding the
// text is appended to the context. With context <a>, SetValue("b", "1") appends <b>1</b>, and a
// second call overwrites it. The position never moves.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::SetValue(const C* path, const C* value) {
  if (!dom_.context) return false;
  const platform::Bstr path_text = Wrap(path);
  const platform::Bstr value_text = Wrap(value);
  Node found;
  if (dom_.context.select_single_node(path_text.view(), found) == S_OK) {
    return found.put_text(value_text.view()) == S_OK;
  }
  std::u16string own_name;
  if (dom_.context.name(own_name) == S_OK && own_name == path_text.view()) {
    return dom_.context.put_text(value_text.view()) == S_OK;
  }
  if (!dom_.document) return false;
  Node created;
  dom_.last_result = dom_.document.create_element(path_text.view(), u"", created);
  // Any success code from create_element is accepted here, not only S_OK.
  if (FAILED(dom_.last_result) || !created) return false;
  if (created.put_text(value_text.view()) != S_OK) return false;
  Node appended;
  dom_.last_result = dom_.context.append_child(created, appended);
  return SUCCEEDED(dom_.last_result);
}

template <class S, class C>
bool MSXML6StoreTmpl<S, C>::SetValueInt(const C* path, int value) {
  C* buffer = nullptr;
  FormatInt(&buffer, value);
  const bool result = SetValue(path, buffer);
  FreeBuffer(&buffer);
  return result;
}

template <class S, class C>
bool MSXML6StoreTmpl<S, C>::GetText(S& out) {
  if (!dom_.context) return false;
  std::u16string text;
  if (dom_.context.text(text) != S_OK) return false;
  Assign(out, text);
  return true;
}

// Runs the query relative to the context and reads only the first match.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::GetValue(const C* path, S& out) {
  if (!dom_.context) return false;
  Node found;
  std::u16string text;
  if (dom_.context.select_single_node(Wrap(path).view(), found) != S_OK || found.text(text) != S_OK) return false;
  Assign(out, text);
  return true;
}

template <class S, class C>
DWORD MSXML6StoreTmpl<S, C>::GetValueLength(const C* path) {
  if (!dom_.context) return 0;
  Node found;
  std::u16string text;
  if (dom_.context.select_single_node(Wrap(path).view(), found) != S_OK || found.text(text) != S_OK) return 0;
  return static_cast<DWORD>(text.size());
}

template <class S, class C>
int MSXML6StoreTmpl<S, C>::GetValueInt(const C* path, int default_value) {
  return ReadIntOr(default_value, [&](S& text) { return GetValue(path, text); });
}

// Parses each schema text into its own document and adds it to the cache under uri. A parse
// failure is logged and leaves the existing cache as it was.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::AddSchema(const C* uri, const C* text) {
  if (!dom_.document) return false;
  if (!dom_.schema_cache) {
    dom_.schema_cache.reset(new (std::nothrow) SchemaCache());
    dom_.last_result = dom_.schema_cache ? S_OK : E_OUTOFMEMORY;
    if (!dom_.schema_cache) {
      if (LogLevelOn(LogEntryError)) _LogFmtError(u"MSXML6StoreTmpl::AddSchema failed, hr=%x\n", dom_.last_result);
      return false;
    }
  }
  Document schema = Document::create();
  dom_.last_result = schema ? S_OK : E_OUTOFMEMORY;
  if (!schema) {
    if (LogLevelOn(LogEntryError)) _LogFmtError(u"MSXML6Store::Initialize failed, hr=%x\n", dom_.last_result);
    return false;
  }
  ParseError error;
  if (schema.load_xml(Wrap(text).view(), error) != S_OK) {
    LogParseError(error);
    return false;
  }
  return dom_.schema_cache->add(Wrap(uri).view(), schema, error) == S_OK;
}

// Returns false when there is no document or nothing has been cached.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::ClearSchemas() {
  if (!dom_.document || !dom_.schema_cache) return false;
  dom_.schema_cache.reset();
  return true;
}

// Attaches the cache on every call, so schemas added since the last check are used. Validation
// errors are logged as parse errors, and last_result is left untouched.
template <class S, class C>
bool MSXML6StoreTmpl<S, C>::Validate() {
  if (!dom_.document || !dom_.schema_cache) return false;
  dom_.document.put_schemas(dom_.schema_cache);
  ParseError error;
  const HRESULT hr = dom_.document.validate(error);
  if (hr != S_OK) LogParseError(error);
  return hr == S_OK;
}

// These instantiations serve std::u16string callers and Bstr callers, both taking char16_t input.
template class MSXML6StoreTmpl<std::u16string, char16_t>;
template class MSXML6StoreTmpl<platform::Bstr, char16_t>;
