// The library's exports: the class object, whether the library may be
// unloaded, and its registration.
#include "platform/module.h"
#include "ql4hal_module.h"

MK900_FILE_VERSION(1, 0, 0, 1);

#define QL4HAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's own file, whatever its name.
std::filesystem::path ThisModule() { return platform::module_path_of(reinterpret_cast<const void*>(&ThisModule)); }

}  // namespace

QL4HAL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return QL4HALModule().GetClassObject(clsid, riid, ppv);
}

QL4HAL_EXPORT HRESULT DllCanUnloadNow() { return QL4HALModule().GetLockCount() == 0 ? S_OK : S_FALSE; }

QL4HAL_EXPORT HRESULT DllRegisterServer() { return QL4HALModule().RegisterServer(&ThisModule); }

QL4HAL_EXPORT HRESULT DllUnregisterServer() { return QL4HALModule().UnregisterServer(&ThisModule); }

QL4HAL_EXPORT HRESULT DllInstall(BOOL bInstall, LPCOLESTR pszCmdLine) {
  return QL4HALModule().Install(bInstall, pszCmdLine, &ThisModule);
}
