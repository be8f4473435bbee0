// CPyxar: the scanner class of device family 4, the multifunction units. It
// keeps the core's scan job and corrects what the units report about
// themselves (the ability records, the INQUIRY copy); its device reads come
// 50 lines at a time. Its services (the NVM by address: its initialisation
// and test, edge values and gamma samples; the flash areas, the LCD and the
// control panel; ASIC registers, colour matrix and convolution, carriage
// move and raw-data control, the application list, firmware status,
// version and download, the finish command; the fax image as a bitmap file)
// run inside the device's access control.
#pragma once

#include <functional>

#include "cmddriver/records.h"
#include "cmddriver/scanner.h"
#include "platform/types.h"

class CPyxar : public CScanner {
 public:
  // Lines per device READ.
  static constexpr DWORD kReadBlockLines = 50;

  CPyxar();
  ~CPyxar() override;

  BOOL Initialize_Driver() override;
  BOOL Get_Scanner_Ability(ScannerAbility* ability, BYTE index) override;
  BOOL Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index) override;
  BOOL Set_Scan_Parameter(ScanParam* param) override;
  BOOL Set_Gamma_Table(BYTE* table, BYTE Color, WORD Size) override;
  BOOL Initialize_NVM(void* init) override;
  BOOL Test_NVM() override;
  BOOL Send_Finish_Cmd() override;
  BOOL Send_Edge_Data(EdgeData* edge, BYTE ScanMethod) override;
  BOOL Read_Edge_Data(EdgeData* edge, BYTE ScanMethod) override;
  BOOL Set_Member_Of_Structure(DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength,
                               DWORD* transferred) override;
  BOOL Send_Raw_Data_Control(RawDataControl* control) override;
  BOOL Shading_Calibration(BYTE status) override;
  BOOL Read_FlashRAM_Info(FlashRAMInfo* info) override;
  BOOL Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) override;
  BOOL Write_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) override;
  BOOL Read_Lcd_Information(PanelInfo* info) override;
  BOOL Send_App_list_And_CheckSum(WORD totalsizes, void* list) override;
  BOOL Send_App_list_Key() override;
  BOOL Send_App_List(DWORD checksum) override;
  BOOL Read_App_List(DWORD* checksum) override;
  BOOL Get_LCD_String(char* String, BYTE* Length) override;
  BOOL Set_LCD_String(char* String, BYTE Length) override;
  BOOL Send_Asic_Register(WORD Address, BYTE value) override;
  BOOL Read_Asic_Register(WORD Address, BYTE* value) override;
  BOOL Detect_Firmware_Status(void* status) override;
  BOOL Set_ControlPanel_Parm(BYTE Index, BYTE Value) override;
  BOOL Get_ControlPanel_Parm(BYTE Index, BYTE* value) override;
  BOOL Set_Color_Matrix(void* matrix) override;
  BOOL Set_Convolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE Scale) override;
  BOOL Get_Firmware_Version(void* version) override;
  BOOL Read_Fax_Image(char* filenamepath, char* FaxName) override;
  BOOL Download_Firmware(char* filename) override;
  DWORD GetReadBlockSize(DWORD bytesPerLine) override;

 protected:
  // Runs `body` inside the device's access control entered as `name`, with
  // the entry and exit lines; an error text `body` throws is logged and
  // gives FALSE. FALSE with 150 when the access control is refused.
  BOOL Bracketed(const char* name, const std::function<void()>& body);
  // One SEND or READ of the family's services (CtrlLink 0, LUN 0, byte
  // alignment 1); a failure throws `failure`.
  void Send(WORD dataType, const void* data, DWORD length, WORD dtq, const char* failure);
  void Read(WORD dataType, void* data, DWORD length, BYTE reserved, WORD dtq, const char* failure);

  // The NVM by address: SEND 0xD0 with the address, then SEND 0x85
  // (qualifier 2) with the bytes or READ 0x69 of them. A failure throws
  // `address_text` or `data_text`.
  void NvmWrite(WORD address, const void* data, DWORD length, const char* address_text, const char* data_text);
  void NvmRead(WORD address, void* data, DWORD length, const char* address_text, const char* data_text);
  // Runs `body` with the NVM flag of the flag devices raised, and lowers it
  // again on every path once raised.
  void WithNvmFlag(const std::function<void()>& body);
  // The rest of Initialize_NVM and Test_NVM inside their access control.
  void WriteNewNvm(const NvmInitData& init);
  void TestNvmAt(int test, WORD address, WORD value);

  // The raw-data line size the device reported last.
  DWORD m_FlashSize = 0;
  // While set, Set_Scan_Parameter clears ColorFilter.
  DWORD m_ColorFilterOverride = 0;
  // A colour matrix was sent since the last Set_Scan_Parameter.
  DWORD m_ColorMatrixSent = 0;
};
