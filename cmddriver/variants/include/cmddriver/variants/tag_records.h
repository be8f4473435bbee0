// Tagged parameter records of the family-3 devices. The device describes
// itself (DeviceInformation) and keeps its non-volatile settings (the NVRAM
// stream) as streams of records laid back to back, little-endian, with no
// count and no terminator:
//
//   u32 dwTagIndex, u32 dwDataSize, u32 dwDataType, then dwDataSize bytes.
//
// Type codes: 1 text (not necessarily terminated); 2/6, 3/7, 4/8, 5/9
// integers of 1, 2, 4, 8 bytes (type 8 reads sign-extended); 10 fraction
// (two u32); 11 float; 12 double; 102-112 arrays of those (102/106 8-bit,
// 103/107 16-bit, 104/108 32-bit, 105/109 64-bit, 110 fractions, 111 floats,
// 112 doubles); 302-305 ranges {min, max, step} of 1, 2, 4, 8 bytes. Any
// other code is of no kind: scalar reads give 0, element reads fail.
//
// The operations work in place on the caller's buffer: none allocates, locks
// or sets gErrorCode. Every walk over a stream goes through TagWalker, which
// ends at the first record whose head or value would pass the stream's end,
// so a device that lies about a size never makes the driver read outside
// the buffer. A value shorter than its type's width is not of that kind.
#pragma once

#include <cstdint>

#include "platform/types.h"

inline constexpr size_t kTagHeaderSize = 12;

// Type codes.
inline constexpr DWORD kTagText = 1;
inline constexpr DWORD kTagFraction = 10;
inline constexpr DWORD kTagFloat = 11;
inline constexpr DWORD kTagDouble = 12;
inline constexpr DWORD kTagArrayFirst = 102;
inline constexpr DWORD kTagArrayFractions = 110;
inline constexpr DWORD kTagArrayFloats = 111;
inline constexpr DWORD kTagArrayDoubles = 112;
inline constexpr DWORD kTagRangeFirst = 302;
inline constexpr DWORD kTagRangeLast = 305;

// The decoded head of a record.
struct TagHeader {
  DWORD dwTagIndex;
  DWORD dwDataSize;
  DWORD dwDataType;
};

TagHeader ReadTagHeader(const BYTE* record);
inline const BYTE* TagValue(const BYTE* record) { return record + kTagHeaderSize; }
inline BYTE* TagValue(BYTE* record) { return record + kTagHeaderSize; }

// The records of a stream in order. next() gives each whole record (head and
// value inside the stream) and null at the end or at the first record that
// would pass it.
class TagWalker {
 public:
  TagWalker(const BYTE* stream, uint64_t length) : at_(stream), left_(stream != nullptr ? length : 0) {}
  const BYTE* next();

 private:
  const BYTE* at_;
  uint64_t left_;
};

// Width of a scalar of `type` (types 2-9), of one element (102-112) and of
// one range field (302-305); 0 when the type is not of that kind.
size_t TagScalarWidth(DWORD type);
size_t TagElementWidth(DWORD type);
size_t TagRangeFieldWidth(DWORD type);
inline bool IsTagArray(DWORD type) { return type >= kTagArrayFirst && type <= kTagArrayDoubles; }
inline bool IsTagRange(DWORD type) { return type >= kTagRangeFirst && type <= kTagRangeLast; }

// The first whole record of the stream with that tag, or null.
BYTE* FindTagRecord(BYTE* stream, uint64_t length, DWORD tag);
const BYTE* FindTagRecord(const BYTE* stream, uint64_t length, DWORD tag);

// The integer value of a record of type 2-9 (type 8 sign-extended), 0 for a
// null record, any other type or a value shorter than its width.
uint64_t GetTagScalar(const BYTE* record);
// Stores the low bits of `value` by the record's type (2-9); any other
// record is left alone.
void SetTagScalar(BYTE* record, uint64_t value);

// Element `index` of an array value of `type` whose record holds `size`
// bytes: false when the element does not lie wholly inside them, for type
// 110 and for any type that is not an array. Type 111 writes only the low
// 32 bits of *out (the float's bit pattern).
bool GetTagArrayItem(const BYTE* value, DWORD type, int index, uint64_t size, uint64_t* out);
// Stores the low bits of `value` into element `index` of a record of type
// 102-109: false when the element does not lie wholly inside `size` bytes.
// A record of any other type is left unchanged and the call succeeds.
bool SetTagArrayItem(BYTE* record, int index, uint64_t size, uint64_t value);
// The max field of a range value of `type` (302-305) whose record holds
// `size` bytes, into the low 1, 2, 4 or 8 bytes of *out (the rest kept);
// false for any other type or a value shorter than its three fields.
bool GetTagRangeMax(const BYTE* value, DWORD type, uint64_t size, uint64_t* out);
// The last element of an array or the max of a range: the largest value the
// device offers for a setting given either way. False for other types.
bool GetTagLargestValue(const BYTE* record, uint64_t* out);

// Which stream a tag belongs to, for its name.
enum class TagStream { device_information, nvram };

const char* GetDeviceInfoTagName(DWORD tag);
const char* GetNvramTagName(DWORD tag);

// Writes a record's value to the debug log (level 6) in the form of its type.
void DumpTagRecord(const BYTE* record);
// Writes every record of a stream: its tag and name, type and size, value.
void DumpTagStream(const BYTE* stream, uint64_t length, TagStream kind);
