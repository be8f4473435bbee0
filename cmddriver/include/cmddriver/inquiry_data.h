// The 160-byte INQUIRY data as the scanner object keeps it: the device's reply
// with its 16-bit fields already converted to host order by CIoObject::Inquiry.
// Field names are those of the driver's INQUIRY dump.
#pragma once

#include <cstddef>

#include "platform/types.h"

#pragma pack(push, 1)

// Packing at 1 puts each field at its byte offset in the reply, so the 160 stored bytes can be
// read through this struct as they are.
struct InquiryData {
  BYTE ProductQualifier;
  BYTE RMB_DType;
  BYTE IVersion;
  BYTE AENC;
  BYTE AddLength;
  BYTE Reserved1[3];
  char VendorIdent[8];
  char ProductIdent[16];
  char ProductReversion[4];
  BYTE Ability;
  BYTE OpticalRes;  // hundreds of dpi
  BYTE MaxRes;      // hundreds of dpi
  BYTE ExtendedAbility;
  WORD MaxGrayXRes;
  WORD MaxGrayYRes;
  WORD MaxColorXRes;
  WORD MaxColorYRes;
  WORD MaxSizeReadByDriver;
  BYTE AbilityEx1;
  BYTE AbilityEx2;
  BYTE AbilityEx3;
  BYTE LineDif;
  BYTE ColorPixelBound;
  BYTE GrayPixelBound;
  BYTE Gray4BitsPixelBound;
  BYTE LineartPixelBound;
  BYTE HalftonePixelBound;
  BYTE ErrorDiffusionPixelBound;
  BYTE ChannelsPerPixel;
  BYTE BitsPerChannel;
  BYTE ScannerType;
  // Offset 63, the same offset the window builder reads as kInqHalftoneNum; AbilityEx2 (51),
  // AbilityEx3 (52), AbilityEx7 (128) and AbilityEx8 (133) likewise match its raw offsets.
  BYTE HalftoneNum;
  BYTE ErrorDiffusionNum;
  BYTE HalftoneIndex[10];
  WORD MaxShadingTarget;
  WORD TransparencyMaxWidth;
  WORD TransparencyMaxLength;
  WORD FlatbedMaxWidth;
  WORD FlatbedMaxLength;
  WORD ADFMaxWidth;
  WORD ADFMaxLength;
  WORD OpticalResEx;
  BYTE ASICShadingTableType;
  BYTE ButtonNumber;
  BYTE AbilityEx4;
  BYTE AbilityEx5;
  BYTE AbilityEx6;
  // Holds AbilityEx7 at offset 128 (96 + 32), where the window builder expects it.
  BYTE Reserved2[32];
  BYTE AbilityEx7;
  BYTE YCbCrCapability;
  BYTE ADFHardMaxLengthHighByte;
  WORD ADFHardMaxLength;
  BYTE AbilityEx8;
  WORD MaximumBottomAttachLength;
  WORD MaximumRightAttachLength;
  WORD MaximumTopAttachLength;
  WORD MaximumLeftAttachLength;
  WORD InterlaceLineNumber;
  WORD EOPtoGapLength;
  BYTE OriginalSizeOptimizationStyle;
  BYTE UltrasonicSensorCount;
  BYTE PaperHandlingMode;
  BYTE AbilityEx9;
  BYTE TransferImageLineFactor;
  WORD MaximumTopAttachLength1stPage;
  // Pads the record from offset 153 to the full 160 bytes.
  BYTE Reserved3[7];
};

#pragma pack(pop)

// Resizing or inserting any field moves every later offset; these asserts then fail at compile
// time rather than misreading the reply.
static_assert(sizeof(InquiryData) == 160);
static_assert(offsetof(InquiryData, VendorIdent) == 8 && offsetof(InquiryData, Ability) == 36);
static_assert(offsetof(InquiryData, MaxGrayXRes) == 40 && offsetof(InquiryData, AbilityEx1) == 50);
static_assert(offsetof(InquiryData, ScannerType) == 62 && offsetof(InquiryData, HalftoneIndex) == 65);
static_assert(offsetof(InquiryData, MaxShadingTarget) == 75 && offsetof(InquiryData, OpticalResEx) == 89);
static_assert(offsetof(InquiryData, ASICShadingTableType) == 91 && offsetof(InquiryData, AbilityEx6) == 95);
static_assert(offsetof(InquiryData, Reserved2) == 96 && offsetof(InquiryData, AbilityEx7) == 128);
static_assert(offsetof(InquiryData, ADFHardMaxLength) == 131 && offsetof(InquiryData, AbilityEx8) == 133);
static_assert(offsetof(InquiryData, MaximumTopAttachLength) == 138 && offsetof(InquiryData, EOPtoGapLength) == 144);
static_assert(offsetof(InquiryData, UltrasonicSensorCount) == 147 && offsetof(InquiryData, AbilityEx9) == 149);
static_assert(offsetof(InquiryData, MaximumTopAttachLength1stPage) == 151);

// Sheet-feeder bits of ScannerType.
inline constexpr BYTE kScannerTypeFeederBits = 0x74;

// NVM block present (read, write and single values).
constexpr bool inquiry_has_nvm(const InquiryData& q) {
  // Either bit is enough: AbilityEx3 = 0x01 with AbilityEx6 = 0 gives true, and AbilityEx3 = 0x02
  // with AbilityEx6 = 0x01 gives false.
  return (q.AbilityEx3 & 0x01) != 0 || (q.AbilityEx6 & 0x02) != 0;
}
