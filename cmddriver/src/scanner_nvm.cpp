// CScanner: the NVM block, edge data, the ultrasonic raw data and the flash
// RAM write of the base class.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/nvm_block.h"
#include "cmddriver/record_fields.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::low32;

void dump_nvm(const char* title, const NvmData& block) {
  DebugPrint(6, "%s", title);
  for (const std::string& line : cmddriver::nvm_dump(block)) DebugPrint(6, "%s", line.c_str());
  DebugPrint(6, "========================================");
}

// Compares just the six birth and first-scan date fields that Test_NVM writes.
bool same_dates(const NvmData& a, const NvmData& b) {
  return a.BornMonth == b.BornMonth && a.BornDay == b.BornDay && a.BornYear == b.BornYear &&
         a.FirstScanMonth == b.FirstScanMonth && a.FirstScanDay == b.FirstScanDay && a.FirstScanYear == b.FirstScanYear;
}

}  // namespace

BOOL CScanner::Read_NVM_Data(NvmData* data) {
  DebugPrint(5, "CScanner::Read_NVM_Data, pNvmData=0x%p", static_cast<void*>(data));
  // Zeroed first, so a device without NVM yields an all-zero block together with TRUE.
  std::memset(data, 0, sizeof(*data));
  if (!HasNvm()) {
    DebugPrint(5, "NVM not supported");
    return TRUE;
  }
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Read_NVM_Data");
    if (!access) return FALSE;
    result = m_pIoObject->SetReadCmd(kDataTypeNvm, data, sizeof(*data), 0, kDefaultReadDtq, 0, 0, 1);
    if (result) {
      // The numeric fields are converted straight after the read, so the dump and the caller see
      // them converted. Write_NVM_Data converts them back before sending.
      cmddriver::swap_nvm_numbers(*data);
      dump_nvm("============= Read NVM Data ============", *data);
    }
  }
  DebugPrint(5, "CScanner::Read_NVM_Data=%d", result);
  return result;
}

BOOL CScanner::Write_NVM_Data(NvmData* data, WORD dtq) {
  DebugPrint(5, "CScanner::Write_NVM_Data, pNvmData=0x%08x, DTQ=0x%04X", low32(data), dtq);
  // The function works on a copy, so the conversion before sending never changes the caller's
  // block.
  NvmData block = *data;
  if (!HasNvm()) {
    DebugPrint(5, "NVM not supported");
    return TRUE;
  }
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Write_NVM_Data");
    if (!access) return FALSE;
    dump_nvm("============= Write NVM Data ============", block);
    cmddriver::swap_nvm_numbers(block);
    result = m_pIoObject->SetSendCmd(kDataTypeNvmWrite, &block, sizeof(block), 0, dtq, 0, 0, 1);
  }
  DebugPrint(5, "CScanner::Write_NVM_Data=%d", result);
  return result;
}

BOOL CScanner::Initialize_NVM(void* init) {
  DebugPrint(5, "CScanner::Initialize_NVM, pNvmData=0x%08x", low32(init));
  if ((m_Inquiry.AbilityEx3 & 0x01) == 0) {
    DebugPrint(5, "NVM not supported, return TRUE");
    return TRUE;
  }
  DWORD size = 0;
  // The first four bytes give the size the caller filled. A size of 8 copies only 8 bytes, and a
  // size larger than the record is capped at the record's size.
  std::memcpy(&size, init, sizeof(size));
  // Bytes beyond the record's own size count as zero.
  NvmInitData record{};
  std::memcpy(&record, init, std::min<size_t>(size, sizeof(record)));
  DebugPrint(6, "pNvmData->DataSize=%d", size);
  DebugPrint(6, "pNvmData->SN=%.24s", record.SN);
  DebugPrint(6, "pNvmData->EN=%.19s", record.EN);
  NvmData current{};
  if (!Read_NVM_Data(&current)) return FALSE;
  const cmddriver::LocalDate today = cmddriver::driver_clock().today();
  // The new block is built from the current contents, the caller's record and today's date, then
  // written with the driver DTQ. A failed read stops before any write.
  NvmData block = cmddriver::initialized_nvm(current, record, today.month, today.day, today.year);
  const BOOL result = Write_NVM_Data(&block, kNvmDriverDtq);
  DebugPrint(5, "CScanner::Initialize_NVM=%d", result);
  return result;
}

