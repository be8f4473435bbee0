// CUSB_Dovrin's INQUIRY reply, synthesised from the device's DeviceInformation
// records and DeviceCapability flags, and its scan window.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/variants/tag_records.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "platform/byte_order.h"

using namespace dovrin;

namespace {

// The engine firm whose vendor text marks the engine-firm abilities.
constexpr char kEngineFirm[] = "CORVEX";
// The letter count without the terminating zero byte, so the vendor compare covers only the
// letters and ignores whatever follows them in the record.
constexpr size_t kEngineFirmLength = sizeof(kEngineFirm) - 1;

// A bit of the DeviceCapability block and the INQUIRY bit it sets.
struct CapabilityBit {
  size_t byte;
  BYTE bit;
  size_t inquiry_offset;
  BYTE inquiry_bit;
};
// Each entry means: if byte `byte` of the DeviceCapability block has `bit` set, OR `inquiry_bit`
// into the reply byte at `inquiry_offset`. One source bit can feed several reply bits; byte 1 bit
// 0x01 sets three. Several entries also share a reply byte.
constexpr CapabilityBit kCapabilityBits[] = {
    {0, 0x01, offsetof(InquiryData, AbilityEx5), 0x08},      {0, 0x02, offsetof(InquiryData, AbilityEx1), 0x01},
    {0, 0x04, offsetof(InquiryData, AbilityEx6), 0x20},      {0, 0x20, offsetof(InquiryData, AbilityEx7), 0x80},
    {0, 0x40, offsetof(InquiryData, AbilityEx5), 0x02},      {0, 0x80, offsetof(InquiryData, AbilityEx6), 0x01},
    {1, 0x01, offsetof(InquiryData, AbilityEx1), 0x10},      {1, 0x01, offsetof(InquiryData, AbilityEx2), 0x40},
    {1, 0x01, offsetof(InquiryData, ExtendedAbility), 0x10}, {1, 0x02, offsetof(InquiryData, AbilityEx4), 0x10},
};

// Sets the reply's fixed identity fields and a base set of ability bits before any record is
// applied. The ability bits are ORed in, so bits already in the reply stay set. Later records may
// still clear some of them: a listed mode of 3 or below clears the 0x20 set here in AbilityEx4.
void preset(InquiryData& r) {
  r.ProductQualifier = 6;
  r.RMB_DType = 0x80;
  r.IVersion = 2;
  r.AENC = 0x42;
  r.AddLength = 155;
  r.ASICShadingTableType = 7;
  r.ExtendedAbility |= 0x20;
  r.AbilityEx1 |= 0x8E;
  r.AbilityEx3 |= 0x03;
  r.ChannelsPerPixel |= 0x80;
  r.BitsPerChannel |= 0x90;
  r.AbilityEx4 |= 0x26;
  r.AbilityEx5 |= 0x80;
  r.AbilityEx6 |= 0x02;
  r.AbilityEx7 |= 0x04;
}

// Copies only text records, at most the field's size, and adds no terminating zero. A text as long
// as the field fills it completely. A shorter text leaves the rest of the field as it was, which
// is zero when the reply started as InquiryData{}.
void copy_text(char* field, size_t field_size, const BYTE* record) {
  const TagHeader head = ReadTagHeader(record);
  if (head.dwDataType != kTagText) return;
  std::memcpy(field, TagValue(record), std::min<size_t>(field_size, head.dwDataSize));
}

// The largest value of a setting given as an array or a range; a scalar
// record gives its value, a record of another type nothing.
bool largest(const BYTE* record, uint64_t& value) {
  // An array or range record yields its largest value. Otherwise a scalar type, meaning a nonzero
  // width, yields its own value.
  if (GetTagLargestValue(record, &value)) return true;
  if (TagScalarWidth(ReadTagHeader(record).dwDataType) == 0) return false;
  value = GetTagScalar(record);
  return true;
}

// Calls `each` with every element of an array record.
template <typename Each>
void for_each_element(const BYTE* record, Each each) {
  const TagHeader head = ReadTagHeader(record);
  uint64_t element = 0;
  // Stops at the first index GetTagArrayItem rejects, so `each` runs once per element in order.
  for (int i = 0; GetTagArrayItem(TagValue(record), head.dwDataType, i, head.dwDataSize, &element); ++i) each(element);
}

// Source bits accumulate over all elements. Example: a flatbed and a front feeder give ScannerType
// 0x80 | 0x40, and then the check below adds 0x20, giving 0xE0.
void apply_sources(InquiryData& r, const BYTE* record) {
  for_each_element(record, [&](uint64_t source) {
    if (source == kSourceFlatbed) {
      r.ScannerType |= 0x80;
    } else if (source == kSourceFeederFront || source == kSourceFeederRear) {
      r.Ability |= 0x80;
      r.ScannerType |= 0x40;
    } else if (source == kSourceDuplex) {
      r.Ability |= 0x80;
      r.ScannerType |= 0x04;
      r.AbilityEx5 |= 0x20;
      r.AbilityEx7 |= 0x20;
    }
  });
  // Set only when both a flatbed and a front or rear feeder were listed; a duplex source alone
  // sets 0x04, not 0x40.
  if ((r.ScannerType & 0xC0) == 0xC0) r.ScannerType |= 0x20;
}

// Mode 5 and mode 4 each set their own bits. Any listed mode from 0 to 3 clears AbilityEx4 bit
// 0x20, which preset set.
void apply_modes(InquiryData& r, const BYTE* record) {
  for_each_element(record, [&](uint64_t mode) {
    if (mode == 5) {
      r.ChannelsPerPixel |= 0x40;
      r.Ability |= 0x20;
    } else if (mode == 4) {
      r.AbilityEx3 |= 0x80;
    } else if (mode <= 3) {
      r.AbilityEx4 &= static_cast<BYTE>(~0x20);
    }
  });
}

// Records not named in the switch are ignored. Records are applied in stream order, so when
// several resolution tags carry values, the last one wins.
void apply_record(InquiryData& r, const BYTE* record) {
  const DWORD tag = ReadTagHeader(record).dwTagIndex;
  uint64_t v = 0;
  switch (tag) {
    case kTagVendorName: {
      copy_text(r.VendorIdent, sizeof r.VendorIdent, record);
      const TagHeader head = ReadTagHeader(record);
      // A case-insensitive prefix match on the record's bytes, which must hold at least the six
      // letters. It sets the two low ExtendedAbility bits.
      if (head.dwDataType == kTagText && head.dwDataSize >= kEngineFirmLength &&
          strncasecmp(reinterpret_cast<const char*>(TagValue(record)), kEngineFirm, kEngineFirmLength) == 0) {
        r.ExtendedAbility |= 0x03;
      }
      break;
    }
    case kTagProductName: copy_text(r.ProductIdent, sizeof r.ProductIdent, record); break;
    case kTagFirmwareVersion: copy_text(r.ProductReversion, sizeof r.ProductReversion, record); break;
    case kTagXResolution:
    case kTagFlatbedXRes:
    case kTagADFXRes:
      if (largest(record, v)) {
        r.MaxColorXRes = r.MaxGrayXRes = static_cast<WORD>(v);
        // MaxRes holds hundreds. Example: a largest value of 1200 gives MaxColorXRes = MaxGrayXRes
        // = 1200 and MaxRes = 12.
        r.MaxRes = static_cast<BYTE>(v / 100);
      }
      break;
    case kTagYResolution:
    case kTagFlatbedYRes:
    case kTagADFYRes:
      if (largest(record, v)) r.MaxColorYRes = r.MaxGrayYRes = static_cast<WORD>(v);
      break;
    case kTagScanSource: apply_sources(r, record); break;
    case kTagScanMode: apply_modes(r, record); break;
    case kTagColorPixelBound: r.ColorPixelBound = static_cast<BYTE>(GetTagScalar(record)); break;
    case kTagGrayPixelBound: r.GrayPixelBound = r.Gray4BitsPixelBound = static_cast<BYTE>(GetTagScalar(record)); break;
    case kTagLineartPixelBound:
      r.LineartPixelBound = r.HalftonePixelBound = r.ErrorDiffusionPixelBound = static_cast<BYTE>(GetTagScalar(record));
      break;
    case kTagFBWidth:
      if (largest(record, v)) r.FlatbedMaxWidth = static_cast<WORD>(v);
      break;
    case kTagFBLength:
      if (largest(record, v)) r.FlatbedMaxLength = static_cast<WORD>(v);
      break;
    case kTagADFWidth:
      if (largest(record, v)) r.ADFMaxWidth = static_cast<WORD>(v);
      break;
    case kTagADFLength:
      if (largest(record, v)) r.ADFMaxLength = static_cast<WORD>(v);
      break;
    case kTagMaxTransferSize: r.MaxSizeReadByDriver = static_cast<WORD>(GetTagScalar(record)); break;
    case kTagColorSeq:
      if (GetTagScalar(record) == 1) r.AbilityEx5 |= 0x40;
      break;
    case kTagOpticalXRes:
      v = GetTagScalar(record);
      // Example: 600 gives OpticalRes 6 and OpticalResEx 600.
      r.OpticalRes = static_cast<BYTE>(v / 100);
      r.OpticalResEx = static_cast<WORD>(v);
      break;
    case kTagDuplexTransferMode:
      // One-pass duplex delivered line by line: only for a duplex source.
      if ((r.AbilityEx5 & 0x20) != 0 && (GetTagScalar(record) & 0xFF) != 0) {
        // Replaces the duplex bit that apply_sources set in AbilityEx7 with the one-pass bit 0x10
        // in AbilityEx5.
        r.AbilityEx7 &= static_cast<BYTE>(~0x20);
        r.AbilityEx5 |= 0x10;
      }
      break;
    default: break;
  }
}

}  // namespace

