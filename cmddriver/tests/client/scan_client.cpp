// A scanning process for the tests that kill one: scans a fixed colour page
// (640 x 544 pixels at 300 dpi, four device READs) through the C API from the
// scanner with the given serial number and writes its bytes to a file.
//
//   cmddriver_scan_client <serial> <output> [--disk | --duplex]
//
// --disk spools the page to a file as a job with little memory does;
// --duplex scans one sheet from the feeder, both sides, and writes the front
// page followed by the rear page. Exit 0 with the whole page written, 1 on a
// failure (the driver's code on stderr), 2 for bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmddriver/device_list_flags.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "page_scan_calls.h"
#include "platform/file.h"

namespace {

constexpr WORD kWidth = 640;
constexpr WORD kLines = 544;
constexpr char kProgram[] = "cmddriver_scan_client";

int scan(const std::string& serial, const std::string& output, bool duplex) {
  const cmddriver::testing::PageScanCalls api{
      &GetDeviceList, &DestroyDeviceList, &SelectDevice, &InitializeDriver, &SetScanParameter,  &StartScan,
      &ReadScanEx2,   &StopScan,          &EndScanJob,   &TerminateDriver,  &GetScannerStatusEx};
  const DWORD sides = duplex ? 2 : 1;
  std::vector<BYTE> page(DWORD{kWidth} * kLines * 3 * sides);
  ScanParam p = cmddriver::testing::ScanParamBuilder().mode(kScanModeColor).area(kWidth, kLines, 300).build();
  if (duplex) {
    p.ScanMethod = kScanMethodFeederDuplex;
    p.byTotalPages = static_cast<BYTE>(sides);
  }
  // A feeder unit not installed on this system is among every found device
  // of the table, not among the supported ones.
  const DWORD list = duplex ? cmddriver::kListAllFound : cmddriver::kListSupported;
  if (const int failed = cmddriver::testing::scan_page(api, kProgram, serial, list, p, page, sides)) {
    return failed;
  }
  TerminateDriver();
  platform::File out = platform::File::open(output, platform::FileAccess::write, platform::FileCreation::create_always);
  if (!out || !out.write_at(0, page.data(), page.size())) {
    std::fprintf(stderr, "%s: cannot write %s\n", kProgram, output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool disk = argc == 4 && std::strcmp(argv[3], "--disk") == 0;
  const bool duplex = argc == 4 && std::strcmp(argv[3], "--duplex") == 0;
  if (argc != 3 && !disk && !duplex) {
    std::fprintf(stderr, "usage: cmddriver_scan_client <serial> <output> [--disk | --duplex]\n");
    return 2;
  }
  if (disk) cmddriver::SetTotalMemoryOverride(1024 * 1024);
  return scan(argv[1], argv[2], duplex);
}
