// The framed unit's tagged record streams: records of u32 tag, u32 size,
// u32 type and the value, little-endian, back to back. The unit keeps a
// stream as a list of records and lays it out when the host reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace devsim::tags {

struct Record {
  uint32_t tag = 0;
  uint32_t type = 0;
  std::vector<BYTE> value;
};

// Bytes of one element of `type` (scalars: the value; ranges: one field);
// 0 for a type the unit does not build from numbers.
size_t element_width(uint32_t type);
bool is_range(uint32_t type);

// A record of `type` from its elements (a scalar takes one, a range three);
// none when the count does not suit the type.
std::optional<Record> make(uint32_t tag, uint32_t type, std::span<const uint64_t> values);
Record text(uint32_t tag, std::string_view text, size_t field_size = 0);  // padded with zeros to field_size

// Replaces the record with the same tag in place, or appends it.
void put(std::vector<Record>& stream, Record record);
void remove(std::vector<Record>& stream, uint32_t tag);
const Record* find(const std::vector<Record>& stream, uint32_t tag);
// The element values of an array or range record (ranges: min, max, step).
std::vector<uint64_t> elements(const Record& record);

std::vector<BYTE> layout(const std::vector<Record>& stream);
// The records of a laid-out stream, up to the first that would pass its end.
std::vector<Record> parse(std::span<const BYTE> bytes);

}  // namespace devsim::tags
