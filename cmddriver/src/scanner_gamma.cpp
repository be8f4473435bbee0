// CScanner: the gamma exports. The job guard and the job start are the
// scanner object's; the table work is the job's GammaTables.
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/scanner.h"

// Does nothing and returns TRUE while the driver job runs; outside an application job it starts
// one first. The job snapshot copies the application and device scan mode and color filter only
// when both parameter blocks exist, and GammaJobState keeps its defaults otherwise. bParamChanged
// goes into GammaTables and is written back from it. Its error code reaches gErrorCode only on
// failure.
BOOL CScanner::Set_Gamma_Table(BYTE* table, BYTE Color, WORD Size) {
  if (bInDriverJobState) {
    DebugPrint(3, "Set_Gamma_Table.In Job state, -- just return");
    return TRUE;
  }
  if (!bInAPJobState && !Start_Scan_Job()) {
    DebugPrint(5, "Set_Gamma_Table.fail in Start_Scan_Job");
    return FALSE;
  }
  SyncGammaFormat();
  cmddriver::GammaJobState job;
  if (m_pAPparam != nullptr && pFWparam != nullptr) {
    job.APScanMode = m_pAPparam->ScanMode;
    job.APColorFilter = m_pAPparam->ColorFilter;
    job.DeviceScanMode = pFWparam->ScanMode;
    job.DeviceColorFilter = pFWparam->ColorFilter;
  }
  job.ASICShadingTableType = m_Inquiry.ASICShadingTableType;
  job.wStripColor = wStripColor;
  job.bWhiteBackground = m_Quirks.bDeviceUseWhiteBackground != 0;
  job.bBlackBackground = m_Quirks.bDeviceUseBlackBackground != 0;
  job.bDriverDoGamma = m_Quirks.bDriverDoGamma != 0;
  job.bModelCurves = cmddriver::is_mk900(pSelectedDevice.Info);
  bool changed = bParamChanged != FALSE;
  DWORD error = 0;
  const BOOL result = m_Gamma.Set_Gamma_Table(table, Color, Size, job, changed, error);
  bParamChanged = changed ? TRUE : FALSE;
  if (!result) gErrorCode = error;
  return result;
}

// Unlike the 8-bit path, this has no driver-job shortcut and builds no job snapshot. The format is
// still synced before the table work, and the error code is copied only on failure.
BOOL CScanner::Set_Gamma_16Bit_Table(WORD* table, BYTE Color, WORD Size) {
  DebugPrint(5, "CScanner::Set_Gamma_16Bit_Table, Color, Size");
  if (!bInAPJobState && !Start_Scan_Job()) {
    DebugPrint(3, "Set_Gamma_16Bit_Table.fail in Start_Scan_Job");
    return FALSE;
  }
  SyncGammaFormat();
  DWORD error = 0;
  const BOOL result = m_Gamma.Set_Gamma_16Bit_Table(table, Color, Size, error);
  if (!result) gErrorCode = error;
  DebugPrint(5, "CScanner::Set_Gamma_16Bit_Table = %d", result);
  return result;
}
