// RasterBlocks: a ring of raster blocks in a VBuffer of this library, with
// one current block whose values the object answers as a RasterBlock.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "com_object.h"
#include "descriptor.h"
#include "raster_block_values.h"
#include "ring_layout.h"
#include "vbuffer.h"

namespace mk900transfer {

class RasterBlocks final : public platform::DispatchObject<IRasterBlocks>, public RasterBlockValues, public RefCounted {
 public:
  RasterBlocks();
  ~RasterBlocks() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  MK900_TRANSFER_REFCOUNT

  HRESULT Allocate(ULONGLONG block_size, ULONG count) override;
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT CurrentBlockReady() override;
  HRESULT NextBlock() override;
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT MapBlock(ULONGLONG offset, ULONGLONG count, BYTE** view) override;
  HRESULT UnmapBlock(BYTE* view) override;
  HRESULT GetBuffer(IUnknown** buffer) override;
  HRESULT Attach(IUnknown* buffer) override;
  HRESULT GetBlockSize(ULONGLONG* size) override;
  HRESULT GetDataSize(ULONGLONG* size) override;
  HRESULT SetDataSize(ULONGLONG size) override;
  HRESULT Reserved19() override { return E_NOTIMPL; }
  HRESULT SetRingBoundary(LONG boundary) override;
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT SetFrontBackground(const BYTE* data, ULONG count) override { return set_background(0, data, count); }
  HRESULT Reserved24() override { return E_NOTIMPL; }
  HRESULT Reserved25() override { return E_NOTIMPL; }
  HRESULT SetBackBackground(const BYTE* data, ULONG count) override { return set_background(1, data, count); }
  HRESULT NextFilledBlock() override;
  HRESULT FreeBlock() override;
  HRESULT GetRingBoundary(LONG* boundary) override;
  HRESULT GetBackground(LONG side, const BYTE** data, ULONG* count) override;
  HRESULT WaitFilledBlock(ULONG timeout_ms) override;
  HRESULT GetBlockCount(ULONG* count) override;

  HRESULT GetMetadata(BSTR* text) override;
  HRESULT SetMetadata(BSTR text) override;

 private:
  struct BufferRelease {
    void operator()(VBuffer* buffer) const { buffer->release(); }
  };

  HRESULT read_value(size_t index, LONG& value) override;
  HRESULT write_value(size_t index, LONG value) override;

  // Takes the ring in `buffer` (a reference the object now owns), checking
  // its header.
  HRESULT take_ring(VBuffer* buffer);
  // Lets go of the ring, handing a started current block to the consumer.
  void let_go();
  // Hands the current block to the consumer and moves to the next one.
  void publish();
  BlockRecord& record(uint32_t index) const;
  uint32_t state(uint32_t index) const;
  // The block the producer fills next.
  uint32_t producer_index() const;
  // Makes the oldest filled block current, looking from the producer's
  // index `from`; false when none is filled.
  bool find_filled(uint32_t from);
  // The oldest filled block, or the producer's next one when none is
  // filled, walking back from the producer's index: the blocks behind it
  // were handed on before the index moved past them.
  uint32_t oldest_or_next() const;
  // Notes a write into the current block; a free block becomes the one the
  // object hands on when it moves on or goes.
  void started();
  HRESULT set_background(size_t side, const BYTE* data, ULONG count);

  std::mutex mutex_;
  std::unique_ptr<VBuffer, BufferRelease> buffer_;
  std::optional<RingGeometry> geometry_;
  BYTE* header_view_ = nullptr;
  uint32_t current_ = 0;
  bool started_ = false;
  // The block WaitFilledBlock takes next, once it took one.
  std::optional<uint32_t> wait_next_;
  std::multiset<BYTE*> block_views_;
  std::vector<MetadataText> metadata_;
  std::array<std::vector<BYTE>, 2> background_;
};

}  // namespace mk900transfer
