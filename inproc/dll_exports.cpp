// The library's exports: the class object, whether the library may be
// unloaded, and its registration.
#include "inproc_module.h"
#include "platform/module.h"

MK900_FILE_VERSION(1, 0, 0, 1);

#define INPROC_EXPORT extern "C" __attribute__((visibility("default")))

INPROC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return inproc::GetClassObject(clsid, riid, ppv);
}

INPROC_EXPORT HRESULT DllCanUnloadNow() { return inproc::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

INPROC_EXPORT HRESULT DllRegisterServer() { return E_NOTIMPL; }

INPROC_EXPORT HRESULT DllUnregisterServer() { return E_NOTIMPL; }

INPROC_EXPORT HRESULT DllInstall(BOOL, LPCOLESTR) { return E_NOTIMPL; }
