/*
 * Gives the MK900 engine object its fixed identity, device ids, geometry and job defaults. Across
 * every such object in the process, the background line count alternates between 20 and 10 from
 * one job to the next.
 */
#include "lld/scanner_lld.h"

#include "mk900/device_ids.h"

namespace lld {
namespace {

// The background line count of the process's last job.
DWORD g_dwLastBackgroundLines = 20;

}  // namespace

CScannerLLD::CScannerLLD(std::u16string device_path)
    : CLogClientSet(u"QRM 900 LLD"), CQRMCorvexOEMLLD(std::move(device_path)) {
  m_strSemaphorePrefix = kSemaphorePrefix;
  m_strDriverFile = CCorvexOEM::kEngineFileName;
  m_dwProductId = mk900::kProductId;
  m_dwVendorId = mk900::kVendorId;
  m_dwOpenWait = 10000;
  m_dwBackgroundLines = 20;
  m_byBackgroundFill = 0;
  m_bBindingMode = 0;
  m_bRearGamma = 0;
  m_bReloadOnArrival = 0;
  m_bReloadOnDemand = 1;
  m_bButtonIdFlag = true;
  m_Settings.SetIdentity(u"Tarvo Pagemoor 900", u"Tarvo Incorporated", u"MK900", m_dwProductId, m_dwVendorId);
  m_Settings.SetGeometry({200, 200, 0x4268, 500, 200, 200});
}

void CScannerLLD::StartingJob() {
  // Toggles the process-wide count: 20 becomes 10 and anything else becomes 20, so consecutive
  // jobs alternate.
  g_dwLastBackgroundLines = g_dwLastBackgroundLines == 20 ? 10 : 20;
  m_dwBackgroundLines = g_dwLastBackgroundLines;
}

}  // namespace lld
