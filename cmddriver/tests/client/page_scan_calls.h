// What the test clients share: the C API calls that scan one page, bound
// either to the linked driver or to the exports of a loaded library, and
// the page scan over them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cmddriver/mk900_api.h"

namespace cmddriver::testing {

struct PageScanCalls {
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

// Says on stderr, after `program`, which step failed and the driver's code
// for it; 1, the clients' exit status for a failure.
inline int scan_failed(const PageScanCalls& api, const char* program, const char* what) {
  DWORD code = 0;
  api.GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
  std::fprintf(stderr, "%s: %s failed, error %u\n", program, what, static_cast<unsigned>(code));
  return 1;
}

// Selects the unit with `serial` among those GetDeviceList lists with
// `list_flags`, initialises the driver and reads the `pages` pages `p`
// describes (one, or a sheet's front and rear) whole, one after the other,
// into `page` (sized to their bytes), ending the scan job: 0, or
// scan_failed's answer.
inline int scan_page(const PageScanCalls& api, const char* program, const std::string& serial, DWORD list_flags,
                     ScanParam p, std::vector<BYTE>& page, DWORD pages = 1) {
  DevInfo* devices = nullptr;
  DWORD count = 0;
  std::string name;
  if (api.GetDeviceList(&devices, &count, list_flags)) {
    for (DWORD i = 0; i < count; ++i) {
      if (serial == devices[i].szSerialNumber) name = devices[i].szDeviceName;
    }
    api.DestroyDeviceList(devices);
  }
  if (name.empty() || !api.SelectDevice(name.c_str())) return scan_failed(api, program, "selecting the scanner");
  if (!api.InitializeDriver()) return scan_failed(api, program, "InitializeDriver");
  if (!api.SetScanParameter(&p)) return scan_failed(api, program, "SetScanParameter");
  const DWORD size = static_cast<DWORD>(page.size() / pages);
  for (DWORD k = 0; k < pages; ++k) {
    if (!api.StartScan()) return scan_failed(api, program, "StartScan");
    BYTE* side = page.data() + DWORD{k} * size;
    DWORD got = 0;
    while (got < size) {
      ReadScanEx2Param r{};
      r.dwSize = sizeof(r);
      r.pBuffer = side + got;
      r.dwRequest = size - got;
      if (!api.ReadScanEx2(&r)) return scan_failed(api, program, "ReadScanEx2");
      if (r.dwEffective == 0) return scan_failed(api, program, "reading the page");
      got += r.dwEffective;
    }
    if (!api.StopScan()) return scan_failed(api, program, "StopScan");
  }
  api.EndScanJob();
  return 0;
}

}  // namespace cmddriver::testing
