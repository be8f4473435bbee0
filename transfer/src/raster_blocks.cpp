/*
 * Drives one ring in a VBuffer, as producer or consumer, through a single current block. Writes go
 * to that block's record in shared memory, and NextBlock publishes the block and advances. The
 * consumer picks filled blocks with NextFilledBlock or WaitFilledBlock and releases them with
 * FreeBlock. Allocate or Attach must come first; until then, calls on the current block or the
 * geometry return E_UNEXPECTED. The object's mutex orders its own callers, while the other side is
 * met only through atomic loads and stores on the header's producer index and each record's state
 * and sleepers words. Metadata and background bytes stay in this process.
 */
#include "raster_blocks.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/shared_word.h"

namespace mk900transfer {
namespace {

// Treats a plain field of the mapped record as atomic in place, so the shared layout keeps plain
// integers.
template <class T>
std::atomic_ref<T> shared(T& field) {
  return std::atomic_ref<T>(field);
}

// A state word as the word a consumer may sleep on.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
// The platform's wait and wake calls take an atomic, so the plain state field is reinterpreted as
// one; the static_assert above pins its size and lock-freedom.
const std::atomic<uint32_t>& sleep_word(const uint32_t& state) {
  return *reinterpret_cast<const std::atomic<uint32_t>*>(&state);
}

}  // namespace

RasterBlocks::RasterBlocks() : DispatchObject<IRasterBlocks>({}) {}

RasterBlocks::~RasterBlocks() { let_go(); }

HRESULT RasterBlocks::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IRasterBlocks) {
    *ppv = static_cast<IRasterBlocks*>(this);
  } else if (riid == IID_IRasterBlock) {
    *ppv = static_cast<IRasterBlock*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  add_ref();
  return S_OK;
}

// Records follow the 32-byte RingHeader directly; callers keep index below block_count by reducing
// it modulo the count.
BlockRecord& RasterBlocks::record(uint32_t index) const {
  return reinterpret_cast<BlockRecord*>(header_view_ + sizeof(RingHeader))[index];
}

uint32_t RasterBlocks::state(uint32_t index) const {
  return shared(record(index).state).load(std::memory_order_acquire);
}

// Only a free block is marked, so writes a consumer makes into a filled block it is reading never
// make let_go publish that block.
void RasterBlocks::started() {
  if (state(current_) == kBlockFree) started_ = true;
}

// The other process may rewrite the index, so it is reduced by the count checked at take_ring; for
// example, a stored 7 with 4 blocks reads as 3.
uint32_t RasterBlocks::producer_index() const {
  return shared(reinterpret_cast<RingHeader*>(header_view_)->producer_index).load(std::memory_order_acquire) %
         geometry_->block_count;
}

void RasterBlocks::publish() {
  BlockRecord& block = record(current_);
  // Sequentially consistent with the consumer's mark and look
  // (WaitFilledBlock): either it sees the block filled or this sees its mark.
  shared(block.state).store(kBlockFilled, std::memory_order_seq_cst);
  // The exchange both reads and clears the mark, so a wake call happens only when a consumer
  // marked. A consumer that marks after this exchange sees kBlockFilled on its second look.
  if (shared(block.sleepers).exchange(0, std::memory_order_seq_cst) != 0) {
    platform::wake_word_sleepers(sleep_word(block.state));
  }
  // Wraps in ring order: with 4 blocks, index 3 moves on to 0.
  current_ = (current_ + 1) % geometry_->block_count;
  // Release, so a consumer that acquires the new index also sees the state store above.
  shared(reinterpret_cast<RingHeader*>(header_view_)->producer_index).store(current_, std::memory_order_release);
  started_ = false;
}

void RasterBlocks::let_go() {
  if (!buffer_) return;
  // A block written into but never handed on is published on the way out, so its data still
  // reaches the consumer.
  if (started_ && state(current_) == kBlockFree) publish();
  for (BYTE* view : block_views_) buffer_->unmap(view);
  block_views_.clear();
  if (header_view_) buffer_->unmap(header_view_);
  header_view_ = nullptr;
  geometry_.reset();
  metadata_.clear();
  started_ = false;
  wait_next_.reset();
  buffer_.reset();
}

// The reference is owned from the first line on, so every early return releases it.
HRESULT RasterBlocks::take_ring(VBuffer* buffer) {
  std::unique_ptr<VBuffer, BufferRelease> owned(buffer);
  // The geometry is read once, from a copy, and checked against the
  // mapping's real size; the other side may rewrite the header later.
  RingHeader header{};
  BYTE* view = buffer->map(0, sizeof header);
  if (!view) return E_INVALIDARG;
  std::memcpy(&header, view, sizeof header);
  buffer->unmap(view);
  // The check uses the header copy, while header_view_ below maps the live header and records that
  // the other side keeps changing.
  const auto geometry = check_ring(header, buffer->size());
  if (!geometry) return E_INVALIDARG;
  BYTE* header_view = buffer->map(0, geometry->header_size);
  if (!header_view) return E_OUTOFMEMORY;

  // The old ring is let go only after the new one passed every check, so a failed Attach keeps the
  // current ring.
  let_go();
  buffer_ = std::move(owned);
  geometry_ = geometry;
  header_view_ = header_view;
  // Starts at the producer's position in the checked copy, which is known to be below the count.
  current_ = header.producer_index;
  wait_next_.reset();
  // One empty metadata slot per block; the text is kept per process and is not stored in the ring.
  metadata_.assign(geometry->block_count, MetadataText());
  return S_OK;
}

