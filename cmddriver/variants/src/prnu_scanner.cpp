#include "cmddriver/variants/prnu_scanner.h"

#include <cstdio>
#include <new>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/calibration.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"

namespace {

using cmddriver::CaliFormat;
using cmddriver::FwStatus;

// Byte 5 of the raw-data format when each averaged row holds three colour
// planes; any other value: pixel-interleaved R, G, B.
constexpr BYTE kLayoutPlanes = 0x50;
// The pixel window: the first flatbed pixel times three (200 when that is
// past the line), up to the first feeder-front pixel (the line's end when 0
// or past it), each narrowed by the margin.
constexpr int kFirstPixelFactor = 3;
constexpr int kFallbackStart = 200;
constexpr int kMargin = 600;
// The dump header's ability word.
constexpr DWORD kDumpAbility = 1;

// The samples the device keeps: rows of three lines of `ppl` samples.
struct RawCalibration {
  CaliFormat f{};
  FwStatus status{};
  std::vector<BYTE> data;

  DWORD ppl() const { return f.pixelPerLine; }
  DWORD rows() const { return f.LineCount / 3u; }
  DWORD samples() const { return 3 * ppl(); }
};

void dump(const RawCalibration& r, DWORD bytes) {
  if (g_pDebugLog == nullptr || g_pDebugLog->level() < 8) return;
  char name[64];
  std::snprintf(name, sizeof(name), "PRNURaw_%dx%lu.dat", r.f.pixelPerLine, static_cast<unsigned long>(r.rows()));
  cmddriver::CaliDumpHeader header = cmddriver::MakeCaliDumpHeader(r.f, r.rows(), bytes, kDumpAbility, false);
  const WORD samples = static_cast<WORD>(r.samples());
  header[14] = static_cast<BYTE>(samples / 3);
  header[15] = static_cast<BYTE>((samples / 3) >> 8);
  DebugCreateFile(8, name);
  DebugSaveFileBin(8, name, header.data(), static_cast<DWORD>(header.size()));
  DebugSaveFileBin(8, name, r.data.data(), bytes);
}

}  // namespace

CPRNUScanner::CPRNUScanner() {
  gMinResolution = 50;
  gLampWarmUpSeconds = 1;
}

BOOL CPRNUScanner::Get_Raw_Data_Info(RawInfo* info) {
  DebugPrint(5, "CScanner::Get_Raw_Data_Info in, PRNU method=%d", info->PRNUMethod);
  info->Ability1 = 3;
  for (int c = 0; c < 3; ++c) {
    info->max[c] = 0;
    info->min[c] = 0xFFFF;
    info->ave[c] = 0;
  }
  RawCalibration r;
  DWORD bytes = 0;
  {
    // The three reads are one exchange with the device: inside the access
    // control, like every other device command.
    const AccessScope access(*this, "Get_Raw_Data_Info");
    if (!access) return FALSE;
    if (!m_pIoObject->SetReadCmd(kDataTypeRawFormat, &r.f, sizeof(r.f), 0, kDefaultReadDtq, 0, 0, 1)) return FALSE;
    r.f.swap_words();
    if (!m_pIoObject->SetReadCmd(kDataTypeFirmwareStatus, &r.status, sizeof(r.status), 0, kDefaultReadDtq, 0, 0, 1)) {
      return FALSE;
    }
    r.status.swap_words();
    DebugPrint(6, "Get_Raw_Data_Info.FWstatus.FB1stPixel       = %d", r.status.FB1stPixel);
    DebugPrint(6, "Get_Raw_Data_Info.FWstatus.ADFFront1stPixel = %d", r.status.ADFFront1stPixel);
    DebugPrint(6, "Get_Raw_Data_Info.FWstatus.edgeIndex        = %d", r.status.edgeIndex);
    // Without a whole row there is nothing to average (and a row count of 0
    // would divide by zero); samples that one READ cannot carry are never
    // asked for.
    bytes = cmddriver::RawDataReadLength(r.f);
    if (r.rows() == 0 || bytes == 0) {
      DebugPrint(3, "******Get_Raw_Data_Info==>caliFormat.pixelPerLine=%d, LineCount=%d IS INVALID!!", r.f.pixelPerLine,
                 r.f.LineCount);
      gErrorCode = kErrNotSupported;
      return FALSE;
    }
    try {
      r.data.resize(bytes);
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      return FALSE;
    }
    if (!m_pIoObject->SetReadCmd(kDataTypeRawData, r.data.data(), bytes, 0, kDefaultReadDtq, 0, 0, 1)) return FALSE;
  }
  dump(r, bytes);

  const DWORD bpc = r.f.bytesPerChannel;
  if (bpc != 1 && bpc != 2) {
    DebugPrint(3, "******Get_Raw_Data_Info==>caliFormat.bytesPerChannel=%d IS INVALID!!", r.f.bytesPerChannel);
    gErrorCode = kErrNotSupported;
    return FALSE;
  }
  // Column averages over the rows; 16-bit samples are big-endian on the wire.
  std::vector<DWORD> average;
  try {
    average = cmddriver::RawColumnAverages(r.data.data(), r.rows(), r.samples(), bpc);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }

  // The window in signed arithmetic: the margins may leave it empty.
  const int ppl = static_cast<int>(r.ppl());
  int start = r.status.FB1stPixel * kFirstPixelFactor;
  int end = r.status.ADFFront1stPixel;
  if (start >= ppl) {
    DebugPrint(6, "***FW returns StartPixel = %d", start);
    start = kFallbackStart;
  }
  if (end == 0 || end > ppl) {
    DebugPrint(6, "***FW returns wEndPixel = %d", end);
    end = ppl;
  }
  start += kMargin;
  end -= kMargin;
  DebugPrint(6, "Get_Raw_Data_Info.StartPixel = %d, EndPixel = %d", start, end);
  cmddriver::RawExtremes(average, r.ppl(), r.f.ability1 == kLayoutPlanes, start, end, *info);
  static constexpr char kChannel[3] = {'R', 'G', 'B'};
  DebugPrint(6, "pRawInfo->Ability1 = %d", info->Ability1);
  for (int c = 0; c < 3; ++c) DebugPrint(6, "pRawInfo->max[%c] = %d", kChannel[c], info->max[c]);
  for (int c = 0; c < 3; ++c) DebugPrint(6, "pRawInfo->maxIndex[%c] = %d", kChannel[c], info->maxIndex[c]);
  for (int c = 0; c < 3; ++c) DebugPrint(6, "pRawInfo->min[%c] = %d", kChannel[c], info->min[c]);
  for (int c = 0; c < 3; ++c) DebugPrint(6, "pRawInfo->minIndex[%c] = %d", kChannel[c], info->minIndex[c]);
  DebugPrint(5, "CScanner::Get_Raw_Data_Info out");
  return TRUE;
}
