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

  // A second consumer of this ring, for another thread: it takes filled
  // blocks while this object's scanner fills others. Null with `error` when
  // the ring cannot be attached.
  std::unique_ptr<RasterPayload> reader(std::string& error) const;
  // Whether a block is filled and not yet freed.
  bool any_filled() const { return ring_->NextFilledBlock() == S_OK; }

  // Hands every filled block, oldest first, to `take` (its data in place
  // and the boundary it reached) and frees it. `reached` gets the highest
  // boundary seen. False when a block cannot be mapped or `take` refuses
  // one (that block is freed too).
  template <class Take>
  bool take_filled(Take&& take, LONG& reached) {
    while (ring_->NextFilledBlock() == S_OK) {
      if (!take_current(take, reached)) return false;
    }
    return true;
  }

  // Frees every filled block unread: what a failed Read left in the ring,
  // before the page is asked for again.
  void discard_filled() {
    LONG ignored = 0;
    take_filled([](std::span<const uint8_t>, LONG) { return true; }, ignored);
  }
  // Takes the oldest filled block as take_filled does, waiting at most
  // `wait_ms` for one: S_OK when one was taken, S_FALSE when none came,
  // E_FAIL when it could not be mapped or `take` refused it.
  template <class Take>
  HRESULT take_next(Take&& take, LONG& reached, ULONG wait_ms) {
    const HRESULT hr = ring_->WaitFilledBlock(wait_ms);
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    return take_current(take, reached) ? S_OK : E_FAIL;
  }

 private:
  RasterPayload() = default;

  template <class Take>
  bool take_current(Take& take, LONG& reached) {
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
    return taken;
  }

  platform::ComPtr<IRasterBlocks> ring_;
  platform::ComPtr<IRasterBlock> block_;  // the ring's current block
  std::u16string name_;
  ULONGLONG block_bytes_ = 0;
};

}  // namespace scantool
