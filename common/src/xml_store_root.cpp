/*
 * Offers cursor-style reading and editing over a DOM document in dom_. Edits and reads act on
 * context; child and sibling steps start from current; selection keeps the rest of the matches
 * from the last path query. MoveTo sets context and current together, so a successful seek leaves
 * both on one node. Seeks and structural edits record their HRESULT in dom_.last_result. The
 * destructor calls Close, which drops every held reference.
 */
#include <climits>
#include <cstdio>

#include "common/xml_store_root.h"
#include "platform/wide_string.h"

using common::dom::Node;
using common::dom::NodeList;

// ".." goes to the parent. A path that does not start with '/' is run from the context when there
// is one; every other path runs from the document element. The old selection is dropped before the
// query, so a failed query leaves none. On success the first match becomes the position, and the
// list stays just past it for SeekNextMatch.
bool MSXML6Root::SelectPath(const char16_t* path) {
  const std::u16string_view text = platform::wide_view(path);
  if (text == u"..") return SeekParent();
  dom_.selection.reset();
  auto list = std::make_shared<NodeList>();
  HRESULT hr;
  if (dom_.context && !text.starts_with(u'/')) {
    hr = dom_.context.select_nodes(text, *list);
  } else {
    // Without a document this returns false and leaves last_result untouched.
    if (!dom_.document) return false;
    Node root;
    hr = dom_.document.document_element(root);
    if (hr == S_OK) hr = root.select_nodes(text, *list);
  }
  dom_.last_result = hr;
  if (hr == S_OK) {
    dom_.selection = list;
    Node first;
    dom_.last_result = list->next_node(first);
    if (dom_.last_result == S_OK) MoveTo(first);
  }
  return dom_.last_result == S_OK;
}

void MSXML6Root::MoveTo(const Node& node) {
  dom_.context = node;
  dom_.current = node;
}

// Both must hold: the level's bit is set in the feature word, and a log object exists.
bool MSXML6Root::LogLevelOn(LogEntryClass level) { return (_getFeatureFlag() & level) && GetLogObject(); }

void MSXML6Root::LogParseError(const common::dom::ParseError& error) {
  if (LogLevelOn(LogEntryError)) _LogFmtError(u"Parse error in line %d: %s\n", error.line, error.reason.c_str());
}