// The preset must come first, because records both set and clear bits that it lays down.
void ApplyDeviceInformation(InquiryData& reply, const BYTE* stream, uint64_t length) {
  preset(reply);
  TagWalker walker(stream, length);
  while (const BYTE* record = walker.next()) apply_record(reply, record);
}

// Entries whose byte lies beyond `length` are skipped, so a short block sets only the bits it
// covers, and a length of 0 sets none. The block only ORs bits in; it never clears any.
void ApplyDeviceCapability(InquiryData& reply, const BYTE* block, uint64_t length) {
  auto* bytes = reinterpret_cast<BYTE*>(&reply);
  for (const CapabilityBit& c : kCapabilityBits) {
    if (c.byte < length && (block[c.byte] & c.bit) != 0) bytes[c.inquiry_offset] |= c.inquiry_bit;
  }
}

// Copies min(length, kInquirySize) bytes of the reply. A caller asking for 5 bytes or fewer still
// needs a readable, nonempty DeviceInformation block, but gets zero bytes back, since preset and
// the records are applied only past 5.
BOOL CUSB_Dovrin::InquiryCmd(DeviceListEntry* device, BYTE* buffer, BYTE length) {
  DebugPrint(12, "CUSB_Dovrin::InquiryCmd in");
  const size_t wanted = std::min<size_t>(length, kInquirySize);
  InquiryData reply{};
  bool reply_made = false;
  const char* error = nullptr;
  DovrinReadStep step = DovrinReadStep::size;
  const Read read = OpenDeviceRead(device);
  DovrinBlock info;
  if (!ReadSizedBlock(read, kFnDeviceInformation, info, step)) {
    // A failure at the size step counts as a device error only when gErrorCode is already at or
    // above kErrDeviceErrorFirst. Any other size or length failure, like an empty block, is
    // reported as not supported.
    if (step == DovrinReadStep::size && gErrorCode >= kErrDeviceErrorFirst) {
      error = "Get Scanner Error";
    } else if (step == DovrinReadStep::allocate) {
      error = "Allocate DeviceInformation buffer fail";
    } else if (step == DovrinReadStep::read) {
      error = "Read DeviceInformation fail";
    } else {
      gErrorCode = kErrNotSupported;
      error = "### DeviceInformation Length = 0 ###";
    }
  } else if (info.length == 0) {
    gErrorCode = kErrNotSupported;
    error = "### DeviceInformation Length = 0 ###";
  }
  if (error == nullptr) {
    reply_made = true;
    if (wanted > 5) {
      ApplyDeviceInformation(reply, info.data.get(), info.length);
      // Drops the DeviceInformation block, which is no longer needed, before the capability block
      // is read.
      info = {};
      DovrinBlock capability;
      // On failure here `reply_made` stays true, so the reply already filled from
      // DeviceInformation is still copied out while the call returns FALSE. gErrorCode is left as
      // ReadSizedBlock set it.
      if (!ReadSizedBlock(read, kFnDeviceCapability, capability, step)) {
        if (step == DovrinReadStep::allocate) {
          error = "Allocate DeviceCapability buffer fail";
        } else if (step == DovrinReadStep::read) {
          error = "Read DeviceCapability fail";
        } else {
          error = "read DeviceCapability size error";
        }
      } else {
        ApplyDeviceCapability(reply, capability.data.get(), capability.length);
      }
    }
  }
  if (reply_made) std::memcpy(buffer, &reply, wanted);
  const BOOL result = error == nullptr ? TRUE : FALSE;
  if (error != nullptr) {
    DebugPrint(12, "CUSB_Dovrin::InquiryCmd. %s error = %d", error, static_cast<int>(gErrorCode.load()));
  }
  DebugPrint(12, "CUSB_Dovrin::InquiryCmd out = %d", result);
  return result;
}

