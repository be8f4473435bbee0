/*
 * Holds a stand-alone block's 25 values in atomics that are read and written slot by slot without
 * a lock, and its metadata text behind the object's mutex. Each read of the text copies it into a
 * new BSTR. Setting a null BSTR clears the text, so a later get returns S_OK with a null string.
 */
#include "descriptor.h"

#include "platform/bstr.h"

namespace mk900transfer {

HRESULT MetadataText::get(BSTR* text) const {
  if (!text) return E_POINTER;
  *text = nullptr;
  // With no text set the result is S_OK and *text stays null; a set empty text instead allocates a
  // zero-length BSTR.
  if (!text_) return S_OK;
  *text = SysAllocStringLen(text_->c_str(), static_cast<UINT>(text_->size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT MetadataText::set(BSTR text) {
  if (text) {
    text_ = std::u16string(platform::bstr_view(text));
  } else {
    text_.reset();
  }
  return S_OK;
}

HRESULT RasterBlockDescriptor::GetMetadata(BSTR* text) {
  std::lock_guard lock(mutex_);
  return metadata_.get(text);
}

HRESULT RasterBlockDescriptor::SetMetadata(BSTR text) {
  std::lock_guard lock(mutex_);
  return metadata_.set(text);
}

HRESULT RasterBlockDescriptor::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IRasterBlock) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IRasterBlock*>(this);
  add_ref();
  return S_OK;
}

HRESULT RasterBlockDescriptor::read_value(size_t index, LONG& value) {
  // Relaxed order is enough because each slot stands alone; index comes only from the base class's
  // accessors and CopyFrom, always below kBlockValues.
  value = values_[index].load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT RasterBlockDescriptor::write_value(size_t index, LONG value) {
  values_[index].store(value, std::memory_order_relaxed);
  return S_OK;
}

}  // namespace mk900transfer
