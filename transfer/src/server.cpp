// The library's exports: the class objects of its three classes, whether it
// may be unloaded, and its registration under HKCR\CLSID.
#include <array>
#include <string>

#include "com_object.h"
#include "descriptor.h"
#include "platform/class_factory.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "raster_blocks.h"
#include "vbuffer.h"

MK900_FILE_VERSION(1, 0, 0, 1);

namespace mk900transfer {

std::atomic<long>& live_objects() {
  static std::atomic<long> count{0};
  return count;
}

namespace {

struct ClassEntry {
  const CLSID* clsid;
  // A new object with one reference, as IUnknown.
  IUnknown* (*create)();
};

const std::array<ClassEntry, 3> kClasses = {{
    {&CLSID_VBuffer, [] { return static_cast<IUnknown*>(static_cast<IVBuffer*>(new VBuffer)); }},
    {&CLSID_RasterBlocks, [] { return static_cast<IUnknown*>(static_cast<IRasterBlocks*>(new RasterBlocks)); }},
    {&CLSID_RasterBlockDescriptor,
     [] { return static_cast<IUnknown*>(static_cast<IRasterBlock*>(new RasterBlockDescriptor)); }},
}};

// A lock of a class object keeps the library loaded as an object does.
void lock_library(bool lock) { lock ? ++live_objects() : --live_objects(); }

std::array<platform::StaticClassFactory, 3> g_factories = {
    platform::StaticClassFactory(kClasses[0].create, lock_library),
    platform::StaticClassFactory(kClasses[1].create, lock_library),
    platform::StaticClassFactory(kClasses[2].create, lock_library)};

std::string class_key(const CLSID& clsid) { return "CLSID\\" + platform::format_guid(clsid); }

}  // namespace
}  // namespace mk900transfer

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < mk900transfer::kClasses.size(); ++i) {
    if (*mk900transfer::kClasses[i].clsid == clsid) return mk900transfer::g_factories[i].QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return mk900transfer::live_objects() == 0 ? S_OK : S_FALSE;
}

// Registers the three classes as in-process servers in this library's file,
// with threading model "Both": they serve apartment and free threads alike.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = platform::module_path_of(reinterpret_cast<const void*>(&DllRegisterServer)).string();
  if (path.empty()) return E_UNEXPECTED;
  for (const auto& entry : mk900transfer::kClasses) {
    platform::RegKey key;
    LONG error = key.create(HKEY_CLASSES_ROOT, mk900transfer::class_key(*entry.clsid) + "\\InprocServer32");
    if (error == ERROR_SUCCESS) error = key.set_string("", path);
    if (error == ERROR_SUCCESS) error = key.set_string("ThreadingModel", "Both");
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
  }
  return S_OK;
}

// Removes the classes' registration; classes that are not registered are
// left as they are.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  platform::RegKey classes(HKEY_CLASSES_ROOT);
  for (const auto& entry : mk900transfer::kClasses) {
    const LONG error = classes.delete_key(mk900transfer::class_key(*entry.clsid));
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
  }
  return S_OK;
}
