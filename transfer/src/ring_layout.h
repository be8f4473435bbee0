// The layout of a ring of raster blocks inside its VBuffer mapping, which the
// producer and the consumer (often in different processes) agree on:
//
//   RingHeader | BlockRecord × block_count | (padding) | blocks
//
// The blocks start at header_size, a page multiple, each block_size bytes.
// A block's state word is its only synchronisation: the producer fills a
// free block and publishes it with a release store of kFilled; the consumer
// reads a filled block after an acquire load and frees it with a release
// store of kFree. A consumer that sleeps until a block is published marks
// the block's sleepers word first. All fields are little-endian, as the hosts are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mk900transfer {

inline constexpr uint32_t kRingMagic = 0x42524B4D;  // "MKRB"
inline constexpr uint32_t kRingVersion = 1;

// The RasterBlock values of a block, in their slot order.
inline constexpr size_t kBlockValues = 25;
enum BlockValue : size_t { kErrorCodeValue = 20, kBoundaryValue = 21 };

enum BlockState : uint32_t { kBlockFree = 0, kBlockFilled = 1 };

struct RingHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t header_size;
  uint64_t block_size;
  uint32_t block_count;
  // The block the producer fills next.
  uint32_t producer_index;
};
static_assert(sizeof(RingHeader) == 32);
static_assert(offsetof(RingHeader, header_size) == 8);
static_assert(offsetof(RingHeader, block_size) == 16);
static_assert(offsetof(RingHeader, block_count) == 24);
static_assert(offsetof(RingHeader, producer_index) == 28);

struct BlockRecord {
  uint32_t state;
  int32_t values[kBlockValues];
  // The boundary set on the ring for this block.
  int32_t ring_boundary;
  // Nonzero while a consumer may sleep on the state word (it sets it before
  // it looks at the state for the last time): the producer wakes it after
  // it publishes the block.
  uint32_t sleepers;
  uint64_t data_size;
};
static_assert(sizeof(BlockRecord) == 120);
static_assert(offsetof(BlockRecord, values) == 4);
static_assert(offsetof(BlockRecord, ring_boundary) == 104);
static_assert(offsetof(BlockRecord, data_size) == 112);

// A ring's geometry as this process read and checked it once.
struct RingGeometry {
  uint64_t header_size = 0;
  uint64_t block_size = 0;
  uint32_t block_count = 0;

  uint64_t block_offset(uint32_t index) const { return header_size + index * block_size; }
};

// The header size for `count` blocks: header and records, rounded up to a
// page.
uint64_t ring_header_size(uint32_t count);
// The geometry of a new ring, or nullopt when its size overflows.
std::optional<RingGeometry> plan_ring(uint64_t block_size, uint32_t count);
// The geometry in `header` when it is a ring of this version that fits
// `mapping_size` bytes: block size > 0, count >= 1, the records inside the
// header, header and blocks inside the mapping, the producer index below
// the count.
std::optional<RingGeometry> check_ring(const RingHeader& header, uint64_t mapping_size);

}  // namespace mk900transfer