// Any unknown method or mode sets kErrBadParameter and returns before any byte of `descriptor` is
// written. The third parameter is unused.
BOOL CUSB_Dovrin::ParamToWindowDescription(const ScanParam* param, BYTE* descriptor, BYTE) {
  MfpWindow w{};
  switch (param->ScanMethod) {
    case kScanMethodFlatbed: w.ImageSource = kSourceFlatbed; break;
    case kScanMethodFeederFront: w.ImageSource = kSourceFeederFront; break;
    case kScanMethodFeederRear: w.ImageSource = kSourceFeederRear; break;
    case kScanMethodFeederDuplex: w.ImageSource = kSourceDuplex; break;
    default: gErrorCode = kErrBadParameter; return FALSE;
  }
  switch (param->ScanMode) {
    case kScanModeLineArt: w.ImageMode = 0; break;
    case kScanModeGray:
      // A gray scan with ColorFilter 1 to 3 sends the filter number itself as the mode.
      w.ImageMode = param->ColorFilter >= 1 && param->ColorFilter <= 3 ? param->ColorFilter : kMfpModeGray;
      break;
    case kScanModeColor3:
    case kScanModeColor: w.ImageMode = kMfpModeColor; break;
    default: gErrorCode = kErrBadParameter; return FALSE;
  }
  w.XRes = param->Xres;
  w.YRes = param->YRes;
  // Start offsets are scaled by resolution/300 and the fraction is dropped. Example: Left 600 at
  // Xres 200 gives XStart 400.
  w.XStart = static_cast<DWORD>(param->Left / 300.0 * param->Xres);
  w.YStart = static_cast<DWORD>(param->Top / 300.0 * param->YRes);
  w.Width = param->PixelNum;
  // Builds the 32-bit line count from two 16-bit halves. Example: HiWordLineNum 1 and LineNum
  // 0x0010 give 0x00010010.
  w.Length = DWORD{param->HiWordLineNum} << 16 | param->LineNum;
  // Paper length is scaled by YRes/600. Example: 6600 at YRes 300 gives 3300.
  w.MaxPaperLength = static_cast<DWORD>(param->wPaperLength / 600.0 * param->YRes);
  if (param->ScanMethod != kScanMethodFlatbed) {
    if (param->EnableBatchScan != 0) w.ADFCapability |= 0x0001;
    // The continuous and multifeed bits count only when kExtScanValid is set. 0x0002 is set when
    // continuing on multifeed is not requested.
    if ((param->ExtScanParam & kExtScanValid) != 0) {
      if ((param->ExtScanParam & kExtScanContinuous) != 0) w.ADFCapability |= 0x0004;
      if ((param->ExtScanParam & kExtScanContinueOnMultifeed) == 0) w.ADFCapability |= 0x0002;
    }
  }
  w.CompressType = 0;
  // Duplex halves the page total. Example: 10 becomes 5, and 7 becomes 3.
  w.PagesPerJob = param->ScanMethod == kScanMethodFeederDuplex ? param->byTotalPages >> 1 : param->byTotalPages;

  using platform::store_le16;
  using platform::store_le32;
  // Each field is stored little-endian at its MfpWindow offset, so the descriptor's byte order
  // does not depend on the host. Bytes no store covers keep whatever the caller put there.
  store_le16(descriptor + offsetof(MfpWindow, XRes), w.XRes);
  store_le16(descriptor + offsetof(MfpWindow, YRes), w.YRes);
  store_le32(descriptor + offsetof(MfpWindow, XStart), w.XStart);
  store_le32(descriptor + offsetof(MfpWindow, YStart), w.YStart);
  store_le32(descriptor + offsetof(MfpWindow, Width), w.Width);
  store_le32(descriptor + offsetof(MfpWindow, Length), w.Length);
  store_le32(descriptor + offsetof(MfpWindow, MaxPaperLength), w.MaxPaperLength);
  store_le16(descriptor + offsetof(MfpWindow, ImageSource), w.ImageSource);
  store_le16(descriptor + offsetof(MfpWindow, ImageMode), w.ImageMode);
  store_le16(descriptor + offsetof(MfpWindow, ADFCapability), w.ADFCapability);
  descriptor[offsetof(MfpWindow, CompressType)] = w.CompressType;
  descriptor[offsetof(MfpWindow, PagesPerJob)] = w.PagesPerJob;

  DebugPrint(4, "pMfpWin->XRes           = %d", w.XRes);
  DebugPrint(4, "pMfpWin->YRes           = %d", w.YRes);
  DebugPrint(4, "pMfpWin->XStart         = %d", static_cast<int>(w.XStart));
  DebugPrint(4, "pMfpWin->YStart         = %d", static_cast<int>(w.YStart));
  DebugPrint(4, "pMfpWin->Width          = %d", static_cast<int>(w.Width));
  DebugPrint(4, "pMfpWin->Length         = %d", static_cast<int>(w.Length));
  DebugPrint(4, "pMfpWin->MaxPaperLength = %d", static_cast<int>(w.MaxPaperLength));
  DebugPrint(4, "pMfpWin->ImageSource    = %d", w.ImageSource);
  DebugPrint(4, "pMfpWin->ImageMode      = %d", w.ImageMode);
  DebugPrint(4, "pMfpWin->ADFCapability  = 0x%04x", w.ADFCapability);
  DebugPrint(4, "pMfpWin->CompressType   = %d", w.CompressType);
  DebugPrint(4, "pMfpWin->PagesPerJob    = %d", w.PagesPerJob);
  return TRUE;
}
