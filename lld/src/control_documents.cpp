/*
 * Builds the text documents that the control operations return: the scanner information with the
 * NVM counters, the calibration start and status reports, and the button report decoded from the
 * device's button record. Each builder returns the whole text, and the operations turn it into a
 * BSTR. A button record holds flags and an event count in byte 0, up to five codes in bytes 1 to 5
 * and a function number in byte 6. ButtonEventPending and ButtonCode read that record, and
 * ButtonsDocument combines both into the report.
 */
#include "lld/control_documents.h"

#include <algorithm>
#include <cstdio>

#include "lld/device_text.h"
#include "lld/scanner_configuration.h"
#include "platform/wide_string.h"

namespace lld {
namespace {

// Byte 0 of a button record: bit 7 marks a pending event, bit 6 a long press, and bits 0 to 5
// count the codes that follow.
constexpr BYTE kButtonPending = 0x80;
constexpr BYTE kButtonLong = 0x40;
constexpr BYTE kButtonCountMask = 0x3F;
constexpr size_t kButtonCodes = 5;

// Output longer than 63 characters is cut by snprintf. The format is narrow text and is widened
// afterwards.
std::u16string Format(const char* format, auto... values) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, values...);
  return platform::to_utf16(buffer);
}

// A counter as the unsigned number it is (a count past 2^31 is no negative number).
std::u16string Count(DWORD value) { return Format("%u", static_cast<unsigned>(value)); }

// For example, Element(u"A", u"x") gives "\t<A>x</A>\r\n"; without the tab the line starts at "<".
// The content goes in as given.
std::u16string Element(const char16_t* name, const std::u16string& content, bool tab = true) {
  return (tab ? u"\t<" : u"<") + std::u16string(name) + u">" + content + u"</" + name + u">\r\n";
}

// Zero-padded fields separated by blanks: year 5, month 3, day 7 gives "0005 03 07".
std::u16string Date(WORD year, WORD month, WORD day) { return Format("%4.4d %2.2d %2.2d", year, month, day); }

}  // namespace

// Text values go into CDATA sections, and the ids become four upper-case hexadecimal digits, so
// product id 0x1A gives "001A". Only the last element is written without a leading tab.
std::u16string ScannerInfoDocument(const ScannerInfo& info, const NvmData& nvm) {
  std::u16string out = u"<QRMScanner>\r\n";
  out += Element(u"ProductName", CDataSection(info.product_name));
  out += Element(u"VendorName", CDataSection(info.vendor_name));
  out += Element(u"ModelID", CDataSection(Format("%.4X", static_cast<unsigned>(info.product_id))));
  out += Element(u"VendorID", CDataSection(Format("%.4X", static_cast<unsigned>(info.vendor_id))));
  out += Element(u"ScannerModel", CDataSection(info.model_name));
  out += Element(u"SerialNumber", CDataSection(info.serial_number));
  out += Element(u"FirmwareVersion", CDataSection(info.firmware_version));
  out += Element(u"DriverVersion", CDataSection(info.driver_version));
  out += Element(u"TWAINDSVersion", CDataSection(info.twain_version));
  out += Element(u"DateOfManufacture", CDataSection(Date(nvm.BornYear, nvm.BornMonth, nvm.BornDay)));
  out += Element(u"DateOfFirstScan", CDataSection(Date(nvm.FirstScanYear, nvm.FirstScanMonth, nvm.FirstScanDay)));
  out += Element(u"PowerSaveTimeout", Format("%d", nvm.PowerSavingTime));
  // PowerOffTimeout appears only for scanners with the power-off timer; its minutes are read from
  // the NVM bytes by NvmPowerOffTime.
  if (info.has_power_off_timer) {
    out += Element(u"PowerOffTimeout", Format("%d", NvmPowerOffTime(nvm)));
  }
  out += Element(u"PadScanCount", Count(nvm.PadScanCount));
  out += Element(u"RollerScanCount", Count(nvm.RollerCount));
  out += Element(u"ADFSimplexCount", Count(nvm.ADFSingleModeScanCount));
  out += Element(u"ADFDuplexCount", Count(nvm.ADFDuplexModeScanCount));
  out += Element(u"ADFMultifeedCount", Count(nvm.MultifeedCount));
  out += Element(u"ADFJamCount", Count(nvm.JamCount));
  out += Element(u"FlatbedScanCount", Count(nvm.FlatbedScanCount), false);
  return out + u"</QRMScanner>\r\n";
}

