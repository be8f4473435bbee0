// Byte order of device data. Command blocks, the window descriptor and the
// device's data blocks carry multi-byte fields big-endian; every conversion
// between wire and host order goes through these helpers.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr DWORD SwapDword(DWORD value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

constexpr WORD SwapWord(WORD value) { return static_cast<WORD>((value << 8) | (value >> 8)); }

namespace cmddriver {

// Stores the low `bytes` bytes of `value` big-endian at `out`.
constexpr void store_be(BYTE* out, DWORD value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>(value >> (8 * (bytes - 1 - i)));
}

// Reads `bytes` bytes (at most 4) big-endian from `in`.
constexpr DWORD load_be(const BYTE* in, size_t bytes) {
  DWORD value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace cmddriver
