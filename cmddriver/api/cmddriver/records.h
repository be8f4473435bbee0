// The records of the command driver's C API. Every record crosses the library
// boundary byte for byte, so each layout is fixed and checked at compile time.
// Integers are in host (little-endian) order unless a field says otherwise.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Device-list record: exactly 1024 bytes; arrays of it step in 1024-byte units.
struct DevInfo {
  char szDeviceName[256];
  char szVendorName[64];
  char szModelName[64];
  char szSerialNumber[128];
  // Link address: USB and USB-SCSI links keep the ids in the first four bytes;
  // USB-SCSI keeps the vendor text at byte 4 and the product text at byte 12;
  // SCSI keeps the vendor text at byte 0 and the product text at byte 8.
  union {
    struct {
      WORD wVendorID;
      WORD wProductID;
    } Usb;
    char Text[128];
  } Link;
  DWORD LinkType;
  BYTE ScannerType;
  BYTE Reserved[379];
};
static_assert(sizeof(DevInfo) == 1024);
static_assert(offsetof(DevInfo, szVendorName) == 256 && offsetof(DevInfo, szModelName) == 320);
static_assert(offsetof(DevInfo, szSerialNumber) == 384 && offsetof(DevInfo, Link) == 512);
static_assert(offsetof(DevInfo, LinkType) == 640 && offsetof(DevInfo, ScannerType) == 644);

inline constexpr DWORD LINK_USB = 1;
inline constexpr DWORD LINK_SCSI = 2;
inline constexpr DWORD LINK_USBSCSI = 4;
inline constexpr DWORD LINK_DUALUSB = 257;
inline constexpr DWORD LINK_TCPIP = 513;
inline constexpr DWORD LINK_VIRTUAL = 3841;
// Offsets of the texts inside the link-address area.
inline constexpr size_t kScsiVendorOffset = 0;
inline constexpr size_t kScsiModelOffset = 8;
inline constexpr size_t kUsbScsiVendorOffset = 4;
inline constexpr size_t kUsbScsiModelOffset = 12;

#pragma pack(push, 1)

// Application scan parameters (69 bytes).
struct ScanParam {
  WORD Left;
  WORD Top;
  WORD Width;
  WORD Length;
  WORD PixelNum;
  WORD LineNum;
  BYTE ScanMode;
  BYTE ScanMethod;
  BYTE BitsPerPixel;
  BYTE ScanSpeed;
  signed char Contrast;
  signed char Brightness;
  BYTE HTPatternNo;
  BYTE Highlight;
  BYTE Shadow;
  BYTE ColorFilter;
  BYTE Invert;
  BYTE IntelligentMultiFeedStyle;
  WORD ExtScanParam;
  WORD RExp;
  WORD GExp;
  WORD BExp;
  WORD Xres;
  WORD YRes;
  WORD RGain;
  WORD GGain;
  WORD BGain;
  SHORT lensPosition;
  BYTE BGline;
  BYTE byTotalPages;
  BYTE CompressionArg;
  WORD HiWordLength;
  WORD HiWordLineNum;
  signed char UltraSonicIntension;
  BYTE Reserved[10];
  BYTE EnableBatchScan;
  WORD wPaperLength;
  WORD ExtIndex;
  WORD ExtSize;
};
static_assert(sizeof(ScanParam) == 69);
static_assert(offsetof(ScanParam, ScanMode) == 12 && offsetof(ScanParam, Contrast) == 16);
static_assert(offsetof(ScanParam, ExtScanParam) == 24 && offsetof(ScanParam, Xres) == 32);
static_assert(offsetof(ScanParam, lensPosition) == 42 && offsetof(ScanParam, BGline) == 44);
static_assert(offsetof(ScanParam, HiWordLength) == 47 && offsetof(ScanParam, HiWordLineNum) == 49);
static_assert(offsetof(ScanParam, UltraSonicIntension) == 51 && offsetof(ScanParam, Reserved) == 52);
static_assert(offsetof(ScanParam, EnableBatchScan) == 62 && offsetof(ScanParam, wPaperLength) == 63);
static_assert(offsetof(ScanParam, ExtIndex) == 65 && offsetof(ScanParam, ExtSize) == 67);

