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

int scan(const std::string& serial, const std::string& output) {
  const cmddriver::testing::PageScanCalls api{
      &GetDeviceList, &DestroyDeviceList, &SelectDevice, &InitializeDriver, &SetScanParameter,  &StartScan,
      &ReadScanEx2,   &StopScan,          &EndScanJob,   &TerminateDriver,  &GetScannerStatusEx};
  std::vector<BYTE> page(DWORD{kWidth} * kLines * 3);
  const ScanParam p = cmddriver::testing::ScanParamBuilder().mode(kScanModeColor).area(kWidth, kLines, 300).build();
  if (const int failed = cmddriver::testing::scan_page(api, kProgram, serial, cmddriver::kListSupported, p, page)) {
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
  if (argc != 3 && !disk) {
    std::fprintf(stderr, "usage: cmddriver_scan_client <serial> <output> [--disk]\n");
    return 2;
  }
  if (disk) cmddriver::SetTotalMemoryOverride(1024 * 1024);
  return scan(argv[1], argv[2]);
}
