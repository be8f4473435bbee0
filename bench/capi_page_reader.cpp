// capi-page-reader: the least a whole process does to read a page through
// the command driver's C API. It takes mk900-scan's arguments, loads
// libMK900.so from the same folders, starts the driver on the first scanner,
// sets the same scan record and identity gamma, reads the page in reads of
// about 256 KiB of whole lines into one buffer and drops them; it writes no
// file. scan_roads_bench runs it beside `mk900-scan --via driver`, whose
// whole process (PNG written and synced) it is the baseline of.
//
// Exit 0 once the whole page was read, 1 on any failure (the reason on
// stderr), 2 on bad arguments; --help prints its usage and touches nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver_library.h"
#include "page_plan.h"
#include "scan_options.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr size_t kReadBytes = 256 * 1024;
// ReadScanEx2's flags of a plain read.
constexpr DWORD kReadFlags = 0x40000000;

int fail(const std::string& what, const scantool::DriverLibrary* driver = nullptr) {
  if (driver != nullptr) {
    std::fprintf(stderr, "capi-page-reader: %s (driver error %u)\n", what.c_str(), driver->status());
  } else {
    std::fprintf(stderr, "capi-page-reader: %s\n", what.c_str());
  }
  return kFailed;
}

// Reads the page of `plan` from the started driver; false when a call
// failed or the page ended short.
bool read_page(const scantool::DriverLibrary& d, const scantool::PagePlan& plan) {
  ScanParam record = plan.record;
  BYTE gamma[256];
  for (int i = 0; i < 256; ++i) gamma[i] = static_cast<BYTE>(i);
  if (!d.SetScanParameter(&record) || !d.SetGammaTable(gamma, 0, sizeof gamma) || !d.StartScan()) {
    d.EndScanJob();
    return false;
  }
  const uint64_t page_bytes = uint64_t{plan.bytes_per_line} * plan.height;
  std::vector<BYTE> buffer(std::max<size_t>(1, kReadBytes / plan.bytes_per_line) * plan.bytes_per_line);
  uint64_t received = 0;
  while (received < page_bytes) {
    ReadScanEx2Param read{};
    read.dwSize = sizeof read;
    read.dwFlag = kReadFlags;
    read.pBuffer = buffer.data();
    read.dwRequest = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), page_bytes - received));
    if (!d.ReadScanEx2(&read) || read.dwEffective == 0) break;
    received += std::min(read.dwEffective, read.dwRequest);
  }
  const bool stopped = d.StopScan();
  d.EndScanJob();
  return stopped && received == page_bytes;
}

int read_one_page(const scantool::ScanOptions& options) {
  std::string error;
  const std::optional<scantool::DriverLibrary> driver =
      scantool::DriverLibrary::load(scantool::DriverLibrary::default_folders(), error);
  if (!driver) return fail(error);
  const scantool::DriverLibrary& d = *driver;
  DevInfo* list = nullptr;
  DWORD count = 0;
  if (!d.GetDeviceList(&list, &count, 0) || list == nullptr || count == 0) return fail("no scanner listed", &d);
  const std::string name = list[0].szDeviceName;
  d.DestroyDeviceList(list);
  int result = kFailed;
  ScannerAbilityEx ability{};
  if (!d.SelectDevice(name.c_str()) || !d.InitializeDriver()) {
    fail("the driver did not start on " + name, &d);
  } else if (!d.GetScannerAbilityEx(&ability)) {
    fail("no scanner ability", &d);
  } else if (const std::optional<scantool::PagePlan> plan = scantool::plan_page(options, ability, error); !plan) {
    fail(error);
  } else if (!read_page(d, *plan)) {
    fail("the page was not read whole", &d);
  } else {
    result = 0;
  }
  d.TerminateDriver();
  return result;
}

constexpr char kUsageText[] =
    "usage: capi-page-reader [mk900-scan's options]\n"
    "Reads one page through the command driver's C API from the first scanner it\n"
    "lists and drops it, writing no file: the baseline of mk900-scan --via driver.\n"
    "Of mk900-scan's options (see mk900-scan --help) the page's count: --mode,\n"
    "--resolution, --area and --unit.\n"
    "\n"
    "Exit status: 0 read, 1 failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<scantool::ScanOptions> options =
      scantool::parse_arguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "capi-page-reader: %s (see --help)\n", error.c_str());
    return kUsage;
  }
  if (options->action == scantool::ScanOptions::Action::help) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (options->action == scantool::ScanOptions::Action::list) {
    std::fputs("capi-page-reader: --list is mk900-scan's alone (see --help)\n", stderr);
    return kUsage;
  }
  return read_one_page(*options);
}
