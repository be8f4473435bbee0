/*
 * A single process-wide object (g_CorvexOEMScanner) drives a vendor scanning engine library that
 * it loads at runtime. LoadLLD loads that library by full path, binds its entry points into m_Fn
 * and selects and initializes the device; ReleaseReference counts references down and frees it at
 * zero or when forced. Most calls take the recursive m_Lock and fail with the no-connection error
 * while no library is loaded. After a failed driver call, UpdateLastError queries the driver
 * status and maps it to m_dwLastLLDError. SendScanParameter stores the window that ReadImageData
 * then reads page by page, and the open count kept by Initialize and ReleaseOpen resets page and
 * button state.
 */
#include "lld/corvex_oem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cmddriver/error_codes.h"
#include "cmddriver/scan_modes.h"
#include "common/utilities.h"
#include "lld/function_trace.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/scanner_enum.h"
#include "platform/clock.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

// The one instance of the class; all callers share its reference count, open count and loaded
// library.
CCorvexOEM g_CorvexOEMScanner;

namespace {

// The record SetNVRAMValue writes the NVM block as.
constexpr DWORD kNvmRecordSize = sizeof(NvmData);
constexpr WORD kNvmRecordTag = 6;
// Gamma channels of the front side and of the rear.
constexpr BYTE kFrontChannels[] = {1, 2, 3};
// Used by SendGammaTables in place of kFrontChannels, index for index (red, green, blue).
constexpr BYTE kRearChannels[] = {0x11, 0x12, 0x13};
// Tested against the ADF status byte in GetPaperStatus.
constexpr BYTE kPaperPresentBit = 0x01;
constexpr BYTE kADFStatusUnknown = 0xFF;
// Reported by ReadADFStatus when the driver has no GetADFStatus, so a device without it always
// looks loaded with paper.
constexpr BYTE kADFStatusPaperPresent = 1;

// The serial part of a device path: after the first "#" that follows "pid_",
// up to the next "#", cut before its first "_"; empty without "pid_".
std::u16string SerialOfPath(std::u16string_view path) {
  // Example: "...pid_5678#ab12_cd#{...}" gives "ab12_cd" between the hashes, then "ab12" before
  // the underscore.
  const size_t pid = path.find(u"pid_");
  if (pid == std::u16string_view::npos) return {};
  const size_t start = path.find(u'#', pid);
  if (start == std::u16string_view::npos) return {};
  std::u16string_view serial = path.substr(start + 1);
  serial = serial.substr(0, serial.find(u'#'));
  return std::u16string(serial.substr(0, serial.find(u'_')));
}

// "usb:0x%3x:0x%3x:<serial>", the name SelectDevice records.
std::string EngineDeviceName(DWORD vendor_id, DWORD product_id, std::u16string_view serial) {
  char ids[25];
  // "%3x" pads to width three with spaces, so product 0x12 prints as "0x 12"; two DWORDs of at
  // most eight hex digits plus "0x", ":" and the NUL fit in 25 bytes.
  std::snprintf(ids, sizeof(ids), "0x%3x:0x%3x", static_cast<unsigned>(vendor_id), static_cast<unsigned>(product_id));
  return "usb:" + std::string(ids) + ":" + platform::to_utf8(serial);
}

}  // namespace

// The name this object's log lines are reported under.
CCorvexOEM::CCorvexOEM() : CLogClientSet(u"Corvex OEM LLD") {}

// Nothing is called in the command driver here: when the host unloads this
// library the device objects have given back every reference (the last one
// freed the driver), and at process exit nothing may be called in it.
CCorvexOEM::~CCorvexOEM() = default;

