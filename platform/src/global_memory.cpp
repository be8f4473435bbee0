/*
 * Provides Win32-style movable global memory on top of malloc and calloc. Blocks live in one
 * process-wide table keyed by handle, where each entry holds the pointer, the size and a lock
 * count. The handles are plain numbers rather than addresses, so the data is reached only by
 * locking a handle. Freeing removes the entry first and only then frees the memory. Any lookup of
 * an unknown handle sets ERROR_INVALID_HANDLE.
 */
#include "platform/global_memory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  DWORD locks = 0;
};

// The live blocks by handle. Handles are odd numbers counting up: never the
// (aligned) address of a block, and never given twice.
class BlockTable {
 public:
  HGLOBAL add(void* data, SIZE_T size) {
    std::lock_guard lock(mutex_);
    // next_ starts at 0x1001, so the first handle is 0x1003 and the next 0x1005.
    next_ += 2;
    blocks_.emplace(next_, Block{data, size, 0});
    return reinterpret_cast<HGLOBAL>(next_);
  }

  void* lock(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    Block* block = find(handle);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
  }

  BOOL unlock(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    Block* block = find(handle);
    if (!block) return FALSE;
    // Unlocking a block that is not locked fails with ERROR_NOT_LOCKED. Otherwise the result is
    // TRUE while locks remain, and FALSE with ERROR_SUCCESS once the count reaches zero.
    if (block->locks == 0) {
      set_last_error(ERROR_NOT_LOCKED);
      return FALSE;
    }
    set_last_error(ERROR_SUCCESS);
    return --block->locks > 0 ? TRUE : FALSE;
  }

  // The block's memory, taken out of the table; null for an unknown handle.
  void* remove(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    // The lock count is not checked, so a block that is still locked is removed as well.
    Block* block = find(handle);
    if (!block) return nullptr;
    void* data = block->data;
    blocks_.erase(reinterpret_cast<uintptr_t>(handle));
    return data;
  }

  SIZE_T size(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    const Block* block = find(handle);
    // An unknown handle gives 0, with ERROR_INVALID_HANDLE already set by find.
    return block ? block->size : 0;
  }

  size_t count() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }

 private:
  Block* find(HGLOBAL handle) {
    auto it = blocks_.find(reinterpret_cast<uintptr_t>(handle));
    if (it != blocks_.end()) return &it->second;
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }

  std::mutex mutex_;
  uintptr_t next_ = 0x1001;
  std::unordered_map<uintptr_t, Block> blocks_;
};

BlockTable& table() {
  // The table is allocated and never deleted, so calls made while other statics are being
  // destroyed still find it.
  static BlockTable* blocks = new BlockTable;
  return *blocks;
}

}  // namespace

size_t global_memory_blocks() { return table().count(); }

}  // namespace platform

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Only GMEM_MOVEABLE, with or without GMEM_ZEROINIT, and a nonzero size are accepted; any other
  // flag bit fails.
  if ((flags & GMEM_MOVEABLE) == 0 || (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0 || bytes == 0) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!data) {
    platform::set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return platform::table().add(data, bytes);
}

void* GlobalLock(HGLOBAL block) { return platform::table().lock(block); }

BOOL GlobalUnlock(HGLOBAL block) { return platform::table().unlock(block); }

HGLOBAL GlobalFree(HGLOBAL block) {
  void* data = platform::table().remove(block);
  // Following the Win32 convention, the handle comes back on failure and null on success.
  if (!data) return block;
  std::free(data);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) { return platform::table().size(block); }
