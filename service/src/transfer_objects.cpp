/*
 * Each class's factory is looked up under one mutex that guards the kept list, then used outside
 * it to make the object.
 */
#include "transfer_objects.h"

#include <mutex>
#include <utility>
#include <vector>

HRESULT CreateTransferObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  static std::mutex mutex;
  // Never destroyed: at the process's exit the library may be gone first.
  static auto* kept = new std::vector<std::pair<GUID, IClassFactory*>>;
  IClassFactory* factory = nullptr;
  {
    std::lock_guard lock(mutex);
    // A class is added only while the lock is held and no entry matched, so each class appears at
    // most once.
    for (const auto& [kept_clsid, kept_factory] : *kept) {
      if (kept_clsid == clsid) factory = kept_factory;
    }
    if (!factory) {
      const HRESULT hr =
          CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
      if (FAILED(hr)) return hr;
      factory->LockServer(TRUE);
      kept->emplace_back(clsid, factory);
    }
  }
  // The kept factory is never released, so its pointer stays valid here after the lock is gone.
  return factory->CreateInstance(nullptr, iid, object);
}
