/*
 * Does the ring's size arithmetic: a new ring's header size rounded up to a page, and whether a
 * foreign header is acceptable. A foreign header must have sane fields, and its header plus blocks
 * must fit inside the mapping. Any 64-bit overflow counts as a failure.
 */
#include "ring_layout.h"

namespace mk900transfer {
namespace {

constexpr uint64_t kPage = 4096;

// a * b + c, or nullopt when it overflows 64 bits.
std::optional<uint64_t> multiply_add(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t product = 0;
  uint64_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
  return sum;
}

}  // namespace

uint64_t ring_header_size(uint32_t count) {
  const uint64_t bytes = sizeof(RingHeader) + uint64_t{count} * sizeof(BlockRecord);
  // Rounds up to 4096: 4 blocks need 32 + 480 = 512 bytes and get 4096; 34 blocks need 4112 and
  // get 8192.
  return (bytes + kPage - 1) / kPage * kPage;
}

std::optional<RingGeometry> plan_ring(uint64_t block_size, uint32_t count) {
  if (block_size == 0 || count == 0) return std::nullopt;
  const RingGeometry geometry{ring_header_size(count), block_size, count};
  if (!multiply_add(block_size, count, geometry.header_size)) return std::nullopt;
  return geometry;
}

std::optional<RingGeometry> check_ring(const RingHeader& header, uint64_t mapping_size) {
  if (header.magic != kRingMagic || header.version != kRingVersion || header.block_size == 0 ||
      header.block_count == 0 || header.producer_index >= header.block_count) {
    return std::nullopt;
  }
  const uint64_t records = sizeof(RingHeader) + uint64_t{header.block_count} * sizeof(BlockRecord);
  const auto end = multiply_add(header.block_size, header.block_count, header.header_size);
  // header_size comes from the other side, so it must be shown to cover the records before it is
  // used.
  if (header.header_size < records || !end || *end > mapping_size) return std::nullopt;
  return RingGeometry{header.header_size, header.block_size, header.block_count};
}

}  // namespace mk900transfer