HRESULT RasterBlocks::Allocate(ULONGLONG block_size, ULONG count) {
  const auto geometry = plan_ring(block_size, count);
  if (!geometry) return E_INVALIDARG;
  auto* buffer = new VBuffer;
  std::unique_ptr<VBuffer, BufferRelease> owned(buffer);
  // block_offset(count) is the end of the last block, header_size + count * block_size; plan_ring
  // already ruled out overflow in that sum.
  if (const HRESULT hr = buffer->create_unique(geometry->block_offset(count)); FAILED(hr)) return hr;
  BYTE* view = buffer->map(0, sizeof(RingHeader));
  if (!view) return E_OUTOFMEMORY;
  // A producer_index of 0 starts the new ring at its first block.
  const RingHeader header{kRingMagic, kRingVersion, geometry->header_size, block_size, count, 0};
  std::memcpy(view, &header, sizeof header);
  buffer->unmap(view);
  // The lock is held only for take_ring; the new mapping was built outside it.
  std::lock_guard lock(mutex_);
  return take_ring(owned.release());
}

HRESULT RasterBlocks::Attach(IUnknown* buffer) {
  if (!buffer) return E_POINTER;
  void* object = nullptr;
  // Only this library's VBuffer answers IID_VBufferObject, with its own pointer and one added
  // reference, which take_ring then owns.
  if (FAILED(buffer->QueryInterface(IID_VBufferObject, &object))) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  return take_ring(static_cast<VBuffer*>(object));
}

HRESULT RasterBlocks::GetBuffer(IUnknown** buffer) {
  if (!buffer) return E_POINTER;
  std::lock_guard lock(mutex_);
  *buffer = nullptr;
  if (!buffer_) return E_UNEXPECTED;
  return buffer_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(buffer));
}

HRESULT RasterBlocks::CurrentBlockReady() {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  // S_FALSE means the consumer still holds the current block filled, so the producer must not
  // write into it yet.
  return state(current_) == kBlockFree ? S_OK : S_FALSE;
}

HRESULT RasterBlocks::NextBlock() {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  // A block that is still filled is not published again; the call only reports it.
  if (state(current_) != kBlockFree) return S_FALSE;
  publish();
  // Reports whether the block now current is free to write, as CurrentBlockReady would.
  return state(current_) == kBlockFree ? S_OK : S_FALSE;
}

bool RasterBlocks::find_filled(uint32_t from) {
  // Blocks are filled in ring order from the producer's index, so the
  // oldest filled block is the first one found from there.
  const uint32_t count = geometry_->block_count;
  for (uint32_t i = 0; i < count; ++i) {
    // The search wraps: starting from 2 with 4 blocks, it checks 2, 3, 0, 1.
    const uint32_t index = (from + i) % count;
    if (state(index) == kBlockFilled) {
      current_ = index;
      started_ = false;
      return true;
    }
  }
  return false;
}

HRESULT RasterBlocks::NextFilledBlock() {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  return find_filled(producer_index()) ? S_OK : S_FALSE;
}

uint32_t RasterBlocks::oldest_or_next() const {
  const uint32_t count = geometry_->block_count;
  const uint32_t producer = producer_index();
  uint32_t behind = 0;
  while (behind + 1 < count && state((producer + count - behind - 1) % count) == kBlockFilled) ++behind;
  // Every other block filled: the producer's own block is the oldest when
  // it is filled too (the ring is full).
  if (behind + 1 == count && state(producer) == kBlockFilled) return producer;
  // Example with 4 blocks and the producer at 1: block 0 filled and block 3 free gives behind 1,
  // so block 0 comes first. With nothing filled behind, the producer's own block 1 is returned to
  // wait on.
  return (producer + count - behind) % count;
}

// The mutex is held only while a block is chosen and checked, never during the sleep, so other
// calls on the object proceed while a consumer waits.
HRESULT RasterBlocks::WaitFilledBlock(ULONG timeout_ms) {
  // The deadline is fixed once, so each retry after a wake sleeps only for what is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::atomic<uint32_t>* word = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!geometry_) return E_UNEXPECTED;
      // Blocks are taken in ring order from where the last one was taken,
      // so a block the producer hands on meanwhile never jumps the queue.
      if (!wait_next_) wait_next_ = oldest_or_next();
      const uint32_t next = *wait_next_;
      BlockRecord& block = record(next);
      // Marked before the last look, so that a publish after the look wakes
      // the sleep (publish).
      if (state(next) != kBlockFilled) {
        shared(block.sleepers).store(1, std::memory_order_seq_cst);
        if (shared(block.state).load(std::memory_order_seq_cst) != kBlockFilled) word = &sleep_word(block.state);
      }
      if (!word) {
        current_ = next;
        started_ = false;
        // The next wait starts from the following slot in ring order.
        wait_next_ = (next + 1) % geometry_->block_count;
        return S_OK;
      }
    }
    // Rounded up, so that less than a millisecond left still sleeps once: 0.3 ms becomes 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return S_FALSE;
    // Sleeps while the word still reads kBlockFree, at most left; either way the loop looks again
    // under the lock.
    platform::wait_while_word_is(*word, kBlockFree, left);
  }
}

