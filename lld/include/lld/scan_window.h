// The scan window of one document source: 125 bytes, little-endian, no gaps.
// It begins with the command driver's ScanParam record, which the driver
// checks; the rest is this library's own, read back by the binding's line
// accounting and by the scan path.
#pragma once

#include <cstddef>

#include "cmddriver/records.h"
#include "platform/types.h"

#pragma pack(push, 1)
struct ScanWindow {
  ScanParam Param;
  DWORD OptionFlags;          // kWindow* bits below
  DWORD BytesPerLine;         // delivered bytes of one line
  DWORD TopOverscanLines;     // lines added for the top overscan (sheet feeder only)
  DWORD LengthOverscanLines;  // lines added for the length overscan (sheet feeder only)
  DWORD LineCount;            // full line count of the window: the lines to read
  BYTE Reserved[36];
};
#pragma pack(pop)
static_assert(sizeof(ScanWindow) == 125);
static_assert(offsetof(ScanWindow, OptionFlags) == 69 && offsetof(ScanWindow, BytesPerLine) == 73);
static_assert(offsetof(ScanWindow, TopOverscanLines) == 77 && offsetof(ScanWindow, LineCount) == 85);

inline constexpr DWORD kWindowTopOverscan = 0x1;
inline constexpr DWORD kWindowLengthOverscan = 0x2;
inline constexpr DWORD kWindowLeftOverscan = 0x4;
inline constexpr DWORD kWindowWidthOverscan = 0x8;
inline constexpr DWORD kWindowContinuousFeeding = 0x1000;
inline constexpr DWORD kWindowLengthDetection = 0x2000;
// A window with any of these bits is read with ReadScanEx, which reports the
// lines it delivered; others with ReadScan, which delivers what it is asked.
inline constexpr DWORD kWindowReadsWithLineReport = kWindowTopOverscan | kWindowLengthOverscan | kWindowLengthDetection;

// The window's image lines (LineNum with its high word).
inline DWORD WindowLineNum(const ScanWindow& window) {
  return static_cast<DWORD>(window.Param.LineNum) | (static_cast<DWORD>(window.Param.HiWordLineNum) << 16);
}