// Stores the device parameters, then either counts one more reference on the library already
// loaded or loads it, binds it and starts the device. The stored path and ids do not reload a
// library already loaded unless a reload is pending.
BOOL CCorvexOEM::LoadLLD(std::u16string_view device_path, std::u16string_view engine_file, DWORD vendor_id,
                         DWORD product_id, BYTE mode, BYTE rear_gamma, BYTE spare, BOOL keep) {
  bool result = false;
  CFuncTraceHolder trace;
  const std::u16string path(device_path);
  lld::StartTrace(trace, *this, u"LoadLLD", &result, u"strUniqueScannerName = %s", path.c_str());
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Kept for the keep case below.
  const int references_before = m_nRefCount;

  m_bMode = mode;
  m_bRearGamma = rear_gamma;
  m_bSpare = spare;
  m_strEngineFile = engine_file;
  m_dwVendorId = vendor_id;
  m_dwProductId = product_id;
  m_strDevicePath = device_path;
  const std::u16string serial = SerialOfPath(device_path);
  // The upper-case serial builds the first device name; the raw serial is kept for StartEngine's
  // fallback.
  m_strSerial = ToUpper(serial);

  // A pending reload forces a full release first; the forced release keeps the reference count, so
  // the load below adds one to it.
  if (IsLoaded() && m_bReloadPending) {
    UnloadLLD(TRUE);
    m_bReloadPending = 0;
  }
  if (IsLoaded()) {
    ++m_nRefCount;
    result = true;
  } else if (IsDeviceOn(device_path)) {
    // A load that fails says why through the driver's answer alone, never
    // through one left from before.
    m_dwLastLLDError = kLLDErrorNone;
    // The library is loaded by its full path: no search path, no change of
    // the process's working directory.
    m_SystemDir = platform::SystemRoot::system_dir();
    const std::string file = platform::to_utf8(m_strEngineFile);
    // Loaded from the system directory only; a null module leaves IsLoaded false.
    m_Engine = platform::Module::load(m_SystemDir, file);
    if (!m_Engine) {
      lld::LogError(*this, u"LoadLLD failed because %s could not be loaded. GetLastError returns %d",
                    (m_SystemDir / file).u16string().c_str(), static_cast<int>(platform::last_error()));
    } else if (!BindEntryPoints()) {
      lld::LogError(*this, u"LoadLLD failed because some of the LLD functions are missing");
      // FreeEngine resets m_Fn, so pointers bound before the missing one do not remain.
      FreeEngine();
    } else if (StartEngine(EngineDeviceName(vendor_id, product_id, m_strSerial), serial)) {
      ++m_nRefCount;
      result = true;
    } else {
      FreeEngine();
    }
  }
  // With keep the library stays loaded but the count is put back, so this call adds no reference.
  if (keep) m_nRefCount = references_before;
  return result ? TRUE : FALSE;
}

// Optional entry points bound after the required ones may stay null; every caller of one tests it
// for nullptr first.
bool CCorvexOEM::BindEntryPoints() {
  // The required names in the driver's order; the first missing one ends the binding.
  const bool required =
      Bind(m_Fn.SelectDevice, "SelectDevice") && Bind(m_Fn.InitializeDriver, "InitializeDriver") &&
      Bind(m_Fn.InitializeScanner, "InitializeScanner") && Bind(m_Fn.TerminateDriver, "TerminateDriver") &&
      Bind(m_Fn.StartScan, "StartScan") && Bind(m_Fn.ReadScan, "ReadScan") && Bind(m_Fn.StopScan, "StopScan") &&
      Bind(m_Fn.SetScanParameter, "SetScanParameter") && Bind(m_Fn.SetGammaTable, "SetGammaTable") &&
      Bind(m_Fn.GetScannerStatus, "GetScannerStatus") && Bind(m_Fn.GetScannerAbilityEx, "GetScannerAbilityEx") &&
      Bind(m_Fn.SetPowerSaveTime, "SetPowerSaveTime") && Bind(m_Fn.InitialButton, "InitialButton") &&
      Bind(m_Fn.ResetPushButton, "ResetPushButton") && Bind(m_Fn.ReadPushButton, "ReadPushButton") &&
      Bind(m_Fn.ResetScanner, "ResetScanner") && Bind(m_Fn.ReadNVMData, "ReadNVMData") &&
      Bind(m_Fn.WriteNVMData, "WriteNVMData");
  if (!required) return false;
  Bind(m_Fn.SetNVRAMValue, "SetNVRAMValue");
  Bind(m_Fn.ReadScanEx, "ReadScanEx");
  Bind(m_Fn.GetADFStatus, "GetADFStatus");
  Bind(m_Fn.GetBackgroundRaster, "GetBackgroundRaster");
  Bind(m_Fn.DoCancel, "DoCancel");
  Bind(m_Fn.TuneScanLength, "TuneScanLength");
  Bind(m_Fn.GetScannerStatusEx, "GetScannerStatusEx");
  Bind(m_Fn.LampOn, "LampOn");
  Bind(m_Fn.LampOff, "LampOff");
  Bind(m_Fn.SetPowerSavingTime, "SetPowerSavingTime");
  Bind(m_Fn.SendPowerOffTime, "SendPowerOffTime");
  return true;
}

