// CScanner: the command driver's scanner object, one per process, made by the
// factory GetScannerObject for the selected device and reached by every export
// of the C API through its virtual operations. The model-family variants derive
// from it (CR2 for family 1) and replace some operations; the members they use
// are protected.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cmddriver/inquiry_data.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/records.h"
#include "platform/types.h"

class CIoObject;
class CAccessCtrl;

namespace cmddriver {
// Thrown by the CScanner constructor when its locks cannot be made; the
// factory catches it and reports `code`.
struct ScannerConstructionError {
  DWORD code;
};
}  // namespace cmddriver

class CScanner {
 public:
  CScanner();
  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;

  // Virtual operations, in the order of the class's table.
  virtual ~CScanner();
  virtual BOOL Initialize_Driver();
  virtual BOOL Initialize_Scanner();
  virtual BOOL Terminate_Driver();
  virtual BOOL Get_Scanner_Ability(ScannerAbility* ability, BYTE index);
  virtual BOOL Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index);
  virtual BOOL Read_UltraSonic_Raw_Data(void* pBuffer, DWORD dwBufferSize);
  virtual BOOL Set_Scan_Parameter(ScanParam* param);
  virtual BOOL Get_Light_Status(BYTE* status);
  virtual BOOL Lamp_On(BYTE on);
  virtual BOOL Set_Power_Save_Time(WORD minutes);
  virtual BOOL Detect_Other_Accessories(BYTE* buffer, WORD size);
  virtual BOOL Get_ADF_Status(BYTE* pStatus);
  virtual BOOL Set_Speed_Mode(BYTE Mode);
  virtual BOOL General_Operation(BYTE Op, WORD Tag, DWORD DataType, WORD wDataCount, void* pBuffer);
  virtual BOOL Send_UltraSonic_Concern_Area(void* area);
  virtual BOOL Manage_Intelligent_MultiFeed_Data(BYTE Mode, DWORD Size, BYTE* data);
  virtual BOOL Reset_Intelligent_MultiFeed_Data();
  virtual BOOL Send_2D_Convolution_Filter(BYTE Enable, void* pFilterArray);
  virtual BOOL Start_Scan_Job();
  virtual BOOL End_Scan_Job();
  virtual BOOL Set_Gamma_Table(BYTE* table, BYTE Color, WORD Size);
  virtual BOOL Set_Gamma_16Bit_Table(WORD* table, BYTE Color, WORD Size);
  virtual BOOL Do_Calibration(BYTE Type, BYTE Mode, BYTE Bits);
  virtual BOOL Switch_Strip(WORD color);
  virtual BOOL Tune_Scan_Length(WORD Direction, WORD line, BYTE portion);
  virtual BOOL Get_Background_Raster(BYTE* buffer, DWORD dwLength);
  virtual BOOL Start_Scan();
  virtual BOOL Read_Scan_Ex(ReadScanExParam* param);
  virtual BOOL Read_Scan_Ex2(ReadScanEx2Param* param);
  virtual BOOL Stop_Scan();
  virtual BOOL Do_Cancel();
  virtual BOOL Get_LED_Number(BYTE* pLEDNumber);
  virtual BOOL Set_LED_Number(BYTE number);
  virtual BOOL Read_NVM_Data(NvmData* data);
  virtual BOOL Write_NVM_Data(NvmData* data, WORD dtq);
  virtual BOOL Initialize_NVM(void* init);
  virtual BOOL Test_NVM();
  virtual BOOL Set_NVRAM_Value(void* data, DWORD bufSize, WORD wTag);
  virtual BOOL Read_Endorser_NVM_Data(void* data);
  virtual BOOL Send_Finish_Cmd();
  virtual BOOL Get_Raw_Data_Info(RawInfo* info);
  virtual BOOL Send_Edge_Data(EdgeData* edge, BYTE ScanMethod);
  virtual BOOL Read_Edge_Data(EdgeData* edge, BYTE ScanMethod);
  virtual BOOL Set_Member_Of_Structure(DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength,
                                       DWORD* dwDataTransferred);
  virtual BOOL Send_Control_Raw_Data(void* data, ULONGLONG value);
  virtual BOOL Send_Raw_Data_Control(RawDataControl* control);
  virtual BOOL Shading_Calibration(BYTE status);
  virtual BOOL Read_FlashRAM_Info(FlashRAMInfo* info);
  virtual BOOL Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType);
  virtual BOOL Write_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType);
  virtual BOOL Read_Raw_Data(void* pBuffer, DWORD dwLength);
  virtual BOOL MFP_Read_FlashRAMInfo(void* info);
  virtual BOOL MFP_Read_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize);
  virtual BOOL MFP_Write_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize);
  virtual BOOL Send_Fax_Board_Data(WORD Type, DWORD Length, void* data);
  virtual BOOL Read_Push_Button(ButtonStatus* status);
  virtual BOOL Initial_Button(ButtonStatus* status);
  virtual BOOL Read_Backup_Data(BYTE* pData, DWORD dwSize);
  virtual BOOL Read_Backup_Info(BackupInfo* info);
  virtual BOOL Send_Backup_Data_FinishedEvent(DWORD dwData);
  virtual BOOL Read_Lcd_Information(PanelInfo* info);
  virtual BOOL Send_App_list_And_CheckSum(WORD totalsizes, void* list);
  virtual BOOL Send_App_list_Key();
  virtual BOOL Send_App_List(DWORD checksum);
  virtual BOOL Read_App_List(DWORD* checksum);
  virtual BOOL Get_LCD_String(char* String, BYTE* Length);
  virtual BOOL Set_LCD_String(char* String, BYTE Length);
  virtual BOOL Send_Asic_Register(WORD Address, BYTE value);
  virtual BOOL Read_Asic_Register(WORD Address, BYTE* value);
  virtual BOOL Detect_Firmware_Status(void* status);
  virtual BOOL Set_ControlPanel_Parm(BYTE Index, BYTE Value);
  virtual BOOL Get_ControlPanel_Parm(BYTE Index, BYTE* value);
  virtual BOOL Set_Color_Matrix(void* matrix);
  virtual BOOL Set_Convolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE Scale);
  virtual BOOL Get_Firmware_Version(void* version);
  virtual BOOL Read_Fax_Image(char* filenamepath, char* FaxName);
  virtual BOOL Download_Firmware(char* filename);
  virtual DWORD GetReadBlockSize(DWORD bytesPerLine);
  virtual BOOL GetBackgroundImage();
  virtual BOOL GetBackgroundImageByScan();
  virtual DWORD ReadFromScanner();
  virtual DWORD ReadContFromScanner();

  // The value the status exports report: the current page's error while an
  // application job runs, else gErrorCode.
  DWORD Get_Current_Error() const;

  // The factory: refreshes pSelectedDevice from the device list and returns the
  // one scanner object of the process, creating it for the selected device's
  // family when there is none. Null when the object cannot be made.
  static CScanner* GetScannerObject();
  // Deletes the factory's object; nothing when there is none.
  static void ReleaseScannerObject();

 protected:
  // The shared answer of operations this class does not serve: gErrorCode 123, FALSE.
  static BOOL NotSupported();
  // Releases the job's resources; with bEndUpAll also the device and the records.
  void ClearResources(BOOL bEndUpAll);
  // Quirks and INQUIRY data of the selected device.
  BOOL SetMachineConfiguration();
  // Ability records from the kept INQUIRY data (with the NVM model name and
  // the accessory status where the device asks for them).
  BOOL InquiryToAbility(ScannerAbility* ability, const InquiryData& inquiry);
  BOOL InquiryToAbilityEx(ScannerAbilityEx* ability, const InquiryData& inquiry);

  // The access-control bracket of one device exchange: Enter fails with
  // gErrorCode 150 while the device is not available (129 without a
  // transport); Leave always follows a successful Enter.
  BOOL EnterAccess(const char* name);
  void LeaveAccess(const char* name);
  // Makes and initialises the access control on the selected device's path,
  // replacing an earlier one; FALSE when its mutex cannot be made.
  BOOL CreateAccessCtrl();
  // Releases and frees the access control.
  void DestroyAccessCtrl();
  // Destroys the constructor's two mutexes and condition event.
  void DestroyObjectLocks();
  // Both scan-length tunings back to their data types without data.
  void ResetTuning();
  // The device is busy with a scan job whose pages the application has not all read.
  bool InJobState() const;
  // The application job is a duplex job and the current page is a rear page.
  bool IsDuplexRearPage() const;
  // The device keeps an NVM block.
  bool HasNvm() const { return inquiry_has_nvm(m_Inquiry); }

  // Device access.
  CIoObject* m_pIoObject = nullptr;
  struct AccessCtrlDeleter {
    void operator()(CAccessCtrl* access) const;  // releases the mutex, then frees
  };
  std::unique_ptr<CAccessCtrl, AccessCtrlDeleter> m_pAccCtrl;
  // Machine configuration.
  MachineQuirks m_Quirks;
  InquiryData m_Inquiry{};
  PixelBounds PixelBoundTable{};
  // Copies of the last ability records.
  std::unique_ptr<ScannerAbility> m_pAbility;
  std::unique_ptr<ScannerAbilityEx> m_pAbilityEx;
  // Scan parameters: the application's record and the device record.
  std::unique_ptr<ScanParam> m_pAPparam;
  std::unique_ptr<ScanParam> pFWparam;
  // Ultrasonic concern areas, 8 bytes per sensor.
  std::vector<BYTE> m_ConcernAreas;
  // 2-D convolution coefficients and their enable flag.
  BYTE m_Convolution[12] = {};
  BOOL m_bConvolutionEnabled = FALSE;
  // Job state.
  BOOL bInAPJobState = FALSE;
  BOOL bInDriverJobState = FALSE;
  BOOL bCancel = FALSE;
  BOOL b3passDuplex = FALSE;
  BOOL bYCC = FALSE;
  LONG dwAPPage = -2;
  LONG dwIOPage = -2;
  // Scan-length tunings the next job sends: SEND data type, qualifier and the
  // two line values big-endian.
  struct ScanLengthTuning {
    BYTE DataType;
    WORD Dtq;
    BYTE Value[4];
  };
  ScanLengthTuning m_Tuning[2] = {{0x96, 0, {}}, {0x95, 0, {}}};
  WORD wStripColor = 0;
  // Last carriage position in steps.
  DWORD m_LastCarriagePosition = 0;
  // Object locks of the scan job.
  HMUTEX m_hObjectMutex[2] = {};
  HCOND m_hObjectCond = nullptr;
  // Gamma: the device table format, its three default tables and the six
  // software tables.
  GammaFormat m_GammaFormat;
  std::vector<BYTE> m_DefaultGamma[3];
  std::vector<BYTE> m_SoftwareGamma;
  // Colour conversion matrix (luminance, red difference, blue difference).
  double m_ColorMatrix[3][3] = {};
  // JPEG quantisation tables: luminance, then chrominance.
  BYTE JPEGQuantTables[128] = {};
  // Seconds since 1970 of the last "warming up" report; 0 when none.
  int64_t m_LastLampOnTime = 0;
};

// Family-1 scanner class; serves the MK900.
class CR2 : public CScanner {
 public:
  CR2();
  DWORD ReadContFromScanner() override;
};
