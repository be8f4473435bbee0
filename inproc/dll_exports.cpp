// The library's exports: the class object, whether the library may be
// unloaded, and its registration. The diagnostics sink that the client logs
// through runs from the first class-object request until the library may
// be unloaded.
#include "common/diag_sink.h"
#include "common/utilities.h"
#include "inproc_module.h"
#include "mk900/qrmhal.h"
#include "platform/module.h"
#include "platform/wide_string.h"
#include "registration.h"

MK900_FILE_VERSION(1, 0, 0, 1);

#define INPROC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The client reaches the service's IQRMHAL out of process: the library
// brings the interface's marshal table along, and takes it back when it is
// unloaded.
__attribute__((constructor)) void OnLoad() {
  SetModuleInstance(reinterpret_cast<void*>(&OnLoad));
  AddCommonFilesToPath(kPathMarker);
  platform::register_marshal_table(kQRMHALMarshalTable);
}

__attribute__((destructor)) void OnUnload() { platform::unregister_marshal_table(kQRMHALMarshalTable); }

std::filesystem::path ThisModule() { return platform::module_path_of(reinterpret_cast<const void*>(&OnLoad)); }

}  // namespace

INPROC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  StartDiagSink(u"Halvorn", u"MK900IPHAL");
  return inproc::GetClassObject(clsid, riid, ppv);
}

INPROC_EXPORT HRESULT DllCanUnloadNow() {
  if (inproc::ModuleLockCount() != 0) return S_FALSE;
  StopDiagSink();
  return S_OK;
}

INPROC_EXPORT HRESULT DllRegisterServer() { return inproc::RegisterModule(ThisModule()); }

INPROC_EXPORT HRESULT DllUnregisterServer() { return inproc::UnregisterModule(ThisModule()); }

// A command line of "user" (in any case, nothing more) registers for the
// current user from now on in this process.
INPROC_EXPORT HRESULT DllInstall(BOOL bInstall, LPCOLESTR pszCmdLine) {
  if (pszCmdLine && platform::equal_ignore_case_ascii(platform::wide_view(pszCmdLine), u"user")) {
    inproc::SetPerUserRegistration();
  }
  if (!bInstall) return DllUnregisterServer();
  const HRESULT hr = DllRegisterServer();
  if (FAILED(hr)) DllUnregisterServer();
  return hr;
}
