#include "cmddriver/variants/brantel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/scan_modes.h"

namespace {

// The padding generator's draws come in the range 0..32767, whatever the
// C library's own range.
constexpr int kDrawMax = 0x7FFF;
int draw() { return std::rand() & kDrawMax; }

constexpr BYTE kColorPad = 0x0B;

// The read record's status bits: more data may follow; the page ended.
constexpr BYTE kStatusMore = 0x01, kStatusPageEnd = 0x02;

// The overscan's tuning portions (the second values of the two entries).
constexpr BYTE kOverscanFirst = 2, kOverscanSecond = 3;
constexpr WORD kTuningDirection = 1;

// An ability record the base class filled offers no longer flatbed than
// the class scans; the scanner object's copy of it (`kept`) says the same.
template <typename Record>
BOOL cap_flatbed_length(BOOL result, Record* ability, Record* kept) {
  if (!result) return result;
  ability->FlatbedMaxLength = std::min(ability->FlatbedMaxLength, CBrantel::kMaxFlatbedLength);
  if (kept != nullptr) *kept = *ability;
  return result;
}

}  // namespace

BOOL CBrantel::Get_Scanner_Ability(ScannerAbility* ability, BYTE index) {
  return cap_flatbed_length(CR2::Get_Scanner_Ability(ability, index), ability, m_pAbility.get());
}

BOOL CBrantel::Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index) {
  return cap_flatbed_length(CR2::Get_Scanner_AbilityEx(ability, index), ability, m_pAbilityEx.get());
}

BOOL CBrantel::Set_Scan_Parameter(ScanParam* param) {
  DebugPrint(5, "==>CBrantel::Set_Scan_Parameter Length = %d, LineNum = %d", param->Length, param->LineNum);
  ScanParam copy = *param;
  // The caller's page, which a capped flatbed page is padded up to.
  const ULONGLONG asked = ULONGLONG{cmddriver::line_count(copy)} * cmddriver::bytes_per_line(copy);
  if (copy.ScanMethod == kScanMethodFlatbed && copy.Length > kMaxFlatbedLength) {
    copy.Length = kMaxFlatbedLength;
    if (copy.YRes == 0) copy.YRes = copy.Xres;
    copy.LineNum = static_cast<WORD>(DWORD{copy.YRes} * kMaxFlatbedLength / 300);
  }
  const BOOL result = CR2::Set_Scan_Parameter(&copy);
  if (result) {
    m_AskedPageBytes = asked;
    m_ScannedPageBytes = ULONGLONG{cmddriver::line_count(copy)} * cmddriver::bytes_per_line(copy);
  }
  m_FillerOwed = 0;
  return result;
}

BOOL CBrantel::Start_Scan() {
  if (pFWparam != nullptr) {
    const ScanParam& fw = *pFWparam;
    const bool feeder = fw.ScanMethod == kScanMethodFeederFront || fw.ScanMethod == kScanMethodFeederDuplex ||
                        fw.ScanMethod == kScanMethodFeederRear;
    const bool queued =
        cmddriver::load_be(m_Tuning[0].Value + 2, 2) != 0 || cmddriver::load_be(m_Tuning[1].Value + 2, 2) != 0;
    if (feeder && (m_Inquiry.AbilityEx7 & 0x10) != 0 && fw.Width > m_Inquiry.ADFMaxWidth && !queued) {
      DebugPrint(1, "ADF pixelnum > maxsize, driver do overscan");
      const WORD half = static_cast<WORD>((fw.Width - m_Inquiry.ADFMaxWidth) / 2);
      const WORD lines = static_cast<WORD>(DWORD{half} * m_Inquiry.OpticalResEx / 300);
      Tune_Scan_Length(kTuningDirection, lines, kOverscanFirst);
      Tune_Scan_Length(kTuningDirection, lines, kOverscanSecond);
    }
  }
  return CR2::Start_Scan();
}

