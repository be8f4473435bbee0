// CScanner::SetMachineConfiguration: quirks, INQUIRY data under the device's
// access control, pixel bounds, gamma format and INQUIRY corrections.
#include <new>
#include <string>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/scanner.h"

// Reads and prepares the selected device's configuration. Quirks for the device key are applied to
// m_Quirks first. Then, only while the AccessScope grants access, TestUnitReady and an INQUIRY
// fill m_Inquiry; any failure logs gErrorCode and returns FALSE. The uncorrected INQUIRY drives
// the dump, the pixel bounds and the gamma format, whose identity table is copied into each
// m_DefaultGamma slot, and an allocation failure there reports kErrNoMemory. correct_inquiry runs
// only after these steps, and a successful call always forces batch scanning off.
BOOL CScanner::SetMachineConfiguration() {
  const cmddriver::DeviceKey key = cmddriver::device_key_of(pSelectedDevice.Info);
  const std::string text = cmddriver::apply_quirk_table(key, m_Quirks);
  DebugPrint(3, "%s", text.c_str());

  // A device held by another process's scan job is not asked at all.
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "SetMachineConfiguration");
    if (!access) return FALSE;
    result = m_pIoObject->TestUnitReady(0);
    if (result) result = m_pIoObject->Inquiry(reinterpret_cast<BYTE*>(&m_Inquiry), sizeof(m_Inquiry), 0);
  }
  if (!result) {
    DebugPrint(2, "SetMachineConf. error = %d", gErrorCode.load());
    return FALSE;
  }

  DebugPrint(6, "============= Inquiry =============");
  for (const std::string& line : cmddriver::inquiry_dump(m_Inquiry)) DebugPrint(6, "%s", line.c_str());
  DebugPrint(6, "===================================");

  for (const std::string& line : cmddriver::compute_pixel_bounds(m_Inquiry, m_Quirks, PixelBoundTable)) {
    DebugPrint(6, "%s", line.c_str());
  }

  m_GammaFormat = cmddriver::gamma_format_for(m_Inquiry.ASICShadingTableType, m_GammaFormat);
  if (m_GammaFormat.wEntryWidth != 1 && m_GammaFormat.wEntryWidth != 2) {
    DebugPrint(5, "*** UNKNOWN gamma size ***");
  }
  try {
    const std::vector<BYTE> identity = cmddriver::identity_gamma(m_GammaFormat);
    for (std::vector<BYTE>& table : m_DefaultGamma) table = identity;
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }

  cmddriver::correct_inquiry(key, m_Quirks, m_Inquiry);
  m_Quirks.bForceNoBatchScan = 1;
  return TRUE;
}
