// Big-endian fields of the device's blocks and command blocks: every
// multi-byte device value is read and written here and nowhere else.
#pragma once

#include <cstdint>

#include "platform/byte_order.h"
#include "platform/types.h"

namespace devsim::wire {

inline uint16_t be16(const BYTE* p) { return static_cast<uint16_t>(platform::load_be(p, 2)); }
inline uint32_t be24(const BYTE* p) { return platform::load_be(p, 3); }
inline uint32_t be32(const BYTE* p) { return platform::load_be(p, 4); }

inline void put_be16(BYTE* p, uint16_t v) { platform::store_be(p, v, 2); }
inline void put_be24(BYTE* p, uint32_t v) { platform::store_be(p, v, 3); }
inline void put_be32(BYTE* p, uint32_t v) { platform::store_be(p, v, 4); }

}  // namespace devsim::wire
