// IRasterBlock's 25 values over a store that the class supplies: the
// stand-alone descriptor keeps them in its memory, a ring in the current
// block's record.
#pragma once

#include <array>
#include <cstddef>

#include "mk900/raster_transfer.h"
#include "platform/dispatch.h"
#include "ring_layout.h"

namespace mk900transfer {

// The getters of the 25 values, in their slot order.
using ValueGetter = HRESULT (IRasterBlock::*)(LONG*);
// Entry i must name the getter whose MK900_BLOCK_VALUE line below uses index i, because CopyFrom
// pairs them slot by slot.
inline constexpr std::array<ValueGetter, kBlockValues> kValueGetters = {
    &IRasterBlock::GetCompression, &IRasterBlock::GetPixels,        &IRasterBlock::GetInterleave,
    &IRasterBlock::GetAlignment,   &IRasterBlock::GetLineOrder,     &IRasterBlock::GetPixelOrder,
    &IRasterBlock::GetPixelGender, &IRasterBlock::GetBitOrder,      &IRasterBlock::GetBytesPerLine,
    &IRasterBlock::GetPage,        &IRasterBlock::GetImage,         &IRasterBlock::GetSide,
    &IRasterBlock::GetLineOffset,  &IRasterBlock::GetNumberOfLines, &IRasterBlock::GetLeft,
    &IRasterBlock::GetTop,         &IRasterBlock::GetWidth,         &IRasterBlock::GetLength,
    &IRasterBlock::GetXResolution, &IRasterBlock::GetYResolution,   &IRasterBlock::GetErrorCode,
    &IRasterBlock::GetBoundary,    &IRasterBlock::GetBitsPerPixel,  &IRasterBlock::GetLinesPerSide,
    &IRasterBlock::GetSideOrder};

// Each Get/Set pair forwards to read_value/write_value with its slot number, so a subclass
// supplies only the store; RasterBlocks uses it on the current block's record. Any failure HRESULT
// from the store is passed back unchanged.
class RasterBlockValues : public platform::DispatchObject<IRasterBlock> {
 public:
#define MK900_BLOCK_VALUE(Name, index)                                           \
  HRESULT Get##Name(LONG* value) override { return read_checked(index, value); } \
  HRESULT Set##Name(LONG value) override { return write_value(index, value); }
  // These numbers are the values[] indices of a ring record; ring_layout.h names slots 20 and 21,
  // so the numbering must not shift.
  MK900_BLOCK_VALUE(Compression, 0)
  MK900_BLOCK_VALUE(Pixels, 1)
  MK900_BLOCK_VALUE(Interleave, 2)
  MK900_BLOCK_VALUE(Alignment, 3)
  MK900_BLOCK_VALUE(LineOrder, 4)
  MK900_BLOCK_VALUE(PixelOrder, 5)
  MK900_BLOCK_VALUE(PixelGender, 6)
  MK900_BLOCK_VALUE(BitOrder, 7)
  MK900_BLOCK_VALUE(BytesPerLine, 8)
  MK900_BLOCK_VALUE(Page, 9)
  MK900_BLOCK_VALUE(Image, 10)
  MK900_BLOCK_VALUE(Side, 11)
  MK900_BLOCK_VALUE(LineOffset, 12)
  MK900_BLOCK_VALUE(NumberOfLines, 13)
  MK900_BLOCK_VALUE(Left, 14)
  MK900_BLOCK_VALUE(Top, 15)
  MK900_BLOCK_VALUE(Width, 16)
  MK900_BLOCK_VALUE(Length, 17)
  MK900_BLOCK_VALUE(XResolution, 18)
  MK900_BLOCK_VALUE(YResolution, 19)
  MK900_BLOCK_VALUE(ErrorCode, 20)
  MK900_BLOCK_VALUE(Boundary, 21)
  MK900_BLOCK_VALUE(BitsPerPixel, 22)
  MK900_BLOCK_VALUE(LinesPerSide, 23)
  MK900_BLOCK_VALUE(SideOrder, 24)
#undef MK900_BLOCK_VALUE

  HRESULT Reserved51() override { return E_NOTIMPL; }
  // Reads all 25 of other's values through its interface before writing any, so any IRasterBlock
  // can be the source and a failed read leaves this block unchanged. A failed write partway
  // through leaves the earlier slots already overwritten.
  HRESULT CopyFrom(IRasterBlock* other) override {
    if (!other) return E_POINTER;
    std::array<LONG, kBlockValues> values{};
    for (size_t i = 0; i < kBlockValues; ++i) {
      if (const HRESULT hr = (other->*kValueGetters[i])(&values[i]); FAILED(hr)) return hr;
    }
    for (size_t i = 0; i < kBlockValues; ++i) {
      if (const HRESULT hr = write_value(i, values[i]); FAILED(hr)) return hr;
    }
    return S_OK;
  }

 protected:
  RasterBlockValues() : DispatchObject<IRasterBlock>({}) {}
  ~RasterBlockValues() = default;

  // Callers pass index below kBlockValues only; each call stands alone, so a copy of several slots
  // is not one atomic step.
  virtual HRESULT read_value(size_t index, LONG& value) = 0;
  virtual HRESULT write_value(size_t index, LONG value) = 0;

 private:
  // A null out-pointer is refused here, so read_value always gets a usable reference; the setters
  // need no such check.
  HRESULT read_checked(size_t index, LONG* value) { return value ? read_value(index, *value) : E_POINTER; }
};

}  // namespace mk900transfer
