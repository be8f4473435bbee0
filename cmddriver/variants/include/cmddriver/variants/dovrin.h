// CDovrin: the scanner class of device family 3, the multifunction devices
// of the framed transport (CUSB_Dovrin). At start-up it reads the device's
// DeviceInformation record stream and DeviceCapability flag block and keeps
// them for the object's life: the ability record carries the stream's texts,
// and every scan request is checked against the modes, resolutions and
// bounds the stream offers. A page is one SCAN whose image READs come in
// blocks of whole line pairs; a duplex sheet comes as one stream, front line
// and rear line alternately.
//
// The core's NVM operations work on the device's NVRAM stream of tagged
// records; its multifunction services are short sequences of the family's
// functions.
#pragma once

#include <cstdint>
#include <functional>

#include "cmddriver/scanner.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "platform/types.h"

#pragma pack(push, 1)
// The raw scan's parameter block (host order; the first 22 of the 32 bytes
// sent with function 0x0027).
struct DovrinRawParameter {
  WORD LineNumber;
  WORD Resolution;
  WORD ScanMode;  // 5 colour
  WORD ScanSource;
  BYTE RExposure;
  BYTE GExposure;
  BYTE BExposure;
  BYTE TrueGrayExp;
  BYTE RGain;
  BYTE GGain;
  BYTE BGain;
  BYTE TrueGrayGain;
  BYTE Shading;
  BYTE Flag;
  DWORD CarriageSteps;
};
// The raw format of function 0x1005 (host order of its nineteen 16-bit fields).
struct DovrinRawFormat {
  WORD PixelPerLine;
  WORD LineCount;
  WORD BitsPerPixel;
  WORD FirstEffPixel;
  WORD LastEffPixel;
  WORD SideEdgePixel;
  WORD Ability;  // 0x01 channel by channel, 0x02 no raw data, 0x08 effective range, 0x10 side edge
  WORD RShading;
  WORD GShading;
  WORD BShading;
  WORD TrueGrayShading;
  WORD RDarkShading;
  WORD GDarkShading;
  WORD BDarkShading;
  WORD TrueGrayDarkShading;
  WORD RGain;
  WORD GGain;
  WORD BGain;
  WORD TrueGrayGain;
};
#pragma pack(pop)
static_assert(sizeof(DovrinRawParameter) == 22 && sizeof(DovrinRawFormat) == 38);

class CDovrin : public CScanner {
 public:
  CDovrin();

