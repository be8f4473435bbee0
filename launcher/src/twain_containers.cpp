/*
 * Reads and builds TWAIN capability containers held in global memory blocks. Every read locks the
 * block through LockedBlock, has ReadHeader bounds-check the header and any item list, then
 * decodes raw items into TWValue with ItemToValue; a range is expanded into the values reachable
 * on its step grid. BuildSetContainer goes the other way, writing a one-item ONEVALUE or ARRAY
 * into a new zeroed block whose handle the caller then owns.
 */
#include "launcher/twain_containers.h"

#include <cstring>

#include "launcher/twain_result.h"
#include "platform/global_memory.h"

namespace {

// A block locked for the reader's life, with its size.
class LockedBlock {
 public:
  explicit LockedBlock(TW_HANDLE block)
      : block_(block), data_(static_cast<const TW_UINT8*>(GlobalLock(block))), size_(data_ ? GlobalSize(block) : 0) {}
  ~LockedBlock() {
    if (data_) GlobalUnlock(block_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  // Whether `bytes` bytes at `offset` lie inside the block.
  bool Holds(size_t offset, size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
  // A little-endian unsigned field of `width` bytes at `offset` (inside).
  TW_UINT32 Field(size_t offset, size_t width) const {
    TW_UINT32 value = 0;
    // width must be at most 4; the bytes of value not copied stay 0.
    std::memcpy(&value, data_ + offset, width);
    return value;
  }

 private:
  TW_HANDLE block_;
  const TW_UINT8* data_;
  size_t size_;
};

// The items of an ARRAY or ENUMERATION: where they start, how many, how wide.
struct ItemRun {
  size_t first = 0;
  TW_UINT32 count = 0;
  size_t width = 0;
};

// Checks that the block holds the header of `con_type` and, for an array or
// enumeration, its items; reads the item type. A count of 0xFFFFFFFF is an
// allocation failure to a reader that lists every item.
TW_UINT32 ReadHeader(const LockedBlock& block, TW_UINT16 con_type, bool listing, TW_UINT16& item_type, ItemRun& run) {
  size_t header = 0;
  switch (con_type) {
    case TWON_ONEVALUE: header = sizeof(TW_ONEVALUE); break;
    case TWON_RANGE: header = sizeof(TW_RANGE); break;
    // For arrays and enumerations only the fixed part before ItemList counts here; the items are
    // checked below.
    case TWON_ARRAY: header = offsetof(TW_ARRAY, ItemList); break;
    case TWON_ENUMERATION: header = offsetof(TW_ENUMERATION, ItemList); break;
    default: return kTwainBadValue;
  }
  if (!block.Holds(0, header)) return kTwainBadValue;
  // Every TWAIN container begins with ItemType, so the ONEVALUE offset serves all four.
  item_type = static_cast<TW_UINT16>(block.Field(offsetof(TW_ONEVALUE, ItemType), 2));
  if (con_type != TWON_ARRAY && con_type != TWON_ENUMERATION) return 0;
  run.first = header;
  // NumItems sits at the same offset in arrays and enumerations.
  run.count = block.Field(offsetof(TW_ARRAY, NumItems), 4);
  run.width = NumericItemSize(item_type);
  // Only the listing reader turns this count into low memory.
  if (listing && run.count == 0xFFFFFFFF) return kTwainLowMemory;
  // The size is multiplied in size_t, so 1000 items of width 4 need 4000 bytes after the header; a
  // width of 0 rejects the item type.
  if (run.width == 0 || !block.Holds(run.first, size_t{run.count} * run.width)) return kTwainBadValue;
  return 0;
}

TW_UINT32 ItemAt(const LockedBlock& block, const ItemRun& run, TW_UINT32 index) {
  // Only valid for index below run.count, whose span ReadHeader checked.
  return block.Field(run.first + size_t{index} * run.width, run.width);
}

// The values of a range reachable from its current value.
TW_UINT32 RangeValues(const LockedBlock& block, TW_UINT16 item_type, std::vector<TWValue>& values) {
  TWValue min, max, step, current;
  if (!ItemToValue(item_type, block.Field(offsetof(TW_RANGE, MinValue), 4), min) ||
      !ItemToValue(item_type, block.Field(offsetof(TW_RANGE, MaxValue), 4), max) ||
      !ItemToValue(item_type, block.Field(offsetof(TW_RANGE, StepSize), 4), step) ||
      !ItemToValue(item_type, block.Field(offsetof(TW_RANGE, CurrentValue), 4), current)) {
    return kTwainBadValue;
  }
  if (step.Raw() <= 0 || current.Raw() < min.Raw() || current.Raw() > max.Raw()) return kTwainBadValue;
  // lowest is the smallest value on current's step grid not below min; e.g. min 0, max 10, step 3,
  // current 5 gives 5 - 5/3*3 = 2, listing 2, 5 and 8.
  const int64_t lowest = current.Raw() - (current.Raw() - min.Raw()) / step.Raw() * step.Raw();
  const bool fixed = current.IsFixed();
  // The kMaxListedValues cap keeps a tiny step over a wide range from growing the list without
  // bound.
  for (int64_t v = lowest; v <= max.Raw() && values.size() < kMaxListedValues; v += step.Raw()) {
    values.push_back(fixed ? TWValue::Fixed(v) : TWValue::Int(v));
  }
  return 0;
}

}  // namespace

bool ItemToValue(TW_UINT16 item_type, TW_UINT32 item, TWValue& value) {
  switch (item_type) {
    // Signed types sign-extend from their low bytes, e.g. an INT8 item 0xFF becomes -1; unsigned
    // types just mask to their width.
    case TWTY_INT8: value = TWValue::Int(static_cast<TW_INT8>(item & 0xFF)); return true;
    case TWTY_INT16: value = TWValue::Int(static_cast<TW_INT16>(item & 0xFFFF)); return true;
    case TWTY_INT32: value = TWValue::Int(static_cast<TW_INT32>(item)); return true;
    case TWTY_UINT8: value = TWValue::Int(item & 0xFF); return true;
    case TWTY_UINT16: value = TWValue::Int(item & 0xFFFF); return true;
    case TWTY_UINT32: value = TWValue::Int(item); return true;
    // BOOL looks only at the low 16 bits.
    case TWTY_BOOL: value = TWValue::Int((item & 0xFFFF) != 0 ? 1 : 0); return true;
    case TWTY_FIX32: {
      TW_FIX32 fix;
      std::memcpy(&fix, &item, sizeof fix);
      value = TWValue::FromFix32(fix);
      return true;
    }
    default: return false;
  }
}

TW_UINT32 ReadCurrentItem(TW_UINT16 con_type, TW_HANDLE container, TW_UINT16& item_type, TWValue& value) {
  const LockedBlock block(container);
  // A lock failure is reported as low memory.
  if (!block) return kTwainLowMemory;
  ItemRun run;
  if (const TW_UINT32 result = ReadHeader(block, con_type, false, item_type, run)) return result;
  TW_UINT32 item = 0;
  switch (con_type) {
    case TWON_ONEVALUE: item = block.Field(offsetof(TW_ONEVALUE, Item), 4); break;
    case TWON_RANGE: item = block.Field(offsetof(TW_RANGE, CurrentValue), 4); break;
    case TWON_ARRAY:
      // An array has no current index, so its first item stands for the current value, and an
      // empty one has none.
      if (run.count == 0) return kTwainBadValue;
      item = ItemAt(block, run, 0);
      break;
    case TWON_ENUMERATION: {
      const TW_UINT32 index = block.Field(offsetof(TW_ENUMERATION, CurrentIndex), 4);
      if (index >= run.count) return kTwainBadValue;
      item = ItemAt(block, run, index);
      break;
    }
  }
  return ItemToValue(item_type, item, value) ? 0 : kTwainBadValue;
}

TW_UINT32 ReadItemList(TW_UINT16 con_type, TW_HANDLE container, TW_UINT16& item_type, std::vector<TWValue>& values) {
  values.clear();
  const LockedBlock block(container);
  if (!block) return kTwainLowMemory;
  ItemRun run;
  if (const TW_UINT32 result = ReadHeader(block, con_type, true, item_type, run)) return result;
  if (con_type == TWON_RANGE) return RangeValues(block, item_type, values);
  if (con_type == TWON_ONEVALUE) {
    // A ONEVALUE is read as a one-item list of width 4 at its Item field, which lies inside the
    // header ReadHeader checked.
    run.count = 1;
    run.first = offsetof(TW_ONEVALUE, Item);
    run.width = 4;
  }
  // An item that cannot be decoded fails the whole list, leaving values partly filled.
  for (TW_UINT32 i = 0; i < run.count && values.size() < kMaxListedValues; ++i) {
    TWValue value;
    if (!ItemToValue(item_type, ItemAt(block, run, i), value)) return kTwainBadValue;
    values.push_back(value);
  }
  return 0;
}

TW_UINT32 BuildSetContainer(TW_UINT16 con_type, TW_UINT16 item_type, bool empty, const TWValue& value,
                            TW_HANDLE& container) {
  container = nullptr;
  TW_UINT32 item = 0;
  // The item is narrowed to its type's width first, e.g. 300 sent as UINT8 becomes 44.
  switch (item_type) {
    case TWTY_INT8:
    case TWTY_UINT8: item = static_cast<TW_UINT8>(value.ToInt()); break;
    case TWTY_INT16:
    case TWTY_UINT16: item = static_cast<TW_UINT16>(value.ToInt()); break;
    case TWTY_INT32:
    case TWTY_UINT32: item = static_cast<TW_UINT32>(value.ToInt()); break;
    case TWTY_BOOL: item = value.Raw() != 0 ? 1 : 0; break;
    case TWTY_FIX32: {
      const TW_FIX32 fix = value.ToFix32();
      std::memcpy(&item, &fix, sizeof item);
      break;
    }
    default: return kTwainBadValue;
  }
  // Only ONEVALUE and ARRAY can be built, and nothing is allocated for other types.
  if (con_type != TWON_ONEVALUE && con_type != TWON_ARRAY) return kTwainBadValue;
  // The zero fill leaves every field not written below at 0.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kContainerSize);
  if (!block) return kTwainLowMemory;
  auto* data = static_cast<TW_UINT8*>(GlobalLock(block));
  if (!data) {
    GlobalFree(block);
    return kTwainLowMemory;
  }
  std::memcpy(data + offsetof(TW_ONEVALUE, ItemType), &item_type, sizeof item_type);
  if (con_type == TWON_ONEVALUE) {
    std::memcpy(data + offsetof(TW_ONEVALUE, Item), &item, sizeof item);
  } else {
    // An empty ARRAY still carries the item bytes, but its count of 0 hides them.
    const TW_UINT32 count = empty ? 0 : 1;
    std::memcpy(data + offsetof(TW_ARRAY, NumItems), &count, sizeof count);
    std::memcpy(data + offsetof(TW_ARRAY, ItemList), &item, NumericItemSize(item_type));
  }
  // The block is unlocked before the handle goes out; the caller must free it.
  GlobalUnlock(block);
  container = block;
  return 0;
}