std::u16string CalibrationStartDocument(const std::u16string& scanner_name) {
  // Code 2 is the code the status document gives to the "Calibration Started" entry, which is
  // index 2 of kStates.
  return u"<QRMMaintenanceStatus Code=\"2\"><CancelAbility>Off</CancelAbility>\n<ScannerName>" + scanner_name +
         u"</ScannerName>\n<OperationText>Scanner Calibration</OperationText>\n"
         u"<MaintenanceText>The scanner needs to be calibrated.\nThe calibration process has started "
         u"automatically.\nCalibration is finished when the status light is blue.</MaintenanceText>\n"
         u"<StatusText>Waiting for scanner initialization to complete ...</StatusText>\n</QRMMaintenanceStatus>";
}

std::u16string CalibrationStatusDocument(DWORD state, BYTE progress, DWORD error, const std::u16string& error_text) {
  static const struct {
    const char16_t* status;
    const char16_t* text;
  } kStates[] = {
      {u"Not Calibrated", u"Not Calibrated"},
      {u"Calibrated", u"Calibrated"},
      {u"Calibration Started", u"Initializing calibration ..."},
      {u"Undefined", u"Waiting for scanner calibration to complete ..."},
      {u"Calibration In Progress", u"Waiting for scanner calibration to complete ..."},
      {u"Calibration Complete", u"Calibration completed successfully"},
      {u"Calibration Complete With Error",
       u"An error occurred during the calibration.\nPlease run the calibration again."},
      {u"Calibration Canceled", u"Calibration Canceled"},
  };
  // kStates is indexed by the state itself, and a state of 8 or more gets the "Undefined" texts.
  // For example, state 6 gives the status "Calibration Complete With Error".
  const bool known = state < std::size(kStates);
  std::u16string out = u"<QRMMaintenanceStatus Code=\"" + Format("%u", static_cast<unsigned>(state)) + u"\">\n";
  out += u"<Status>" + std::u16string(known ? kStates[state].status : u"Undefined") + u"</Status>\n";
  // The error code and its description appear only for a failed calibration, and the progress only
  // while the calibration runs.
  if (state == kCalibrationFailed) {
    out += u"<ErrorCode>" + Format("%u", static_cast<unsigned>(error)) + u"</ErrorCode>\n";
    out += u"<ErrorDescription>" + error_text + u"</ErrorDescription>\n";
  }
  if (state == kCalibrationRunning)
    out += u"<Progress>" + Format("%u", static_cast<unsigned>(progress)) + u"</Progress>\n";
  out += u"<StatusText>" + std::u16string(known ? kStates[state].text : u"Undefined Calibration Status") +
         u"</StatusText>\n";
  return out + u"</QRMMaintenanceStatus>";
}

bool ButtonEventPending(const ButtonRecord& record) {
  return (record[0] & kButtonPending) && (record[0] & kButtonCountMask) != 0;
}

// The last non-zero code among the first count codes, at most five, wins. Byte 0 of 0xC3 with
// codes 4, 0, 2 gives 2. A record with no pending event gives 0.
BYTE ButtonCode(const ButtonRecord& record) {
  if (!ButtonEventPending(record)) return 0;
  const BYTE count = record[0] & kButtonCountMask;
  BYTE code = 0;
  for (size_t i = 0; i < std::min<size_t>(count, kButtonCodes); ++i) {
    if (record[1 + i] != 0) code = record[1 + i];
  }
  return code;
}

std::u16string ButtonsDocument(const ButtonRecord& record, DWORD id_factor) {
  const std::u16string function = Format("%d", record[6]);
  const BYTE code = ButtonCode(record);
  std::u16string out = u"<Buttons>\r\n";
  // Code 0 leaves an empty Event element that carries only the function number.
  if (code == 0) {
    out += u"<Event Function=\"" + function + u"\"></Event>\r\n";
  } else {
    // With code 2 and a factor of 10 the id is "20", and the XPath selects the item with ID
    // "Button20".
    const std::u16string id = Format("%u", static_cast<unsigned>(code * id_factor));
    out += u"<Button ID=\"" + id + u"\">\r\n";
    out +=
        u"<Event Function=\"" + function + u"\">" + ((record[0] & kButtonLong) ? u"Long" : u"Short") + u"</Event>\r\n";
    out += u"<XPath>" + CDataSection(u"/Scanner/Buttons/List/Item[@ID=\"Button" + id + u"\"]") + u"</XPath>\r\n";
    out += u"</Button>\r\n";
  }
  return out + u"</Buttons>";
}

}  // namespace lld