// Select, initialize the driver, then initialize the scanner; every failure after the select
// closes the driver through TerminateDriver.
BOOL CCorvexOEM::StartEngine(const std::string& device_name, std::u16string_view serial) {
  // A refused name returns before anything was opened, so no TerminateDriver is needed.
  if (!m_Fn.SelectDevice(device_name.c_str())) return FailEngineCall();
  if (!m_Fn.InitializeDriver()) {
    // A scanner in use is left out of the driver's list under any name: the
    // other spellings of its serial would each wait for it again in vain.
    UpdateLastError();
    const bool in_use = m_dwLastLLDError == lld::LLD_E_IN_USE;
    // The upper-case serial is tried before the raw one; a scanner in use skips both.
    if (in_use || (!SelectWithTrimmedSerial(m_strSerial) && !SelectWithTrimmedSerial(serial))) {
      UpdateLastError();
      CloseEngineDevice();
      return FALSE;
    }
  }
  if (!m_Fn.InitializeScanner()) {
    UpdateLastError();
    CloseEngineDevice();
    return FALSE;
  }
  return TRUE;
}

// Example: "usb:0x4b8:0x 12:AB1200" is cut to "usb:0x4b8:0x 12:AB12". The cut stops at the colon
// before the serial, so the ids are never trimmed.
BOOL CCorvexOEM::SelectWithTrimmedSerial(std::u16string_view serial) {
  std::string name = EngineDeviceName(m_dwVendorId, m_dwProductId, serial);
  // Trailing zeros (and bytes outside ASCII) are cut; the driver's serial
  // may lack the padding the device path carries.
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == '0' || static_cast<unsigned char>(name[end - 1]) > 127)) --end;
  if (end <= 1) return FALSE;
  name.resize(end);
  // InitializeDriver runs only when SelectDevice accepts the trimmed name.
  return m_Fn.SelectDevice(name.c_str()) ? m_Fn.InitializeDriver() : FALSE;
}

// Clearing m_Fn makes every optional pointer test fail and the required ones unusable until the
// next bind.
void CCorvexOEM::FreeEngine() {
  m_Engine.unload();
  m_Fn = {};
}

BOOL CCorvexOEM::UnloadLLD(BOOL force) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  ReleaseReference(force);
  return TRUE;
}

// Drops one open and one reference; at zero, or when forced, the device is closed and the library
// freed. Example: count 2 gives 1 and the library stays; count 1 gives 0 and it is freed.
void CCorvexOEM::ReleaseReference(BOOL force) {
  if (!IsLoaded()) {
    // Without a library only the count moves, never below zero.
    m_nRefCount = std::max(m_nRefCount - 1, 0);
    return;
  }
  const int references_before = m_nRefCount;
  ReleaseOpen();
  --m_nRefCount;
  if (m_nRefCount <= 0 || force) {
    CloseEngineDevice();
    FreeEngine();
  }
  m_nRefCount = std::max(m_nRefCount, 0);
  // A forced release frees the library but leaves the count as it was, for LoadLLD's
  // pending-reload path.
  if (force) m_nRefCount = references_before;
}

// Only a loaded library is reloaded. The count is set to 1 so the release frees it, LoadLLD and
// Initialize restore one reference and one open, and the caller's count is put back. It returns
// TRUE whatever LoadLLD does.
BOOL CCorvexOEM::ReloadLLD(std::u16string_view device_path, std::u16string_view engine_file, DWORD vendor_id,
                           DWORD product_id, BYTE mode, BYTE rear_gamma, BYTE spare) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return TRUE;
  const int references_before = m_nRefCount;
  m_nRefCount = 1;
  ReleaseReference(FALSE);
  LoadLLD(device_path, engine_file, vendor_id, product_id, mode, rear_gamma, spare, FALSE);
  Initialize();
  m_nRefCount = references_before;
  m_bReloadPending = 0;
  return TRUE;
}

