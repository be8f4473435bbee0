// The framed protocol of the family-3 multifunction devices: frame layouts,
// function codes and the tags of their record streams. All integers of the
// family's frames, streams and records are little-endian.
//
// One device command is a transaction on the bulk pipes:
//   host -> 64-byte command block: "#VELT123", u64 data length, u32 check
//           code, u16 function, u16 parameter, zeros;
//   device -> 32-byte status block: "VELT", u32 status, u64 data size,
//           u32 check code (echoed), zeros;
//   when the data size is not 0 and the status is below 2000: the data
//   phase (function 0x1000 and above: device to host), then a 32-byte
//   data status block of the status block's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/types.h"

namespace dovrin {

inline constexpr size_t kCommandBlockSize = 64;
inline constexpr size_t kStatusBlockSize = 32;
inline constexpr std::string_view kCommandSignature = "#VELT123";
inline constexpr std::string_view kStatusSignature = "VELT";

// Command block offsets.
inline constexpr size_t kCmdLength = 8;
inline constexpr size_t kCmdCheckCode = 16;
inline constexpr size_t kCmdFunction = 20;
inline constexpr size_t kCmdParameter = 22;
// Status block offsets.
inline constexpr size_t kStatStatus = 4;
inline constexpr size_t kStatDataSize = 8;
inline constexpr size_t kStatCheckCode = 16;

// Device statuses.
inline constexpr DWORD kStatusGood = 0;
inline constexpr DWORD kStatusGoodClear = 1;  // good; the driver's error code is cleared
inline constexpr DWORD kStatusMultifeed = 2;
inline constexpr DWORD kStatusEndOfPage = 3;  // short transfer: the data size is what the page held
inline constexpr DWORD kStatusLampNotReady = 4;
inline constexpr DWORD kStatusDeviceError = 2000;  // and above: a device error number, no data phase

// Function codes below this send data to the device; this and above read.
inline constexpr WORD kFirstReadFunction = 0x1000;

inline constexpr WORD kFnReady = 0x0000;
inline constexpr WORD kFnReserveScanner = 0x0016;
inline constexpr WORD kFnReleaseScanner = 0x0017;
inline constexpr WORD kFnReserveMultifunction = 0x0018;
inline constexpr WORD kFnReleaseMultifunction = 0x0019;
inline constexpr WORD kFnReleaseExtra = 0x001A;
inline constexpr WORD kFnScan = 0x001B;
inline constexpr WORD kFnWindow = 0x0024;
inline constexpr WORD kFnGamma = 0x0025;
inline constexpr WORD kFnLamp = 0x0026;
inline constexpr WORD kFnRawScanParameters = 0x0027;
inline constexpr WORD kFnWriteFlash = 0x0028;
inline constexpr WORD kFnFlashOperation = 0x0029;
inline constexpr WORD kFnFinish = 0x002A;
inline constexpr WORD kFnReserveFlash = 0x0030;
inline constexpr WORD kFnReleaseFlash = 0x0031;
inline constexpr WORD kFnApplicationList = 0x0040;
inline constexpr WORD kFnBackupFinished = 0x0044;
inline constexpr WORD kFnWriteNvram = 0x0050;
inline constexpr WORD kFnWriteMultifunctionFlash = 0x0051;
inline constexpr WORD kFnFaxBoard = 0x0052;
inline constexpr WORD kFnImage = 0x1000;
inline constexpr WORD kFnDeviceInformation = 0x1001;
inline constexpr WORD kFnDeviceCapability = 0x1002;
inline constexpr WORD kFnLampStatus = 0x1003;
inline constexpr WORD kFnMediaCheck = 0x1004;
inline constexpr WORD kFnRawFormat = 0x1005;
inline constexpr WORD kFnRawData = 0x1006;
inline constexpr WORD kFnFlashAreas = 0x1007;
inline constexpr WORD kFnPanelInformation = 0x1040;
inline constexpr WORD kFnBackup = 0x1044;
inline constexpr WORD kFnReadNvram = 0x1050;
inline constexpr WORD kFnReadMultifunctionFlash = 0x1051;

// Parameter of the stream and block reads (0x1001, 0x1002, 0x1050): the
// 8-byte length, or the data itself.
inline constexpr WORD kParamData = 0;
inline constexpr WORD kParamLength = 1;

// Sizes of fixed data phases.
inline constexpr DWORD kWindowBufferSize = 64;
inline constexpr DWORD kMediaCheckSize = 16;
inline constexpr DWORD kLengthSize = 8;

// The largest stream or block the driver takes from the device: far above
// any of the family, and the largest data phase the device layer carries in
// one transfer. A larger announced length is refused.
inline constexpr uint64_t kMaxStreamLength = 16u << 20;

// DeviceInformation tags.
inline constexpr DWORD kTagVendorName = 1;
inline constexpr DWORD kTagProductName = 2;
inline constexpr DWORD kTagFirmwareVersion = 5;
inline constexpr DWORD kTagXResolution = 7;
inline constexpr DWORD kTagYResolution = 8;
inline constexpr DWORD kTagScanSource = 9;
inline constexpr DWORD kTagScanMode = 10;
inline constexpr DWORD kTagColorPixelBound = 11;
inline constexpr DWORD kTagGrayPixelBound = 12;
inline constexpr DWORD kTagLineartPixelBound = 13;
inline constexpr DWORD kTagLineBoundary = 14;
inline constexpr DWORD kTagFBWidth = 16;
inline constexpr DWORD kTagFBLength = 17;
inline constexpr DWORD kTagADFWidth = 18;
inline constexpr DWORD kTagADFLength = 19;
inline constexpr DWORD kTagMaxTransferSize = 20;
inline constexpr DWORD kTagColorSeq = 21;
inline constexpr DWORD kTagOpticalXRes = 22;
inline constexpr DWORD kTagFlatbedXRes = 24;
inline constexpr DWORD kTagFlatbedYRes = 25;
inline constexpr DWORD kTagADFXRes = 32;
inline constexpr DWORD kTagADFYRes = 33;
inline constexpr DWORD kTagDuplexTransferMode = 34;

// Scan sources of the ScanSource tag and the window's ImageSource.
inline constexpr DWORD kSourceFlatbed = 0;
inline constexpr DWORD kSourceFeederFront = 1;
inline constexpr DWORD kSourceFeederRear = 2;
inline constexpr DWORD kSourceDuplex = 3;

// NVRAM tags the transport reads.
inline constexpr DWORD kNvramSerialNumber = 0x10001;
inline constexpr size_t kNvramSerialMax = 24;

}  // namespace dovrin
