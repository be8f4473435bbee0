// The button launcher's hardware interface: the interface IHardwareInterface
// that a hardware module's class serves, the scan-information record that
// travels with every scan command, its scan window and tone parameters, the
// scan hardware and scan mode values, the scan commands and the launcher
// status codes.
//
// The record's layout is shared with the launcher. In this 64-bit build
// `Value` is pointer-sized, since some commands pass a string's address in
// it; numbers in it travel sign-extended and are read as their low 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"
#include "platform/com_interfaces.h"
#include "platform/picture.h"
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

// The launcher's scan commands, numbered from 0x2301000 in this order.
enum _QLSCANCOMMAND : int32_t {
  QLSCAN_INITIALIZE = 0x2301000,
  QLSCAN_UNINITIALIZE,
  QLSCAN_LOAD_ADF,
  QLSCAN_UNLOAD_ADF,
  QLSCAN_GETADFSTATUS,
  QLSCAN_GETTPASTATUS,
  QLSCAN_GETLAMPSTATUS,
  QLSCAN_RESETSCANNER,
  QLSCAN_GETBUTTONSTATUS,
  QLSCAN_CONFIG,
  QLSCAN_START,
  QLSCAN_SCAN,
  QLSCAN_FINISH,
  QLSCAN_SETLAMPON,
  QLSCAN_SETLAMPOFF,
  QLSCAN_SETLAMPTIMEOUT,
  QLSCAN_CALIBRATE,
  QLSCAN_CANCELSCAN,
  QLSCAN_CUSTOMIZE_EVENT,
  QLSCAN_GETINTERFACE,
  QLSCAN_GETFIRMWAREVERSION,
  QLSCAN_GETPADCOUNT,
  QLSCAN_GETSCANCOUNT,
  QLSCAN_GETDRIVERVERSION,
  QLSCAN_HOMECARRIAGE,
  QLSCAN_GETEXTENDEDERRORINFO,
  QLSCAN_BLOCKBUTTONCALLS,
  QLSCAN_UNBLOCKBUTTONCALLS,
  QLSCAN_GETAUTOCROPRESULT,
  QLSCAN_REAQUIRERANGES,
  QLSCAN_GETADFSTATUSEX,
  QLSCAN_UPDATEDEVICESETTINGS,
  QLSCAN_CLEAN,
  QLSCAN_GETDESKEWRESULT,
  QLSCAN_GETWHITEFILLRESULT,
  QLSCAN_GETACTIVECHANNEL,
  QLSCAN_GETTWAINUIGUID,
  QLSCAN_LLDLOADED,
  QLSCAN_CISCALIBRATIONDATA,
  QLSCAN_PNPDISCONNECT,
  QLSCAN_PNPCONNECT,
  QLSCAN_GETBORDERFILLSUPPORT,
  QLSCAN_ISBORDERFILLENABLED,
  QLSCAN_CONTROLBORDERFILL,
  QLSCAN_GETPRESCANSUPPORT,
  QLSCAN_ISPRESCANENABLED,
  QLSCAN_CONTROLPRESCAN,
  QLSCAN_SETPREROTATERECT,
  QLSCAN_GETPXELBOUNDARY,
  QLSCAN_CALIBRATE_UI,
  QLSCAN_CALIBRATE_UI_GET_STATUS,
  QLSCAN_DEVICE_CONNECT,
  QLSCAN_DEVICE_DISCONNECT,
  QLSCAN_SET_PAGE_COUNT,
  QLSCAN_RECOVER_FROM_DFD_DUPLEX,
  QLSCAN_GET_SER_NUMBER,
  QLSCAN_LAST_CALIBRATED,
  QLSCAN_GETMINHEIGHT,
  QLSCAN_GETMINWIDTH,
  QLSCAN_INITIALIZE_PROFILE_LIST,
  QLSCAN_READ_PROFILE_LIST,
  QLSCAN_WRITE_PROFILE_LIST,
  QLSCAN_PUT_LIST_IN_FRIENDLY_NAME,
  QLSCAN_SET_FRIENDLY_NUMBER,
  QLSCAN_READ_GAMMA_TABLES,
  QLSCAN_REGISTER_QLV_CLIENT,
  QLSCAN_UNREGISTER_QLV_CLIENT,
  QLSCAN_UPDATE_QLV_LCD,
  QLSCAN_GET_NETWORKNAME,
  QLSCAN_SET_NETWORKNAME,
  QLSCAN_GET_DHCPSTATE,
  QLSCAN_SET_DHCPSTATE,
  QLSCAN_GET_MACADDRESS,
  QLSCAN_SET_MACADDRESS,
  QLSCAN_GET_IPADDRESS,
  QLSCAN_SET_IPADDRESS,
  QLSCAN_GET_SUBNETMASK,
  QLSCAN_SET_SUBNETMASK,
  QLSCAN_GET_GATEWAY,
  QLSCAN_SET_GATEWAY,
  QLSCAN_GET_WIFI_SSID,
  QLSCAN_SET_WIFI_SSID,
  QLSCAN_GET_WIFI_CHANNEL,
  QLSCAN_SET_WIFI_CHANNEL,
  QLSCAN_RECOVER_FROM_DFD_SIMPLEX,
  QLSCAN_CALIBRATION_IS_FILE_EXIST,
  QLSCAN_CALIBRATION_RESET_DATA,
  QLSCAN_CALIBRATION_DO_DATA,
  QLSCAN_SET_CROP_JPEG_LIMIT_LINES,
  QLSCAN_IS_16BIT_GAMMA_TABLES,
  QLSCAN_READ_QRM_GAMMA_TABLES,
  QLSCAN_READ_BACKGROUND_COLOR,
};
static_assert(QLSCAN_READ_BACKGROUND_COLOR == 0x230105B);