// The first open after all were released starts with no page running and buttons not initialized.
BOOL CCorvexOEM::Initialize() {
  bool result = false;
  CFuncTraceHolder trace;
  lld::StartTrace(trace, *this, u"Initialize", &result);
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) {
    m_dwLastLLDError = kLLDErrorNoConnection;
    return FALSE;
  }
  if (m_nOpenCount == 0) {
    m_bPageStarted = 0;
    m_bButtonsInitialised = 0;
  }
  ++m_nOpenCount;
  result = true;
  return TRUE;
}

// When the last open goes, buttons must be initialized again by the next PollButtons.
void CCorvexOEM::ReleaseOpen() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) {
    m_dwLastLLDError = kLLDErrorNoConnection;
    return;
  }
  m_nOpenCount = std::max(m_nOpenCount - 1, 0);
  if (m_nOpenCount == 0) m_bButtonsInitialised = 0;
}

BOOL CCorvexOEM::FailNotLoaded() {
  m_dwLastLLDError = kLLDErrorNoConnection;
  return FALSE;
}

// The failure reason comes from the driver's status, not from the call's result.
BOOL CCorvexOEM::FailEngineCall() {
  UpdateLastError();
  return FALSE;
}

BOOL CCorvexOEM::Inquiry(ScannerAbilityEx* block) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  if (!m_Fn.GetScannerAbilityEx(block)) return FailEngineCall();
  // A copy of the last inquiry answer is kept for later use by this object.
  m_InquiryBlock = *block;
  return TRUE;
}

BOOL CCorvexOEM::ReadNVRAM(NvmData* block) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  return m_Fn.ReadNVMData(block) ? TRUE : FailEngineCall();
}

BOOL CCorvexOEM::SendNVRAM(NvmData* record) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // SetNVRAMValue, when bound, gets the block with its size and tag; otherwise the required
  // WriteNVMData sends it.
  const BOOL sent = m_Fn.SetNVRAMValue != nullptr ? m_Fn.SetNVRAMValue(record, kNvmRecordSize, kNvmRecordTag)
                                                  : m_Fn.WriteNVMData(record);
  return sent ? TRUE : FailEngineCall();
}

BOOL CCorvexOEM::SendScanParameter(const ScanWindow& window) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // The unmodified window is kept: ReadImageData takes its line counts, overscan and read mode
  // from it.
  m_Window = window;
  // A flatbed window reads no background lines.
  ScanWindow sent = window;
  if (sent.Param.ScanMethod == kScanMethodFlatbed) sent.Param.BGline = 0;
  return m_Fn.SetScanParameter(&sent.Param) ? TRUE : FailEngineCall();
}

BOOL CCorvexOEM::SendGammaTables(BYTE* red, BYTE* green, BYTE* blue, WORD size, BYTE front) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // Rear channels are used only for a rear-side table when m_bRearGamma is set.
  const BYTE* channels = (front || !m_bRearGamma) ? kFrontChannels : kRearChannels;
  BYTE* tables[] = {red, green, blue};
  for (int i = 0; i < 3; ++i) {
    // The first failing channel ends the loop; channels already sent keep their new tables.
    if (!m_Fn.SetGammaTable(tables[i], channels[i], size)) return FailEngineCall();
  }
  return TRUE;
}

BOOL CCorvexOEM::TuneScanLength(WORD direction, WORD lines, BYTE portion) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // A driver without TuneScanLength counts as a failed call.
  if (m_Fn.TuneScanLength == nullptr || !m_Fn.TuneScanLength(direction, lines, portion)) return FailEngineCall();
  return TRUE;
}

