// The documents of the device object's information and button codes.
//
// QRMScanner: "<QRMScanner>" CR LF, then one line per element, a tab, the
// element and CR LF (the FlatbedScanCount line has no tab), then
// "</QRMScanner>" CR LF. Texts are CDATA, numbers "%d".
//
// QRMMaintenanceStatus (calibration; lines end with LF): the start document
// with Code="2" and its fixed texts, and the status document of a
// calibration state with its word and text, the error only in state 6 and
// the progress only in state 4.
//
// Buttons: "<Buttons>" CR LF, then either
//   <Event Function="f"></Event> CR LF
// or, for an identified button,
//   <Button ID="id"> CR LF <Event Function="f">Long|Short</Event> CR LF
//   <XPath><![CDATA[/Scanner/Buttons/List/Item[@ID="Buttonid"]]]></XPath> CR LF
//   </Button> CR LF
// and "</Buttons>" with no line break after it.
#pragma once

#include <array>
#include <string>

#include "cmddriver/records.h"
#include "platform/types.h"

namespace lld {

struct ScannerInfo {
  std::u16string product_name;
  std::u16string vendor_name;
  DWORD product_id = 0;
  DWORD vendor_id = 0;
  std::u16string model_name;
  std::u16string serial_number;
  std::u16string firmware_version;
  std::u16string driver_version;
  std::u16string twain_version;
  bool has_power_off_timer = false;
};

std::u16string ScannerInfoDocument(const ScannerInfo& info, const NvmData& nvm);

// Calibration states.
inline constexpr DWORD kCalibrationNone = 0;
inline constexpr DWORD kCalibrationDone = 1;
inline constexpr DWORD kCalibrationStarted = 2;
inline constexpr DWORD kCalibrationRunning = 4;
inline constexpr DWORD kCalibrationComplete = 5;
inline constexpr DWORD kCalibrationFailed = 6;

std::u16string CalibrationStartDocument(const std::u16string& scanner_name);
std::u16string CalibrationStatusDocument(DWORD state, BYTE progress, DWORD error, const std::u16string& error_text);

// The first bytes of a button read: flags (bit 7 an event is pending, bit 6
// a long press, bits 0-5 the number of codes), five button codes, the
// function number.
using ButtonRecord = std::array<BYTE, 7>;

// Whether the record carries a button event (pending, with codes).
bool ButtonEventPending(const ButtonRecord& record);

// The button a record names: the last non-zero code among the first (at
// most five) counted ones, 0 when none.
BYTE ButtonCode(const ButtonRecord& record);

// The Buttons document for a record; `id_factor` scales the button code to
// the button's id in the settings document.
std::u16string ButtonsDocument(const ButtonRecord& record, DWORD id_factor);

}  // namespace lld
