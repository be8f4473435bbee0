// The payload a pipeline host hands its scanner: a ring of raster blocks
// over a VBuffer, made through the transfer components. The scanner fills
// blocks; the host takes each filled block in place (stepping through the
// ring's consumer side), hands it on and frees it, copying nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "mk900/raster_transfer.h"
#include "platform/com_ptr.h"

namespace scantool {

// Boundaries a block reaches (raster_transfer.h).
inline constexpr LONG kBoundaryPage = 3;
inline constexpr LONG kBoundaryJob = 6;

class RasterPayload {
 public:
  // A ring of `block_count` blocks of `block_bytes` bytes; null with
  // `error` when the transfer components cannot make it.
  static std::unique_ptr<RasterPayload> make(ULONGLONG block_bytes, ULONG block_count, std::string& error);

  // The object to hand the scanner (it answers IRasterBlocks and
  // IRasterBlock).
  IUnknown* object() const { return ring_.get(); }
  // The name of the ring's mapping, for IQRMHAL::Read.
  const std::u16string& name() const { return name_; }
  ULONGLONG block_bytes() const { return block_bytes_; }
  // The document the scanner set on the current block (the Operation
  // document of the last Produce); empty when there is none.
  std::u16string metadata() const;
  // The ring's boundary as the scanner last set it.
  LONG boundary() const;
  // The background data the scanner handed on for `side` (0 front, 1 back).
  std::span<const BYTE> background(LONG side) const;

  // Hands every filled block, oldest first, to `take` (its data in place
  // and the boundary it reached) and frees it. `reached` gets the highest
  // boundary seen. False when a block cannot be mapped or `take` refuses
  // one (that block is freed too).
  template <class Take>
  bool take_filled(Take&& take, LONG& reached) {
    while (ring_->NextFilledBlock() == S_OK) {
      ULONGLONG size = 0;
      LONG boundary = 0;
      BYTE* view = nullptr;
      ring_->GetDataSize(&size);
      ring_->GetRingBoundary(&boundary);
      if (size > 0 && (ring_->MapBlock(0, size, &view) != S_OK || view == nullptr)) {
        ring_->FreeBlock();
        return false;
      }
      if (boundary > reached) reached = boundary;
      const bool taken = take(std::span<const uint8_t>(view, size), boundary);
      if (view) ring_->UnmapBlock(view);
      ring_->FreeBlock();
      if (!taken) return false;
    }
    return true;
  }

 private:
  RasterPayload() = default;

  platform::ComPtr<IRasterBlocks> ring_;
  platform::ComPtr<IRasterBlock> block_;  // the ring's current block
  std::u16string name_;
  ULONGLONG block_bytes_ = 0;
};

}  // namespace scantool