// The first read of a page starts the scan. Each read takes whole lines, at most bytes_wanted
// worth. Example: 1000 bytes per line, 4500 wanted, 10 lines, 8 delivered gives min(4, 2) = 2
// lines, 2000 bytes.
BOOL CCorvexOEM::ReadImageData(BYTE* buffer, DWORD bytes_wanted, DWORD* bytes_delivered, DWORD* lines_so_far,
                               BYTE* end_of_page, BYTE* cancelled) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  *end_of_page = 0;
  if (!IsLoaded()) return FailNotLoaded();
  // The cancel flag and line counter are reset only at a page's start.
  if (!m_bPageStarted) {
    m_bPageStarted = 1;
    m_bRunningReadCancelled = false;
    if (!m_Fn.StartScan()) return FailEngineCall();
    m_dwLinesDelivered = 0;
  }
  const DWORD bytes_per_line = m_Window.BytesPerLine;
  const DWORD line_num = WindowLineNum(m_Window);
  const DWORD lines_left = line_num > m_dwLinesDelivered ? line_num - m_dwLinesDelivered : 0;
  DWORD lines = std::min(bytes_wanted / bytes_per_line, lines_left);
  DWORD bytes = bytes_per_line * lines;
  bool short_read = false;
  BOOL ok = FALSE;
  // The line-report read tells how many bytes and lines came; fewer bytes than asked marks a short
  // read, which ends the page.
  if (m_Window.OptionFlags & kWindowReadsWithLineReport) {
    ReadScanExParam param{};
    param.pBuffer = buffer;
    param.dwRequest = bytes;
    ok = m_Fn.ReadScanEx != nullptr && m_Fn.ReadScanEx(&param);
    if (ok) {
      short_read = bytes != param.dwEffective;
      bytes = param.dwEffective;
      lines = param.dwLine;
    }
  } else {
    BYTE unused = 0;
    ok = m_Fn.ReadScan(&unused, buffer, bytes);
  }
  if (ok && (m_Window.TopOverscanLines != 0 || m_Window.LengthOverscanLines != 0) &&
      m_dwLinesDelivered + lines >= m_Window.LineCount) {
    // The overscan lines past the lines to read are read and dropped.
    const DWORD lines_read = lines;
    lines = m_Window.LineCount - m_dwLinesDelivered;
    bytes = lines * bytes_per_line;
    if (!short_read) ok = DiscardRemainingLines(bytes_wanted, m_dwLinesDelivered + lines_read);
    short_read = true;
  }
  // The exchange clears the flag, so one cancel ends one read.
  const bool cancelled_here = m_bRunningReadCancelled.exchange(false);
  if (!ok || cancelled_here) {
    UpdateLastError();
    if (cancelled_here) SetLastLLDError(kLLDErrorCanceled);
    BOOL result = FALSE;
    // With the device option a cancel ends the page as a success with no bytes; otherwise the
    // caller gets FALSE.
    if (m_bDeviceOption && m_dwLastLLDError == kLLDErrorCanceled) {
      *end_of_page = 1;
      *bytes_delivered = 0;
      *cancelled = 1;
      result = TRUE;
    }
    // Stopping here lets the next read start a new page.
    if (m_bPageStarted) {
      m_bPageStarted = 0;
      m_Fn.StopScan();
    }
    return result;
  }
  m_dwLinesDelivered += lines;
  *bytes_delivered = bytes;
  if (lines_so_far != nullptr) *lines_so_far = m_dwLinesDelivered;
  // Data already in the buffer counts as delivered even when StopScan fails.
  if (m_dwLinesDelivered >= m_Window.LineCount || short_read) {
    *end_of_page = 1;
    if (m_bPageStarted) {
      m_bPageStarted = 0;
      if (!m_Fn.StopScan()) return FailEngineCall();
    }
  }
  return TRUE;
}

// Reads into a scratch buffer of size bytes until the driver errs, reads short or all lines plus
// overscan are read. Example: 100 lines, overscan 2 and 3 gives a total of 105.
BOOL CCorvexOEM::DiscardRemainingLines(DWORD size, DWORD lines_so_far) {
  if (m_Fn.ReadScanEx == nullptr) return FALSE;
  const DWORD bytes_per_line = m_Window.BytesPerLine;
  const DWORD total = WindowLineNum(m_Window) + m_Window.TopOverscanLines + m_Window.LengthOverscanLines;
  std::unique_ptr<BYTE[]> scratch(new BYTE[size]);
  BOOL ok = FALSE;
  for (;;) {
    const DWORD lines_left = total > lines_so_far ? total - lines_so_far : 0;
    ReadScanExParam param{};
    param.pBuffer = scratch.get();
    // Only whole lines are asked for.
    param.dwRequest = std::min(size / bytes_per_line, lines_left) * bytes_per_line;
    ok = m_Fn.ReadScanEx(&param);
    if (ok) lines_so_far += param.dwLine;
    if (!ok || param.dwEffective < param.dwRequest || lines_so_far >= total) break;
  }
  return ok;
}