BOOL CBrantel::Read_Scan_Ex2(ReadScanEx2Param* param) {
  if (m_FillerOwed != 0 && !bCancel && param->pBuffer != nullptr) {
    // The page's scanned lines are all out: the rest of the filler, and the
    // end of the page with its last byte.
    const auto n = static_cast<DWORD>(std::min<ULONGLONG>(param->dwRequest, m_FillerOwed));
    GeneratePadding(param->pBuffer, n, pFWparam->ScanMode);
    param->dwEffective = n;
    m_FillerOwed -= n;
    param->byStatus = m_FillerOwed != 0 ? kStatusMore : kStatusPageEnd;
    return TRUE;
  }
  m_FillerOwed = 0;
  const BOOL result = CR2::Read_Scan_Ex2(param);
  if (m_pAPparam == nullptr || m_pAPparam->ScanMethod != kScanMethodFlatbed || param->pBuffer == nullptr) {
    return result;
  }
  // The page's bytes so far: a new page (of this job or of a later one)
  // starts the count again.
  if (m_PaddedPage != std::make_pair(gScanJobCount, dwAPPage.load())) {
    m_PaddedPage = {gScanJobCount, dwAPPage.load()};
    m_PageDelivered = 0;
  }
  m_PageDelivered += param->dwEffective;
  // After a cancel the core's reads stand as they are. Otherwise only the
  // read that ends the page is padded, and only from the capped length the
  // unit scans up to the size the caller asked: the core hands out whole
  // lines, so filler anywhere else would land between them. A page the unit
  // ended before the capped length ends there, where its lines stop. Filler
  // the read's buffer cannot hold comes with the reads that follow.
  const bool pageEnds = (param->byStatus & kStatusPageEnd) != 0 || (param->byStatus & kStatusMore) == 0;
  if (bCancel || !pageEnds) return result;
  const ULONGLONG page = m_AskedPageBytes;
  const int64_t missing = int64_t{param->dwRequest} - param->dwEffective;
  if (missing < 0) {
    DebugPrint(3, "***CBrantel::Read_Scan_Ex2 EffectiveSize > BufferSize!!!***");
    return result;
  }
  if (m_PageDelivered < m_ScannedPageBytes) return result;
  const auto pad = static_cast<DWORD>(std::min<ULONGLONG>(missing, page - std::min(page, m_PageDelivered)));
  if (pad > 0) {
    DebugPrint(1, "CBrantel::Read_Scan_Ex2, BufferSize = %d, EffectiveSize = %d", param->dwRequest, param->dwEffective);
    GeneratePadding(param->pBuffer + param->dwEffective, pad, pFWparam->ScanMode);
    param->dwEffective += pad;
    m_PageDelivered += pad;
  }
  if (m_PageDelivered < page) {
    // The filler goes on in the reads that follow; the last of them ends
    // the page.
    m_FillerOwed = page - m_PageDelivered;
    param->byStatus = static_cast<BYTE>((param->byStatus & ~kStatusPageEnd) | kStatusMore);
  }
  return result;
}

void CBrantel::GeneratePadding(BYTE* buffer, DWORD count, BYTE mode) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  if (is_one_bit_mode(mode)) {
    std::memset(buffer, 0, count);
  } else if (mode == kScanModeGray) {
    for (DWORD written = 0; written < count;) {
      const int r1 = draw();
      const int r2 = draw();
      const BYTE start = static_cast<BYTE>(r1 / static_cast<double>(kDrawMax) + 6.0 + 11.0);
      const DWORD run =
          std::min<DWORD>(static_cast<DWORD>(r2 / static_cast<double>(kDrawMax) + 1.0 + 1.0), count - written);
      for (DWORD k = 0; k < run; ++k) buffer[written++] = static_cast<BYTE>(start + k);
    }
  } else {
    std::memset(buffer, kColorPad, count);
  }
}
