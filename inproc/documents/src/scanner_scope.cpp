/*
 * Writes the document root's Name as ScannerScope onto chosen ImageQuality children of stream
 * items, so after the merge each scanner's settings still show whose they are. Mono streams get
 * the dynamic items of one ModuleID and DynamicThresholdSensitivity, other streams their level
 * items; the cursor ends on the root.
 */
#include <array>

#include "inproc/settings_merge.h"
#include "inproc/store_functions.h"

namespace inproc {

namespace {

// Requiring DependsOnValue='Dynamic' leaves same-named items without it untagged, as the Mono10
// check in the tests shows.
constexpr std::array kMonoItems = {
    u"Brightness[@ModuleID='6789B04B-49DC-4A13-A477-D3571C42284E'][@DependsOnValue='Dynamic']",
    u"Contrast[@ModuleID='6789B04B-49DC-4A13-A477-D3571C42284E'][@DependsOnValue='Dynamic']",
    u"GammaCorrection[@ModuleID='6789B04B-49DC-4A13-A477-D3571C42284E'][@DependsOnValue='Dynamic']",
    u"DynamicThresholdSensitivity[@ModuleID='6789B04B-49DC-4A13-A477-D3571C42284E']",
};
constexpr std::array kOtherItems = {u"BlackLevel", u"WhiteLevel", u"PredefinedWhiteLevels"};

// Tags the first node each of `items` selects below every node `quality`
// selects.
template <std::size_t N>
void TagItems(MSXML6StoreSTL& store, const char16_t* quality, const std::array<const char16_t*, N>& items,
              const std::u16string& name) {
  for (bool found = store.Seek(quality); found; found = store.SeekNextMatch()) {
    for (const char16_t* item : items) {
      // Returns the cursor to the ImageQuality node, so each item expression is sought relative to
      // it.
      PositionGuard guard(store);
      if (store.Seek(item)) store.SetAttribute(kScannerScope, name.c_str());
    }
  }
}

}  // namespace

void TagScannerScope(MSXML6StoreSTL& store) {
  std::u16string name;
  if (!store.SeekRoot() || !store.GetAttribute(u"Name", name)) return;
  TagItems(store, u"/.//Streams/.//Item[@Type='Mono']/.//ImageQuality", kMonoItems, name);
  store.SeekRoot();
  TagItems(store, u"/.//Streams/.//Item[@Type!='Mono']/.//ImageQuality", kOtherItems, name);
  store.SeekRoot();
}

}  // namespace inproc
