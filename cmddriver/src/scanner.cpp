// CScanner: construction, initialisation for the selected device, and the
// bodies of the operations this build answers itself. Operations that later
// parts of the driver fill in answer through the "not supported" path.
#include "cmddriver/scanner.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"

// CR2's constructor sets these two values again.
DWORD gMinResolution = 75;
DWORD gLampWarmUpSeconds = 8;
DWORD gScanJobCount = 0;
char gCurrentDevicePath[kDevicePathSize] = {};

namespace {

using cmddriver::low32;

// The size of m_SoftwareGamma, which is zero-filled on each successful Initialize_Driver.
constexpr size_t kSoftwareGammaSize = 1536;

// Luminance, red difference and blue difference rows.
constexpr double kColorMatrix[3][3] = {{0.2989, 0.5866, 0.1145}, {0.5, -0.4183, -0.0816}, {-0.1687, -0.3312, 0.5}};

}  // namespace

// Makes two mutexes and one condition in order. The && chain stops at the first failure, whose
// call left its code in error (kErrResource when there is no platform). The constructor then
// destroys the locks and throws that code.
CScanner::CScanner() {
  CPlatform* os = GetPlatform();
  DWORD error = kErrResource;
  const bool made = os != nullptr && os->MyCreateMutex(&m_hObjectMutex[0], nullptr, &error, FALSE, nullptr) &&
                    os->MyCreateMutex(&m_hObjectMutex[1], nullptr, &error, FALSE, nullptr) &&
                    os->MyCreateCond(&m_hObjectCond, nullptr, &error, FALSE, nullptr);
  if (!made) {
    DestroyObjectLocks();
    throw cmddriver::ScannerConstructionError{error};
  }
}

// Also run by ClearResources(TRUE). Without a platform it does nothing.
void CScanner::DestroyObjectLocks() {
  CPlatform* os = GetPlatform();
  if (os == nullptr) return;
  for (HMUTEX& mutex : m_hObjectMutex) os->MyDestroyMutex(&mutex);
  os->MyDestroyCond(&m_hObjectCond);
}

// The qualified call runs this class's Terminate_Driver, which stops a running job and frees
// everything.
CScanner::~CScanner() { CScanner::Terminate_Driver(); }

// Also used for DWORD returns, where FALSE reads as 0.
BOOL CScanner::NotSupported() {
  gErrorCode = kErrNotSupported;
  return FALSE;
}

BOOL CScanner::Initialize_Driver() {
  DebugPrint(5, "CScanner::Initialize_Driver()");
  // A zero link type fails. An error code already set is kept rather than replaced.
  if (pSelectedDevice.Info.LinkType == 0) {
    if (gErrorCode == 0) gErrorCode = kErrNoDevice;
    return FALSE;
  }
  // A new selection replaces the transport and access control of the last one.
  if (m_pIoObject != nullptr) m_pIoObject->ReleaseDevice();
  m_pIoObject = CIoObject::CreateIoObject(&pSelectedDevice);
  if (m_pIoObject == nullptr) {
    gErrorCode = kErrNoDevice;
    return FALSE;
  }
  // Copies a fixed kSelectedDeviceSize bytes and forces the last one to '\0', so a name that fills
  // the field loses its final character.
  std::memcpy(gSelectedDevice, pSelectedDevice.Info.szDeviceName, kSelectedDeviceSize);
  gSelectedDevice[kSelectedDeviceSize - 1] = '\0';
  if (!CreateAccessCtrl()) {
    // The code says why: busy when another process holds the root's objects.
    DebugPrint(5, "CScanner::Initialize_Driver().InitializeAccessCtrl fail");
    return FALSE;
  }
  // The tables are made only after SetMachineConfiguration succeeds. The concern areas are sized
  // from m_Inquiry.UltrasonicSensorCount, and zero sensors give an empty vector.
  BOOL result = SetMachineConfiguration();
  if (result) {
    try {
      m_SoftwareGamma.assign(kSoftwareGammaSize, 0);
      ResetTuning();
      m_pAPparam = std::make_unique<ScanParam>();
      pFWparam = std::make_unique<ScanParam>();
      m_ConcernAreas.assign(kConcernAreaSize * m_Inquiry.UltrasonicSensorCount, 0);
      std::memcpy(m_ColorMatrix, kColorMatrix, sizeof(m_ColorMatrix));
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      result = FALSE;
    }
  }
  DebugPrint(5, "CScanner::Initialize_Driver() = %d", result);
  return result;
}

