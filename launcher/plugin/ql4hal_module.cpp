/*
 * Holds the module object, created on first use, and the single class object, which creates
 * CMK900_Scanner objects and routes its lock requests into the module's lock count. GetClassObject
 * serves only CLSID_Scanner_MK900, and Install chooses per-user registration before it registers
 * or unregisters.
 */
#include "ql4hal_module.h"

#include "launcher/hardware_interface.h"
#include "mk900_scanner.h"
#include "platform/class_factory.h"
#include "platform/wide_string.h"

namespace {

platform::StaticClassFactory g_classObject(&CMK900_Scanner::CreateInstance,
                                           [](bool lock) { lock ? QL4HALModule().Lock() : QL4HALModule().Unlock(); });

}  // namespace

CQL4HALModule& QL4HALModule() {
  static CQL4HALModule module;
  return module;
}

HRESULT CQL4HALModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_Scanner_MK900) return CLASS_E_CLASSNOTAVAILABLE;
  return g_classObject.QueryInterface(riid, ppv);
}

HRESULT CQL4HALModule::Install(BOOL install, LPCOLESTR command_line, ModulePath module) {
  if (command_line && platform::equal_ignore_case_ascii(platform::wide_view(command_line), u"user")) {
    m_bPerUser = true;
  }
  if (!install) return UnregisterServer(module);
  const HRESULT hr = RegisterServer(module);
  if (FAILED(hr)) UnregisterServer(module);
  return hr;
}
