// Input: XML text, then a NUL byte, then XPath paths one per line (all
// UTF-8). Loads the text into a store and, for each path, selects with it
// and reads, walks, edits and removes around the selected nodes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/xml_store.h"
#include "platform/wide_string.h"

namespace {

void exercise(MSXML6StoreSTL& store, MSXML6StoreSTL& other, const std::u16string& path, size_t round) {
  std::u16string out;
  if (store.Seek(path.c_str())) {
    store.GetName(out);
    store.GetText(out);
    store.GetContextXML(out);
    store.GetAttribute(u"a", out);
    StorePosition* position = store.GetPosition();
    for (int i = 0; i < 4 && store.SeekNextMatch(); ++i) store.GetNameLength();
    switch (round % 5) {
      case 0: store.SetValue(path.c_str(), u"v & <w>"); break;
      case 1: store.RemoveNode(); break;
      case 2: store.AppendStore(&other); break;
      case 3: store.ReplaceWithStore(&other); break;
      case 4: store.SetAttribute(path.c_str(), u"x"); break;
    }
    store.SetPosition(position);
    store.GetContextXML(out);
    store.SeekFirstChild();
    store.SeekNextSibling();
    store.FreePosition(position);
  }
  store.GetValue(path.c_str(), out);
  store.GetDocumentXML(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::u16string text = platform::to_utf16(input.substr(0, split));
  MSXML6StoreSTL store;
  MSXML6StoreSTL other;
  other.LoadFromString(text.c_str());
  other.Seek(u"//*[last()]");
  if (!store.LoadFromString(text.c_str()) || split == std::string_view::npos) return 0;
  std::string_view paths = input.substr(split + 1);
  for (size_t round = 0; !paths.empty() && round < 16; ++round) {
    const size_t end = paths.find('\n');
    exercise(store, other, platform::to_utf16(paths.substr(0, end)), round);
    paths = end == std::string_view::npos ? std::string_view() : paths.substr(end + 1);
  }
  return 0;
}
