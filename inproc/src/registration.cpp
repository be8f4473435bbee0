/*
 * Builds registrar scripts for the in-process class and runs them in a fixed order. Registration
 * writes the application identity, then the class, then the type library record. Unregistration
 * removes the class first and the application identity last. Each script's %NAME% tokens are
 * filled from one replacement table, built afresh on every call, which includes the module's full
 * path and its folder. The per-user flag, read when that table is built, chooses which root the
 * keys go under.
 */
#include "registration.h"

#include <atomic>
#include <string_view>

#include "mk900/qrm_module.h"
#include "platform/registrar.h"

namespace inproc {

namespace {

// The flag is atomic, so a switch made on one thread is seen by a registrar built later on another
// thread. Keys already written stay where they are.
std::atomic<bool> g_perUser{false};

constexpr std::string_view kAppIdScript = R"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%PD_INPROC_NAME%'
    '%PD_INPROC_NAME%.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
})";

// ForceRemove on the class's CLSID key deletes the key and its subkeys before writing them again.
// Stale values from an earlier registration therefore do not survive.
constexpr std::string_view kClassScript = R"(HKCR
{
  'QRMHAL%SHORT_NAME%InProc.QRMHAL%SHORT_NAME%InProc.1' = s 'QRMHAL%SHORT_NAME%InProc Class'
  {
    CLSID = s '%HAL_CLSID%'
  }
  'QRMHAL%SHORT_NAME%InProc.QRMHAL%SHORT_NAME%InProc' = s 'QRMHAL%SHORT_NAME%InProc Class'
  {
    CLSID = s '%HAL_CLSID%'
    CurVer = s 'QRMHAL%SHORT_NAME%InProc.QRMHAL%SHORT_NAME%InProc.1'
  }
  NoRemove CLSID
  {
    ForceRemove '%HAL_CLSID%' = s 'QRMHAL%SHORT_NAME%InProc Class'
    {
      ProgID = s 'QRMHAL%SHORT_NAME%InProc.QRMHAL%SHORT_NAME%InProc.1'
      VersionIndependentProgID = s 'QRMHAL%SHORT_NAME%InProc.QRMHAL%SHORT_NAME%InProc'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      TypeLib = s '%TLB_ID%'
      'Implemented Categories'
      {
        '%QRM_MODULE_CATEGORY_ID%'
      }
    }
  }
})";

// There is no type library file: its record names this library.
constexpr std::string_view kTypeLibraryScript = R"(HKCR
{
  NoRemove TypeLib
  {
    ForceRemove '%TLB_ID%'
    {
      '1.0' = s 'QRMHAL%SHORT_NAME%InProc 1.0 Type Library'
      {
        '0'
        {
          win64 = s '%MODULE%'
        }
        FLAGS = s '0'
        HELPDIR = s '%HELPDIR%'
      }
    }
  }
})";

platform::Registrar MakeRegistrar(const std::filesystem::path& module) {
  platform::Registrar registrar;
  // The flag is copied here, so a switch after this point does not affect this registrar.
  registrar.set_per_user(g_perUser);
  registrar.add_replacement("APPID", "{8DCA663A-3F07-44c7-BCC8-C06503F1E3CC}");
  registrar.add_replacement("PD_INPROC_NAME", "MK900IP");
  registrar.add_replacement("SHORT_NAME", "MK900");
  // The in-process class, despite the name.
  registrar.add_replacement("HAL_CLSID", "{1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}");
  registrar.add_replacement("TLB_ID", "{59137944-B432-4ef7-A327-2B358CDF4C46}");
  // MODULE fills both InprocServer32 and the type library's win64 entry, so both name this same
  // library file.
  registrar.add_replacement("MODULE", module.string());
  registrar.add_replacement("HELPDIR", module.parent_path().string());
  registrar.add_replacement("QRM_MODULE_CATEGORY_ID", "{8457C2BA-C251-4067-96A9-020BBA31B91B}");
  return registrar;
}

}  // namespace

void SetPerUserRegistration() { g_perUser = true; }

HRESULT RegisterModule(const std::filesystem::path& module) {
  const platform::Registrar registrar = MakeRegistrar(module);
  HRESULT hr = registrar.register_script(kAppIdScript);
  if (SUCCEEDED(hr)) hr = registrar.register_script(kClassScript);
  if (SUCCEEDED(hr)) hr = registrar.register_script(kTypeLibraryScript);
  return hr;
}

HRESULT UnregisterModule(const std::filesystem::path& module) {
  const platform::Registrar registrar = MakeRegistrar(module);
  // The first failing script ends the run, and the later records stay registered.
  HRESULT hr = registrar.unregister_script(kClassScript);
  if (SUCCEEDED(hr)) hr = registrar.unregister_script(kTypeLibraryScript);
  if (SUCCEEDED(hr)) hr = registrar.unregister_script(kAppIdScript);
  return hr;
}

}  // namespace inproc
