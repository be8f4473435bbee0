// The button launcher's hardware interface types: the scan-information
// record that travels with every scan command, its scan window and tone
// parameters, the scan hardware and scan mode values, and the launcher
// status codes.
//
// The record's layout is shared with the launcher. In this 64-bit build
// `Value` is pointer-sized, since some commands pass a string's address in
// it; numbers in it travel sign-extended and are read as their low 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

struct _QLSCANWINDOW {
  LONG xPos;
  LONG yPos;
  LONG xExtent;  // right edge
  LONG yExtent;  // bottom edge
};

struct _QLCLRPRCSS {
  LONG Saturation;
  LONG Sharpen;
  LONG Hue;
  LONG RedGamma;
  LONG GreenGamma;
  LONG BlueGamma;
  LONG GreyGamma;
};

enum _QLSCANHRDW : int32_t {
  QLSCANHRDW_UNKNOWN = 0,
  QLSCANHRDW_SHEETFED = 1,
  QLSCANHRDW_FLATBED = 2,
  QLSCANHRDW_ADF = 4,
  QLSCANHRDW_TRANSPARANCY = 8,
};

// Flags of `SupportedDataTypes`, and the data types of `DataType`.
enum _QLSCANMODE : int32_t {
  QLSCANMODE_BITONAL = 0x1,
  QLSCANMODE_GREY = 0x2,
  QLSCANMODE_COLOR = 0x4,
  QLSCANMODE_GREY16 = 0x10,
  QLSCANMODE_COLOR48 = 0x20,
  QLSCANMODE_AUTOSCAN = 0x100,
  QLSCANMODE_DSUIONLY = 0x200,
  QLSCANMODE_WHITE_BG = 0x400,
  QLSCANMODE_BLACK_BG = 0x800,
  QLSCANMODE_USE_VRS_GAMMA = 0x8000,
  QLSCANMODE_SUPPORT_G4 = 0x10000,
  QLSCANMODE_SUPPORT_OVERSCAN = 0x20000,
  QLSCANMODE_SUPPORT_JPEG = 0x40000,
  QLSCANMODE_SUPPORT_SINGLE_PAGE = 0x80000,
  QLSCANMODE_SUPPORT_JP2 = 0x100000,
  QLSCANMODE_SUPPORT_MULTISCANNER = 0x200000,
  QLSCANMODE_VRS_SCAN_JPEG = 0x400000,
  QLSCANMODE_FB_COLOR_CORRECTION = 0x800000,
  QLSCANMODE_SUPPORT_CLARIVO_CQA = 0x1000000,
  QLSCANMODE_SUPPORT_READ_BCKG = 0x2000000,
  QLSCANMODE_SUPPORT_HW_CROP = 0x4000000,
  QLSCANMODE_SUPPORT_QRM_TWAIN = 0x8000000,
  QLSCANMODE_SUPPORT_QRM_DFDRECOVERY = 0x10000000,
  QLSCANMODE_SUPPORT_QRM_MANUALFEED = 0x20000000,
};

struct _QLSCANINFO {
  LONG Flatbed;
  LONG Sheetfed;
  LONG ADF;
  LONG TPA;
  LONG Endorser;
  LONG OpticalXResolution;
  LONG OpticalYResolution;
  LONG MaxBitDepthPerPixel;
  LONG BedWidth;  // 1/1000 inch
  LONG BedHeight;
  LONG ADFBedWidth;
  LONG ADFBedHeight;
  LONG ADFMaxPages;
  LONG SupportedCompressionType;
  LONG SupportedDataTypes;  // _QLSCANMODE flags
  LONG WidthPixels;
  LONG WidthBytes;
  LONG Lines;
  LONG DataType;  // 1 bitonal, 2 grey, 4 colour, 16 grey 16-bit, 32 colour 48-bit
  LONG PixelBits;
  LONG Intensity;
  LONG Contrast;
  LONG Threshold;
  LONG Xresolution;
  LONG Yresolution;
  LONG RedGamma;
  LONG GreenGamma;
  LONG BlueGamma;
  _QLSCANWINDOW Window;  // pixels at the scan resolution
  _QLCLRPRCSS ToneMapParams;
  _QLSCANHRDW ScanHardware;
  LONG Duplex;
  LONG ColorDropOut;
  LONG Negative;
  LONG Mirror;
  LONG AutoBack;  // bits 8 and 9: double-feed detection; bit 11: overscan
  LONG ScanDirection;
  LONG Demoire;
  LONG ToneMap;
  LONG Compression;  // 1: JPEG; bit 2: the source's JPEG transfer
  LONG RawDataFormat;
  LONG RawPixelOrder;
  LONG bNeedDataAlignment;
  LONG DelayBetweenRead;
  LONG MaxBufferSize;
  LONG_PTR Value;  // per-command argument or answer; an option string's address at CONFIG
  LONG LinesScanned;
  LONG PagesScanned;
  LONG ActiveSide;  // 1: the back side
};

