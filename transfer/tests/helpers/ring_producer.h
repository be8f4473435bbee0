// The producer's side of a ring of raster blocks as the scanner service
// plays it: a VBuffer opened by the ring's name, a RasterBlocks object
// attached to it, blocks filled in place and handed on.
#pragma once

#include <string_view>

#include "mk900/raster_transfer.h"
#include "platform/com_ptr.h"

namespace transfer_test {

// The byte at `offset` of block number `block` (counted over the producer's
// life) that fill_blocks writes.
inline BYTE pattern_byte(unsigned block, uint64_t offset) { return static_cast<BYTE>(block * 31 + offset * 7); }

struct Producer {
  platform::ComPtr<IVBuffer> buffer;
  platform::ComPtr<IRasterBlocks> ring;
  platform::ComPtr<IRasterBlock> block;
};

// Creates the objects and attaches to the ring named `name`.
HRESULT attach_producer(std::u16string_view name, Producer& producer);
// Fills `count` blocks, the first counted as `first`: each whole block with
// its pattern, data size = block size, Page = the block's number, boundary
// 1 on all but the last, which gets `last_boundary`; hands each on. The
// last NextBlock's result, or the first failure.
HRESULT fill_blocks(Producer& producer, unsigned first, unsigned count, LONG last_boundary);

}  // namespace transfer_test
