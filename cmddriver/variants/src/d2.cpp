/*
 * Implements the family-5 unit's raw-data, filter and background commands. Send_Raw_Data_Control
 * only stores the caller's control. Shading_Calibration packs that stored control into a 16-byte
 * block, sends it, then reads the raw channel's format into RawDataFormat. Read_FlashRAM_Info
 * reports a flash description built from that format without touching the device, so it depends on
 * an earlier control exchange. Raw and flash reads share one raw-channel READ, and
 * GetBackgroundImage reads, gamma-corrects and measures the feeder background into m_Background.
 */
#include "cmddriver/variants/d2.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/scan_modes.h"

namespace {

using cmddriver::low32;

// The 24 coefficients pack two to a byte, filling m_Convolution indexes 0 to 11.
constexpr size_t kCoefficients = 24;
constexpr BYTE kNibbleSign = 0x08;
constexpr BYTE kNibbleMagnitude = 0x07;

// A coefficient as a 4-bit sign-magnitude nibble: magnitudes above 7 keep
// their low three bits.
BYTE nibble(signed char c) {
  // Examples: 5 gives 0x05, 10 gives 0x02, -9 gives 1 with the sign bit, 0x09, and -128 gives
  // 0x08.
  return c >= 0 ? static_cast<BYTE>(c & kNibbleMagnitude)
                : static_cast<BYTE>(((-static_cast<int>(c)) & kNibbleMagnitude) | kNibbleSign);
}

// The raw-control block's fixed byte 10.
constexpr BYTE kRawControlFixed = 1;
constexpr size_t kRawControlSize = 16;

// The synthetic flash information of the raw-data channel.
constexpr BYTE kRawBytesPerUnit = 1;
constexpr BYTE kRawAbility = 4;
constexpr DWORD kRawMarker = 0xAABBCC;

// The raw line's size for a RawDataMode: one bit, three bytes or one byte a pixel.
DWORD raw_line_size(BYTE mode, DWORD pixels) {
  // With 2550 pixels, modes 0 and 1 give 318 bytes (the fraction of a byte is dropped), modes 3
  // and 4 give 7650, and any other mode gives 2550.
  switch (mode) {
    case 0:
    case 1: return pixels >> 3;
    case 3:
    case 4: return 3 * pixels;
    default: return pixels;
  }
}

// Read block limits: the small one for one-bit modes and SCSI links; the
// compressed modes read the limit itself.
constexpr DWORD kSmallLimit = 0xFFFF;
// The middle limit, used when neither the small nor the large buffer applies.
constexpr DWORD kLimit = 0x40000;
constexpr DWORD kLargeLimit = 0xFFFFFF;  // what one READ's 24-bit length carries
// All modes from kScanModeJpegColorFirst to kScanModeJpegGray, inclusive.
bool compressed_mode(BYTE mode) { return mode >= kScanModeJpegColorFirst && mode <= kScanModeJpegGray; }

}  // namespace

// These are process-wide settings, so every construction of a CD2 overwrites them.
CD2::CD2() {
  gMinResolution = 75;
  gLampWarmUpSeconds = 8;
}

