// The module's registry scripts and their replacement values.
#include <string_view>

#include "launcher/hardware_interface.h"
#include "platform/registrar.h"
#include "ql4hal_module.h"

namespace {

constexpr std::string_view kAppIdScript = R"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%PD_QL4HAL_NAME%'
    '%PD_QL4HAL_NAME%.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
})";

constexpr std::string_view kClassScript = R"(HKCR
{
  'ZelQL4.Hardware.%SHORT_NAME%.1' = s 'Scanner_%SHORT_NAME% Class'
  {
    CLSID = s '%QL4HAL_CLSID%'
  }
  'ZelQL4.Hardware.%SHORT_NAME%' = s 'Scanner_%SHORT_NAME% Class'
  {
    CLSID = s '%QL4HAL_CLSID%'
    CurVer = s 'ZelQL4.Hardware.%SHORT_NAME%.1'
  }
  NoRemove CLSID
  {
    ForceRemove '%QL4HAL_CLSID%' = s 'Scanner_%SHORT_NAME% Class'
    {
      ProgID = s 'ZelQL4.Hardware.%SHORT_NAME%.1'
      VersionIndependentProgID = s 'ZelQL4.Hardware.%SHORT_NAME%'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '%TLB_ID%'
      'Implemented Categories'
      {
        '%QL4_MODULE_CATEGORY_ID%'
      }
    }
  }
})";

// There is no type library file: its record names this library.
constexpr std::string_view kTypeLibraryScript = R"(HKCR
{
  NoRemove TypeLib
  {
    ForceRemove '%LIBID%'
    {
      '1.0' = s 'MK900QL4HAL 1.0 Type Library'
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

platform::Registrar MakeRegistrar(bool per_user) {
  platform::Registrar registrar;
  registrar.set_per_user(per_user);
  // The last group has 13 digits: the name is only a key and a value.
  registrar.add_replacement("APPID", "{5509FDBE-15FF-4bb2-A91C-53EDB9918D3CE}");
  registrar.add_replacement("PD_QL4HAL_NAME", "QLMK900");
  registrar.add_replacement("SHORT_NAME", "MK900");
  registrar.add_replacement("QL4HAL_CLSID", "{01374A39-52F6-4686-BF5B-123406380A82}");
  registrar.add_replacement("TLB_ID", "{B121F9E1-3DB9-4f9c-A9BE-6D8A36F97F9E}");
  // The type library's own key, as its registration spells the id.
  registrar.add_replacement("LIBID", "{B121F9E1-3DB9-4F9C-A9BE-6D8A36F97F9E}");
  registrar.add_replacement("QL4_MODULE_CATEGORY_ID", kQL4ModuleCategoryId);
  return registrar;
}

void AddModule(platform::Registrar& registrar, const std::filesystem::path& module) {
  registrar.add_replacement("MODULE", module.string());
  registrar.add_replacement("HELPDIR", module.parent_path().string());
}

}  // namespace

HRESULT CQL4HALModule::RegisterServer(ModulePath module) {
  platform::Registrar registrar = MakeRegistrar(m_bPerUser);
  HRESULT hr = registrar.register_script(kAppIdScript);
  if (FAILED(hr)) return hr;
  // Without the library's path the class script names an unknown value,
  // which the registrar refuses before it writes anything of the class.
  if (const std::filesystem::path path = module(); !path.empty()) AddModule(registrar, path);
  hr = registrar.register_script(kClassScript);
  if (SUCCEEDED(hr)) hr = registrar.register_script(kTypeLibraryScript);
  return hr;
}

HRESULT CQL4HALModule::UnregisterServer(ModulePath module) {
  // Keys go whole: the path's value does not matter here.
  platform::Registrar registrar = MakeRegistrar(m_bPerUser);
  AddModule(registrar, module());
  HRESULT hr = registrar.unregister_script(kClassScript);
  if (SUCCEEDED(hr)) hr = registrar.unregister_script(kTypeLibraryScript);
  if (SUCCEEDED(hr)) hr = registrar.unregister_script(kAppIdScript);
  return hr;
}