// Ability record (44 bytes).
struct ScannerAbility {
  char Model[8];
  char FWversion[4];
  WORD OpticalRes;
  WORD MaxXRes;
  WORD MaxYRes;
  BYTE DataWidth;
  BYTE HasExtendAbility;
  BYTE ImageType;
  BYTE ScanMethod;
  WORD FlatbedMaxWidth;
  WORD FlatbedMaxLength;
  WORD ADFMaxWidth;
  WORD ADFMaxLength;
  BYTE Reserved1;
  BYTE HalftoneNum;
  BYTE HighShadow;
  BYTE Invert;
  WORD TransparencyMaxWidth;
  WORD TransparencyMaxLength;
  BYTE ButtonNumber;
  BYTE Reserved2[5];
};
static_assert(sizeof(ScannerAbility) == 44);
static_assert(offsetof(ScannerAbility, OpticalRes) == 12 && offsetof(ScannerAbility, DataWidth) == 18);
static_assert(offsetof(ScannerAbility, FlatbedMaxWidth) == 22 && offsetof(ScannerAbility, HalftoneNum) == 31);
static_assert(offsetof(ScannerAbility, TransparencyMaxWidth) == 34 && offsetof(ScannerAbility, ButtonNumber) == 38);

// Extended ability record (142 bytes).
struct ScannerAbilityEx {
  char VendorName[12];
  char ModelName[20];
  char FirmwareVersion[8];
  char PortType[12];
  char PortAddress[8];
  BYTE HalftoneIndex[8];
  DWORD ScannerCapability;
  DWORD DriverFunctionSupport;
  DWORD ReserveA;
  WORD FlatbedMaxWidth;
  WORD FlatbedMaxLength;
  WORD ADFMaxWidth;
  WORD ADFMaxLength;
  WORD OpticalRes;
  WORD MaxGrayXRes;
  WORD MaxGrayYRes;
  WORD MaxColorXRes;
  WORD MaxColorYRes;
  WORD ImageType;
  WORD ScanMethod;
  WORD ReserveB;
  BYTE ChannelsPerPixel;
  BYTE BitsPerChannel;
  BYTE HalftoneNum;
  BYTE ErrorDiffusionNum;
  BYTE LineartPixelBound;
  BYTE GrayPixelBound;
  BYTE ColorPixelBound;
  BYTE HalftonePixelBound;
  BYTE ErrorDiffusionPixelBound;
  BYTE Gray4bitsPixelBound;
  DWORD ScannerCapability2;
  DWORD DriverFunctionSupport2;
  WORD TransparencyMaxWidth;
  WORD TransparencyMaxLength;
  WORD MaxShadingTarget;
  BYTE ButtonNumber;
  WORD ExtIndex;
  BYTE YCbCrCapability;
  BYTE UltraSonicSensorCount;
  DWORD ScannerCapability3;
  BYTE Reserve[5];
};
static_assert(sizeof(ScannerAbilityEx) == 142);
static_assert(offsetof(ScannerAbilityEx, HalftoneIndex) == 60 && offsetof(ScannerAbilityEx, ScannerCapability) == 68);
static_assert(offsetof(ScannerAbilityEx, FlatbedMaxWidth) == 80 && offsetof(ScannerAbilityEx, ImageType) == 98);
static_assert(offsetof(ScannerAbilityEx, ChannelsPerPixel) == 104 &&
              offsetof(ScannerAbilityEx, ScannerCapability2) == 114);
static_assert(offsetof(ScannerAbilityEx, DriverFunctionSupport2) == 118 &&
              offsetof(ScannerAbilityEx, ButtonNumber) == 128);
static_assert(offsetof(ScannerAbilityEx, ExtIndex) == 129 && offsetof(ScannerAbilityEx, YCbCrCapability) == 131);
static_assert(offsetof(ScannerAbilityEx, ScannerCapability3) == 133 && offsetof(ScannerAbilityEx, Reserve) == 137);

