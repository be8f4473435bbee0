// The metadata reader over well-formed and malformed headers: it hands on
// the document and the sides' data as the header says, and nothing that
// would lie outside the mapping. Each mapping is a heap block of exactly
// its size, so the address sanitizer catches any read past it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "meta_reader.h"

namespace inproctest {
namespace {

constexpr uint64_t kSize = 256;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A mapping of `size` bytes: `header`, then "<Op/>" with its terminator at
// offset 40, then the bytes 1, 2, 3, ... to the end.
std::vector<BYTE> Mapping(const MetaBufferHeader& header, uint64_t size = kSize) {
  std::vector<BYTE> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i + 1);
  const std::u16string document = u"<Op/>";
  std::memcpy(bytes.data() + 40, document.c_str(), (document.size() + 1) * 2);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

TEST(MetaReader, HeaderTable) {
  const MetaBufferHeader valid = MakeMetaBufferHeader(5, 20);  // background at 52, 20 bytes
  const struct {
    const char* name;
    MetaBufferHeader header;
    const char16_t* document;
    uint64_t front_offset, front, back_offset, back;
  } cases[] = {
      {"valid, two halves", valid, u"<Op/>", 52, 10, 62, 10},
      {"zeroed (nothing written)", {}, u"", 0, 0, 0, 0},
      {"front side only", {40, 12, 52, 20, 0}, u"<Op/>", 52, 20, 0, 0},
      {"rear side only", {40, 12, 52, 20, 1}, u"<Op/>", 0, 0, 52, 20},
      {"odd count drops the last byte", {40, 12, 52, 21, 2}, u"<Op/>", 52, 10, 62, 10},
      {"unknown side code", {40, 12, 52, 20, 3}, u"<Op/>", 0, 0, 0, 0},
      {"no data", {40, 12, 52, 0, 2}, u"<Op/>", 0, 0, 0, 0},
      {"document inside the header", {8, 12, 52, 20, 2}, u"", 52, 10, 62, 10},
      {"document past the end", {kSize, 12, 52, 20, 2}, u"", 52, 10, 62, 10},
      {"document offset huge", {kMax, 12, 52, 20, 2}, u"", 52, 10, 62, 10},
      {"data past the end", {40, 12, kSize - 4, 20, 2}, u"<Op/>", 0, 0, 0, 0},
      {"data count overflows", {40, 12, 52, kMax - 40, 2}, u"<Op/>", 0, 0, 0, 0},
      {"data inside the header", {40, 12, 16, 20, 0}, u"<Op/>", 0, 0, 0, 0},
      {"data up to the last byte", {40, 12, kSize - 20, 20, 0}, u"<Op/>", kSize - 20, 20, 0, 0},
  };
  for (const auto& c : cases) {
    const std::vector<BYTE> bytes = Mapping(c.header);
    const inproc::MetaContents contents = inproc::ReadMetaBuffer(bytes.data(), bytes.size());
    EXPECT_EQ(contents.document, c.document) << c.name;
    EXPECT_EQ(contents.front.size(), c.front) << c.name;
    EXPECT_EQ(contents.back.size(), c.back) << c.name;
    if (c.front) {
      EXPECT_EQ(contents.front.data(), bytes.data() + c.front_offset) << c.name;
    }
    if (c.back) {
      EXPECT_EQ(contents.back.data(), bytes.data() + c.back_offset) << c.name;
    }
  }
}

TEST(MetaReader, DocumentWithoutTerminatorInsideTheMappingIsNotRead) {
  // The document's units run to the mapping's last byte without a NUL.
  std::vector<BYTE> bytes(64, 'A');
  const MetaBufferHeader header{40, 24, 64, 0, 2};
  std::memcpy(bytes.data(), &header, sizeof header);
  EXPECT_EQ(inproc::ReadMetaBuffer(bytes.data(), bytes.size()).document, u"");
  // An odd-sized mapping ends inside a unit.
  bytes.resize(63);
  EXPECT_EQ(inproc::ReadMetaBuffer(bytes.data(), bytes.size()).document, u"");
}

TEST(MetaReader, NullViewOrShortMappingGivesNothing) {
  EXPECT_EQ(inproc::ReadMetaBuffer(nullptr, kSize).document, u"");
  const std::vector<BYTE> bytes = Mapping(MakeMetaBufferHeader(5, 20));
  const inproc::MetaContents short_one = inproc::ReadMetaBuffer(bytes.data(), 39);
  EXPECT_EQ(short_one.document, u"");
  EXPECT_TRUE(short_one.front.empty() && short_one.back.empty());
}

}  // namespace
}  // namespace inproctest
