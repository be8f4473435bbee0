// The record operations over the family-3 tagged parameter streams and the
// dump of a stream into the debug log.
#include "cmddriver/variants/tag_records.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmddriver/debug_log.h"
#include "platform/byte_order.h"

namespace {

using platform::load_le;
using platform::load_le32;
using platform::store_le;

constexpr DWORD kDumpLevel = 6;
// dump_array prints at most this many elements per log line.
constexpr size_t kDumpPerLine = 10;

// The low `width` bytes of `value` put into *out, the rest of *out kept.
void put_low(uint64_t* out, uint64_t value, size_t width) {
  // Width 8 or more uses a full mask, which avoids a 64-bit shift. Width 4 gives 0xFFFFFFFF, so
  // the upper 4 bytes of *out are kept.
  const uint64_t mask = width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  *out = (*out & ~mask) | (value & mask);
}

// Example: index 2 with width 4 fits a size of 12 (3 × 4 = 12); index 3 does not (16 > 12). A
// negative index or width 0 never fits.
bool element_fits(int index, size_t width, uint64_t size) {
  // 64-bit arithmetic: the element must end inside the value.
  return index >= 0 && width != 0 && (static_cast<uint64_t>(index) + 1) * width <= size;
}

float float_of(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double double_of(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Arrays are printed in lines of at most ten elements after a leading margin.
void dump_array(const BYTE* value, DWORD type, uint64_t size, const char* title, const char* margin) {
  DebugPrint(kDumpLevel, "%s", title);
  const size_t width = TagElementWidth(type);
  // Trailing bytes that do not make a whole element are not printed.
  const uint64_t count = size / width;
  std::string line = margin;
  for (uint64_t i = 0; i < count; ++i) {
    const BYTE* e = value + i * width;
    char item[48];
    switch (type) {
      case 102:
      case 106: std::snprintf(item, sizeof item, "%02X ", e[0]); break;
      case 103:
      case 107: std::snprintf(item, sizeof item, "%04X ", static_cast<unsigned>(load_le(e, 2))); break;
      case 104:
      case 108: std::snprintf(item, sizeof item, "%08lx ", static_cast<unsigned long>(load_le32(e))); break;
      case 105:
      case 109: std::snprintf(item, sizeof item, "%016llx ", static_cast<unsigned long long>(load_le(e, 8))); break;
      case kTagArrayFractions:
        std::snprintf(item, sizeof item, "%ld/%ld ", static_cast<long>(load_le32(e)),
                      static_cast<long>(load_le32(e + 4)));
        break;
      case kTagArrayFloats: std::snprintf(item, sizeof item, "%f ", float_of(load_le32(e))); break;
      default: std::snprintf(item, sizeof item, "%f ", double_of(load_le(e, 8))); break;
    }
    line += item;
    // Example: 23 elements print as lines of 10, 10 and 3. With no elements only the title is
    // printed.
    if ((i + 1) % kDumpPerLine == 0 || i + 1 == count) {
      DebugPrint(kDumpLevel, "%s", line.c_str());
      line = margin;
    }
  }
}

void dump_range(const BYTE* value, DWORD type) {
  const size_t w = TagRangeFieldWidth(type);
  // The three fields lie one after another, each `w` bytes wide and little-endian.
  const uint64_t min = load_le(value, w), max = load_le(value + w, w), step = load_le(value + 2 * w, w);
  switch (type) {
    case 302:
      DebugPrint(kDumpLevel, "    Data: min = %d, max = %d, step= %d", static_cast<int>(min), static_cast<int>(max),
                 static_cast<int>(step));
      break;
    case 303:
      DebugPrint(kDumpLevel, "    Data: min = %u, max = %u, step= %u", static_cast<unsigned>(min),
                 static_cast<unsigned>(max), static_cast<unsigned>(step));
      break;
    case 304:
      DebugPrint(kDumpLevel, "    Data: min = %lu, max = %lu, step= %lu", static_cast<unsigned long>(min),
                 static_cast<unsigned long>(max), static_cast<unsigned long>(step));
      break;
    default:
      DebugPrint(kDumpLevel, "    Data: min = %llu, max = %llu, step= %llu", static_cast<unsigned long long>(min),
                 static_cast<unsigned long long>(max), static_cast<unsigned long long>(step));
      break;
  }
}

}  // namespace

// The three values are little-endian 32-bit words at offsets 0, 4 and 8, taken in the declaration
// order of TagHeader's members.
TagHeader ReadTagHeader(const BYTE* record) {
  return {load_le32(record), load_le32(record + 4), load_le32(record + 8)};
}

// Returns each record in turn. A record whose size runs past the stream sets left_ to 0, which
// ends the walk for good.
const BYTE* TagWalker::next() {
  if (left_ < kTagHeaderSize) return nullptr;
  // Summed in 64 bits, so a dwDataSize near 2^32 cannot wrap around. Example: with 30 bytes left
  // and 40 announced, the walk stops.
  const uint64_t whole = kTagHeaderSize + uint64_t{ReadTagHeader(at_).dwDataSize};
  if (whole > left_) {
    left_ = 0;
    return nullptr;
  }
  const BYTE* record = at_;
  at_ += whole;
  left_ -= whole;
  return record;
}

// Types 2 to 5 and 6 to 9 pair up by width; 0 means "not a scalar type".
size_t TagScalarWidth(DWORD type) {
  switch (type) {
    case 2:
    case 6: return 1;
    case 3:
    case 7: return 2;
    case 4:
    case 8: return 4;
    case 5:
    case 9: return 8;
    default: return 0;
  }
}

size_t TagElementWidth(DWORD type) {
  switch (type) {
    case 102:
    case 106: return 1;
    case 103:
    case 107: return 2;
    case 104:
    case 108:
    case kTagArrayFloats: return 4;
    case 105:
    case 109:
    case kTagArrayFractions:
    case kTagArrayDoubles: return 8;
    default: return 0;
  }
}

// Each range type after kTagRangeFirst doubles the field width: 1, 2, 4 and so on bytes.
size_t TagRangeFieldWidth(DWORD type) { return IsTagRange(type) ? size_t{1} << (type - kTagRangeFirst) : 0; }

// Returns the first record with the tag, or null once the walk ends, including at a malformed
// record.
const BYTE* FindTagRecord(const BYTE* stream, uint64_t length, DWORD tag) {
  TagWalker walker(stream, length);
  while (const BYTE* record = walker.next()) {
    if (ReadTagHeader(record).dwTagIndex == tag) return record;
  }
  return nullptr;
}

BYTE* FindTagRecord(BYTE* stream, uint64_t length, DWORD tag) {
  return const_cast<BYTE*>(FindTagRecord(static_cast<const BYTE*>(stream), length, tag));
}

// Returns 0 for a null record, a non-scalar type or a value that is too short, so a 0 result is
// ambiguous. Type 8 is sign-extended from 32 bits: bytes FF FF FF FF give all ones, while type 4
// gives 0xFFFFFFFF.
uint64_t GetTagScalar(const BYTE* record) {
  if (record == nullptr) return 0;
  const TagHeader head = ReadTagHeader(record);
  const size_t width = TagScalarWidth(head.dwDataType);
  if (width == 0 || head.dwDataSize < width) return 0;
  const uint64_t value = load_le(TagValue(record), width);
  if (head.dwDataType == 8) return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
  return value;
}

// Writes only the low `width` bytes of `value`; on a mismatch it returns without writing.
void SetTagScalar(BYTE* record, uint64_t value) {
  if (record == nullptr) return;
  const TagHeader head = ReadTagHeader(record);
  const size_t width = TagScalarWidth(head.dwDataType);
  if (width == 0 || head.dwDataSize < width) return;
  store_le(TagValue(record), value, width);
}

bool GetTagArrayItem(const BYTE* value, DWORD type, int index, uint64_t size, uint64_t* out) {
  // An element of an array of fractions is a pair that no single number
  // holds: it reads nothing.
  if (!IsTagArray(type) || type == kTagArrayFractions) return false;
  const size_t width = TagElementWidth(type);
  if (!element_fits(index, width, size)) return false;
  const uint64_t element = load_le(value + static_cast<size_t>(index) * width, width);
  // A float element replaces only the low 4 bytes of *out; the other types replace all of it.
  if (type == kTagArrayFloats) {
    put_low(out, element, 4);
  } else {
    *out = element;
  }
  return true;
}

bool SetTagArrayItem(BYTE* record, int index, uint64_t size, uint64_t value) {
  const DWORD type = ReadTagHeader(record).dwDataType;
  // Types outside kTagArrayFirst to 109 report success without writing anything.
  if (type < kTagArrayFirst || type > 109) return true;
  const size_t width = TagElementWidth(type);
  if (!element_fits(index, width, size)) return false;
  store_le(TagValue(record) + static_cast<size_t>(index) * width, value, width);
  return true;
}

bool GetTagRangeMax(const BYTE* value, DWORD type, uint64_t size, uint64_t* out) {
  const size_t width = TagRangeFieldWidth(type);
  // All three fields must be present; max is the middle one.
  if (width == 0 || size < 3 * width) return false;
  put_low(out, load_le(value + width, width), width);
  return true;
}

// A range is answered by its max. An array is walked until GetTagArrayItem fails, and each item
// overwrites *out, so *out ends holding the last element read. An array with no readable element
// returns false.
bool GetTagLargestValue(const BYTE* record, uint64_t* out) {
  const TagHeader head = ReadTagHeader(record);
  if (IsTagRange(head.dwDataType)) {
    *out = 0;
    return GetTagRangeMax(TagValue(record), head.dwDataType, head.dwDataSize, out);
  }
  bool found = false;
  for (int i = 0; GetTagArrayItem(TagValue(record), head.dwDataType, i, head.dwDataSize, out); ++i) found = true;
  return found;
}

void DumpTagRecord(const BYTE* record) {
  const TagHeader head = ReadTagHeader(record);
  const BYTE* value = TagValue(record);
  const DWORD type = head.dwDataType;
  const uint64_t size = head.dwDataSize;
  const size_t scalar = TagScalarWidth(type);
  if (type == kTagText) {
    // The text need not end in a zero byte: at most its size is printed.
    DebugPrint(kDumpLevel, "    Data: %.*s", static_cast<int>(strnlen(reinterpret_cast<const char*>(value), size)),
               reinterpret_cast<const char*>(value));
  } else if (scalar != 0 && size >= scalar) {
    // Only the first byte, or else the low two bytes, are shown. A 4-byte 0x00012345, for example,
    // prints as 9029 (0x2345).
    const unsigned shown = scalar == 1 ? value[0] : static_cast<unsigned>(load_le(value, 2));
    DebugPrint(kDumpLevel, "    Data: %d", static_cast<int>(shown));
  } else if (type == kTagFraction && size >= 8) {
    DebugPrint(kDumpLevel, "    Data: %d/%d", static_cast<int>(load_le32(value)),
               static_cast<int>(load_le32(value + 4)));
  } else if (type == kTagFloat && size >= 4) {
    DebugPrint(kDumpLevel, "    Data: %f", float_of(load_le32(value)));
  } else if (type == kTagDouble && size >= 8) {
    DebugPrint(kDumpLevel, "    Data: %f", double_of(load_le(value, 8)));
  } else if (IsTagArray(type)) {
    // Types up to 109 print in hex. Types 102 to 104 and 106 to 108 get an eleven-space margin;
    // the other arrays get ten.
    const bool hex = type <= 109;
    const char* margin = type <= 104 || (type >= 106 && type <= 108) ? "           " : "          ";
    dump_array(value, type, size, hex ? "    Data (hex):" : "    Data:", margin);
  } else if (IsTagRange(type) && size >= 3 * TagRangeFieldWidth(type)) {
    dump_range(value, type);
  } else {
    DebugPrint(kDumpLevel, "Unknown data type");
  }
}

void DumpTagStream(const BYTE* stream, uint64_t length, TagStream kind) {
  TagWalker walker(stream, length);
  while (const BYTE* record = walker.next()) {
    const TagHeader head = ReadTagHeader(record);
    // `kind` selects which name table labels each tag index.
    const char* name =
        kind == TagStream::nvram ? GetNvramTagName(head.dwTagIndex) : GetDeviceInfoTagName(head.dwTagIndex);
    DebugPrint(kDumpLevel, "    pTagHeader->dwTagIndex=0x%05x (%s)", head.dwTagIndex, name);
    DebugPrint(kDumpLevel, "    pTagHeader->dwDataType=%u", head.dwDataType);
    DebugPrint(kDumpLevel, "    pTagHeader->dwDataSize=%u", head.dwDataSize);
    DumpTagRecord(record);
  }
}