BOOL CD2::Send_2D_Convolution_Filter(BYTE Enable, void* pFilterArray) {
  // Any Enable other than 1 disables the filter and ignores the pointer. Only enabling needs an
  // array.
  if (Enable == 1 && pFilterArray == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  m_bConvolutionEnabled = Enable == 1;
  // Disabling leaves the previously packed coefficients in m_Convolution as they were.
  if (!m_bConvolutionEnabled) return TRUE;
  const auto* coefficients = static_cast<const signed char*>(pFilterArray);
  // Cleared first because the loop below ORs nibbles into the bytes.
  std::memset(m_Convolution, 0, sizeof(m_Convolution));
  for (size_t k = 0; k < kCoefficients; ++k) {
    const BYTE n = nibble(coefficients[k]);
    // Even indexes take the high nibble and odd ones the low nibble. Coefficients 3 and -2 make
    // the byte 0x3A.
    m_Convolution[k / 2] |= k % 2 == 0 ? static_cast<BYTE>(n << 4) : n;
  }
  return TRUE;
}

BOOL CD2::Send_Raw_Data_Control(RawDataControl* control) {
  DebugPrint(5, "CD2::Send_Raw_Data_Control in");
  DebugPrint(6, "lpRawDataControl->resolution    = %d", control->resolution);
  DebugPrint(6, "lpRawDataControl->rExposure     = %d", control->rExposure);
  DebugPrint(6, "lpRawDataControl->gExposure     = %d", control->gExposure);
  DebugPrint(6, "lpRawDataControl->bExposure     = %d", control->bExposure);
  DebugPrint(6, "lpRawDataControl->rGain         = %d", control->rGain);
  DebugPrint(6, "lpRawDataControl->gGain         = %d", control->gGain);
  DebugPrint(6, "lpRawDataControl->bGain         = %d", control->bGain);
  DebugPrint(6, "lpRawDataControl->carriageSteps = %d", control->carriageSteps);
  DebugPrint(6, "lpRawDataControl->lenseSteps    = %d", control->lenseSteps);
  DebugPrint(6, "lpRawDataControl->RawDataMode   = %d", control->RawDataMode);
  DebugPrint(6, "lpRawDataControl->ScanMethod    = %d", control->ScanMethod);
  // Nothing is sent here. Shading_Calibration sends this copy later.
  m_RawDataControl = *control;
  DebugPrint(5, "CD2::Send_Raw_Data_Control out");
  return TRUE;
}

BOOL CD2::Shading_Calibration(BYTE status) {
  DebugPrint(5, "CScanner::Shading_Calibration in, status=%d", status);
  const RawDataControl& c = m_RawDataControl;
  // Bytes 12 to 15 stay zero. carriageSteps and lenseSteps are logged above but have no place in
  // the block.
  BYTE block[kRawControlSize] = {};
  cmddriver::store_be(block, c.resolution, 2);
  block[2] = c.rExposure;
  block[3] = c.gExposure;
  block[4] = c.bExposure;
  block[5] = c.rGain;
  block[6] = c.gGain;
  block[7] = c.bGain;
  block[8] = c.RawDataMode;
  block[9] = status;
  block[10] = kRawControlFixed;
  block[11] = c.ScanMethod;
  // The reply lands in the member RawDataFormat, which Read_FlashRAM_Info later uses for the raw
  // line size.
  const BOOL result = Send_Control_Raw_Data(block, &RawDataFormat);
  DebugPrint(5, "CScanner::Shading_Calibration out = %d", result);
  return result;
}

BOOL CD2::Send_Control_Raw_Data(const BYTE* block, D2RawDataFormat* format) {
  DebugPrint(5, "CD2::Send_Control_Raw_Data in");
  BOOL result = FALSE;
  {
    // The device is accessed only while this scope holds. If it is not obtained, the method
    // returns FALSE with nothing sent.
    const AccessScope access(*this, "Send_Control_Raw_Data");
    if (!access) return FALSE;
    try {
      BYTE out[kRawControlSize];
      std::memcpy(out, block, sizeof(out));
      // Each failed step throws its name. The catch below logs it with gErrorCode and the method
      // returns FALSE, and the format may then hold a partial reply.
      if (!m_pIoObject->SetSendCmd(kDataTypeRawControl, out, sizeof(out), 0, kDefaultReadDtq, 0, 0, 1)) {
        throw "Send 0x93 error";
      }
      if (!m_pIoObject->SetReadCmd(kDataTypeRawChannelFormat, format, sizeof(*format), 0, kDefaultReadDtq, 0, 0, 1)) {
        throw "Read 0x99 error";
      }
      // The five 16-bit fields arrive big-endian and are rewritten in place in host order. For
      // example, the bytes 0x0A 0x00 become 2560.
      for (WORD* word : {&format->wPixelPerLine, &format->wDataFormat, &format->w1stEffectivePixelPos,
                         &format->wSideEdgePixelNum, &format->wLastEffectivePixelPos}) {
        *word = static_cast<WORD>(cmddriver::load_be(reinterpret_cast<const BYTE*>(word), 2));
      }
      DebugPrint(6, "Read 0x99 result:");
      DebugPrint(6, "pRawDataFormat->wPixelPerLine          = %d", format->wPixelPerLine);
      DebugPrint(6, "pRawDataFormat->wDataFormat            = %d", format->wDataFormat);
      DebugPrint(6, "pRawDataFormat->w1stEffectivePixelPos  = %d", format->w1stEffectivePixelPos);
      DebugPrint(6, "pRawDataFormat->wSideEdgePixelNum      = %d", format->wSideEdgePixelNum);
      DebugPrint(6, "pRawDataFormat->wLastEffectivePixelPos = %d", format->wLastEffectivePixelPos);
      result = TRUE;
    } catch (const char* failed) {
      DebugPrint(1, "Send_Control_Raw_Data %s gErrorCode=%d", failed, gErrorCode.load());
    }
  }
  DebugPrint(5, "CD2::Send_Control_Raw_Data =%d", result);
  return result;
}

BOOL CD2::Read_FlashRAM_Info(FlashRAMInfo* info) {
  DebugPrint(5, "CD2::Read_FlashRAM_Info in");
  // No device exchange happens here. FlashRamSize[2] is the raw line size for the stored
  // RawDataMode and the pixel count of the last format read.
  std::memset(info, 0, sizeof(*info));
  info->BytesPerUnit = kRawBytesPerUnit;
  info->Ability1 = kRawAbility;
  info->FlashRamSize[1] = kRawMarker;
  info->FlashRamSize[2] = raw_line_size(m_RawDataControl.RawDataMode, RawDataFormat.wPixelPerLine);
  DebugPrint(2, "  AP.pFlashRAMInfo->Ability1 = 0x%02x", info->Ability1);
  DebugPrint(2, "  AP.pFlashRAMInfo->BytesPerUnit = %u", info->BytesPerUnit);
  for (int i = 0; i < 8; ++i) DebugPrint(2, "  AP.pFlashRAMInfo->FlashRamSize[%d] = %u", i, info->FlashRamSize[i]);
  DebugPrint(5, "CD2::Read_FlashRAM_Info = TRUE");
  return TRUE;
}

// Flash reads are served by the raw-data channel, and the third argument is ignored.
BOOL CD2::Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE) { return Read_Raw_Data(data, dwSize); }

