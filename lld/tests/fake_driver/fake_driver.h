// What a test and the fake command driver agree on. The fake reads its
// behaviour from "fake_driver.cfg" in the system root ($MK900_ROOT) at every
// call, so a test may change it while the library is loaded, and appends one
// line per call to "fake_driver.log" there:
//   "loaded" and "unloaded" when the library is mapped and unmapped;
//   "<Name>" or "<Name> <argument>" when a call starts;
//   "OVERLAP <Name>" when a call starts while another one runs.
//
// Configuration lines, "key=value":
//   accept=<name>     InitializeDriver succeeds only for this selected name
//   status=<n>        GetScannerStatusEx's status; its low byte GetScannerStatus's
//   adf=<n>           GetADFStatus's status byte (default 1)
//   fail=<Name>,...   these calls return FALSE
//   throw=<Name>,...  these calls throw a C++ exception
//   short=1           ReadScanEx delivers half of the bytes asked
//   empty=1           ReadScanEx delivers nothing (the page ended at once)
//   bpl=<n>           bytes per line ReadScanEx counts its lines by (default 1)
//   call_ms=<n>       every call lasts at least n milliseconds
//
// GetScannerAbilityEx and ReadNVMData answer with the bytes of
// "fake_inquiry.bin" (142) and "fake_nvm.bin" (128) in the root when a test
// wrote them, else with a flatbed of pixel bound 8 at 600 dpi, firmware
// "1.00" and a sleep time of 15 minutes.
#pragma once

namespace fake_driver {

inline constexpr char kConfigFile[] = "fake_driver.cfg";
inline constexpr char kLogFile[] = "fake_driver.log";
inline constexpr char kInquiryFile[] = "fake_inquiry.bin";
inline constexpr char kNvmFile[] = "fake_nvm.bin";

}  // namespace fake_driver