// Skips leading spaces and \t through \r, takes an optional sign, then reads digits up to the
// first non-digit; a null text or no digits gives 0. The result is clamped, so "  -2147483648x"
// gives INT_MIN and "99999999999" gives INT_MAX.
int MSXML6Root::ReadInt(const char16_t* text) {
  if (!text) return 0;
  auto is_space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (is_space(*text)) ++text;
  const bool negative = *text == u'-';
  if (*text == u'-' || *text == u'+') ++text;
  long long value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    // Once the value passes INT_MAX + 1 it stops growing, so long long cannot overflow, and the
    // clamp below still sees a value out of range.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*text - u'0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The buffer needs room for up to 11 characters plus the terminator, which the loop copies as well
// (i <= length).
void MSXML6Root::WriteInt(char16_t* buffer, int value) {
  char narrow[32];
  const int length = std::snprintf(narrow, sizeof narrow, "%d", value);
  for (int i = 0; i <= length; ++i) buffer[i] = static_cast<char16_t>(narrow[i]);
}

MSXML6StoreBase::~MSXML6StoreBase() { Close(); }

// Re-initialising drops the old document first. If creation fails, the store logs the failure,
// keeps no document or schema cache, and last_result is E_OUTOFMEMORY.
bool MSXML6StoreBase::Initialize() {
  if (dom_.document) Close();
  dom_.context.reset();
  dom_.current.reset();
  dom_.document = common::dom::Document::create();
  dom_.last_result = dom_.document ? S_OK : E_OUTOFMEMORY;
  if (!dom_.document) {
    if (LogLevelOn(LogEntryError)) _LogFmtError(u"MSXML6StoreBase::Initialize failed, hr=%x\n", dom_.last_result);
    dom_.document = {};
    dom_.schema_cache.reset();
    return false;
  }
  return true;
}

void MSXML6StoreBase::Close() {
  dom_.context.reset();
  dom_.current.reset();
  dom_.selection.reset();
  dom_.document = {};
  dom_.schema_cache.reset();
}

// The object must have been created with new, and the caller must not use the pointer after this
// call.
void MSXML6StoreBase::Destroy() { delete this; }

// Success means only that selecting "/" worked; the result of the first-child step is ignored.
bool MSXML6StoreBase::SeekRoot() {
  if (!SelectPath(u"/")) return false;
  SeekFirstChild();
  return true;
}

// Works from context, not current; when the parent lookup fails, neither moves.
bool MSXML6StoreBase::SeekParent() {
  if (!dom_.context) return false;
  Node parent;
  dom_.last_result = dom_.context.parent(parent);
  if (dom_.last_result != S_OK) return false;
  MoveTo(parent);
  return true;
}

// Steps from current with the given Node member and falls back to SeekRoot when there is no
// current. SeekRoot comes back here through SeekFirstChild, but only after SelectPath has set
// current, so the recursion stops after one level. A failed step leaves the position as it was.
bool MSXML6StoreBase::SeekFromCurrent(HRESULT (Node::*step)(Node&) const) {
  if (!dom_.current && (!SeekRoot() || !dom_.current)) return false;
  Node next;
  dom_.last_result = (dom_.current.*step)(next);
  if (dom_.last_result == S_OK) MoveTo(next);
  return dom_.last_result == S_OK;
}

bool MSXML6StoreBase::SeekFirstChild() { return SeekFromCurrent(&Node::first_child); }

bool MSXML6StoreBase::SeekNextSibling() { return SeekFromCurrent(&Node::next_sibling); }

// Needs the selection of an earlier successful SelectPath; at the end of the list, last_result is
// not S_OK and the position stays.
bool MSXML6StoreBase::SeekNextMatch() {
  if (!dom_.context || !dom_.selection) return false;
  Node next;
  dom_.last_result = dom_.selection->next_node(next);
  if (dom_.last_result == S_OK) MoveTo(next);
  return dom_.last_result == S_OK;
}

// The length is counted in UTF-16 units; a failure also returns 0 and looks the same as an empty
// name.
DWORD MSXML6StoreBase::GetNameLength() {
  if (!dom_.current && (!SeekRoot() || !dom_.current)) return 0;
  std::u16string name;
  dom_.last_result = dom_.current.name(name);
  return dom_.last_result == S_OK ? static_cast<DWORD>(name.size()) : 0;
}

// Deep-copies the other store's context, appends the copy as the last child of this store's
// context and moves onto it. Because the copy is made first, passing this store itself also works.
// The other store must be an MSXML6StoreBase, and both stores need a context.
bool MSXML6StoreBase::AppendStore(XmlStoreRoot* other) {
  auto* source = dynamic_cast<MSXML6StoreBase*>(other);
  if (!source || !source->dom_.context || !dom_.context) return false;
  Node copy;
  dom_.last_result = source->dom_.context.clone_deep(copy);
  if (dom_.last_result != S_OK) return false;
  Node appended;
  dom_.last_result = dom_.context.append_child(copy, appended);
  if (dom_.last_result != S_OK) return false;
  MoveTo(appended);
  return true;
}

// Puts a deep copy of the other store's context in place of this store's context inside its
// parent, then moves onto the inserted node; if the parent lookup fails, the tree is unchanged.
bool MSXML6StoreBase::ReplaceWithStore(XmlStoreRoot* other) {
  auto* source = dynamic_cast<MSXML6StoreBase*>(other);
  if (!source || !source->dom_.context || !dom_.context) return false;
  Node copy;
  dom_.last_result = source->dom_.context.clone_deep(copy);
  if (dom_.last_result != S_OK) return false;
  Node parent;
  dom_.last_result = dom_.context.parent(parent);
  if (dom_.last_result != S_OK) return false;
  Node inserted;
  dom_.last_result = parent.replace_child(copy, dom_.context, inserted);
  if (dom_.last_result == S_OK) MoveTo(inserted);
  return dom_.last_result == S_OK;
}

// Replaces this whole document with a filtered copy of the other store's context subtree.
// Initialize clears context and current, so the caller must seek again afterwards.
bool MSXML6StoreBase::LoadCopyOf(const MSXML6StoreBase& other, common::dom::CopyFilter* filter) {
  const common::dom::Node source = other.dom_.context;  // kept when `other` is this store
  Close();
  if (!Initialize()) return false;
  dom_.last_result = dom_.document.load_copy(source, filter);
  return dom_.last_result == S_OK;
}

// Returns false without a document; afterwards the store has no position.
bool MSXML6StoreBase::NormaliseText() {
  if (!dom_.document) return false;
  // Text nodes may go: nothing may point at one afterwards.
  dom_.context.reset();
  dom_.current.reset();
  dom_.selection.reset();
  dom_.document.normalise_text();
  return true;
}

// After this call, the other store is closed, and this store holds its normalised document but has
// no position. If the other store has no document, this store is left closed and empty. Passing
// this store only normalises it.
bool MSXML6StoreBase::TakeDocumentOf(MSXML6StoreBase& other) {
  if (&other == this) return NormaliseText();
  Close();
  if (!other.NormaliseText()) return false;
  dom_.document = std::move(other.dom_.document);
  other.Close();
  return true;
}

// A context whose parent lookup fails, such as the document itself, is not removed and the
// position stays.
bool MSXML6StoreBase::RemoveNode() {
  if (!dom_.context) return false;
  Node parent;
  dom_.last_result = dom_.context.parent(parent);
  if (dom_.last_result != S_OK) return false;
  parent.remove_child(dom_.context);
  MoveTo(parent);
  return true;
}

// Returns a heap snapshot of the three references, which the caller releases with FreePosition; it
// returns null when there is no context.
StorePosition* MSXML6StoreBase::GetPosition() {
  if (!dom_.context) return nullptr;
  return new StorePosition{dom_.context, dom_.current, dom_.selection};
}

void MSXML6StoreBase::FreePosition(StorePosition* position) { delete position; }

// A null position is ignored; otherwise context, current and selection are restored exactly as
// captured.
void MSXML6StoreBase::SetPosition(StorePosition* position) {
  if (!position) return;
  dom_.context = position->context;
  dom_.current = position->current;
  dom_.selection = position->selection;
}

// Replaces the context's text with the decimal form of the value; the 32-unit local buffer holds
// any value WriteInt writes.
bool MSXML6StoreBase::SetInt(LONG value) {
  char16_t text[32];
  WriteInt(text, value);
  if (!dom_.context) return false;
  return dom_.context.put_text(text) == S_OK;
}

// Returns 0 with no context, when reading the text fails, or when the text is empty.
DWORD MSXML6StoreBase::GetTextLength() {
  std::u16string text;
  if (!dom_.context || dom_.context.text(text) != S_OK) return 0;
  return static_cast<DWORD>(text.size());
}

// Returns the default only when there is no context or the text cannot be read; non-numeric text
// gives 0 through ReadInt.
LONG MSXML6StoreBase::GetInt(LONG default_value) {
  std::u16string text;
  if (!dom_.context || dom_.context.text(text) != S_OK) return default_value;
  return ReadInt(text.c_str());
}

// Logs the context subtree's XML at info level, or the placeholder when there is no context.
void MSXML6StoreBase::ShowContext() {
  std::u16string text = u"Context is Null.";
  if (dom_.context) dom_.context.xml(text);
  if (LogLevelOn(LogEntryInfo)) _LogFmtInfo(u"Document from Context: %s\n", text.c_str());
}