// Clears the paper-ignore flag, asks the driver to cancel and stops the scan. A failed DoCancel
// fails only if the status then reports an error; StopScan's result does not change the TRUE.
BOOL CCorvexOEM::ReleaseUnit() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) {
    m_bPageStarted = 0;
    return FailNotLoaded();
  }
  m_bIgnoreNextPaper = 0;
  if (m_Fn.DoCancel != nullptr && !m_Fn.DoCancel()) {
    UpdateLastError();
    if (m_dwLastLLDError != kLLDErrorNone) return FALSE;
  }
  m_bPageStarted = 0;
  m_Fn.StopScan();
  return TRUE;
}

// Takes no lock, so it does not wait for a read holding m_Lock; ReadImageData sees the flag after
// its driver read.
void CCorvexOEM::CancelRunningRead() {
  m_bRunningReadCancelled = true;
  if (m_Fn.DoCancel != nullptr) m_Fn.DoCancel();
}

BOOL CCorvexOEM::ReadADFStatus(BYTE* status) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  BYTE value = kADFStatusUnknown;
  if (m_Fn.GetADFStatus == nullptr) {
    value = kADFStatusPaperPresent;
  } else if (!m_Fn.GetADFStatus(&value)) {
    return FailEngineCall();
  }
  *status = value;
  return TRUE;
}

// Example: a 2000 ms window, last paper at tick 10000: a report at 11500 is turned into no paper,
// one at 12500 is kept. A tick below the stored one is never suppressed.
BOOL CCorvexOEM::GetPaperStatus(BYTE /*extended*/, BYTE* present) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  *present = 0;
  BYTE status = 0;
  if (!ReadADFStatus(&status)) return FALSE;
  *present = (status & kPaperPresentBit) ? 1 : 0;
  if (m_bDeviceOption && *present) {
    // Repeat suppression: a report of paper right after one was taken away
    // (or flagged to be ignored) is turned into no paper.
    const DWORD now = platform::tick_count();
    // The ignored report also restarts the window from now.
    if (m_bIgnoreNextPaper) {
      *present = 0;
      m_bIgnoreNextPaper = 0;
      m_dwLastPaperTick = now;
    } else if (now >= m_dwLastPaperTick && now - m_dwLastPaperTick < m_dwSuppressionWindow) {
      *present = 0;
    }
  }
  return TRUE;
}

BOOL CCorvexOEM::SetLamp(BYTE on) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // Picks LampOn or LampOff; a missing entry point fails.
  const PFN_LampOn lamp = on ? m_Fn.LampOn : m_Fn.LampOff;
  return (lamp != nullptr && lamp()) ? TRUE : FailEngineCall();
}

BOOL CCorvexOEM::ReadBackgroundRaster(BYTE* buffer, DWORD* length) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // Bad arguments are rejected before the driver is called, with their own error code.
  if (buffer == nullptr || length == nullptr || *length == 0) {
    m_dwLastLLDError = kLLDErrorWrongParameter;
    return FALSE;
  }
  if (m_Fn.GetBackgroundRaster == nullptr || !m_Fn.GetBackgroundRaster(buffer, *length)) return FailEngineCall();
  return TRUE;
}

// Always TRUE, and nothing is written through the argument.
BOOL CCorvexOEM::IsCalibrated(BYTE* /*calibrated*/) { return TRUE; }

BOOL CCorvexOEM::InitButtons() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  ButtonStatus status{};
  // The status InitialButton fills in is dropped.
  if (!m_Fn.InitialButton(&status) || !m_Fn.ResetPushButton()) return FailEngineCall();
  m_bButtonsInitialised = 1;
  return TRUE;
}

BOOL CCorvexOEM::ResetButtons() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  return m_Fn.ResetPushButton() ? TRUE : FailEngineCall();
}

BOOL CCorvexOEM::PollButtons(ButtonStatus* status) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // The first poll after an open initializes the buttons.
  if (!m_bButtonsInitialised && !InitButtons()) return FALSE;
  // A failed read then leaves no bits from an earlier poll.
  std::memset(status, 0, sizeof(*status));
  BOOL read = FALSE;
  try {
    read = m_Fn.ReadPushButton(status);
  } catch (...) {
    // Only C++ exceptions come this way; a fault inside the driver is not caught.
    return FailNotLoaded();
  }
  if (read) return TRUE;
  UpdateLastError();
  // A button failure is reported as a lost connection.
  if (m_dwDriverStatus == kDriverStatusButtonFailure) {
    m_dwDriverStatus = kDriverStatusNoConnection;
    m_dwLastLLDError = MapDriverCode(m_dwDriverStatus);
  }
  return FALSE;
}

