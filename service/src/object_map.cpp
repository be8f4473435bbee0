/*
 * Builds a table that pairs each entry of kInstanceTable with its parsed CLSID and with the
 * CreateInstance of CQRMHALMK900Class instantiated for that index. It also gives a class factory
 * that creates objects through one such entry.
 */
#include "service/object_map.h"

#include <array>
#include <utility>

#include "platform/com_local_server.h"
#include "platform/wide_string.h"
#include "service/qrmhal_mk900_class.h"
#include "service/service_instance.h"

namespace {

template <size_t... Digits>
std::array<ObjectMapEntry, sizeof...(Digits)> make_object_map(std::index_sequence<Digits...>) {
  // The CLSIDs are parsed once into static storage because each map entry keeps a pointer to its
  // CLSID.
  static const std::array<CLSID, sizeof...(Digits)> classes = {
      platform::parse_guid(platform::to_utf8(mk900service::kInstanceTable[Digits].clsid)).value()...};
  // The pack expands over the indices 0..N-1, so entry i uses CQRMHALMK900Class<i>.
  return {ObjectMapEntry{&classes[Digits], &CQRMHALMK900Class<Digits>::CreateInstance}...};
}

}  // namespace

std::span<ObjectMapEntry> ObjectMap() {
  static std::array<ObjectMapEntry, mk900service::kInstanceTable.size()> map =
      make_object_map(std::make_index_sequence<mk900service::kInstanceTable.size()>());
  return map;
}

HRESULT ObjectMapClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IClassFactory*>(this);
  return S_OK;
}

HRESULT ObjectMapClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An entry without a creator reports the class as unavailable; *ppv is already null at this
  // point.
  if (!entry_.pfnCreateInstance) return CLASS_E_CLASSNOTAVAILABLE;
  return entry_.pfnCreateInstance(outer, riid, ppv);
}

HRESULT ObjectMapClassFactory::LockServer(BOOL lock) {
  // Lock and unlock map onto the process-wide server reference count.
  lock ? CoAddRefServerProcess() : CoReleaseServerProcess();
  return S_OK;
}
