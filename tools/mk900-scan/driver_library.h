// The command driver library libMK900.so, loaded at run time and bound by
// export name as every caller of the C API does. Only the exports the scan
// tool calls are bound. The library is unloaded when the object goes away.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmddriver/mk900_api.h"
#include "platform/module.h"

namespace scantool {

// Loads library `name` from the first of `folders` that holds it, once the
// system root passes its check; an empty module with `error` saying why.
platform::Module load_from_folders(const std::vector<std::filesystem::path>& folders, const char* name,
                                   std::string& error);

class DriverLibrary {
 public:
  // Loads libMK900.so from the first of `folders` that holds it and binds
  // the exports. Empty on failure, with `error` saying why.
  static std::optional<DriverLibrary> load(const std::vector<std::filesystem::path>& folders, std::string& error);
  // The folders the tool looks in: the build's lib folder beside the
  // program's bin folder, then the system root's system folder.
  static std::vector<std::filesystem::path> default_folders();

  const std::filesystem::path& path() const { return module_.path(); }

  decltype(&::GetDeviceList) GetDeviceList = nullptr;
  decltype(&::DestroyDeviceList) DestroyDeviceList = nullptr;
  decltype(&::SelectDevice) SelectDevice = nullptr;
  decltype(&::InitializeDriver) InitializeDriver = nullptr;
  decltype(&::TerminateDriver) TerminateDriver = nullptr;
  decltype(&::GetScannerStatusEx) GetScannerStatusEx = nullptr;
  decltype(&::GetScannerAbilityEx) GetScannerAbilityEx = nullptr;
  decltype(&::SetScanParameter) SetScanParameter = nullptr;
  decltype(&::SetGammaTable) SetGammaTable = nullptr;
  decltype(&::EndScanJob) EndScanJob = nullptr;
  decltype(&::StartScan) StartScan = nullptr;
  decltype(&::ReadScanEx2) ReadScanEx2 = nullptr;
  decltype(&::StopScan) StopScan = nullptr;
  decltype(&::DoCancel) DoCancel = nullptr;

  // The driver's last error code (the page's error during a job).
  DWORD status() const;

 private:
  DriverLibrary() = default;
  bool bind_exports(std::string& error);

  platform::Module module_;
};

}  // namespace scantool
