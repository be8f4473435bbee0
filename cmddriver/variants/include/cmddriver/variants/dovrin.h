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
// records. The family's raw-data and flash services are not served yet:
// their slots answer the core's "not supported" (123).
#pragma once

#include <cstdint>
#include <functional>

#include "cmddriver/scanner.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "platform/types.h"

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
  BOOL Send_Finish_Cmd() override;
  BOOL Get_Raw_Data_Info(RawInfo* info) override;
  BOOL Send_Raw_Data_Control(RawDataControl* control) override;
  BOOL Shading_Calibration(BYTE status) override;
  BOOL Read_FlashRAM_Info(FlashRAMInfo* info) override;
  BOOL Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) override;
  BOOL Write_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) override;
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
  // Runs an NVRAM operation's `body` (the failed step's text, or null) inside
  // the access control of `name`, logging a failure with `errorFormat`.
  BOOL NvramOperation(const char* name, const char* errorFormat, const std::function<const char*()>& body);

  DovrinBlock m_DeviceInformation;
  DovrinBlock m_DeviceCapability;
};
