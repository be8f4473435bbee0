// CScanner: construction, initialisation for the selected device, and the
// bodies of the operations this build answers itself. Operations that later
// parts of the driver fill in answer through the "not supported" path.
#include "cmddriver/scanner.h"

#include <cstring>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"

DWORD gMinResolution = 75;
DWORD gLampWarmUpSeconds = 8;
DWORD gScanJobCount = 0;
char gCurrentDevicePath[kDevicePathSize] = {};

CScanner::CScanner() = default;

CScanner::~CScanner() { CScanner::Terminate_Driver(); }

BOOL CScanner::NotSupported() {
  gErrorCode = kErrNotSupported;
  return FALSE;
}

BOOL CScanner::Initialize_Driver() {
  DebugPrint(5, "CScanner::Initialize_Driver()");
  if (pSelectedDevice.Info.LinkType == 0) {
    if (gErrorCode == 0) gErrorCode = kErrNoDevice;
    return FALSE;
  }
  m_pIoObject = CIoObject::CreateIoObject(&pSelectedDevice);
  if (m_pIoObject == nullptr) {
    gErrorCode = kErrNoDevice;
    return FALSE;
  }
  std::memcpy(gSelectedDevice, pSelectedDevice.Info.szDeviceName, kSelectedDeviceSize);
  gSelectedDevice[kSelectedDeviceSize - 1] = '\0';
  // Access control and the machine configuration follow the transport; they
  // are not part of this build.
  const BOOL result = NotSupported();
  DebugPrint(5, "CScanner::Initialize_Driver() = %d", result);
  return result;
}

BOOL CScanner::Initialize_Scanner() { return TRUE; }

BOOL CScanner::Terminate_Driver() {
  DebugPrint(5, "CScanner::Terminate_Driver in, bInDriverJobState = %d", bInDriverJobState);
  ClearResources(TRUE);
  DebugPrint(5, "CScanner::Terminate_Driver out");
  return TRUE;
}

void CScanner::ClearResources(BOOL bEndUpAll) {
  DebugPrint(3, "=>CScanner::ClearResources, bEndUpAll = %d", bEndUpAll);
  if (bEndUpAll) {
    if (m_pIoObject != nullptr) m_pIoObject->ReleaseDevice();
    m_pIoObject = nullptr;
  }
  DebugPrint(5, "<=CScanner::ClearResources");
}

DWORD CScanner::Get_Current_Error() const { return gErrorCode; }

BOOL CScanner::Send_2D_Convolution_Filter(BYTE, void*) { return TRUE; }
BOOL CScanner::Send_Finish_Cmd() { return TRUE; }
BOOL CScanner::Set_Member_Of_Structure(DWORD, DWORD, void*, DWORD, DWORD*) { return 0; }
DWORD CScanner::ReadContFromScanner() { return 0; }

// Operations of the device-control, job, calibration, NVM and button parts.
BOOL CScanner::Get_Scanner_Ability(ScannerAbility*, BYTE) { return NotSupported(); }
BOOL CScanner::Get_Scanner_AbilityEx(ScannerAbilityEx*, BYTE) { return NotSupported(); }
BOOL CScanner::Read_UltraSonic_Raw_Data(void*, DWORD) { return NotSupported(); }
BOOL CScanner::Set_Scan_Parameter(ScanParam*) { return NotSupported(); }
BOOL CScanner::Get_Light_Status(BYTE*) { return NotSupported(); }
BOOL CScanner::Lamp_On(BYTE) { return NotSupported(); }
BOOL CScanner::Set_Power_Save_Time(WORD) { return NotSupported(); }
BOOL CScanner::Detect_Other_Accessories(BYTE*, WORD) { return NotSupported(); }
BOOL CScanner::Get_ADF_Status(BYTE*) { return NotSupported(); }
BOOL CScanner::Set_Speed_Mode(BYTE) { return NotSupported(); }
BOOL CScanner::General_Operation(BYTE, WORD, DWORD, WORD, void*) { return NotSupported(); }
BOOL CScanner::Send_UltraSonic_Concern_Area(void*) { return NotSupported(); }
BOOL CScanner::Manage_Intelligent_MultiFeed_Data(BYTE, DWORD, BYTE*) { return NotSupported(); }
BOOL CScanner::Reset_Intelligent_MultiFeed_Data() { return NotSupported(); }
BOOL CScanner::Start_Scan_Job() { return NotSupported(); }
BOOL CScanner::End_Scan_Job() { return NotSupported(); }
BOOL CScanner::Set_Gamma_Table(BYTE*, BYTE, WORD) { return NotSupported(); }
BOOL CScanner::Set_Gamma_16Bit_Table(WORD*, BYTE, WORD) { return NotSupported(); }
BOOL CScanner::Do_Calibration(BYTE, BYTE, BYTE) { return NotSupported(); }
BOOL CScanner::Switch_Strip(WORD) { return NotSupported(); }
BOOL CScanner::Tune_Scan_Length(WORD, WORD, BYTE) { return NotSupported(); }
BOOL CScanner::Get_Background_Raster(BYTE*, DWORD) { return NotSupported(); }
BOOL CScanner::Start_Scan() { return NotSupported(); }
BOOL CScanner::Read_Scan_Ex(ReadScanExParam*) { return NotSupported(); }
BOOL CScanner::Read_Scan_Ex2(ReadScanEx2Param*) { return NotSupported(); }
BOOL CScanner::Stop_Scan() { return NotSupported(); }
BOOL CScanner::Do_Cancel() { return NotSupported(); }
BOOL CScanner::Get_LED_Number(BYTE*) { return NotSupported(); }
BOOL CScanner::Set_LED_Number(BYTE) { return NotSupported(); }
BOOL CScanner::Read_NVM_Data(NvmData*) { return NotSupported(); }
BOOL CScanner::Write_NVM_Data(NvmData*, WORD) { return NotSupported(); }
BOOL CScanner::Initialize_NVM(void*) { return NotSupported(); }
BOOL CScanner::Test_NVM() { return NotSupported(); }
BOOL CScanner::Set_NVRAM_Value(void*, DWORD, WORD) { return NotSupported(); }
BOOL CScanner::Get_Raw_Data_Info(RawInfo*) { return NotSupported(); }
BOOL CScanner::Send_Edge_Data(EdgeData*, BYTE) { return NotSupported(); }
BOOL CScanner::Send_Raw_Data_Control(RawDataControl*) { return NotSupported(); }
BOOL CScanner::Shading_Calibration(BYTE) { return NotSupported(); }
BOOL CScanner::Read_FlashRAM_Info(FlashRAMInfo*) { return NotSupported(); }
BOOL CScanner::Read_FlashRAM_Data(BYTE*, DWORD, BYTE) { return NotSupported(); }
BOOL CScanner::Write_FlashRAM_Data(BYTE*, DWORD, BYTE) { return NotSupported(); }
BOOL CScanner::Read_Push_Button(ButtonStatus*) { return NotSupported(); }
BOOL CScanner::Initial_Button(ButtonStatus*) { return NotSupported(); }
DWORD CScanner::GetReadBlockSize(DWORD) { return NotSupported(); }
BOOL CScanner::GetBackgroundImage() { return NotSupported(); }
BOOL CScanner::GetBackgroundImageByScan() { return NotSupported(); }
DWORD CScanner::ReadFromScanner() { return NotSupported(); }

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

CR2::CR2() {
  gMinResolution = 75;
  gLampWarmUpSeconds = 8;
}

// The continuous read loop is built with the scan job.
DWORD CR2::ReadContFromScanner() { return NotSupported(); }
