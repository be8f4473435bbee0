#include "cmddriver/variants/brantel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/scan_modes.h"

namespace {

// The padding generator's draws come in the range 0..32767, whatever the
// C library's own range.
constexpr int kDrawMax = 0x7FFF;
int draw() { return std::rand() & kDrawMax; }

constexpr BYTE kColorPad = 0x0B;

// The overscan's tuning portions (the second values of the two entries).
constexpr BYTE kOverscanFirst = 2, kOverscanSecond = 3;
constexpr WORD kTuningDirection = 1;

}  // namespace

BOOL CBrantel::Set_Scan_Parameter(ScanParam* param) {
  DebugPrint(5, "==>CBrantel::Set_Scan_Parameter Length = %d, LineNum = %d", param->Length, param->LineNum);
  ScanParam copy = *param;
  if (copy.ScanMethod == kScanMethodFlatbed && copy.Length > kMaxFlatbedLength) {
    copy.Length = kMaxFlatbedLength;
    if (copy.YRes == 0) copy.YRes = copy.Xres;
    copy.LineNum = static_cast<WORD>(DWORD{copy.YRes} * kMaxFlatbedLength / 300);
  }
  return CR2::Set_Scan_Parameter(&copy);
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
  const BOOL result = CR2::Read_Scan_Ex2(param);
  if (m_pAPparam == nullptr || m_pAPparam->ScanMethod != kScanMethodFlatbed || param->pBuffer == nullptr) {
    return result;
  }
  // Whatever the base read returned: a short flatbed read is padded.
  const int64_t missing = int64_t{param->dwRequest} - param->dwEffective;
  if (missing > 0) {
    DebugPrint(1, "CBrantel::Read_Scan_Ex2, BufferSize = %d, EffectiveSize = %d", param->dwRequest, param->dwEffective);
    GeneratePadding(param->pBuffer + param->dwEffective, static_cast<DWORD>(missing), pFWparam->ScanMode);
    param->dwEffective = param->dwRequest;
  } else if (missing < 0) {
    DebugPrint(3, "***CBrantel::Read_Scan_Ex2 EffectiveSize > BufferSize!!!***");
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
