// The NVM block's conversions and edits, apart from the device exchange: the
// byte order of its numbers, the single-value types of Set_NVRAM_Value and the
// block that Initialize_NVM writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cmddriver/records.h"
#include "platform/types.h"

namespace cmddriver {

// The width of the block's serial number, which the families' Initialize_NVM
// fill whole from the caller's record.
inline constexpr size_t kNvmSerialSize = sizeof(NvmData::SN);
static_assert(sizeof(NvmInitData::SN) == kNvmSerialSize);

// Converts the numbers of the block between wire (big-endian) and host order;
// the conversion is its own inverse. Bytes 44, 45, 72, 85, 118-127 and the
// texts pass through unchanged.
void swap_nvm_numbers(NvmData& block);

// Outcome of one Set_NVRAM_Value type on a block.
struct NvramEdit {
  bool write = false;  // the block changed and goes to the device
  WORD dtq = 0;        // qualifier of the SEND
  DWORD error = 0;     // gErrorCode when the buffer is too short for the value
};

// Applies type `type` with the caller's `length` bytes at `buffer` (numbers in
// host order) to `block`. A value wider than `length` leaves the block
// unchanged and reports kErrBadParameter.
NvramEdit apply_nvram_value(NvmData& block, const void* buffer, DWORD length, WORD type);

// The block Initialize_NVM writes: zero except today's manufacturing date,
// the current block's six edge values, the record's serial number (at most 23
// characters), sensor type and function code, and a power-saving time of 15.
// `init` holds the first 55 bytes of the caller's record, zero beyond its
// DataSize.
NvmData initialized_nvm(const NvmData& current, const NvmInitData& init, WORD month, WORD day, WORD year);

// The dump lines of a block, without the framing lines. Texts print at most
// their field width.
std::vector<std::string> nvm_dump(const NvmData& block);

}  // namespace cmddriver