BOOL CScanner::Test_NVM() {
  DebugPrint(5, "CScanner::Test_NVM");
  if ((m_Inquiry.AbilityEx3 & 0x01) == 0) {
    DebugPrint(5, "NVM not supported, return TRUE");
    return TRUE;
  }
  NvmData saved{};
  if (!Read_NVM_Data(&saved)) return FALSE;
  NvmData test = saved;
  // Each date field gets a distinct value, so a read-back that swaps fields fails the comparison.
  test.BornMonth = 2;
  test.BornDay = 1;
  test.BornYear = 3;
  test.FirstScanMonth = 5;
  test.FirstScanDay = 4;
  test.FirstScanYear = 6;
  if (!Write_NVM_Data(&test, kNvmDriverDtq)) return FALSE;
  // Once the test dates are in the device the saved block goes back, whatever
  // the read-back gives.
  NvmData readback{};
  const bool read = Read_NVM_Data(&readback) != FALSE;
  const bool restored = Write_NVM_Data(&saved, kNvmDriverDtq) != FALSE;
  // Both the read-back and the restore finish before the result is decided. TRUE needs both to
  // succeed and the read-back dates to match the test dates.
  const BOOL result = read && restored && same_dates(readback, test);
  DebugPrint(5, "CScanner::Test_NVM =%d", result);
  return result;
}

BOOL CScanner::Set_NVRAM_Value(void* data, DWORD bufSize, WORD wTag) {
  DebugPrint(5, "CScanner::Set_NVRAM_Value");
  if (!HasNvm()) {
    DebugPrint(5, "NVM not supported, return TRUE");
    return TRUE;
  }
  NvmData block{};
  // A read failure is kept in result, but the edit still runs on the block. An edit error
  // therefore still sets gErrorCode. The write needs a good read and an edit that asks for it, and
  // it uses the edit's DTQ.
  BOOL result = Read_NVM_Data(&block);
  const cmddriver::NvramEdit edit = cmddriver::apply_nvram_value(block, data, bufSize, wTag);
  if (edit.error != 0) {
    gErrorCode = edit.error;
    result = FALSE;
  } else if (result && edit.write) {
    result = Write_NVM_Data(&block, edit.dtq);
  }
  DebugPrint(5, "CScanner::Set_NVRAM_Value =%d", result);
  return result;
}

// Only the two edge fields for the given scan method change in the current NVM block, and all
// other fields are written back as read.
BOOL CScanner::Send_Edge_Data(EdgeData* edge, BYTE ScanMethod) {
  DebugPrint(5, "CScanner::Send_Edge_Data in");
  const EdgeData e = *edge;
  for (const auto& field : cmddriver::kEdgeDataFields) DebugPrint(6, "pEdgeData->%s = %u", field.name, field.read(e));
  for (int i = 0; i < 3; ++i) DebugPrint(6, "pEdgeData->wShadingTarget[%d] = %u", i, e.wShadingTarget[i]);

  const char* failure = nullptr;
  NvmData block{};
  if (!Read_NVM_Data(&block)) {
    failure = "Read_NVM_Data";
  } else if (ScanMethod == kScanMethodFlatbed) {
    block.LeadingEdgeFlatbed = e.FBLeading;
    block.SideEdgeFlatbed = e.FBLeftSide;
  } else if (ScanMethod == kScanMethodFeederFront) {
    block.LeadingEdgeADFFrontPage = e.ADF_Leading;
    block.SideEdgeADFFrontPage = e.ADF_Side;
  } else if (ScanMethod == kScanMethodFeederRear) {
    block.LeadingEdgeADFRearPage = e.ADF_ReverseLeading;
    block.SideEdgeADFRearPage = e.ADF_ReverseSide;
  } else {
    // An unknown method sets kErrBadValue and writes nothing.
    gErrorCode = kErrBadValue;
    failure = "unknown ScanMethod";
  }
  if (failure == nullptr && !Write_NVM_Data(&block, kNvmDriverDtq)) failure = "Write NVRAM";
  // One log line names the failed step. Read and write failures keep whatever error code their
  // calls set.
  if (failure != nullptr) DebugPrint(1, "CScanner::Send_Edge_Data. %s error=%d", failure, gErrorCode.load());
  const BOOL result = failure == nullptr;
  DebugPrint(5, "CScanner::Send_Edge_Data =%d", result);
  return result;
}

BOOL CScanner::Read_UltraSonic_Raw_Data(void* pBuffer, DWORD dwBufferSize) {
  DebugPrint(5, "CScanner::Read_UltraSonic_Raw_Data, dwBufferSize = %d", dwBufferSize);
  BOOL result = TRUE;
  // Devices without AbilityEx7 bit 0 return TRUE and leave the buffer untouched.
  if ((m_Inquiry.AbilityEx7 & 0x01) != 0) {
    const AccessScope access(*this, "Read_UltraSonic_Raw_Data");
    if (!access) return FALSE;
    result = m_pIoObject->SetReadCmd(kDataTypeUltrasonicRaw, pBuffer, dwBufferSize, 0, kDefaultReadDtq, 0, 0, 1);
  }
  DebugPrint(5, "CScanner::Read_UltraSonic_Raw_Data = %d", result);
  return result;
}

// Ignores every argument and always returns TRUE.
BOOL CScanner::Write_FlashRAM_Data(BYTE*, DWORD, BYTE) {
  DebugPrint(5, "CScanner::Write_FlashRAM_Data *** DO NOTHING***");
  return TRUE;
}