BOOL CCorvexOEM::SendPowerSavingTime(WORD minutes) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // SetPowerSavingTime is used when bound, else the required SetPowerSaveTime.
  const BOOL sent =
      m_Fn.SetPowerSavingTime != nullptr ? m_Fn.SetPowerSavingTime(minutes) : m_Fn.SetPowerSaveTime(minutes);
  return sent ? TRUE : FailEngineCall();
}

BOOL CCorvexOEM::SetPowerOffTimer(WORD minutes) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!IsLoaded()) return FailNotLoaded();
  // Without SendPowerOffTime the timer is taken as set and TRUE returned.
  if (m_Fn.SendPowerOffTime != nullptr && !m_Fn.SendPowerOffTime(minutes)) return FailEngineCall();
  return TRUE;
}

BOOL CCorvexOEM::CloseEngineDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // TerminateDriver's result is not looked at; the call always returns TRUE.
  if (m_Fn.TerminateDriver != nullptr) m_Fn.TerminateDriver();
  return TRUE;
}

// The status field starts as unknown; a status that is not a device error is mapped from its low
// byte, and only an answered query is stored. Every path re-derives m_dwLastLLDError from
// m_dwDriverStatus, so an unanswered query repeats the last status.
BOOL CCorvexOEM::UpdateLastError() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_Fn.GetScannerStatusEx != nullptr) {
    BYTE unused[3] = {};
    DWORD status = kDriverStatusUnknown;
    const BOOL answered = m_Fn.GetScannerStatusEx(&unused[0], &unused[1], &unused[2], &status);
    if (!is_device_error(status)) status = MapStatusByte(static_cast<BYTE>(status & 0xFF));
    if (answered) m_dwDriverStatus = status;
  } else if (m_Fn.GetScannerStatus != nullptr) {
    BYTE bytes[4] = {};
    if (m_Fn.GetScannerStatus(&bytes[0], &bytes[1], &bytes[2], &bytes[3])) m_dwDriverStatus = MapStatusByte(bytes[3]);
  } else {
    m_dwDriverStatus = kDriverStatusUnknown;
  }
  m_dwLastLLDError = MapDriverCode(m_dwDriverStatus);
  return TRUE;
}

// Loaded means a module handle is held, whatever the open and reference counts say.
bool CCorvexOEM::IsLoaded() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return static_cast<bool>(m_Engine);
}

DWORD CCorvexOEM::GetLastLLDError() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_dwLastLLDError;
}

void CCorvexOEM::SetLastLLDError(DWORD error) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_dwLastLLDError = error;
}

DWORD CCorvexOEM::GetDriverStatus() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_dwDriverStatus;
}

int CCorvexOEM::GetReferenceCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_nRefCount;
}

int CCorvexOEM::GetOpenCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_nOpenCount;
}

// Consumed by the next LoadLLD, which then unloads and loads again.
void CCorvexOEM::SetReloadPending() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_bReloadPending = 1;
}

bool CCorvexOEM::IsReloadPending() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_bReloadPending != 0;
}

void CCorvexOEM::ClearPageStarted() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_bPageStarted = 0;
}

// The option switch turns on cancel-as-end-of-page in ReadImageData and paper suppression in
// GetPaperStatus.
void CCorvexOEM::SetDeviceOptions(BYTE option_switch, DWORD suppression_window_ms) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_bDeviceOption = option_switch;
  m_dwSuppressionWindow = suppression_window_ms;
}

// The next paper report is dropped, and the suppression window restarts from now.
void CCorvexOEM::IgnoreNextPaper(DWORD suppression_window_ms) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_bIgnoreNextPaper = 1;
  m_dwLastPaperTick = platform::tick_count();
  m_dwSuppressionWindow = suppression_window_ms;
}

void CCorvexOEM::ClearIgnoreNextPaper() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_bIgnoreNextPaper = 0;
}
