// The metadata buffer that IQRMHAL::Read fills for its client: a header of
// five 64-bit little-endian words, the Operation document (every Result the
// low-level driver library returned during the call, in call order) as
// UTF-16 text with its terminator, then the scanner's background data.
//
//   offset 0    MetaBufferHeader
//   offset 40   the document, xml_bytes bytes (2 per UTF-16 unit + 2)
//   then        the background data, background_bytes bytes
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the metadata buffer's words are little-endian");

struct MetaBufferHeader {
  uint64_t xml_offset;         // always sizeof(MetaBufferHeader)
  uint64_t xml_bytes;          // the document's bytes, terminator included
  uint64_t background_offset;  // xml_offset + xml_bytes
  uint64_t background_bytes;   // 0 when there is none
  // Always kMetaBackgroundTwoHalves: two equal halves, front side first.
  uint64_t background_sides;
};
static_assert(sizeof(MetaBufferHeader) == 40);
static_assert(offsetof(MetaBufferHeader, xml_offset) == 0);
static_assert(offsetof(MetaBufferHeader, xml_bytes) == 8);
static_assert(offsetof(MetaBufferHeader, background_offset) == 16);
static_assert(offsetof(MetaBufferHeader, background_bytes) == 24);
static_assert(offsetof(MetaBufferHeader, background_sides) == 32);

inline constexpr uint64_t kMetaBackgroundTwoHalves = 2;

// The header for a document of `xml_units` UTF-16 units (terminator not
// counted) and `background_bytes` bytes of background data.
constexpr MetaBufferHeader MakeMetaBufferHeader(uint64_t xml_units, uint64_t background_bytes) {
  const uint64_t xml_bytes = 2 * xml_units + 2;
  return {sizeof(MetaBufferHeader), xml_bytes, sizeof(MetaBufferHeader) + xml_bytes, background_bytes,
          kMetaBackgroundTwoHalves};
}

// The bytes a buffer with this header holds.
constexpr uint64_t MetaBufferLength(const MetaBufferHeader& header) {
  return header.background_offset + header.background_bytes;
}
