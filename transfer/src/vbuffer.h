// VBuffer: one named file mapping and the one guarded view of all of it that
// this process maps on first use and keeps, for clients through IVBuffer and
// for the rings that live in it. Every view handed out points into that
// view: a page touched once stays mapped for the buffer's life, which
// matters where a first touch of a page in a new mapping is dear.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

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
  HRESULT Close() override;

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
  // [offset, offset + count) inside the mapping, in the buffer's view, or
  // null (also once the view was lost).
  BYTE* map(uint64_t offset, uint64_t count);
  bool unmap(BYTE* view);
  // The mapping's size; 0 before Open or Create.
  uint64_t size();

 private:
  HRESULT take(platform::FileMapping mapping, std::string name);
  // Lets go of the view once nothing handed out points into it.
  void retire_view();

  std::mutex mutex_;
  platform::FileMapping mapping_;
  std::string name_;
  // The view of the whole mapping; it does not keep the mapping, so it may
  // outlive mapping_ (after Close) and show another object than a mapping
  // opened later under the same name.
  platform::MappedView view_;
  // Earlier views that pointers handed out still point into.
  std::vector<platform::MappedView> retired_;
  std::multiset<BYTE*> handed_out_;
  // A view was lost; sticks for the buffer's life.
  bool lost_ = false;
};

}  // namespace mk900transfer
