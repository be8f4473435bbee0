// Shading calibration and raw sensor data: the device records the scanner
// object reads and sends for them, and the numeric routines of the host-side
// calibration (trimmed column means, shading gains, sample and coefficient
// conversions).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "cmddriver/records.h"
#include "platform/types.h"

namespace cmddriver {

#pragma pack(push, 1)
// Calibration format (READ 0x60) and raw-data format (READ 0x70): 32 bytes,
// 16-bit fields big-endian on the wire, host order after to_host().
struct CaliFormat {
  WORD pixelPerLine;
  BYTE bytesPerChannel;
  BYTE LineCount;  // three-channel data: three times the lines per channel
  BYTE flag;       // 3: no host calibration; 1: calibrate also with the alternative SCAN form
  BYTE ability1;
  BYTE rGain;
  BYTE gGain;
  BYTE bGain;
  WORD RShading;
  WORD GShading;
  WORD BShading;
  WORD RDarkShading;
  WORD GDarkShading;
  WORD BDarkShading;
  BYTE TrueGray_Gain;
  WORD TrueGray_ShadingTarget;
  WORD TrueGray_DarkShading;
  BYTE Reserved[6];

  // Converts the 16-bit fields between wire and host order (its own inverse).
  void swap_words();
  // One log line per field (level 6), in the record's order.
  void log() const;
};
static_assert(sizeof(CaliFormat) == 32);
static_assert(offsetof(CaliFormat, RShading) == 9 && offsetof(CaliFormat, RDarkShading) == 15);
static_assert(offsetof(CaliFormat, TrueGray_Gain) == 21 && offsetof(CaliFormat, TrueGray_DarkShading) == 24);

// Device status (READ 0x90, 8 bytes), 16-bit fields big-endian on the wire.
struct FwStatus {
  BYTE Unused0;
  WORD FB1stPixel;
  WORD ADFFront1stPixel;
  WORD edgeIndex;
  BYTE Unused7;

  // Converts the 16-bit fields between wire and host order (its own inverse).
  void swap_words();
};
static_assert(sizeof(FwStatus) == 8 && offsetof(FwStatus, edgeIndex) == 5);
#pragma pack(pop)

// ability1 bits of the calibration format.
inline constexpr BYTE kCaliTablePerChannel = 0x01;
inline constexpr BYTE kCaliDarkPass = 0x04;
inline constexpr BYTE kCaliThreeChannel = 0x08;
inline constexpr BYTE kCaliInterleavedTable = 0x10;
inline constexpr BYTE kCaliPlanes = 0x40;
// Byte 5 of the raw-data format when the raw data come as three planes.
inline constexpr BYTE kRawDataPlanes = 0x80;

// The 44-byte header written before the data of every calibration dump.
inline constexpr size_t kCaliDumpHeaderSize = 44;
using CaliDumpHeader = std::array<BYTE, kCaliDumpHeaderSize>;
// `lines` per channel of `pixelPerLine` samples, `dataBytes` of data and the
// `ability` word; grey data (`grey`) are described as three channels with
// ability 0, since they are dumped three times.
CaliDumpHeader MakeCaliDumpHeader(const CaliFormat& format, DWORD lines, DWORD dataBytes, DWORD ability, bool grey);

// Sorts `samples` ascending and returns the mean of all but the lowest and
// highest n / 8 of them (integer division); 0 for no samples.
DWORD TrimmedMean(BYTE* samples, DWORD count);

// The PRNU statistics' steps. RawColumnAverages: the average of each of the
// `samples` columns over `rows` rows of raw samples (`bytesPerSample` 1, or
// 2 big-endian), integer division. RawExtremes: the largest and smallest
// average of each colour over the pixels [start, end) of a line of `ppl`
// pixels (as three planes, or pixel-interleaved R, G, B) into the record's
// max, min and their indexes; strict comparisons, so the first of equal
// extremes stands; an empty window changes nothing.
std::vector<DWORD> RawColumnAverages(const BYTE* raw, DWORD rows, DWORD samples, DWORD bytesPerSample);
void RawExtremes(const std::vector<DWORD>& average, DWORD ppl, bool planes, LONG start, LONG end, RawInfo& info);

// Shading gain, 2.14 fixed point: target × 16384 ÷ white, limited to
// [16384, 65535]. A white response of 0 counts as 1 (the largest gain).
WORD ShadingGain(DWORD target, WORD white);

// A colour-matrix coefficient in (−4, 4) as the device's sign-magnitude
// fixed point: bits 10-11 integer part, bit 12 sign, bits 0-9 the fraction
// × 1024. The value is in host order; the caller stores it big-endian.
WORD CoefToFixed16(double coefficient);

// The high byte of each host-order 16-bit sample: output byte i from input
// sample i, for the inputBytes / 2 samples of the input. A count of output
// bytes (the 8-bit samples wanted) is half the inputBytes to pass.
void Convert16To8Bit(const WORD* input, BYTE* output, DWORD inputBytes);
// The same for samples as the device sends them, big-endian: output byte i is
// the first byte of input sample i.
void ConvertWire16To8Bit(const BYTE* input, BYTE* output, DWORD inputBytes);

}  // namespace cmddriver
