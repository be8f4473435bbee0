/*
 * Wraps a named shared memory mapping, which it opens by name, creates exclusively, or creates
 * under a generated unique name, and hands out pointers into one view of it. Every pointer handed
 * out is tracked. When a different mapping replaces the view, a view still in use moves to
 * retired_ until its last pointer is unmapped. Once a view is lost, lost_ records it, later map
 * calls return null, and GetViewLost reports it.
 */
#include "vbuffer.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <random>

#include "platform/bstr.h"
#include "platform/caller_identity.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace mk900transfer {
namespace {

HRESULT last_error_result() {
  const DWORD error = platform::last_error();
  // A failed call that left no error code still yields a failure, E_FAIL, never S_OK.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

std::optional<std::string> mapping_name(BSTR name) {
  if (!name) return std::nullopt;
  // A null name is refused, and a name that cannot be converted gives nullopt as well.
  return platform::try_to_utf8(platform::bstr_view(name));
}

// "MK900RB." + process id + "." + a counter of this process + "." + 16
// random hexadecimal digits: no other process or earlier ring of this one
// can have made it, and no other user can take it ahead.
std::string unique_ring_name() {
  // Process-wide and incremented atomically, so two threads never get the same number.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char text[64];
  // Two 32-bit draws, each printed as 8 hex digits, give the 16 random digits.
  std::snprintf(text, sizeof text, "MK900RB.%u.%u.%08X%08X", static_cast<unsigned>(platform::current_process_id()),
                counter.fetch_add(1) + 1, static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return text;
}

// The user besides this process's own who may open a buffer it makes: for
// a client, the root's owner, whose service fills it; for the root's owner,
// the user whose call it runs (a ring the service makes for its client).
uint32_t buffer_partner() {
  uint32_t owner = 0;
  platform::SystemRoot::trusted_user(0, &owner);
  return platform::own_identity().user_id == owner ? platform::caller_identity().user_id : owner;
}

}  // namespace

VBuffer::VBuffer() : DispatchObject<IVBuffer>({}), DispatchObject<IVBufferName>({}) {}

HRESULT VBuffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IVBuffer) {
    *ppv = static_cast<IVBuffer*>(this);
  } else if (riid == IID_IVBufferName) {
    *ppv = static_cast<IVBufferName*>(this);
  } else if (riid == IID_VBufferObject) {
    *ppv = this;
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  add_ref();
  return S_OK;
}

HRESULT VBuffer::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  std::lock_guard lock(mutex_);
  *name = nullptr;
  if (!mapping_) return E_UNEXPECTED;
  const std::u16string text = platform::to_utf16(name_);
  *name = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT VBuffer::take(platform::FileMapping mapping, std::string name) {
  // An invalid mapping means the open or create failed, and its error is read before anything else
  // can change it.
  if (!mapping) return last_error_result();
  std::lock_guard lock(mutex_);
  // The view stays when the name still gives the object it shows.
  if (view_ && (view_.identity() != mapping.identity() || view_.lost())) retire_view();
  mapping_ = std::move(mapping);
  name_ = std::move(name);
  return S_OK;
}

void VBuffer::retire_view() {
  // A lost view stays recorded after the view itself is dropped.
  lost_ = lost_ || view_.lost();
  // Kept alive only while pointers into it are out; otherwise it is released at once.
  if (!handed_out_.empty()) retired_.push_back(std::move(view_));
  view_ = platform::MappedView();
}

HRESULT VBuffer::Open(BSTR name) {
  auto text = mapping_name(name);
  if (!text) return E_INVALIDARG;
  return take(platform::FileMapping::open(*text, platform::MapAccess::kReadWrite), *text);
}

HRESULT VBuffer::Create(ULONGLONG size, BSTR name) {
  auto text = mapping_name(name);
  // A zero size is refused before any mapping is created.
  if (!text || size == 0) return E_INVALIDARG;
  return take(platform::FileMapping::create_exclusive(*text, size, buffer_partner()), *text);
}

HRESULT VBuffer::create_unique(ULONGLONG size) {
  std::string name = unique_ring_name();
  platform::FileMapping mapping = platform::FileMapping::create_exclusive(name, size, buffer_partner());
  return take(std::move(mapping), std::move(name));
}

BYTE* VBuffer::map(uint64_t offset, uint64_t count) {
  std::lock_guard lock(mutex_);
  // The subtraction avoids overflow: with size 100, offset 90 and count 20 are refused because 20
  // > 10.
  if (!mapping_ || count == 0 || offset >= mapping_.size() || count > mapping_.size() - offset) return nullptr;
  if (lost_ || view_.lost()) {
    lost_ = true;
    return nullptr;
  }
  // The view is made on the first map and shared by every later pointer, each one an offset into
  // it.
  if (!view_) view_ = mapping_.map_guarded_view();
  if (!view_) return nullptr;
  BYTE* data = reinterpret_cast<BYTE*>(view_.data()) + offset;
  handed_out_.insert(data);
  return data;
}

bool VBuffer::unmap(BYTE* view) {
  std::lock_guard lock(mutex_);
  auto it = handed_out_.find(view);
  if (it == handed_out_.end()) return false;
  handed_out_.erase(it);
  // Retired views are freed only once no pointer is out, and their lost state is folded into lost_
  // first.
  if (handed_out_.empty()) {
    for (const platform::MappedView& retired : retired_) lost_ = lost_ || retired.lost();
    retired_.clear();
  }
  return true;
}

uint64_t VBuffer::size() {
  std::lock_guard lock(mutex_);
  return mapping_.size();
}

HRESULT VBuffer::Map(ULONGLONG offset, ULONGLONG count, BYTE** view) {
  if (!view) return E_POINTER;
  *view = map(offset, count);
  return S_OK;
}

HRESULT VBuffer::Unmap(BYTE* view) { return unmap(view) ? S_OK : E_INVALIDARG; }

HRESULT VBuffer::GetSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  *size = this->size();
  return S_OK;
}

HRESULT VBuffer::GetOwner(DWORD* user_id) {
  if (!user_id) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!mapping_) return E_UNEXPECTED;
  *user_id = mapping_.owner_uid();
  return S_OK;
}

HRESULT VBuffer::GetViewLost(BOOL* lost) {
  if (!lost) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Checks the current view and every retired view that pointers still hold.
  bool any = lost_ || view_.lost();
  for (const platform::MappedView& retired : retired_) any = any || retired.lost();
  *lost = any ? TRUE : FALSE;
  return S_OK;
}

HRESULT VBuffer::Close() {
  std::lock_guard lock(mutex_);
  mapping_ = platform::FileMapping();
  return S_OK;
}

}  // namespace mk900transfer