// NVM block (128 bytes; big-endian on the wire, host order in this record).
struct NvmData {
  DWORD PadScanCount;
  DWORD ADFSingleModeScanCount;
  DWORD ADFDuplexModeScanCount;
  DWORD FlatbedScanCount;
  WORD LeadingEdgeFlatbed;
  WORD SideEdgeFlatbed;
  WORD LeadingEdgeADFFrontPage;
  WORD SideEdgeADFFrontPage;
  WORD LeadingEdgeADFRearPage;
  WORD SideEdgeADFRearPage;
  WORD BornMonth;
  WORD BornDay;
  WORD BornYear;
  WORD FirstScanMonth;
  WORD FirstScanDay;
  WORD FirstScanYear;
  WORD VerticalMagnification;
  WORD HorizontalMagnification;
  BYTE CCDType;
  BYTE ScanSpeed;
  char SN[24];
  WORD PowerSavingTime;
  BYTE AutoFeed;
  DWORD RollerCount;
  DWORD MultifeedCount;
  DWORD JamCount;
  BYTE Reserved1;
  char IdentifyInfo[16];
  char FormalName[16];
  BYTE FunctionCode;
  BYTE Type14Value;
  BYTE Type15Value;
  BYTE Reserved2[7];
};
static_assert(sizeof(NvmData) == 128);
static_assert(offsetof(NvmData, LeadingEdgeFlatbed) == 16 && offsetof(NvmData, CCDType) == 44);
static_assert(offsetof(NvmData, SN) == 46 && offsetof(NvmData, PowerSavingTime) == 70);
static_assert(offsetof(NvmData, RollerCount) == 73 && offsetof(NvmData, JamCount) == 81);
static_assert(offsetof(NvmData, IdentifyInfo) == 86 && offsetof(NvmData, FormalName) == 102);
static_assert(offsetof(NvmData, FunctionCode) == 118 && offsetof(NvmData, Reserved2) == 121);

// Initialisation record of InitializeNVM (the first 55 bytes are used).
struct NvmInitData {
  DWORD DataSize;
  char SN[24];
  char EN[16];
  BYTE CSIC_Code;
  BYTE RegionCode;
  BYTE CountryCode;
  BYTE CCDType;
  BYTE MacAddress[6];
  BYTE FunctionCode;
};
static_assert(sizeof(NvmInitData) == 55);
static_assert(offsetof(NvmInitData, SN) == 4 && offsetof(NvmInitData, EN) == 28);
static_assert(offsetof(NvmInitData, CCDType) == 47 && offsetof(NvmInitData, FunctionCode) == 54);

// Edge-registration record of SendEdgeData (19 bytes).
struct EdgeData {
  WORD FBLeading;
  WORD FBLeftSide;
  WORD ADF_Leading;
  WORD ADF_ReverseLeading;
  WORD ADF_Side;
  WORD ADF_ReverseSide;
  BYTE bySensorIndex;
  WORD wShadingTarget[3];
};
static_assert(sizeof(EdgeData) == 19 && offsetof(EdgeData, wShadingTarget) == 13);

// Raw-data control record of SendRawDataControl (32 bytes).
struct RawDataControl {
  WORD resolution;
  BYTE rExposure;
  BYTE gExposure;
  BYTE bExposure;
  BYTE rGain;
  BYTE gGain;
  BYTE bGain;
  LONG carriageSteps;
  DWORD lenseSteps;
  BYTE RawDataMode;
  BYTE ScanMethod;
  BYTE Reserved[14];
};
static_assert(sizeof(RawDataControl) == 32);
static_assert(offsetof(RawDataControl, carriageSteps) == 8 && offsetof(RawDataControl, RawDataMode) == 16);

// PRNU statistics record of GetRawDataInfo (35 bytes).
struct RawInfo {
  DWORD Ability1;
  WORD max[3];
  WORD min[3];
  WORD ave[3];
  WORD maxIndex[3];
  WORD minIndex[3];
  BYTE PRNUMethod;
};
static_assert(sizeof(RawInfo) == 35);
static_assert(offsetof(RawInfo, min) == 10 && offsetof(RawInfo, minIndex) == 28 && offsetof(RawInfo, PRNUMethod) == 34);

// Flash RAM information record of ReadFlashRAMInfo (40 bytes).
struct FlashRAMInfo {
  BYTE BytesPerUnit;
  BYTE Ability1;
  DWORD FlashRamSize[8];
  BYTE Reserved[6];
};
static_assert(sizeof(FlashRAMInfo) == 40 && offsetof(FlashRAMInfo, FlashRamSize) == 2);

