// The geometry of a scan-parameter record: bytes per line, and the line
// count and length with their high words.
#pragma once

#include "cmddriver/records.h"
#include "platform/types.h"

namespace cmddriver {

inline DWORD bytes_per_line(const ScanParam& param) {
  return static_cast<DWORD>(param.PixelNum) * param.BitsPerPixel / 8;
}
inline DWORD line_count(const ScanParam& param) {
  return static_cast<DWORD>(param.HiWordLineNum) << 16 | param.LineNum;
}
inline DWORD length_of(const ScanParam& param) { return static_cast<DWORD>(param.HiWordLength) << 16 | param.Length; }
inline void set_line_count(ScanParam& param, DWORD lines) {
  param.LineNum = static_cast<WORD>(lines);
  param.HiWordLineNum = static_cast<WORD>(lines >> 16);
}

}  // namespace cmddriver
