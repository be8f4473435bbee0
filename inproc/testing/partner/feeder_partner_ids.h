// What the sheet-feeder partner stand-in (libFeederPartner.so) and the tests
// that install it agree on: its class, its file, the values of the StandIn
// subkey of its still-image instance key that script its behaviour, and
// where it records its calls.
//
// StandIn values, read at each call (absent ones take their defaults):
//   Variant     REG_SZ    "A" (one feeder, default), "B" (two feeders) or
//                         "C" (one feeder and a flatbed)
//   Sheets      REG_DWORD pages it can still deliver (0)
//   Sensor      REG_SZ    "paper", "empty"; absent: paper while sheets remain
//   Status      REG_DWORD the status code 3 answers (1)
//   Button      REG_DWORD a pending button press (0 none, else its id),
//                         reported once by code 32
//   LockStatus  REG_DWORD the status LockScanner answers (0)
//   Fail        REG_SZ    "operation=HRESULT" pairs separated by ';' with
//                         operation one of open, lock, unlock, control<code>,
//                         configure, produce, createmmfile, releasemmfile
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_root.h"
#include "platform/types.h"

namespace feeder_partner {

// {A4C395E4-EB0E-4137-9EA8-2E7AB3404772}
inline constexpr CLSID CLSID_FeederPartner{
    0xA4C395E4, 0xEB0E, 0x4137, {0x9E, 0xA8, 0x2E, 0x7A, 0xB3, 0x40, 0x47, 0x72}};

inline constexpr char kLibraryFile[] = "libFeederPartner.so";
inline constexpr char kStandInSubkey[] = "StandIn";

inline constexpr char kVariantValue[] = "Variant";
inline constexpr char kSheetsValue[] = "Sheets";
inline constexpr char kSensorValue[] = "Sensor";
inline constexpr char kStatusValue[] = "Status";
inline constexpr char kButtonValue[] = "Button";
inline constexpr char kLockStatusValue[] = "LockStatus";
inline constexpr char kFailValue[] = "Fail";

// The record of the stand-in of instance key `instance` ("0001"): one line
// per call, "face<TAB>operation<TAB>code<TAB>input<TAB>result" with the code
// word and the result as 0x%08X ("-" for a call without a code word) and
// backslash, tab, CR and LF of the input written as \\, \t, \r and \n.
inline std::filesystem::path record_file(std::string_view instance) {
  return platform::SystemRoot::run_dir() / ("feeder-partner-" + std::string(instance) + ".calls");
}

}  // namespace feeder_partner
