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
#include <string>
#include <vector>

#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "platform/module.h"
#include "platform/system_root.h"

namespace {

constexpr WORD kWidth = 200;
constexpr WORD kLines = 100;
constexpr DWORD kPageBytes = DWORD{kWidth} * kLines;
// GetDeviceList's flag for every found device of the table (the SCSI units
// among them), not only the default device.
constexpr DWORD kListAllFound = 0xFFFFFFFF;

// Held until the exit: never unloaded by this program.
platform::Module* g_library = nullptr;

struct Api {
  decltype(&::GetDeviceList) GetDeviceList;
  decltype(&::DestroyDeviceList) DestroyDeviceList;
  decltype(&::SelectDevice) SelectDevice;
  decltype(&::InitializeDriver) InitializeDriver;
  decltype(&::SetScanParameter) SetScanParameter;
  decltype(&::StartScan) StartScan;
  decltype(&::ReadScanEx2) ReadScanEx2;
  decltype(&::StopScan) StopScan;
  decltype(&::EndScanJob) EndScanJob;
  decltype(&::TerminateDriver) TerminateDriver;
  decltype(&::GetScannerStatusEx) GetScannerStatusEx;
};

template <class F>
bool bind(const char* name, F*& target) {
  target = g_library->function<F>(name);
  if (target == nullptr) std::fprintf(stderr, "cmddriver_api_client: no export %s\n", name);
  return target != nullptr;
}

bool bind_all(Api& api) {
  return bind("GetDeviceList", api.GetDeviceList) && bind("DestroyDeviceList", api.DestroyDeviceList) &&
         bind("SelectDevice", api.SelectDevice) && bind("InitializeDriver", api.InitializeDriver) &&
         bind("SetScanParameter", api.SetScanParameter) && bind("StartScan", api.StartScan) &&
         bind("ReadScanEx2", api.ReadScanEx2) && bind("StopScan", api.StopScan) && bind("EndScanJob", api.EndScanJob) &&
         bind("TerminateDriver", api.TerminateDriver) && bind("GetScannerStatusEx", api.GetScannerStatusEx);
}

int fail(const Api& api, const char* what) {
  DWORD code = 0;
  api.GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
  std::fprintf(stderr, "cmddriver_api_client: %s failed, error %u\n", what, static_cast<unsigned>(code));
  return 1;
}

bool select_unit(const Api& api, const std::string& serial) {
  DevInfo* devices = nullptr;
  DWORD count = 0;
  if (!api.GetDeviceList(&devices, &count, kListAllFound)) return false;
  std::string name;
  for (DWORD i = 0; i < count; ++i) {
    if (serial == devices[i].szSerialNumber) name = devices[i].szDeviceName;
  }
  api.DestroyDeviceList(devices);
  return !name.empty() && api.SelectDevice(name.c_str());
}

int scan(const Api& api, const std::string& serial) {
  if (!select_unit(api, serial)) return fail(api, "selecting the scanner");
  if (!api.InitializeDriver()) return fail(api, "InitializeDriver");
  ScanParam p = cmddriver::testing::ScanParamBuilder().mode(kScanModeGray).area(kWidth, kLines, 300).build();
  if (!api.SetScanParameter(&p)) return fail(api, "SetScanParameter");
  if (!api.StartScan()) return fail(api, "StartScan");
  std::vector<BYTE> page(kPageBytes);
  DWORD got = 0;
  while (got < kPageBytes) {
    ReadScanEx2Param r{};
    r.dwSize = sizeof(r);
    r.pBuffer = page.data() + got;
    r.dwRequest = kPageBytes - got;
    if (!api.ReadScanEx2(&r)) return fail(api, "ReadScanEx2");
    if (r.dwEffective == 0) return fail(api, "reading the page");
    got += r.dwEffective;
  }
  if (!api.StopScan()) return fail(api, "StopScan");
  api.EndScanJob();
  return 0;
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
    std::fprintf(stderr, "cmddriver_api_client: cannot load %s\n",
                 (platform::SystemRoot::system_dir() / "libMK900.so").c_str());
    return 1;
  }
  Api api{};
  if (!bind_all(api)) return 1;
  const int result = scan(api, argv[1]);
  if (terminate) api.TerminateDriver();
  return result;
}