// {09B12B6B-ED59-40BE-A55E-4FFCDD29197F}
inline constexpr IID IID_IHardwareInterface{
    0x09B12B6B, 0xED59, 0x40BE, {0xA5, 0x5E, 0x4F, 0xFC, 0xDD, 0x29, 0x19, 0x7F}};
// The MK900's hardware class, Scanner_MK900: {01374A39-52F6-4686-BF5B-123406380A82}.
inline constexpr CLSID CLSID_Scanner_MK900{
    0x01374A39, 0x52F6, 0x4686, {0xBF, 0x5B, 0x12, 0x34, 0x06, 0x38, 0x0A, 0x82}};
// The launcher's category of hardware modules, which a module's class lists
// under "Implemented Categories" of its CLSID key.
inline constexpr char kQL4ModuleCategoryId[] = "{7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}";

// What the launcher asks of a hardware module, in slot order after the
// IUnknown methods. Property reads carry the get_ prefix. Every operation
// answers an HRESULT; out-pointers are checked (E_POINTER) where the
// operation gives something back.
class IHardwareInterface : public IUnknown {
 public:
  // E_NOTIMPL: the MK900 has no ISIS driver.
  virtual HRESULT get_HasISISSupport(LONG* pVal) = 0;
  // The current friendly name (after PUT_LIST_IN_FRIENDLY_NAME the units'
  // names joined by ":"); a null name gives a null BSTR.
  virtual HRESULT get_FriendlyName(BSTR* pVal) = 0;
  virtual HRESULT get_ISISDriverName(BSTR* pVal) = 0;
  // Status 1 when a started unit of the current friendly name is attached
  // (its data source is then chosen), else 0. `Status` may be null.
  virtual HRESULT IsInstalled(LONG* Status) = 0;
  // The number of button functions, 9.
  virtual HRESULT get_EventCount(SHORT* pVal) = 0;
  // The button names and then the functions, separated by ":":
  // "SIMPLEX:DUPLEX:F1,F2,...,F9".
  virtual HRESULT get_EventNames(BSTR* pVal) = 0;
  virtual HRESULT get_SupportedResolutions(BSTR* pVal) = 0;
  // Pictures 0 and 1 (36 × 36) and the 48-pixel icon 2, as a picture
  // object over an icon that the picture does not own; E_INVALIDARG above 2.
  virtual HRESULT GetPresentation(ULONG index, IPicture** ppPicture) = 0;
  // The module's class id.
  virtual HRESULT GetInterface(GUID* pGuid) = 0;
  // A copy of the default record, allocated with CoTaskMemAlloc; the caller
  // frees it with CoTaskMemFree.
  virtual HRESULT GetDefaults(_QLSCANINFO** ppInfo) = 0;
  // A command that needs no image data; its status comes back in `pStatus`
  // with S_OK.
  virtual HRESULT ScanCommand(_QLSCANCOMMAND cmd, _QLSCANINFO* pInfo, _QLSTATUS* pStatus) = 0;
  // CONFIG, START, SCAN and FINISH: START and SCAN deliver image bytes into
  // `buffer` (at most `size`), their count in `pWritten`.
  virtual HRESULT Scan(_QLSCANCOMMAND cmd, _QLSCANINFO* pInfo, LONG size, BYTE* buffer, LONG* pWritten) = 0;
  // The status of the last command or failed read, and a message.
  virtual HRESULT GetLastError(LONG* pError, BSTR* pMessage) = 0;
  // Whether the model has a multi-function button.
  virtual HRESULT get_HasMFButton(LONG* pVal) = 0;
  virtual HRESULT get_SupportedImageCaps(BSTR* pVal) = 0;
  virtual HRESULT get_ShortName(BSTR* pVal) = 0;
  // As GetInterface (the name is the launcher's).
  virtual HRESULT GetDevicePoperties(GUID* pGuid) = 0;

 protected:
  ~IHardwareInterface() = default;
};