HRESULT RasterBlocks::FreeBlock() {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  // Only a filled block can be freed, so a second FreeBlock on the same block returns S_FALSE.
  if (state(current_) != kBlockFilled) return S_FALSE;
  // The block's metadata goes with it, so the slot starts empty when the block comes round again.
  metadata_[current_].clear();
  // Release, so the producer's acquire of the free state also sees that this side has finished
  // with the block.
  shared(record(current_).state).store(kBlockFree, std::memory_order_release);
  return S_OK;
}

HRESULT RasterBlocks::MapBlock(ULONGLONG offset, ULONGLONG count, BYTE** view) {
  if (!view) return E_POINTER;
  std::lock_guard lock(mutex_);
  *view = nullptr;
  if (!geometry_) return E_UNEXPECTED;
  // An empty or out-of-block range yields S_OK with a null view. The subtraction avoids overflow:
  // with block_size 4096, offset 4000 and count 100 are refused because 100 > 96.
  if (count == 0 || offset >= geometry_->block_size || count > geometry_->block_size - offset) return S_OK;
  *view = buffer_->map(geometry_->block_offset(current_) + offset, count);
  if (*view) {
    // A multiset, since the buffer returns the same address for the same offset each time.
    block_views_.insert(*view);
    // Mapping counts as a write, so an unpublished free block is handed on later by let_go.
    started();
  }
  return S_OK;
}

HRESULT RasterBlocks::UnmapBlock(BYTE* view) {
  std::lock_guard lock(mutex_);
  // Only views mapped through this object are unmapped; any other pointer is refused before it
  // reaches the buffer.
  if (block_views_.erase(view) == 0) return E_INVALIDARG;
  buffer_->unmap(view);
  return S_OK;
}

HRESULT RasterBlocks::GetBlockSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  *size = geometry_->block_size;
  return S_OK;
}

HRESULT RasterBlocks::GetBlockCount(ULONG* count) {
  if (!count) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  *count = geometry_->block_count;
  return S_OK;
}

HRESULT RasterBlocks::GetDataSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  *size = shared(record(current_).data_size).load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT RasterBlocks::SetDataSize(ULONGLONG size) {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  // The data size can never exceed the block, which would let a reader run past it.
  if (size > geometry_->block_size) return E_INVALIDARG;
  shared(record(current_).data_size).store(size, std::memory_order_relaxed);
  started();
  return S_OK;
}

HRESULT RasterBlocks::SetRingBoundary(LONG boundary) {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  shared(record(current_).ring_boundary).store(boundary, std::memory_order_relaxed);
  started();
  return S_OK;
}

HRESULT RasterBlocks::GetRingBoundary(LONG* boundary) {
  if (!boundary) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  *boundary = shared(record(current_).ring_boundary).load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT RasterBlocks::set_background(size_t side, const BYTE* data, ULONG count) {
  if (!data && count > 0) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Copies the bytes; a count of 0 with null data empties the side.
  background_[side].assign(data, data + count);
  return S_OK;
}

HRESULT RasterBlocks::GetBackground(LONG side, const BYTE** data, ULONG* count) {
  if (!data || !count) return E_POINTER;
  if (side != 0 && side != 1) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  const std::vector<BYTE>& bytes = background_[static_cast<size_t>(side)];
  *data = bytes.data();
  *count = static_cast<ULONG>(bytes.size());
  return S_OK;
}

HRESULT RasterBlocks::GetMetadata(BSTR* text) {
  if (!text) return E_POINTER;
  std::lock_guard lock(mutex_);
  *text = nullptr;
  if (!geometry_) return E_UNEXPECTED;
  // Metadata follows the current block, so after NextBlock or a new current block it reads that
  // block's slot.
  return metadata_[current_].get(text);
}

HRESULT RasterBlocks::SetMetadata(BSTR text) {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  return metadata_[current_].set(text);
}

HRESULT RasterBlocks::read_value(size_t index, LONG& value) {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  // Relaxed is enough: the state word's acquire and release order the values with the block's
  // hand-over.
  value = shared(record(current_).values[index]).load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT RasterBlocks::write_value(size_t index, LONG value) {
  std::lock_guard lock(mutex_);
  if (!geometry_) return E_UNEXPECTED;
  shared(record(current_).values[index]).store(value, std::memory_order_relaxed);
  started();
  return S_OK;
}

}  // namespace mk900transfer
