// Small operations on the support library's XML store that the settings
// merge is built from. Each leaves the store's cursor where it found it
// (PositionGuard), except where a comment says otherwise.
#pragma once

#include <string>

#include "common/xml_store.h"

namespace inproc {

// Saves the store's position when made and restores it when destroyed. A
// store without a current position saves and restores nothing.
class PositionGuard {
 public:
  explicit PositionGuard(XmlStoreRoot& store) : store_(store), saved_(store.GetPosition()) {}
  ~PositionGuard();
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  XmlStoreRoot& store_;
  StorePosition* saved_;
};

// Loads `text` into `store` and moves to its root element; false when the
// text does not parse or has no root element.
bool LoadDocument(MSXML6StoreSTL& store, std::u16string_view text);
// Whether the store holds a document with a root element.
bool HasRootElement(MSXML6StoreSTL& store);
// The number of nodes `xpath` selects (0 for none or an expression the store
// cannot evaluate).
int NodeCount(MSXML6StoreSTL& store, const char16_t* xpath);
// An absolute expression that finds the store's current node again: from the
// root down, each step "/" + name, then [@ID="…"] where the step has an ID
// and [@Type="…"] where it has a Type; the last step (the node itself) ends
// with [@DependsOnValue="…"], or [not(@DependsOnValue)] without one.
std::u16string NodePath(MSXML6StoreSTL& store);
// Appends a deep copy of each child of the source's current node, in order,
// under the target's current node.
void ChildCopy(MSXML6StoreSTL& source, MSXML6StoreSTL& target);
// The root element's XML; empty without one.
std::u16string RootXml(MSXML6StoreSTL& store);

}  // namespace inproc
