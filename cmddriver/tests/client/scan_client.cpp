// A scanning process for the tests that kill one: scans a fixed colour page
// (640 x 544 pixels at 300 dpi, four device READs) through the C API from the
// scanner with the given serial number and writes its bytes to a file.
//
//   cmddriver_scan_client <serial> <output> [--disk]
//
// --disk spools the page to a file as a job with little memory does. Exit 0
// with the whole page written, 1 on a failure (the driver's code on stderr),
// 2 for bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "platform/file.h"

namespace {

constexpr WORD kWidth = 640;
constexpr WORD kLines = 544;
constexpr DWORD kPageBytes = DWORD{kWidth} * kLines * 3;

int fail(const char* what) {
  std::fprintf(stderr, "cmddriver_scan_client: %s failed, error %u\n", what, static_cast<unsigned>(gErrorCode));
  return 1;
}

bool select_unit(const std::string& serial) {
  DevInfo* devices = nullptr;
  DWORD count = 0;
  if (!GetDeviceList(&devices, &count, 0)) return false;
  std::string name;
  for (DWORD i = 0; i < count; ++i) {
    if (serial == devices[i].szSerialNumber) name = devices[i].szDeviceName;
  }
  DestroyDeviceList(devices);
  return !name.empty() && SelectDevice(name.c_str());
}

int scan(const std::string& serial, const std::string& output) {
  if (!select_unit(serial)) return fail("selecting the scanner");
  if (!InitializeDriver()) return fail("InitializeDriver");
  ScanParam p = cmddriver::testing::ScanParamBuilder().mode(kScanModeColor).area(kWidth, kLines, 300).build();
  if (!SetScanParameter(&p)) return fail("SetScanParameter");
  if (!StartScan()) return fail("StartScan");
  std::vector<BYTE> page(kPageBytes);
  DWORD got = 0;
  while (got < kPageBytes) {
    ReadScanEx2Param r{};
    r.dwSize = sizeof(r);
    r.pBuffer = page.data() + got;
    r.dwRequest = kPageBytes - got;
    if (!ReadScanEx2(&r)) return fail("ReadScanEx2");
    if (r.dwEffective == 0) return fail("reading the page");
    got += r.dwEffective;
  }
  if (!StopScan()) return fail("StopScan");
  EndScanJob();
  TerminateDriver();
  platform::File out = platform::File::open(output, platform::FileAccess::write, platform::FileCreation::create_always);
  if (!out || !out.write_at(0, page.data(), page.size())) {
    std::fprintf(stderr, "cmddriver_scan_client: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool disk = argc == 4 && std::strcmp(argv[3], "--disk") == 0;
  if (argc != 3 && !disk) {
    std::fprintf(stderr, "usage: cmddriver_scan_client <serial> <output> [--disk]\n");
    return 2;
  }
  if (disk) cmddriver::SetTotalMemoryOverride(1024 * 1024);
  return scan(argv[1], argv[2]);
}
