// Global memory blocks as GlobalAlloc gives them: a moveable block is known
// by a handle, and its address is had by locking it. Components that pass
// memory to each other by handle (a TWAIN source and its manager) use these.
//
// - Only moveable blocks are served (GMEM_MOVEABLE, with GMEM_ZEROINIT for a
//   zero-filled one); a block's handle is never its address.
// - Handles are looked up in the process's table of live blocks: an unknown
//   or freed handle fails with ERROR_INVALID_HANDLE instead of reaching
//   memory, and a freed handle never becomes valid again.
// - Each block counts its locks; freeing a locked block frees it, as on
//   Windows.
// - Every call may come from any thread.
//
// Names of the Windows calls stay in the global namespace, as the system's
// code uses them.
#pragma once

#include "platform/types.h"

using HGLOBAL = void*;

inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

// A new block of `bytes` bytes (not 0), zero-filled with GMEM_ZEROINIT;
// null with ERROR_INVALID_PARAMETER for flags without GMEM_MOVEABLE, other
// flags or 0 bytes, ERROR_NOT_ENOUGH_MEMORY when there is no memory.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address, its lock count raised by one; null for an unknown
// handle.
void* GlobalLock(HGLOBAL block);
// Lowers the lock count: TRUE while the block stays locked; FALSE when it
// became unlocked (last error 0), was not locked (ERROR_NOT_LOCKED) or the
// handle is unknown (ERROR_INVALID_HANDLE).
BOOL GlobalUnlock(HGLOBAL block);
// Frees the block: null when done, the handle itself for an unknown one.
HGLOBAL GlobalFree(HGLOBAL block);
// The block's size in bytes; 0 for an unknown handle.
SIZE_T GlobalSize(HGLOBAL block);

namespace platform {

// The number of blocks allocated and not yet freed in this process.
size_t global_memory_blocks();

}  // namespace platform