BOOL CD2::Read_Raw_Data(void* pBuffer, DWORD dwLength) {
  DebugPrint(5, "CD2::Read_Raw_Data in");
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Read_Raw_Data");
    if (!access) return FALSE;
    // The whole dwLength is requested in one READ of the raw channel data.
    result = m_pIoObject->SetReadCmd(kDataTypeRawChannelData, pBuffer, dwLength, 0, kDefaultReadDtq, 0, 0, 1);
  }
  DebugPrint(5, "CD2::Read_Raw_Data = %d", result);
  return result;
}

bool CD2::ReadsOnePassDuplex(const ScanParam& fw, bool continuous) const {
  // One pass means the unit interlaces the sides (AbilityEx5) in a non-JPEG mode, or the scan is
  // not continuous.
  const bool interlaced = m_Inquiry.AbilityEx5 != 0 && !is_jpeg_mode(fw.ScanMode);
  return interlaced || !continuous;
}

DWORD CD2::GetReadBlockSize(DWORD bytesPerLine) {
  const BYTE mode = pFWparam->ScanMode;
  const bool small = is_one_bit_mode(mode) || pSelectedDevice.Info.LinkType == LINK_SCSI;
  const bool large = m_Quirks.b15MDriverBuffer != 0;
  // JPEG modes are not one-bit modes, so for them "small" comes only from a SCSI link. The large
  // buffer quirk takes priority.
  if (compressed_mode(mode)) return large ? kLargeLimit : small ? kSmallLimit : kLimit;
  // Whole pairs of lines within the limit, and never less than one line.
  return cmddriver::ReadBlockSize(bytesPerLine, small, large);
}

BOOL CD2::GetBackgroundImage() {
  DebugPrint(6, " =>CD2::GetBackgroundImage");
  const ScanParam& D = *pFWparam;
  // Either the ADF's maximum width scaled from 300 dpi to Xres, or the requested PixelNum. Xres
  // 200 with ADFMaxWidth 2550 gives 1700 pixels, and a wPixelBound of 32 rounds that down to 1696.
  DWORD pixels = m_Quirks.bReadBackgroundMaxSize ? DWORD{D.Xres} * m_Inquiry.ADFMaxWidth / 300 : D.PixelNum;
  if (wPixelBound != 0) pixels = pixels / wPixelBound * wPixelBound;
  const bool duplex = D.ScanMethod == kScanMethodFeederDuplex;
  // Lines of both sides of a duplex background; the kept count is per side.
  const DWORD lines = duplex ? 2u * D.BGline : D.BGline;
  // Example: 1696 pixels at 24 bits per pixel give 5088 bytes per line.
  const DWORD bpl = pixels * D.BitsPerPixel / 8;
  const DWORD total = lines * bpl;
  // The line count kept is per side, while dwBackgroundSize covers both sides of a duplex
  // background.
  dwBackgroundLines = D.BGline;
  dwBackgroundSize = total;
  dwBackgroundPix = pixels;
  dwBackgroundBPL = bpl;
  // The previous background's memory is freed before the new size is allocated, so the old and new
  // buffers are never held together.
  m_Background.clear();
  m_Background.shrink_to_fit();
  try {
    m_Background.resize(total);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    dwBackgroundSize = dwBackgroundLines = 0;
    return FALSE;
  }
  BYTE* buffer = m_Background.data();
  // The whole background is fetched by one read request, aligned to whole lines of bpl bytes.
  const BOOL result = m_pIoObject->SetReadCmd(kDataTypeBackground, buffer, total, 0, kDefaultReadDtq, 0, 0, bpl);
  if (result) {
    char name[64];
    std::snprintf(name, sizeof(name), "BGround_%lux%ld.raw", static_cast<unsigned long>(pixels),
                  static_cast<long>(lines));
    DebugSaveFileBin(8, name, buffer, total);
    // The front tables serve both halves of a duplex background.
    if (m_Quirks.bDriverDoGamma)
      m_Gamma.ApplyGamma(buffer, total, false, m_pAPparam->ScanMode, m_pAPparam->ColorFilter);
    // The front's pad value is computed from the first half and, for duplex, the rear's from the
    // half starting at total/2, as side 1.
    CalcPadValue(buffer, static_cast<WORD>(pixels), 0);
    if (duplex) CalcPadValue(buffer + total / 2, static_cast<WORD>(pixels), 1);
  } else {
    // A failed read leaves a size and line count of zero, so no background is reported even though
    // m_Background stays allocated.
    dwBackgroundSize = dwBackgroundLines = 0;
  }
  DebugPrint(6, " <=CD2::GetBackgroundImage = %d", result);
  return result;
}
