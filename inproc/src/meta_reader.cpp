/*
 * Parses the metadata buffer. The header is copied out with memcpy, so the view needs no
 * alignment. The document is read as zero-terminated UTF-16, and the background data is sliced
 * into front and back spans that point into the view and are valid only while the mapping is.
 */
#include "meta_reader.h"

#include <cstring>

namespace inproc {

namespace {

constexpr uint64_t kHeaderBytes = sizeof(MetaBufferHeader);

bool InsideAfterHeader(uint64_t offset, uint64_t count, uint64_t size) {
  // The check is count <= size - offset after offset <= size, so offset + count is never computed
  // and cannot overflow. For size 100, offset 90 and count 20, 20 > 10 fails.
  return offset >= kHeaderBytes && offset <= size && count <= size - offset;
}

std::u16string ReadDocument(const BYTE* view, uint64_t offset, uint64_t size) {
  if (offset < kHeaderBytes || offset >= size) return {};
  std::u16string text;
  // Every unit must fit whole inside the mapping, so a trailing odd byte is never read.
  for (uint64_t at = offset; at + sizeof(char16_t) <= size; at += sizeof(char16_t)) {
    char16_t unit;
    std::memcpy(&unit, view + at, sizeof unit);
    if (unit == u'\0') return text;
    text.push_back(unit);
  }
  // No terminator inside the mapping: not a document.
  return {};
}

}  // namespace

MetaContents ReadMetaBuffer(const BYTE* view, uint64_t size) {
  MetaContents contents;
  if (!view || size < kHeaderBytes) return contents;
  MetaBufferHeader header;
  std::memcpy(&header, view, sizeof header);
  contents.document = ReadDocument(view, header.xml_offset, size);
  const uint64_t count = header.background_bytes;
  if (count == 0 || !InsideAfterHeader(header.background_offset, count, size)) return contents;
  const std::span<const BYTE> data(view + header.background_offset, count);
  switch (header.background_sides) {
    case 0: contents.front = data; break;
    case 1: contents.back = data; break;
    case kMetaBackgroundTwoHalves:
      // For an odd count the last byte is left out: with count 7, the front is bytes 0–2 and the
      // back is bytes 3–5.
      contents.front = data.first(count / 2);
      contents.back = data.subspan(count / 2, count / 2);
      break;
    default: break;
  }
  return contents;
}

}  // namespace inproc
