// CBrantel: the family-1 scanner class of the engine maker's own model. Its
// flatbed length is capped (and its ability records give the capped length),
// a feeder scan wider than the feeder's maximum is widened by an overscan
// request (two scan-length tunings), and a flatbed page that the cap
// shortened is padded up to the size the caller asked. A page the unit ends
// early ends there.
#pragma once

#include <utility>

#include "cmddriver/records.h"
#include "cmddriver/scanner.h"
#include "platform/types.h"

class CBrantel : public CR2 {
 public:
  // The flatbed length the model scans at most, in 1/300 inch.
  static constexpr WORD kMaxFlatbedLength = 3484;

  BOOL Get_Scanner_Ability(ScannerAbility* ability, BYTE index) override;
  BOOL Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index) override;
  BOOL Set_Scan_Parameter(ScanParam* param) override;
  BOOL Start_Scan() override;
  BOOL Read_Scan_Ex2(ReadScanEx2Param* param) override;

  // Fills `count` bytes for scan mode `mode`: zeros in the one-bit modes,
  // short ascending runs from 17 (rarely 18) in grey, 0x0B otherwise. Seeds
  // the C library's generator with the calendar time on every call.
  static void GeneratePadding(BYTE* buffer, DWORD count, BYTE mode);

 private:
  // The application page the count belongs to (job count, page), and the
  // bytes of it the reads have returned (padding included).
  std::pair<DWORD, LONG> m_PaddedPage{0, -1};
  ULONGLONG m_PageDelivered = 0;
  // The page size (lines x bytes a line) of the caller's last accepted scan
  // parameters, before and after the flatbed length cap.
  ULONGLONG m_AskedPageBytes = 0;
  ULONGLONG m_ScannedPageBytes = 0;
  // Filler of the page that the read ending its scanned lines had no room
  // for: the next reads hand it out.
  ULONGLONG m_FillerOwed = 0;
};
