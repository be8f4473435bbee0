// CDovrin: the raw data of the last raw scan and the statistics of one raw
// line. The device sends whole lines (pixel-interleaved, or per line one
// plane after the other where it scans colour line-sequentially) or, with
// its format's channel-by-channel bit, the plane of one channel over all
// lines; 16-bit samples come big-endian and are reduced to their high byte.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cmddriver/bits.h"
#include "cmddriver/calibration.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/dovrin.h"
#include "cmddriver/variants/dovrin_protocol.h"

namespace {

constexpr WORD kRawModeColor = 5;
constexpr WORD kFormatChannelByChannel = 0x01;
constexpr WORD kFormatNoRawData = 0x02;
constexpr WORD kFormatEffectiveRange = 0x08;
constexpr WORD kFormatSideEdge = 0x10;
constexpr DWORD kMaxTransfer = 262144;  // bytes of whole lines in one READ
constexpr WORD kWholeLines = 0;
constexpr WORD kStatisticsResolution = 600;
constexpr BYTE kUnitValue = 100;
constexpr BYTE kStatisticsShading = 2;
constexpr DWORD kStatisticsAbility = 3;
constexpr WORD kNoMin = 65535;
constexpr WORD kWideSampleBits = 16;  // the one sample width the reader reduces

// The raw-scan source of a PRNU method: flatbed, feeder front, duplex, rear.
WORD statistics_source(BYTE method) {
  switch (method) {
    case 1: return 1;
    case 4: return 3;
    case 5: return 2;
    default: return 0;
  }
}

}  // namespace

BOOL CDovrin::ReceiveLines(WORD parameter, BYTE* data, DWORD size, DWORD bytesPerLine) {
  // Whole lines a READ; a line longer than a READ's room goes alone.
  const DWORD transfer = std::max<DWORD>(kMaxTransfer / bytesPerLine, 1) * bytesPerLine;
  for (DWORD at = 0; at < size;) {
    const DWORD n = std::min(transfer, size - at);
    if (!Receive(dovrin::kFnRawData, parameter, data + at, n)) return FALSE;
    at += n;
  }
  return TRUE;
}

