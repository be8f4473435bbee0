// Big-endian fields of device data and of the emulator's frames: the one
// place where multi-byte values are read from and written to the wire.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

// Stores the low `bytes` bytes (at most 4) of `value` big-endian at `out`.
constexpr void store_be(BYTE* out, DWORD value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>(value >> (8 * (bytes - 1 - i)));
}

// Reads `bytes` bytes (at most 4) big-endian from `in`.
constexpr DWORD load_be(const BYTE* in, size_t bytes) {
  DWORD value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace platform
