// Fields of device data and of the emulator's frames: the one place where
// multi-byte values are read from and written to the wire. Most devices
// carry their fields big-endian; the framed multifunction family carries
// them little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Little-endian loads and stores of 16, 32 and 64 bits.
constexpr uint64_t load_le(const BYTE* in, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = (value << 8) | in[i];
  return value;
}
constexpr void store_le(BYTE* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}
constexpr uint16_t load_le16(const BYTE* in) { return static_cast<uint16_t>(load_le(in, 2)); }
constexpr uint32_t load_le32(const BYTE* in) { return static_cast<uint32_t>(load_le(in, 4)); }
constexpr uint64_t load_le64(const BYTE* in) { return load_le(in, 8); }
constexpr void store_le16(BYTE* out, uint16_t value) { store_le(out, value, 2); }
constexpr void store_le32(BYTE* out, uint32_t value) { store_le(out, value, 4); }
constexpr void store_le64(BYTE* out, uint64_t value) { store_le(out, value, 8); }

}  // namespace platform
