// The checks of a request against the DeviceInformation stream.
#include "cmddriver/variants/dovrin_device_info.h"

#include <cstring>
#include <limits>
#include <optional>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/variants/tag_records.h"
#include "platform/byte_order.h"

namespace dovrin {
namespace {

// Used as the upper bound when no offered value lies above the request.
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

// The minimum, maximum and step of a range record, read from three consecutive fields of the same
// width.
struct Range {
  uint64_t min, max, step;
};

// Reads little-endian fields of 1, 2 or 4 bytes; any other width is read as 8 bytes.
uint64_t field(const BYTE* value, size_t width) {
  switch (width) {
    case 1: return value[0];
    case 2: return platform::load_le16(value);
    case 4: return platform::load_le32(value);
    default: return platform::load_le64(value);
  }
}

// No range is returned when the type has no field width or the value is shorter than three fields;
// with 2-byte fields, at least 6 bytes are needed.
std::optional<Range> read_range(const BYTE* record) {
  const TagHeader head = ReadTagHeader(record);
  const size_t width = TagRangeFieldWidth(head.dwDataType);
  if (width == 0 || head.dwDataSize < 3 * width) return std::nullopt;
  const BYTE* v = TagValue(record);
  return Range{field(v, width), field(v + width, width), field(v + 2 * width, width)};
}

// What walking min, min + step, ... up to max gives, worked out directly:
// the offered values below and above `value` that lie strictly between the
// starting bounds (min and max), or those bounds.
int check_range(const Range& r, uint64_t value, uint64_t* lower, uint64_t* upper) {
  *lower = r.min;
  *upper = r.max;
  if (r.step == 0) {
    // The minimum alone.
    if (r.min > value && r.min < r.max) *upper = r.min;
    return value == r.min ? kInfoHolds : kInfoNearest;
  }
  // Offered values are min + k * step for k up to last, so max itself is offered only when max -
  // min is a multiple of step: min 0, max 10, step 4 offers 0, 4 and 8.
  const uint64_t last = (r.max - r.min) / r.step;  // index of the last offered value
  bool holds = false;
  if (value > r.min) {
    // This is the index of the highest offered value below the request, capped at the last one.
    // With min 75, max 600, step 75 and value 200, (200 - 75 - 1) / 75 is 1, so lower is 150; 125
    // is not a multiple of 75, so the value does not hold.
    const uint64_t below = std::min((value - r.min - 1) / r.step, last);
    *lower = r.min + below * r.step;
    holds = (value - r.min) % r.step == 0 && (value - r.min) / r.step <= last;
  } else {
    holds = value == r.min;
  }
  if (value < r.max) {
    // This is the index of the lowest offered value above the request, or 0 when the request lies
    // below min. For value 200 it is 2, giving upper 225. Past the last index, upper stays at max.
    const uint64_t above = value < r.min ? 0 : (value - r.min) / r.step + 1;
    if (above <= last) *upper = r.min + above * r.step;
  }
  return holds ? kInfoHolds : kInfoNearest;
}

// Lower starts at 0 and upper at kNone, so 0 also means nothing below. Items are read until
// GetTagArrayItem fails: elements 150, 300 and 600 with value 400 give lower 300 and upper 600. An
// exact match returns at once, with bounds from the items seen before it only, and an empty array
// is unsupported.
int check_elements(const BYTE* record, uint64_t value, uint64_t* lower, uint64_t* upper) {
  const TagHeader head = ReadTagHeader(record);
  *lower = 0;
  *upper = kNone;
  bool any = false;
  for (int i = 0;; ++i) {
    uint64_t e = 0;
    if (!GetTagArrayItem(TagValue(record), head.dwDataType, i, head.dwDataSize, &e)) break;
    any = true;
    if (e == value) return kInfoHolds;
    if (e < value && e > *lower) *lower = e;
    if (e > value && e < *upper) *upper = e;
  }
  return any ? kInfoNearest : kInfoUnsupported;
}

// The single offered value becomes the lower or upper bound depending on which side of the request
// it lies, and the other bound stays at 0 or kNone.
int check_scalar(const BYTE* record, uint64_t value, uint64_t* lower, uint64_t* upper) {
  const uint64_t e = GetTagScalar(record);
  *lower = e < value ? e : 0;
  *upper = e > value ? e : kNone;
  return e == value ? kInfoHolds : kInfoNearest;
}

// This is reached for every unreadable record, not only an unknown type: a range that fails to
// read or has min above max, an empty array, or a short scalar.
int unsupported_type(DWORD type, DWORD tag) {
  DebugPrint(1, " ####### Dovrin DeviceInfo unsupported DataType (%d) for Tag(0x%04X) ##########",
             static_cast<int>(type), tag);
  gErrorCode = kErrNotSupported;
  return kInfoUnsupported;
}

}  // namespace

// Dispatches on the record's data type, and only the check that answers writes lower and upper. A
// tag absent from the stream, which includes an empty stream, is unsupported and sets gErrorCode.
int CheckDeviceInfo(const BYTE* stream, uint64_t length, DWORD tag, uint64_t value, uint64_t* lower, uint64_t* upper) {
  const BYTE* record = FindTagRecord(stream, length, tag);
  if (record == nullptr) {
    DebugPrint(1, " ####### Dovrin DeviceInfo unsupported Tag(0x%04X) ##########", tag);
    gErrorCode = kErrNotSupported;
    return kInfoUnsupported;
  }
  const DWORD type = ReadTagHeader(record).dwDataType;
  int answer = kInfoUnsupported;
  if (IsTagRange(type)) {
    const std::optional<Range> range = read_range(record);
    if (range && range->min <= range->max) answer = check_range(*range, value, lower, upper);
  } else if (IsTagArray(type)) {
    answer = check_elements(record, value, lower, upper);
  } else if (TagScalarWidth(type) != 0 && ReadTagHeader(record).dwDataSize >= TagScalarWidth(type)) {
    answer = check_scalar(record, value, lower, upper);
  }
  return answer != kInfoUnsupported ? answer : unsupported_type(type, tag);
}

// The bounds are cut to 16 bits, so kNone becomes 65535, and both distances wrap in 16-bit
// arithmetic. Ties and smaller gaps go to the lower bound unless it is 0. Requested 200 with
// bounds 150 and 225 gives 225. Requested 700 with both bounds 600 gives 100 against a wrapped
// 65436, so 600.
WORD ChooseNearest(WORD requested, uint64_t lower, uint64_t upper) {
  const auto low = static_cast<WORD>(lower);
  const auto high = static_cast<WORD>(upper);
  const int below = static_cast<WORD>(requested - low);
  const int above = static_cast<WORD>(high - requested);
  return below <= above && low != 0 ? low : high;
}

}  // namespace dovrin
