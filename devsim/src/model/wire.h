// Big-endian fields of the device's blocks and command blocks: every
// multi-byte device value is read and written here and nowhere else.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace devsim::wire {

inline uint16_t be16(const BYTE* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be24(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
inline uint32_t be32(const BYTE* p) { return static_cast<uint32_t>(p[0]) << 24 | be24(p + 1); }

inline void put_be16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void put_be24(BYTE* p, uint32_t v) {
  p[0] = static_cast<BYTE>(v >> 16);
  put_be16(p + 1, static_cast<uint16_t>(v));
}
inline void put_be32(BYTE* p, uint32_t v) {
  p[0] = static_cast<BYTE>(v >> 24);
  put_be24(p + 1, v);
}

}  // namespace devsim::wire