BOOL CScanner::Initialize_Scanner() { return TRUE; }

BOOL CScanner::Terminate_Driver() {
  DebugPrint(5, "CScanner::Terminate_Driver in, bInDriverJobState = %d", bInDriverJobState.load());
  // A running driver job is cancelled and stopped before its resources are freed.
  if (bInDriverJobState) {
    bCancel = TRUE;
    Stop_Scan();
  }
  ClearResources(TRUE);
  DebugPrint(5, "CScanner::Terminate_Driver out");
  return TRUE;
}

void CScanner::ResetTuning() {
  m_Tuning[0] = {kDataTypeTuningFirst, 0, {}};
  m_Tuning[1] = {kDataTypeTuningSecond, 0, {}};
}

// Always resets the job flags, page counters and tuning. With bEndUpAll it also releases the
// device, the parameter records, the tables and the access control.
void CScanner::ClearResources(BOOL bEndUpAll) {
  DebugPrint(3, "=>CScanner::ClearResources, bEndUpAll = %d", bEndUpAll);
  ClearThreadAndEvent();
  bInAPJobState = FALSE;
  bInDriverJobState = FALSE;
  bCancel = FALSE;
  b3passDuplex = FALSE;
  // -2 marks that there is no application page. InJobState needs dwAPPage >= 0, and
  // Get_Current_Error reads entry 0 for a negative index.
  dwAPPage = -2;
  dwAPPageIndex = -2;
  dwIOPage = 0;
  dwIOPageIndex = 0;
  ResetTuning();
  m_bConvolutionEnabled = FALSE;
  if (bEndUpAll) {
    DestroyObjectLocks();
    if (m_pIoObject != nullptr) m_pIoObject->ReleaseDevice();
    m_pIoObject = nullptr;
    m_pAbility.reset();
    m_pAbilityEx.reset();
    m_pAPparam.reset();
    pFWparam.reset();
    m_ConcernAreas.clear();
    for (std::vector<BYTE>& table : m_DefaultGamma) table.clear();
    m_SoftwareGamma.clear();
    m_Background = {};
    dwBackgroundSize = dwBackgroundLines = 0;
    DebugPrint(6, "pAccCtrl=0x%08x", low32(m_pAccCtrl.get()));
    DestroyAccessCtrl();
  }
  DebugPrint(5, "<=CScanner::ClearResources");
}

void CScanner::ClearThreadAndEvent() {
  DebugPrint(3, "CScanner::ClearThreadAndEvent in");
  // Threads waiting for their next page would never see the end of the job:
  // cancel, move every stage to EXIT and wake it before joining.
  CancelPage();
  // The stages stop before the buffers they use are freed. shrink_to_fit returns the memory, which
  // clear alone would keep.
  m_Stages.Stop();
  for (int side = 0; side < 2; ++side) {
    m_SpoolBuffer[side].clear();
    m_SpoolBuffer[side].shrink_to_fit();
    m_ChunkScratch[side].clear();
    m_ChunkScratch[side].shrink_to_fit();
  }
  dwSpoolHeld = 0;
  dwSpoolReadOffset = 0;
  for (ThreadParam& param : m_ThreadParam) param = ThreadParam{};
  m_Store.Release();
  m_TransferBuffer.clear();
  m_TransferBuffer.shrink_to_fit();
  DebugPrint(3, "CScanner::ClearThreadAndEvent out");
}

void CScanner::CancelPage() {
  bCancel = TRUE;
  if (m_pIoObject != nullptr) m_pIoObject->transfer_cancel().cancel();
}

// True for a driver job, or for an application job whose page the transfer has already reached,
// such as dwAPPage 2 with dwIOPage 3. A dwAPPage of -2 gives false.
bool CScanner::InJobState() const {
  return bInDriverJobState || (bInAPJobState && dwAPPage >= 0 && dwAPPage < dwIOPage);
}

bool CScanner::IsDuplexRearPage() const {
  // The rear page is an odd dwAPPage, such as 1 or 3, in a feeder duplex job whose ExtScanParam
  // does not ask for both sides.
  if (m_pAPparam == nullptr || m_pAPparam->ScanMethod != kScanMethodFeederDuplex || (dwAPPage & 1) == 0) return false;
  return !wants_both_sides(m_pAPparam->ExtScanParam);
}

