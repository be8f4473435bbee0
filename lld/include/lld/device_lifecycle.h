// The codes that make and end device objects. The diagnostics sink runs
// while devices may be open: the first open of the process starts it, and a
// close that leaves no device open (with no open under way) stops it; starts
// and stops are serialised.
#pragma once

#include <cstddef>

#include "platform/bstr.h"
#include "platform/types.h"

namespace lld {

// Opens the device whose path is `path`; the new handle goes into the first
// 8 bytes of pOut (capacity at least 8, else 32773 and nothing written).
DWORD OpenDevice(BSTR path, BYTE* pOut, size_t* pstOutBuffSize, void** opened);
// Closes, destroys and unregisters the device of `handle`.
DWORD CloseDevice(void* handle);

}  // namespace lld