// Gamma selector word at the start of SetMemberOfStructure data.
struct GammaIndex {
  BYTE Selector0;  // bits 0-2 SelectedCCD, 3-4 SelectedChannel, 5 SelectedMode, 6-7 BitsPerSample
  BYTE Selector1;  // bits 0-3 SamplesPerGroup, 4-7 ResDenominator
  BYTE Selector2;  // bits 0-3 SelectedSeg
  BYTE Reserved;

  constexpr BYTE SelectedCCD() const { return Selector0 & 0x07; }
  constexpr BYTE SelectedChannel() const { return (Selector0 >> 3) & 0x03; }
  constexpr BYTE SelectedMode() const { return (Selector0 >> 5) & 0x01; }
  constexpr BYTE BitsPerSample() const { return (Selector0 >> 6) & 0x03; }
  constexpr BYTE SamplesPerGroup() const { return Selector1 & 0x0F; }
  constexpr BYTE ResDenominator() const { return (Selector1 >> 4) & 0x0F; }
  constexpr BYTE SelectedSeg() const { return Selector2 & 0x0F; }
};
static_assert(sizeof(GammaIndex) == 4);

// Backup-data information of ReadBackupInfo (20 bytes).
struct BackupInfo {
  DWORD BDfileSize;
  DWORD BDfileType;  // 0 copy job, 1 print job
  BYTE Reserved[12];
};
static_assert(sizeof(BackupInfo) == 20);

// Front-panel information of ReadLcdInformation (8 bytes).
struct PanelInfo {
  BYTE Value1;
  BYTE Value2;
  WORD Value3;
  WORD Value4;
  BYTE Value5;
  BYTE Value6;
};
static_assert(sizeof(PanelInfo) == 8 && offsetof(PanelInfo, Value3) == 2 && offsetof(PanelInfo, Value5) == 6);

// Push-button record: 24 bytes as InitialButton fills it, of which
// ReadPushButton uses the first 16 (the device's 8 event bytes, then zeros).
struct ButtonStatus {
  union {
    struct {
      DWORD Flags;
      WORD ButtonCount;
      BYTE Reserved[18];
    } Init;
    struct {
      BYTE Event[8];
      BYTE Reserved[16];
    } Read;
  };
};
static_assert(sizeof(ButtonStatus) == 24);
static_assert(offsetof(ButtonStatus, Init.ButtonCount) == 4);

// Head of the ultrasonic concern-area record; `ItemCount` DWORD positions follow.
struct ConcernAreaHeader {
  WORD SensorIndex;
  WORD ItemCount;
};
static_assert(sizeof(ConcernAreaHeader) == 4);

#pragma pack(pop)

// Read record of ReadScanEx and ReadScan.
struct ReadScanExParam {
  BYTE* pBuffer;
  DWORD dwRequest;
  DWORD dwLine;
  DWORD dwEffective;
};
static_assert(sizeof(ReadScanExParam) == 24);
static_assert(offsetof(ReadScanExParam, dwRequest) == 8 && offsetof(ReadScanExParam, dwEffective) == 16);

// Read record of ReadScanEx2 (80 bytes).
struct ReadScanEx2Param {
  DWORD dwSize;
  DWORD dwFlag;
  BYTE* pBuffer;
  BYTE* pRearBuffer;
  DWORD dwRequest;
  DWORD dwReturned;
  DWORD dwEffective;
  DWORD dwReserved1;
  BYTE Reserved2[8];
  BYTE byStatus;
  BYTE Reserved3[3];
  DWORD dwJPEGResultLength;
  BYTE Reserved4[24];
};
static_assert(sizeof(ReadScanEx2Param) == 80);
static_assert(offsetof(ReadScanEx2Param, pBuffer) == 8 && offsetof(ReadScanEx2Param, pRearBuffer) == 16);
static_assert(offsetof(ReadScanEx2Param, dwRequest) == 24 && offsetof(ReadScanEx2Param, dwEffective) == 32);
static_assert(offsetof(ReadScanEx2Param, byStatus) == 48 && offsetof(ReadScanEx2Param, dwJPEGResultLength) == 52);
