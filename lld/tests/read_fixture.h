// Reading through the library's Read export: one block, a whole job, and the
// values of a block's metadata document.
#pragma once

#include <string>
#include <vector>

#include "common/xml_store.h"
#include "lld/lld_exports.h"
#include "lld/qrm_base_lld.h"
#include "platform/bstr.h"
#include "platform/wide_string.h"

namespace lldtest {

// One Read call.
struct Block {
  BOOL ok = FALSE;
  size_t size = 0;
  DWORD boundary = 0;
  std::u16string meta;
};

// A value of a metadata document; "<none>" when it has none.
inline std::u16string Value(const std::u16string& document, const char16_t* path) {
  MSXML6StoreSTL store;
  std::u16string text;
  if (!store.LoadFromString(document.c_str()) || !store.SeekRoot() || !store.GetValue(path, text)) return u"<none>";
  return text;
}
inline int IntValue(const std::u16string& document, const char16_t* path) {
  return std::stoi(platform::to_utf8(Value(document, path)));
}

// Reads one block of up to `capacity` bytes into `buffer`.
inline Block ReadBlock(void* handle, std::vector<BYTE>& buffer, size_t capacity, DWORD boundary_before = 0) {
  Block block;
  block.size = capacity;
  block.boundary = boundary_before;
  BSTR meta = nullptr;
  block.ok = Read(handle, buffer.data(), &block.size, &meta, &block.boundary);
  platform::Bstr owned;
  owned.attach(meta);
  block.meta = owned.str();
  return block;
}

// Reads blocks until a page ends (or a read fails); the page's bytes are
// appended to `page`.
inline std::vector<Block> ReadPage(void* handle, std::vector<BYTE>& page, size_t capacity = 4 << 20) {
  std::vector<BYTE> buffer(capacity);
  std::vector<Block> blocks;
  do {
    blocks.push_back(ReadBlock(handle, buffer, capacity));
    page.insert(page.end(), buffer.begin(), buffer.begin() + static_cast<long>(blocks.back().size));
  } while (blocks.back().ok && blocks.back().boundary == lld::LLD_BOUNDARY_DATA && blocks.size() < 10000);
  return blocks;
}

}  // namespace lldtest
