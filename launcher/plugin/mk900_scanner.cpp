/*
 * The MK900 scanner's hardware object, usable inside an aggregate, answers identity and capability
 * queries from fixed texts, a bitmap resource and a default scan-information record. It hands
 * installation checks, scan commands and scans to the CQL4QRMHAL base. The COM identity methods
 * defer to the controlling unknown, and FindFace exposes only IUnknown and IHardwareInterface.
 * Each object takes a module lock in its constructor and releases it in its destructor. Initialize
 * makes the CTWAINwrapOver engine on its first call, before the base's Initialize runs.
 */
#include "mk900_scanner.h"

#include <cstdio>
#include <new>

#include "mk900/device_ids.h"
#include "platform/com.h"
#include "platform/wide_string.h"
#include "ql4hal_module.h"
#include "resources.h"

namespace {

constexpr char16_t kImageCaps[] = u"MOIRE,INVERT,MULTITWAIN,CUSTOMDSDATA,MULTISCANNER";
constexpr char16_t kEventNames[] = u"SIMPLEX:DUPLEX:F1,F2,F3,F4,F5,F6,F7,F8,F9";
constexpr SHORT kEventCount = 9;
constexpr char16_t kResolutions[] = u"100,150,200,300,400,500,600";
constexpr char16_t kShortName[] = u"MK 900";
constexpr LONG kMinimumSize = 15;

// The pictures of GetPresentation: the halves of the bitmap, then the icon.
constexpr ULONG kLastPicture = 2;
constexpr int kPictureSize = 36;
constexpr int kIconSize = 48;
constexpr COLORREF kWhite = 0xFFFFFF;

// "USB\VID_F4A1&PID_F900"
std::u16string HardwareId() {
  // The formatted id has 21 characters, 8 for the prefix, 5 for "&PID_" and two 4-digit fields, so
  // 32 bytes leave room for the terminator.
  char id[32];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", mk900::kVendorId, mk900::kProductId);
  return platform::to_utf16(id);
}

// A new BSTR of a fixed text: E_POINTER, or E_OUTOFMEMORY when it cannot
// be made.
HRESULT FixedText(const char16_t* text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A copy of a string the object holds; null for a null string and when the
// copy cannot be made.
HRESULT CopyOf(const platform::Bstr& text, BSTR* out) {
  // The result is S_OK even when the copy is null, so callers must test the string itself.
  if (!out) return E_POINTER;
  *out = text.copy();
  return S_OK;
}

// Picture `index` of the bitmap (the list's images are its 36-pixel halves,
// white transparent) as a new icon; the list goes once the icon is made.
HICON BitmapPicture(ULONG index) {
  platform::Bitmap bitmap;
  if (!LoadBitmapResource(IDB_SCANNER, bitmap)) return nullptr;
  // ImageList_AddMasked cuts the 72-pixel-wide bitmap into two 36-pixel images, so index 0 or 1
  // picks a half. A failed add leaves the icon null, and the list is destroyed on every path after
  // creation.
  HIMAGELIST list = ImageList_Create(kPictureSize, kPictureSize, ILC_COLOR32 | ILC_MASK, 2, 2);
  if (!list) return nullptr;
  HICON icon = nullptr;
  if (ImageList_AddMasked(list, bitmap, kWhite) >= 0) {
    icon = ImageList_GetIcon(list, static_cast<int>(index), ILD_TRANSPARENT);
  }
  ImageList_Destroy(list);
  return icon;
}

}  // namespace

// Every pixel figure follows from the 200-per-inch resolution: 1700 × 2200 pixels is 8.5 × 11
// inches. For 1-bit bitonal data each line needs ceil(1700 / 8) = 213 bytes, which gives
// WidthBytes.
_QLSCANINFO MK900DefaultRecord() {
  _QLSCANINFO record{};
  record.Flatbed = 1;
  record.OpticalXResolution = 600;
  record.OpticalYResolution = 600;
  record.MaxBitDepthPerPixel = 16;
  record.BedWidth = 11900;
  record.BedHeight = 17000;
  record.ADFBedWidth = 11900;
  record.ADFBedHeight = 17000;
  record.ADFMaxPages = 50;
  record.SupportedCompressionType = QLSCANMODE_SUPPORT_JPEG;
  record.SupportedDataTypes = QLSCANMODE_BITONAL | QLSCANMODE_GREY | QLSCANMODE_COLOR | QLSCANMODE_BLACK_BG |
                              QLSCANMODE_SUPPORT_MULTISCANNER | QLSCANMODE_SUPPORT_QRM_TWAIN;
  record.WidthPixels = 1700;
  record.WidthBytes = 213;
  record.Lines = 2200;
  record.DataType = QLSCANMODE_BITONAL;
  record.PixelBits = 1;
  record.Intensity = 50;
  record.Contrast = 50;
  record.Threshold = 50;
  record.Xresolution = 200;
  record.Yresolution = 200;
  record.RedGamma = record.GreenGamma = record.BlueGamma = 185;
  record.Window = _QLSCANWINDOW{0, 0, 1700, 2200};
  record.ScanHardware = QLSCANHRDW_FLATBED;
  record.RawPixelOrder = 1;
  record.bNeedDataAlignment = 1;
  record.MaxBufferSize = 64000;
  return record;
}

CMK900_Scanner::CMK900_Scanner(IUnknown* outer) : CLogClientSet(kQL4QRMHALFeature), Aggregable(outer) {
  m_bstrImageCaps = platform::Bstr(kImageCaps);
  m_strFriendlyBase = platform::to_utf16(mk900::kFriendlyName);
  // The friendly name is built from m_strFriendlyBase, so that member is filled first.
  m_bstrFriendlyName = platform::Bstr(std::u16string_view(m_strFriendlyBase));
  m_strHardwareId = HardwareId();
  m_lMinWidth = kMinimumSize;
  m_lMinHeight = kMinimumSize;
  m_Defaults = MK900DefaultRecord();
  // Paired with the Unlock in the destructor, so the lock count follows the number of live
  // objects.
  QL4HALModule().Lock();
}

CMK900_Scanner::~CMK900_Scanner() { QL4HALModule().Unlock(); }

IUnknown* CMK900_Scanner::FindFace(REFIID riid) {
  // Both accepted IIDs give the same IHardwareInterface pointer. Any other IID yields null.
  if (riid != IID_IUnknown && riid != IID_IHardwareInterface) return nullptr;
  return static_cast<IHardwareInterface*>(this);
}

// Deferring to the controlling unknown makes an aggregated object share the outer object's
// identity and reference count.
HRESULT CMK900_Scanner::QueryInterface(REFIID riid, void** ppv) { return controlling().QueryInterface(riid, ppv); }
ULONG CMK900_Scanner::AddRef() { return controlling().AddRef(); }
ULONG CMK900_Scanner::Release() { return controlling().Release(); }

HRESULT CMK900_Scanner::get_HasISISSupport(LONG*) { return E_NOTIMPL; }

HRESULT CMK900_Scanner::get_FriendlyName(BSTR* pVal) { return CopyOf(m_bstrFriendlyName, pVal); }

HRESULT CMK900_Scanner::get_ISISDriverName(BSTR*) { return E_NOTIMPL; }

HRESULT CMK900_Scanner::IsInstalled(LONG* Status) { return CQL4QRMHAL::IsInstalled(Status); }

HRESULT CMK900_Scanner::get_EventCount(SHORT* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = kEventCount;
  return S_OK;
}

HRESULT CMK900_Scanner::get_EventNames(BSTR* pVal) { return FixedText(kEventNames, pVal); }

HRESULT CMK900_Scanner::get_SupportedResolutions(BSTR* pVal) { return FixedText(kResolutions, pVal); }

HRESULT CMK900_Scanner::GetPresentation(ULONG index, IPicture** ppPicture) {
  // The index is tested before the pointer, so an index above 2 answers E_INVALIDARG even when
  // ppPicture is null.
  if (index > kLastPicture) return E_INVALIDARG;
  if (!ppPicture) return E_POINTER;
  *ppPicture = nullptr;
  // Indexes 0 and 1 are the bitmap's halves, and index 2 is the 48-pixel icon resource.
  HICON icon = index < kLastPicture ? BitmapPicture(index) : LoadIconResource(IDI_SCANNER, kIconSize);
  if (!icon) return E_FAIL;
  // The picture does not own the icon: it stays the caller's handle.
  PICTDESC desc{sizeof(PICTDESC), static_cast<UINT>(PICTYPE_ICON), {}};
  desc.icon.hicon = icon;
  const HRESULT hr = OleCreatePictureIndirect(&desc, IID_IPicture, FALSE, reinterpret_cast<void**>(ppPicture));
  // With fOwn FALSE the picture never frees the icon, so a failed creation destroys it here to
  // keep the handle from leaking.
  if (FAILED(hr)) DestroyIcon(icon);
  return hr;
}

HRESULT CMK900_Scanner::GetInterface(GUID* pGuid) {
  if (!pGuid) return E_POINTER;
  *pGuid = CLSID_Scanner_MK900;
  return S_OK;
}

HRESULT CMK900_Scanner::GetDefaults(_QLSCANINFO** ppInfo) {
  if (!ppInfo) return E_POINTER;
  *ppInfo = static_cast<_QLSCANINFO*>(CoTaskMemAlloc(sizeof(_QLSCANINFO)));
  if (!*ppInfo) return E_OUTOFMEMORY;
  **ppInfo = m_Defaults;
  return S_OK;
}

HRESULT CMK900_Scanner::ScanCommand(_QLSCANCOMMAND cmd, _QLSCANINFO* pInfo, _QLSTATUS* pStatus) {
  return CQL4QRMHAL::ScanCommand(cmd, pInfo, pStatus);
}

HRESULT CMK900_Scanner::Scan(_QLSCANCOMMAND cmd, _QLSCANINFO* pInfo, LONG size, BYTE* buffer, LONG* pWritten) {
  return CQL4QRMHAL::Scan(cmd, pInfo, size, buffer, pWritten);
}

HRESULT CMK900_Scanner::GetLastError(LONG* pError, BSTR* pMessage) {
  // Both outputs are required. The message may come back null when there is no last error text or
  // the copy fails.
  if (!pError || !pMessage) return E_POINTER;
  *pError = m_lLastStatus;
  *pMessage = m_bstrLastError.copy();
  return S_OK;
}

HRESULT CMK900_Scanner::get_HasMFButton(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 1;
  return S_OK;
}

HRESULT CMK900_Scanner::get_SupportedImageCaps(BSTR* pVal) { return CopyOf(m_bstrImageCaps, pVal); }

HRESULT CMK900_Scanner::get_ShortName(BSTR* pVal) { return FixedText(kShortName, pVal); }

// Answers the same class id as GetInterface.
HRESULT CMK900_Scanner::GetDevicePoperties(GUID* pGuid) { return GetInterface(pGuid); }

_QLSTATUS CMK900_Scanner::Initialize(_QLSCANINFO* record) {
  // The engine is made only once and later calls reuse it. The nothrow new turns an allocation
  // failure into OUT_OF_MEMORY, and the base's Initialize is then not reached.
  if (!m_pTwain) {
    m_pTwain.reset(new (std::nothrow) CTWAINwrapOver);
    if (!m_pTwain) return QLHARDWARE_STATUS_OUT_OF_MEMORY;
  }
  return CQL4QRMHAL::Initialize(record);
}
