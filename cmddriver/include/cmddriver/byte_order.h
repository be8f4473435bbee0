// Byte order of device data. Command blocks, the window descriptor and the
// device's data blocks carry multi-byte fields big-endian; every conversion
// between wire and host order goes through these helpers and the platform's
// load_be/store_be.
#pragma once

#include "platform/byte_order.h"
#include "platform/types.h"

constexpr DWORD SwapDword(DWORD value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

constexpr WORD SwapWord(WORD value) { return static_cast<WORD>((value << 8) | (value >> 8)); }

namespace cmddriver {

using platform::load_be;
using platform::store_be;

}  // namespace cmddriver
