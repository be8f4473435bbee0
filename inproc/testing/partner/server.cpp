// The stand-in library's exports: the class object of FeederPartner,
// whether it may be unloaded, and its registration through a registry
// script.
#include <atomic>
#include <string>

#include "feeder_partner.h"
#include "feeder_partner_ids.h"
#include "platform/class_factory.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/registrar.h"

MK900_FILE_VERSION(1, 0, 0, 1);

namespace feeder_partner {

// A function-local static, initialised on first use, counting live objects and factory locks
// together.
std::atomic<long>& live_objects() {
  static std::atomic<long> count{0};
  return count;
}

namespace {

// The %CLSID% and %MODULE% placeholders are filled in by apply_script before the script runs.
constexpr std::string_view kClassScript = R"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove '%CLSID%' = s 'FeederPartner Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
})";

// The factory's lock callback; it shares the live-object count, so DllCanUnloadNow answers S_FALSE
// while a lock is held.
void lock_library(bool lock) { lock ? ++live_objects() : --live_objects(); }

// Each request creates a new FeederPartner. It is handed out as IUnknown through the IQRMHAL base,
// because the class inherits IUnknown through more than one base.
platform::StaticClassFactory g_factory([] { return static_cast<IUnknown*>(static_cast<IQRMHAL*>(new FeederPartner)); },
                                       lock_library);

// The module path is taken from the address of this function, so the script names the file
// actually loaded; an empty path gives E_UNEXPECTED.
HRESULT apply_script(bool do_register) {
  const std::string path = platform::module_path_of(reinterpret_cast<const void*>(&apply_script)).string();
  if (path.empty()) return E_UNEXPECTED;
  platform::Registrar registrar;
  registrar.add_replacement("CLSID", platform::format_guid(CLSID_FeederPartner));
  registrar.add_replacement("MODULE", path);
  return do_register ? registrar.register_script(kClassScript) : registrar.unregister_script(kClassScript);
}

}  // namespace
}  // namespace feeder_partner

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != feeder_partner::CLSID_FeederPartner) return CLASS_E_CLASSNOTAVAILABLE;
  return feeder_partner::g_factory.QueryInterface(riid, ppv);
}

// S_OK only when no object and no factory lock is live.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return feeder_partner::live_objects() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return feeder_partner::apply_script(true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return feeder_partner::apply_script(false);
}
