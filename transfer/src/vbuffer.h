// VBuffer: one named file mapping and the guarded views this process made of
// it, for clients through IVBuffer and for the rings that live in it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "com_object.h"
#include "mk900/raster_transfer.h"
#include "platform/dispatch.h"
#include "platform/file_mapping.h"

namespace mk900transfer {

// Answered by a VBuffer of this library only, with the object itself, so
// that a ring can use the mapping of the buffer it is given.
// {5D3C8E21-7A4B-4F0E-9B62-1C8D3E5F7A90}
inline constexpr IID IID_VBufferObject{0x5D3C8E21, 0x7A4B, 0x4F0E, {0x9B, 0x62, 0x1C, 0x8D, 0x3E, 0x5F, 0x7A, 0x90}};

class VBuffer final : public platform::DispatchObject<IVBuffer>,
                      public platform::DispatchObject<IVBufferName>,
                      public RefCounted {
 public:
  VBuffer();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  MK900_TRANSFER_REFCOUNT

  HRESULT GetName(BSTR* name) override;
  HRESULT Open(BSTR name) override;
  HRESULT Create(ULONGLONG size, BSTR name) override;
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Map(ULONGLONG offset, ULONGLONG count, BYTE** view) override;
  HRESULT Unmap(BYTE* view) override;
  HRESULT GetSize(ULONGLONG* size) override;
  HRESULT GetOwner(DWORD* user_id) override;
  HRESULT GetViewLost(BOOL* lost) override;

  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT GetBufferName(BSTR* name) override { return GetName(name); }

  // For rings: a new mapping under a fresh unique name.
  HRESULT create_unique(ULONGLONG size);
  // A guarded view of [offset, offset + count) inside the mapping, or null.
  BYTE* map(uint64_t offset, uint64_t count);
  bool unmap(BYTE* view);
  // The mapping's size; 0 before Open or Create.
  uint64_t size();

 private:
  HRESULT take(platform::FileMapping mapping, std::string name);

  std::mutex mutex_;
  platform::FileMapping mapping_;
  std::string name_;
  std::map<BYTE*, platform::MappedView> views_;
  // A view already unmapped had been lost.
  bool lost_ = false;
};

}  // namespace mk900transfer
