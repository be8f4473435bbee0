/*
 * Implements the store helpers; those that read go through PositionGuard, so callers find their
 * cursor where they left it, and ChildCopy restores the target's position itself.
 */
#include "inproc/store_functions.h"

namespace inproc {

PositionGuard::~PositionGuard() {
  // The guard owns the saved position and frees it after restoring.
  if (!saved_) return;
  store_.SetPosition(saved_);
  store_.FreePosition(saved_);
}

bool LoadDocument(MSXML6StoreSTL& store, std::u16string_view text) {
  // The copy gives LoadFromString a terminated string, which a view need not be.
  const std::u16string copy(text);
  return store.LoadFromString(copy.c_str()) && store.SeekRoot();
}

bool HasRootElement(MSXML6StoreSTL& store) {
  std::u16string xml;
  // Only the success of GetDocumentXML counts; the text is dropped.
  return store.GetDocumentXML(xml);
}

int NodeCount(MSXML6StoreSTL& store, const char16_t* xpath) {
  PositionGuard guard(store);
  int count = 0;
  for (bool found = store.Seek(xpath); found; found = store.SeekNextMatch()) ++count;
  return count;
}

namespace {

// `name` + "=" + the value in double quotes, as a predicate.
std::u16string Predicate(std::u16string_view name, const std::u16string& value) {
  return u"[@" + std::u16string(name) + u"=\"" + value + u"\"]";
}

}  // namespace

std::u16string NodePath(MSXML6StoreSTL& store) {
  PositionGuard guard(store);
  std::u16string path;
  bool first = true;
  // Walks upward until the "#document" node or a failed SeekParent, prefixing each step. Example:
  // an ADF item without Type or DependsOnValue under plain Scanner, DocumentSources and List gives
  // /Scanner/DocumentSources/List/Item[@ID="ADF"][not(@DependsOnValue)].
  for (std::u16string name; store.GetName(name) && name != u"#document"; first = false) {
    std::u16string step = u"/" + name;
    std::u16string value;
    if (store.GetAttribute(u"ID", value)) step += Predicate(u"ID", value);
    if (store.GetAttribute(u"Type", value)) step += Predicate(u"Type", value);
    if (first) {
      step += store.GetAttribute(u"DependsOnValue", value) ? Predicate(u"DependsOnValue", value)
                                                           : u"[not(@DependsOnValue)]";
    }
    path.insert(0, step);
    if (!store.SeekParent()) break;
  }
  return path;
}

void ChildCopy(MSXML6StoreSTL& source, MSXML6StoreSTL& target) {
  PositionGuard source_guard(source);
  // A target without a position copies nothing; the position is restored after each append.
  StorePosition* at = target.GetPosition();
  if (!at) return;
  for (bool more = source.SeekFirstChild(); more; more = source.SeekNextSibling()) {
    target.AppendStore(&source);
    target.SetPosition(at);
  }
  target.FreePosition(at);
}

std::u16string RootXml(MSXML6StoreSTL& store) {
  std::u16string xml;
  store.GetDocumentXML(xml);
  return xml;
}

}  // namespace inproc