static_assert(sizeof(_QLSCANWINDOW) == 16);
static_assert(sizeof(_QLCLRPRCSS) == 28);
static_assert(sizeof(_QLSCANINFO) == 240 && offsetof(_QLSCANINFO, Window) == 112 &&
              offsetof(_QLSCANINFO, ToneMapParams) == 128 && offsetof(_QLSCANINFO, ScanHardware) == 156 &&
              offsetof(_QLSCANINFO, MaxBufferSize) == 212 && offsetof(_QLSCANINFO, Value) == 216 &&
              offsetof(_QLSCANINFO, LinesScanned) == 224 && offsetof(_QLSCANINFO, ActiveSide) == 232);

// Launcher status codes: 32-bit values, errors with the two top bits set.
// Several names share a value.
enum _QLSTATUS : int32_t {
  QLHARDWARE_STATUS_OK = 0,
  QLHARDWARE_STATUS_FAIL = static_cast<int32_t>(0xC0000000u),
  QLHARDWARE_STATUS_ADF_EMPTY = static_cast<int32_t>(0xC0000001u),
  QLHARDWARE_STATUS_ADF_PAGE = 1,
  QLHARDWARE_STATUS_BACKSIDE = 2,
  QLHARDWARE_STATUS_LAMPWARMUP = static_cast<int32_t>(0xC0000003u),
  QLHARDWARE_STATUS_DFDRECONFIG = static_cast<int32_t>(0xC0000004u),
  QLHARDWARE_STATUS_CARD_AVAIL = 0x10,
  QLHARDWARE_STATUS_PAPEROUT = 0x11,
  QLHARDWARE_STATUS_SUSPEND = static_cast<int32_t>(0xC0000012u),
  QLHARDWARE_STATUS_RESUME = static_cast<int32_t>(0xC0000013u),
  QLHARDWARE_STATUS_USERCANCEL = static_cast<int32_t>(0xC0000014u),
  QLHARDWARE_STATUS_DOCSKEW = static_cast<int32_t>(0xC0000015u),
  QLHARDWARE_STATUS_NODOCPRESENT = static_cast<int32_t>(0xC0000016u),
  QLHARDWARE_STATUS_DRIVERNOLOAD = static_cast<int32_t>(0xC0000017u),
  QLHARDWARE_STATUS_LINKNOXFER = static_cast<int32_t>(0xC0000018u),
  QLHARDWARE_STATUS_OCRNOXFER = static_cast<int32_t>(0xC0000019u),
  QLHARDWARE_STATUS_INTRFCOPEN = static_cast<int32_t>(0xC000001Au),
  QLHARDWARE_STATUS_ADF_CARD_CONFLICT = static_cast<int32_t>(0xC000001Bu),
  QLHARDWARE_STATUS_NOTSUPPORTED = static_cast<int32_t>(0xC000001Cu),
  QLHARDWARE_STATUS_DOUBLE_FEED = static_cast<int32_t>(0xC000001Du),
  QLHARDWARE_STATUS_LOWDISKSPACE = static_cast<int32_t>(0xC000001Eu),
  QLHARDWARE_STATUS_DRIVERBUSY = static_cast<int32_t>(0xC0000004u),
  QLHARDWARE_STATUS_PAPERJAM = static_cast<int32_t>(0xC0000005u),
  QLHARDWARE_STATUS_LIDOPEN = static_cast<int32_t>(0xC0000006u),
  QLHARDWARE_STATUS_NOTFOUND = static_cast<int32_t>(0xC0000007u),
  QLHARDWARE_STATUS_HWBROKEN = static_cast<int32_t>(0xC0000008u),
  QLHARDWARE_STATUS_POSTFAILED = static_cast<int32_t>(0xC0000009u),
  QLHARDWARE_STATUS_INTERNALFAULT = static_cast<int32_t>(0xC000000Au),
  QLHARDWARE_STATUS_SHIPLOCK = static_cast<int32_t>(0xC000000Bu),
  QLHARDWARE_STATUS_TIMEOUT = static_cast<int32_t>(0xC000000Cu),
  QLHARDWARE_STATUS_NOPOWER = static_cast<int32_t>(0xC000000Du),
  QLHARDWARE_STATUS_LAMPASYNC = static_cast<int32_t>(0xC000000Eu),
  QLHARDWARE_STATUS_TPACOVER = static_cast<int32_t>(0xC000000Fu),
  QLHARDWARE_STATUS_NOT_CALIBRATION = static_cast<int32_t>(0xC0000010u),
  QLHARDWARE_STATUS_OUT_OF_MEMORY = static_cast<int32_t>(0xC0000011u),
  QLHARDWARE_STATUS_VRS_BUSY = static_cast<int32_t>(0xC000001Fu),
  QLHARDWARE_STATUS_EXTINFO = 0x1000000,
  QLHARDWARE_STATUS_SYSTEMSTART = -1,
  QLHARDWARE_STATUS_SYSTEMSTOP = -2,
  QLHARDWARE_STATUS_BUTTON00 = 0x100000,
  QLHARDWARE_STATUS_BUTTON01 = 0x200000,
  QLHARDWARE_STATUS_BUTTON02 = 0x400000,
  QLHARDWARE_STATUS_BUTTON03 = 0x800000,
  QLHARDWARE_STATUS_BUTTON04 = 0x1000000,
  QLHARDWARE_STATUS_BUTTON05 = 0x2000000,
  QLHARDWARE_STATUS_BUTTON06 = 0x4000000,
  QLHARDWARE_STATUS_BUTTON07 = 0x8000000,
  QLHARDWARE_STATUS_CONFIGREQUEST = 0x10000000,
  QLHARDWARE_STATUS_EVENT00 = 0x100,
  QLHARDWARE_STATUS_EVENT01 = 0x200,
  QLHARDWARE_STATUS_EVENT02 = 0x400,
  QLHARDWARE_STATUS_EVENT03 = 0x800,
  QLHARDWARE_STATUS_EVENT04 = 0x1000,
  QLHARDWARE_STATUS_EVENT05 = 0x2000,
  QLHARDWARE_STATUS_EVENT06 = 0x4000,
  QLHARDWARE_STATUS_EVENT07 = 0x8000,
  QLHARDWARE_STATUS_EVENT08 = 0x10000,
  QLHARDWARE_STATUS_EVENT09 = 0x20000,
  QLHARDWARE_STATUS_EVENT0A = 0x40000,
  QLHARDWARE_STATUS_CHANNELID = 0x80000,
  QLHARDWARE_STATUS_EVENTMASK = 0xFFF00,
  QLHARDWARE_STATUS_BUTTONMASK = 0xFF00000,
  QLHARDWARE_STATUS_CAL_INPROGRESS = 0xFE00000,
};

// An error status: bit 31 or bit 30 set, the value read unsigned.
constexpr bool IsQLError(_QLSTATUS status) { return (static_cast<uint32_t>(status) & 0xC0000000u) != 0; }