BOOL CDovrin::Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) {
  DebugPrint(5, "CDovrin::Read_FlashRAM_Data in pBuffer=0x%08x, dwSize=%d, bFRType=%d", cmddriver::low32(data), dwSize,
             bFRType);
  if (data == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  const BOOL result =
      Operation("CDovrin::Read_FlashRAM_Data", "CDovrin::Read_FlashRAM_Data. ** %s **, gErrorCode = %d", [&] {
        const DovrinRawFormat& f = m_CXMFP_RawFormat;
        const bool colour = m_CXMFP_RawParameter.ScanMode == kRawModeColor;
        const DWORD channels = colour ? 3 : 1;
        const DWORD bytesPerLine = DWORD{f.PixelPerLine} * f.BitsPerPixel / 8;
        const DWORD sampleBytes = f.BitsPerPixel / 8 / channels;  // 1, or 2 for 16-bit samples
        const bool reduce = colour ? f.BitsPerPixel / 24 > 1 : f.BitsPerPixel / 8 * 8 > 8;
        DebugPrint(6, "bColor=%d, BytesPerLine=%d, bNeedDiscard=%d", colour, bytesPerLine, reduce);
        // Without a raw format (no Read_FlashRAM_Info yet) there is nothing to read.
        if (bytesPerLine == 0 || sampleBytes == 0 || (f.Ability & kFormatNoRawData) != 0) {
          gErrorCode = kErrNoRawData;
          return "**NO RAW DATA**";
        }
        // The reduction takes 16-bit samples to 8; wider ones (24-bit grey,
        // 72-bit colour) would come out larger than the caller's buffer.
        if (reduce && f.BitsPerPixel != kWideSampleBits * channels) {
          gErrorCode = kErrNotSupported;
          return "Raw format not reducible to 8-bit samples";
        }
        std::memset(data, 0, dwSize);
        // Whole device lines of what the caller's buffer holds in 8-bit samples.
        const DWORD lines = dwSize / (bytesPerLine / sampleBytes);
        const DWORD deviceSize = lines * bytesPerLine;
        const DWORD outSize = deviceSize / sampleBytes;
        std::vector<BYTE> work;
        if (reduce) work.resize(deviceSize);
        BYTE* in = reduce ? work.data() : data;
        if (colour && (f.Ability & kFormatChannelByChannel) != 0) {
          DebugPrint(5, "CHANNEL_PER_CHANNEL.dwBufferSize =%d", deviceSize);
          for (WORD c = 1; c <= 3; ++c) {
            const DWORD third = deviceSize / 3;
            if (!ReceiveLines(c, in + (c - 1) * third, third, bytesPerLine / 3)) return "ReadRawData (0x1006) fail";
          }
          if (reduce) cmddriver::ConvertWire16To8Bit(work.data(), data, deviceSize);
          // The planes hold all lines: pixel k takes sample k of each third.
          std::vector<BYTE> scratch;
          cmddriver::LineToPixelRGB(data, data, outSize, outSize / 3, scratch);
        } else {
          if (reduce) DebugPrint(5, "Raw data.dwBufferSize =%d", deviceSize);
          if (!ReceiveLines(kWholeLines, in, deviceSize, bytesPerLine)) return "ReadRawData (0x1006) fail";
          if (reduce) cmddriver::ConvertWire16To8Bit(work.data(), data, deviceSize);
          if (colour && cmddriver::bit(m_Inquiry.AbilityEx5, 6)) {
            std::vector<BYTE> scratch;
            cmddriver::LineToPixelRGB(data, data, outSize, f.PixelPerLine, scratch);
          }
        }
        return static_cast<const char*>(nullptr);
      });
  DebugPrint(5, "CDovrin::Read_FlashRAM_Data out = %d", result);
  return result;
}

BOOL CDovrin::Get_Raw_Data_Info(RawInfo* info) {
  if (info == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  DebugPrint(5, "CScanner::Get_Raw_Data_Info in, PRNU method=%d", info->PRNUMethod);
  const BOOL result =
      Operation("CDovrin::Get_Raw_Data_Info", "CDovrin::Get_Raw_Data_Info. ** %s **, gErrorCode = %d", [&] {
        info->Ability1 = kStatisticsAbility;
        for (int j = 0; j < 3; ++j) {
          info->max[j] = 0;
          info->min[j] = kNoMin;
          info->ave[j] = 0;
          info->maxIndex[j] = 0;
          info->minIndex[j] = 0;
        }
        DovrinRawParameter p{};
        p.LineNumber = 1;
        p.Resolution = kStatisticsResolution;
        p.ScanMode = kRawModeColor;
        p.ScanSource = statistics_source(info->PRNUMethod);
        p.RExposure = p.GExposure = p.BExposure = p.TrueGrayExp = kUnitValue;
        p.RGain = p.GGain = p.BGain = p.TrueGrayGain = kUnitValue;
        p.Shading = kStatisticsShading;
        p.Flag = 1;
        if (!SendRawParameters(p)) return "Send Raw Parameter (0x0027)";
        DovrinRawFormat f{};
        if (!ReceiveRawFormat(f, "rawFormat")) return "Read Raw Format (0x1005)";
        if ((f.Ability & kFormatNoRawData) != 0) {
          gErrorCode = kErrNoRawData;
          return "**NO RAW DATA**";
        }
        const DWORD lineBytes = DWORD{f.BitsPerPixel} * f.PixelPerLine / 8 * p.LineNumber;
        // The format is the device's: a line longer than one data phase
        // carries is not believed, and no memory is taken for it.
        if (lineBytes > dovrin::kMaxStreamLength) {
          gErrorCode = kErrNotSupported;
          return "Raw line size";
        }
        std::vector<BYTE> line(lineBytes);
        bool planar = cmddriver::bit(m_Inquiry.AbilityEx5, 6);
        if ((f.Ability & kFormatChannelByChannel) != 0) {
          static constexpr const char* kTexts[] = {"ReadRawData (0x1006) channel R", "ReadRawData (0x1006) channel G",
                                                   "ReadRawData (0x1006) channel B"};
          for (WORD c = 1; c <= 3; ++c) {
            if (!Receive(dovrin::kFnRawData, c, line.data() + (c - 1) * (lineBytes / 3), lineBytes / 3)) {
              return kTexts[c - 1];
            }
          }
          planar = true;
        } else if (!Receive(dovrin::kFnRawData, kWholeLines, line.data(), lineBytes)) {
          return "ReadRawData (0x1006)";
        }
        // The pixels that count, and each one's samples: `s` bytes a sample,
        // the first byte its value; nothing outside the line is read.
        DWORD first = (f.Ability & kFormatSideEdge) != 0 ? f.SideEdgePixel : 0;
        DWORD last = f.PixelPerLine != 0 ? f.PixelPerLine - 1u : 0;
        if ((f.Ability & kFormatEffectiveRange) != 0) {
          first = f.FirstEffPixel;
          last = std::min<DWORD>(f.LastEffPixel, last);
        }
        const DWORD s = std::max<DWORD>(f.BitsPerPixel / 24, 1);
        const DWORD end = planar ? last : last + 1;
        for (DWORD i = first; i < end && f.PixelPerLine != 0; ++i) {
          for (DWORD j = 0; j < 3; ++j) {
            const size_t at = planar ? (size_t{j} * f.PixelPerLine + i) * s : (size_t{3} * i + j) * s;
            if (at >= line.size()) continue;
            const BYTE v = line[at];
            if (v > info->max[j]) {
              info->max[j] = v;
              info->maxIndex[j] = static_cast<WORD>(i);
            }
            if (v < info->min[j]) {
              info->min[j] = v;
              info->minIndex[j] = static_cast<WORD>(i);
            }
          }
        }
        static constexpr const char* kChannel[] = {"R", "G", "B"};
        DebugPrint(6, "pRawInfo->Ability1=0x%X", info->Ability1);
        for (int j = 0; j < 3; ++j) {
          DebugPrint(6, "pRawInfo->max[%d] %s=%u", j, kChannel[j], info->max[j]);
          DebugPrint(6, "pRawInfo->min[%d] %s=%u", j, kChannel[j], info->min[j]);
          DebugPrint(6, "pRawInfo->maxIndex[%d] %s=%u", j, kChannel[j], info->maxIndex[j]);
          DebugPrint(6, "pRawInfo->minIndex[%d] %s=%u", j, kChannel[j], info->minIndex[j]);
        }
        return static_cast<const char*>(nullptr);
      });
  DebugPrint(5, "CDovrin::Get_Raw_Data_Info out = %d", result);
  return result;
}
