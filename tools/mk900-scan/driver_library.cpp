/*
 * Finds libMK900.so in an ordered list of folders, loads it only after the system root passes its
 * check, and binds each driver export by name into DriverLibrary's public function pointers.
 * DriverLibrary::load runs load_from_folders and then bind_exports, and either failure gives an
 * empty optional with the reason in error. status() is a thin call on the bound GetScannerStatusEx
 * pointer, so it needs a successful load first.
 */
#include "driver_library.h"

#include <system_error>

#include "platform/system_root.h"

namespace scantool {
namespace {

constexpr char kLibraryName[] = "libMK900.so";

// Looks up `name` as a function of type F. On a miss it leaves target null, writes an error naming
// the module's path and the export, and returns false.
template <class F>
bool bind(const platform::Module& module, const char* name, F*& target, std::string& error) {
  target = module.function<F>(name);
  if (target == nullptr) error = module.path().string() + " has no export " + name;
  return target != nullptr;
}

}  // namespace

std::vector<std::filesystem::path> DriverLibrary::default_folders() {
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  // Resolves the running program's path, so /opt/x/bin/mk900-scan gives /opt/x/lib. If the link
  // cannot be read, only the system folder is listed.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(program.parent_path().parent_path() / "lib");
  folders.push_back(platform::SystemRoot::system_dir());
  return folders;
}

platform::Module load_from_folders(const std::vector<std::filesystem::path>& folders, const char* name,
                                   std::string& error) {
  // The library and everything it loads come from the system root.
  if (std::string problem; !platform::SystemRoot::check(problem)) {
    error = "refusing the system root: " + problem;
    return {};
  }
  std::string looked_in;
  for (const auto& folder : folders) {
    std::error_code ec;
    // A folder without the file, or one that cannot be checked (the error_code absorbs the
    // failure), is only recorded for the not-found message.
    if (!std::filesystem::is_regular_file(folder / name, ec)) {
      looked_in += (looked_in.empty() ? "" : ", ") + folder.string();
      continue;
    }
    // The first folder that holds the file decides the outcome: if loading fails there, later
    // folders are not tried.
    platform::Module module = platform::Module::load(folder, name);
    if (!module) error = "cannot load " + (folder / name).string();
    return module;
  }
  // For example "(looked in /opt/x/lib, /usr/lib)", listing the folders in search order.
  error = std::string("the scanner driver ") + name + " was not found (looked in " + looked_in + ")";
  return {};
}

std::optional<DriverLibrary> DriverLibrary::load(const std::vector<std::filesystem::path>& folders,
                                                 std::string& error) {
  DriverLibrary library;
  library.module_ = load_from_folders(folders, kLibraryName, error);
  if (!library.module_ || !library.bind_exports(error)) return std::nullopt;
  return library;
}

bool DriverLibrary::bind_exports(std::string& error) {
  const platform::Module& m = module_;
  // The && chain stops at the first missing export, so the error names that one and the pointers
  // after it stay null.
  return bind(m, "GetDeviceList", GetDeviceList, error) && bind(m, "DestroyDeviceList", DestroyDeviceList, error) &&
         bind(m, "SelectDevice", SelectDevice, error) && bind(m, "InitializeDriver", InitializeDriver, error) &&
         bind(m, "TerminateDriver", TerminateDriver, error) &&
         bind(m, "GetScannerStatusEx", GetScannerStatusEx, error) &&
         bind(m, "GetScannerAbilityEx", GetScannerAbilityEx, error) &&
         bind(m, "SetScanParameter", SetScanParameter, error) && bind(m, "SetGammaTable", SetGammaTable, error) &&
         bind(m, "EndScanJob", EndScanJob, error) && bind(m, "StartScan", StartScan, error) &&
         bind(m, "ReadScanEx2", ReadScanEx2, error) && bind(m, "StopScan", StopScan, error) &&
         bind(m, "DoCancel", DoCancel, error);
}

DWORD DriverLibrary::status() const {
  DWORD code = 0;
  // The first three out-parameters are passed as null and only the code is read; code stays 0 if
  // the driver writes nothing.
  GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
  return code;
}

}  // namespace scantool
