// A caller of the C API as an outside program is: loads libMK900.so from the
// system root's system folder, binds the exports by name, scans a grey page
// from the SCSI unit with the given serial number and exits with the library
// still loaded, as a program linked against it does, so that the driver's
// end comes from the library's detach at the exit.
//
//   cmddriver_api_client <serial> terminate|detach
//
// terminate ends the driver (TerminateDriver) before the exit; detach
// leaves the scanner object to the library's detach. Exit 0 with the whole
// page read, 1 on a failure (the driver's code on stderr), 2 for bad
// arguments.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmddriver/device_list_flags.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "page_scan_calls.h"
#include "platform/module.h"
#include "platform/system_root.h"

namespace {

constexpr WORD kWidth = 200;
constexpr WORD kLines = 100;
constexpr char kProgram[] = "cmddriver_api_client";

// Held until the exit: never unloaded by this program.
platform::Module* g_library = nullptr;

template <class F>
bool bind(const char* name, F*& target) {
  target = g_library->function<F>(name);
  if (target == nullptr) std::fprintf(stderr, "%s: no export %s\n", kProgram, name);
  return target != nullptr;
}

bool bind_all(cmddriver::testing::PageScanCalls& api) {
  return bind("GetDeviceList", api.GetDeviceList) && bind("DestroyDeviceList", api.DestroyDeviceList) &&
         bind("SelectDevice", api.SelectDevice) && bind("InitializeDriver", api.InitializeDriver) &&
         bind("SetScanParameter", api.SetScanParameter) && bind("StartScan", api.StartScan) &&
         bind("ReadScanEx2", api.ReadScanEx2) && bind("StopScan", api.StopScan) && bind("EndScanJob", api.EndScanJob) &&
         bind("TerminateDriver", api.TerminateDriver) && bind("GetScannerStatusEx", api.GetScannerStatusEx);
}

}  // namespace

int main(int argc, char** argv) {
  const bool terminate = argc == 3 && std::strcmp(argv[2], "terminate") == 0;
  if (argc != 3 || (!terminate && std::strcmp(argv[2], "detach") != 0)) {
    std::fprintf(stderr, "usage: cmddriver_api_client <serial> terminate|detach\n");
    return 2;
  }
  g_library = new platform::Module(platform::Module::load(platform::SystemRoot::system_dir(), "libMK900.so"));
  if (!*g_library) {
    std::fprintf(stderr, "%s: cannot load %s\n", kProgram,
                 (platform::SystemRoot::system_dir() / "libMK900.so").c_str());
    return 1;
  }
  cmddriver::testing::PageScanCalls api{};
  if (!bind_all(api)) return 1;
  // The SCSI units are among every found device of the table, not among
  // the supported ones.
  std::vector<BYTE> page(DWORD{kWidth} * kLines);
  const ScanParam p = cmddriver::testing::ScanParamBuilder().mode(kScanModeGray).area(kWidth, kLines, 300).build();
  const int result = cmddriver::testing::scan_page(api, kProgram, argv[1], cmddriver::kListAllFound, p, page);
  if (terminate) api.TerminateDriver();
  return result;
}
