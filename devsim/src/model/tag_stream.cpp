/*
 * Builds, edits, serialises and parses the tagged records. make packs numbers little-endian at the
 * width from element_width, and text builds a type-1 record. put, remove and find select records
 * by tag. layout writes a 12-byte head before each value, and parse reads these back until the
 * first record that would run past the end.
 */
#include "tag_stream.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace devsim::tags {

// Each hundred repeats one pattern: types ending in 2 or 6 are 1 byte wide, 3 or 7 two, 4 or 8
// four, and 5 or 9 eight. Any other type, text type 1 included, gives 0, so elements() of such a
// record is empty.
size_t element_width(uint32_t type) {
  switch (type) {
    case 2:
    case 6:
    case 102:
    case 106:
    case 302: return 1;
    case 3:
    case 7:
    case 103:
    case 107:
    case 303: return 2;
    case 4:
    case 8:
    case 104:
    case 108:
    case 304: return 4;
    case 5:
    case 9:
    case 105:
    case 109:
    case 305: return 8;
    default: return 0;
  }
}

bool is_range(uint32_t type) { return type >= 302 && type <= 305; }

std::optional<Record> make(uint32_t tag, uint32_t type, std::span<const uint64_t> values) {
  const size_t width = element_width(type);
  // Every type below 100 takes exactly one value, ranges take three, and the 102-109 arrays take
  // any nonzero count.
  const bool scalar = type < 100;
  if (width == 0 || values.empty() || (scalar && values.size() != 1) || (is_range(type) && values.size() != 3)) {
    return std::nullopt;
  }
  Record record{tag, type, std::vector<BYTE>(values.size() * width)};
  for (size_t i = 0; i < values.size(); ++i) platform::store_le(record.value.data() + i * width, values[i], width);
  return record;
}

Record text(uint32_t tag, std::string_view text, size_t field_size) {
  Record record{tag, 1, std::vector<BYTE>(text.begin(), text.end())};
  // Text shorter than field_size is padded with zeros; longer text is kept whole.
  if (record.value.size() < field_size) record.value.resize(field_size, 0);
  return record;
}

void put(std::vector<Record>& stream, Record record) {
  // Only the first record with the tag is replaced, while remove() erases every record with it.
  auto at = std::find_if(stream.begin(), stream.end(), [&](const Record& r) { return r.tag == record.tag; });
  if (at != stream.end()) {
    *at = std::move(record);
  } else {
    stream.push_back(std::move(record));
  }
}

void remove(std::vector<Record>& stream, uint32_t tag) {
  std::erase_if(stream, [&](const Record& r) { return r.tag == tag; });
}

const Record* find(const std::vector<Record>& stream, uint32_t tag) {
  auto at = std::find_if(stream.begin(), stream.end(), [&](const Record& r) { return r.tag == tag; });
  return at != stream.end() ? &*at : nullptr;
}

std::vector<uint64_t> elements(const Record& record) {
  std::vector<uint64_t> out;
  const size_t width = element_width(record.type);
  if (width == 0) return out;
  // Trailing bytes too few for a whole element are ignored.
  for (size_t at = 0; at + width <= record.value.size(); at += width) {
    out.push_back(platform::load_le(record.value.data() + at, width));
  }
  return out;
}

std::vector<BYTE> layout(const std::vector<Record>& stream) {
  std::vector<BYTE> out;
  for (const Record& r : stream) {
    BYTE head[12];
    platform::store_le32(head, r.tag);
    // The size field counts the value bytes only, not the 12-byte head.
    platform::store_le32(head + 4, static_cast<uint32_t>(r.value.size()));
    platform::store_le32(head + 8, r.type);
    out.insert(out.end(), head, head + 12);
    out.insert(out.end(), r.value.begin(), r.value.end());
  }
  return out;
}

std::vector<Record> parse(std::span<const BYTE> bytes) {
  std::vector<Record> out;
  size_t at = 0;
  // Each pass consumes 12 + size bytes, checked below, so at never passes the end and the
  // subtraction cannot wrap.
  while (bytes.size() - at >= 12) {
    const uint64_t size = platform::load_le32(bytes.data() + at + 4);
    // Comparing against the bytes left after the head avoids overflow. A record claiming more than
    // is left stops parsing, and the records before it are kept.
    if (size > bytes.size() - at - 12) break;
    const BYTE* value = bytes.data() + at + 12;
    out.push_back({platform::load_le32(bytes.data() + at), platform::load_le32(bytes.data() + at + 8),
                   std::vector<BYTE>(value, value + size)});
    at += 12 + size;
  }
  return out;
}

}  // namespace devsim::tags
