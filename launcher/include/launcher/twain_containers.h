// The capability containers that travel between the session and a source,
// as global memory blocks (platform/global_memory.h) in TWAIN's layouts.
//
// Reading trusts nothing of a block the source returned: items are read
// only inside the block's size (GlobalSize), and a count or index that
// does not fit gives kTwainBadValue. Each reader locks the block for its
// read and unlocks it; freeing it stays with the caller.
#pragma once

#include <vector>

#include "launcher/twain_protocol.h"
#include "launcher/twain_value.h"

// The size of the containers the session builds, that of the largest
// fixed one (TW_RANGE).
inline constexpr TW_UINT32 kContainerSize = sizeof(TW_RANGE);
// The most values a list read from a container holds.
inline constexpr size_t kMaxListedValues = 256;

// A container item as a TWValue by its item type: INT8 and INT16
// sign-extended, INT32 as is, UINT8 and UINT16 zero-extended, UINT32 as is,
// BOOL 0 or 1, FIX32 fixed. `item` is the 32-bit item field. False for
// another item type.
bool ItemToValue(TW_UINT16 item_type, TW_UINT32 item, TWValue& value);

// The current value of a container: a ONEVALUE's item, an ARRAY's first
// item, an ENUMERATION's item at CurrentIndex, a RANGE's CurrentValue.
// kTwainLowMemory when the block cannot be locked; kTwainBadValue for
// another container, an empty array, an index outside the items, items
// beyond the block, or an item type it cannot convert.
TW_UINT32 ReadCurrentItem(TW_UINT16 con_type, TW_HANDLE container, TW_UINT16& item_type, TWValue& value);

// Every value a container offers, in order: a ONEVALUE's item; every item
// of an ARRAY or ENUMERATION (a count of 0xFFFFFFFF gives kTwainLowMemory);
// a RANGE's values from the lowest to the highest reachable from
// CurrentValue in steps of StepSize (a current value outside the range or a
// step of 0 or less gives kTwainBadValue). At most kMaxListedValues values.
TW_UINT32 ReadItemList(TW_UINT16 con_type, TW_HANDLE container, TW_UINT16& item_type, std::vector<TWValue>& values);

// A new kContainerSize-byte container for a set: a ONEVALUE, or an ARRAY of
// one item (of none when `empty`), holding `value` converted to
// `item_type` (INT8 to UINT32: the integer, a fixed value rounded, cut to
// the type's width; BOOL: 1 for any value but 0; FIX32: ToFix32).
// kTwainBadValue for another item type or container, kTwainLowMemory when
// no block can be had.
TW_UINT32 BuildSetContainer(TW_UINT16 con_type, TW_UINT16 item_type, bool empty, const TWValue& value,
                            TW_HANDLE& container);
