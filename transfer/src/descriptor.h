// The stand-alone RasterBlock Descriptor: the 25 values and the metadata
// document in the object's memory.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "com_object.h"
#include "raster_block_values.h"

namespace mk900transfer {

// The metadata document of a block, kept in the memory of one object; the
// object guards it.
class MetadataText {
 public:
  HRESULT get(BSTR* text) const;
  HRESULT set(BSTR text);
  void clear() { text_.reset(); }

 private:
  std::optional<std::u16string> text_;
};

class RasterBlockDescriptor final : public RasterBlockValues, public RefCounted {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  MK900_TRANSFER_REFCOUNT

  HRESULT GetMetadata(BSTR* text) override;
  HRESULT SetMetadata(BSTR text) override;

 private:
  HRESULT read_value(size_t index, LONG& value) override;
  HRESULT write_value(size_t index, LONG value) override;

  std::array<std::atomic<LONG>, kBlockValues> values_{};
  std::mutex mutex_;
  MetadataText metadata_;
};

}  // namespace mk900transfer