  BOOL Initialize_Driver() override;
  BOOL Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index) override;
  BOOL Set_Scan_Parameter(ScanParam* param) override;
  BOOL Set_Power_Save_Time(WORD minutes) override;
  BOOL Detect_Other_Accessories(BYTE* buffer, WORD size) override;
  BOOL Do_Calibration(BYTE Type, BYTE Mode, BYTE Bits) override;
  // The NVM operations over the NVRAM stream: the core's NvmData record
  // read from and written into its records, the stream's initialisation,
  // the edges of a scan method, and (structure 2, member 2) a calibration
  // group's densities and pre-gamma samples. The stream is read whole and
  // written back whole; a missing record is skipped.
  BOOL Read_NVM_Data(NvmData* data) override;
  BOOL Write_NVM_Data(NvmData* data, WORD dtq) override;
  BOOL Initialize_NVM(void* init) override;
  BOOL Send_Edge_Data(EdgeData* edge, BYTE ScanMethod) override;
  // Any other structure and member: TRUE without a command. Structure 2,
  // member 2 reads a GammaIndex selector and its samples: a non-zero
  // dwDataLength shorter than they are is refused with 151.
  BOOL Set_Member_Of_Structure(DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength,
                               DWORD* dwDataTransferred) override;
  // The raw-scan services: the shading and the raw-data control kept for
  // the next raw scan, whose parameters Read_FlashRAM_Info sends before it
  // reads the raw format; raw flash data sent as given (its type is only
  // logged); the raw data of the last raw scan (whole lines of what the
  // buffer holds, 16-bit samples reduced to 8, colour as pixel RGB; 120
  // without a raw format or raw data) and the statistics of one raw line.
  BOOL Shading_Calibration(BYTE status) override;
  BOOL Send_Raw_Data_Control(RawDataControl* control) override;
  BOOL Read_FlashRAM_Info(FlashRAMInfo* info) override;
  BOOL Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) override;
  BOOL Write_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) override;
  BOOL Get_Raw_Data_Info(RawInfo* info) override;
  // The multifunction unit's flash: an area by its type (2005 when the
  // device lists none of it), and data at an address (a write reserves the
  // unit and always releases it again once reserved).
  BOOL MFP_Read_FlashRAMInfo(void* info) override;
  BOOL MFP_Read_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize) override;
  BOOL MFP_Write_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize) override;
  // Backup files, the panel, the application list and its key, the fax
  // board (sent only when the device has one; TRUE without a command
  // otherwise) and the finish command.
  BOOL Read_Backup_Info(BackupInfo* info) override;
  BOOL Read_Backup_Data(BYTE* pData, DWORD dwSize) override;
  BOOL Send_Backup_Data_FinishedEvent(DWORD dwData) override;
  BOOL Read_Lcd_Information(PanelInfo* info) override;
  BOOL Send_App_list_And_CheckSum(WORD totalsizes, void* list) override;
  BOOL Send_App_list_Key() override;
  BOOL Send_Fax_Board_Data(WORD Type, DWORD Length, void* data) override;
  BOOL Send_Finish_Cmd() override;
  // The largest whole number of line pairs in 1 MiB; 0 for lines of 0 bytes
  // or of more than half of it (Set_Scan_Parameter refuses those).
  DWORD GetReadBlockSize(DWORD bytesPerLine) override;
  // One page: SCAN, then READs until the page's bytes (both sides of a
  // duplex sheet) are in or the device ends the page.
  DWORD ReadFromScanner() override;

  // Whether the DeviceInformation record of `tag` offers `value` (see
  // dovrin::CheckDeviceInfo).
  int CheckDeviceInfoValue(DWORD tag, uint64_t value, uint64_t* lower, uint64_t* upper) const;

 private:
  // A read of the family through the current transport, in raw mode.
  CUSB_Dovrin::Read RawRead();
  // Reads the stream and the block; the error's text into *failed.
  BOOL ReadDeviceDescription(const char** failed);
  // Byte 0 of DeviceCapability has `mask` set.
  bool HasCapability(BYTE mask) const;
  // The NVRAM stream, read by its size (dumped at level 6); the stream
  // written back whole.
  BOOL GetNvramStreamData(DovrinBlock& stream);
  BOOL WriteNvramStream(const DovrinBlock& stream);
  // The raw scan's parameter block out, its format in (logged as `name`), and
  // `size` bytes of raw data of `parameter` in READs of whole lines.
  BOOL SendRawParameters(const DovrinRawParameter& parameters);
  BOOL ReceiveRawFormat(DovrinRawFormat& format, const char* name);
  BOOL ReceiveLines(WORD parameter, BYTE* data, DWORD size, DWORD bytesPerLine);
  // A one-command operation: `call` inside the access control of `name`.
  BOOL Command(const char* name, const std::function<BOOL()>& call);
  // One raw-mode command: `length` bytes of `data` to the device, or from it.
  BOOL Send(WORD function, WORD parameter, const void* data, DWORD length);
  BOOL Receive(WORD function, WORD parameter, void* data, DWORD length);
  // Runs an operation's `body` (the failed step's text, or null) inside the
  // access control of `name`, logging a failure with `errorFormat`.
  BOOL Operation(const char* name, const char* errorFormat, const std::function<const char*()>& body);

  DovrinBlock m_DeviceInformation;
  DovrinBlock m_DeviceCapability;
  // The raw scan's parameters (sent with 0x0027) and its format (0x1005).
  DovrinRawParameter m_CXMFP_RawParameter{};
  DovrinRawFormat m_CXMFP_RawFormat{};
};