bool CScanner::ReadsBothSides() const {
  return m_pAPparam != nullptr && m_pAPparam->ScanMethod == kScanMethodFeederDuplex &&
         wants_both_sides(m_pAPparam->ExtScanParam);
}

DWORD CScanner::Get_Current_Error() const {
  // While the application's job runs, its current page's error is the
  // status; a code left over from an earlier call says nothing about it.
  if (!bInAPJobState || pImageHeader == nullptr) return gErrorCode;
  // A negative index, such as -2 after ClearResources, reads the first header.
  return pImageHeader[dwAPPageIndex < 0 ? 0 : dwAPPageIndex.load()].dwError;
}

// These report success without any device work.
BOOL CScanner::Send_2D_Convolution_Filter(BYTE, void*) { return TRUE; }
BOOL CScanner::Send_Finish_Cmd() { return TRUE; }
// Returns 0 without storing anything. Unlike NotSupported, it leaves gErrorCode alone.
BOOL CScanner::Set_Member_Of_Structure(DWORD, DWORD, void*, DWORD, DWORD*) { return 0; }
// A class without a continuous reader: the data-in procedure ends the job's reading.
DWORD CScanner::ReadContFromScanner() { return NotSupported(); }

// Operations of other device families.
BOOL CScanner::Read_Endorser_NVM_Data(void*) { return NotSupported(); }
BOOL CScanner::Read_Edge_Data(EdgeData*, BYTE) { return NotSupported(); }
BOOL CScanner::Send_Control_Raw_Data(void*, ULONGLONG) { return NotSupported(); }
BOOL CScanner::Read_Raw_Data(void*, DWORD) { return NotSupported(); }
BOOL CScanner::MFP_Read_FlashRAMInfo(void*) { return NotSupported(); }
BOOL CScanner::MFP_Read_FlashRAMData(DWORD, void*, DWORD) { return NotSupported(); }
BOOL CScanner::MFP_Write_FlashRAMData(DWORD, void*, DWORD) { return NotSupported(); }
BOOL CScanner::Send_Fax_Board_Data(WORD, DWORD, void*) { return NotSupported(); }
BOOL CScanner::Read_Backup_Data(BYTE*, DWORD) { return NotSupported(); }
BOOL CScanner::Read_Backup_Info(BackupInfo*) { return NotSupported(); }
BOOL CScanner::Send_Backup_Data_FinishedEvent(DWORD) { return NotSupported(); }
BOOL CScanner::Read_Lcd_Information(PanelInfo*) { return NotSupported(); }
BOOL CScanner::Send_App_list_And_CheckSum(WORD, void*) { return NotSupported(); }
BOOL CScanner::Send_App_list_Key() { return NotSupported(); }
BOOL CScanner::Send_App_List(DWORD) { return NotSupported(); }
BOOL CScanner::Read_App_List(DWORD*) { return NotSupported(); }
BOOL CScanner::Get_LCD_String(char*, BYTE*) { return NotSupported(); }
BOOL CScanner::Set_LCD_String(char*, BYTE) { return NotSupported(); }
BOOL CScanner::Send_Asic_Register(WORD, BYTE) { return NotSupported(); }
BOOL CScanner::Read_Asic_Register(WORD, BYTE*) { return NotSupported(); }
BOOL CScanner::Detect_Firmware_Status(void*) { return NotSupported(); }
BOOL CScanner::Set_ControlPanel_Parm(BYTE, BYTE) { return NotSupported(); }
BOOL CScanner::Get_ControlPanel_Parm(BYTE, BYTE*) { return NotSupported(); }
BOOL CScanner::Set_Color_Matrix(void*) { return NotSupported(); }
BOOL CScanner::Set_Convolution(BYTE, BYTE, BYTE, BYTE, BYTE, BYTE) { return NotSupported(); }
BOOL CScanner::Get_Firmware_Version(void*) { return NotSupported(); }
BOOL CScanner::Read_Fax_Image(char*, char*) { return NotSupported(); }
BOOL CScanner::Download_Firmware(char*) { return NotSupported(); }

// Restores the global defaults each time a CR2 is constructed, after CScanner's constructor has
// made its locks.
CR2::CR2() {
  gMinResolution = 75;
  gLampWarmUpSeconds = 8;
}
