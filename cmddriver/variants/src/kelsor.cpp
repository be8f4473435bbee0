/*
 * Reads, writes and initializes the Kelsor model's NVM block and sends its edge values. The
 * block's layout is the packed field table kOemFields, and swap_oem_numbers reverses each
 * multi-byte field to convert between device and host order: after a read, and before a write on a
 * copy, so callers always see host-order numbers. Initialize_NVM reads the current block, builds a
 * new one from today's date, fixed settings, the caller's serial, region and country and the
 * carried-over edge, magnification and shipment bytes, then writes it through Write_NVM_Data. Each
 * device command runs inside an AccessScope and returns FALSE when access is refused.
 */
#include "cmddriver/variants/kelsor.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/nvm_block.h"
#include "cmddriver/scan_modes.h"

namespace {

using cmddriver::low32;

// One field of the OEM layout: offset, width (1, 2 or 4 bytes; 0 for the
// 24-character serial number) and its name in the dumps.
struct OemField {
  size_t offset;
  size_t width;
  const char* name;
};

// Fields are contiguous, each starting where the previous one ends, with SN spanning bytes 46 to
// 70; this table order drives both swapping and dumping.
constexpr OemField kOemFields[] = {
    {0, 4, "PadScanCount"},
    {4, 4, "ADFSingleModeScanCount"},
    {8, 4, "ADFDuplexModeScanCount"},
    {12, 4, "FlatbedScanCount"},
    {16, 2, "LeadingEdgeFlatbed"},
    {18, 2, "SideEdgeFlatbed"},
    {20, 2, "LeadingEdgeADFFrontPage"},
    {22, 2, "SideEdgeADFFrontPage"},
    {24, 2, "LeadingEdgeADFRearPage"},
    {26, 2, "SideEdgeADFRearPage"},
    {28, 2, "BornMonth"},
    {30, 2, "BornDay"},
    {32, 2, "BornYear"},
    {34, 2, "FirstScanMonth"},
    {36, 2, "FirstScanDay"},
    {38, 2, "FirstScanYear"},
    {40, 2, "VerticalMagnification"},
    {42, 2, "HorizontalMagnification"},
    {44, 1, "CCDType"},
    {45, 1, "ScanSpeed"},
    {46, 0, "SN"},
    {70, 2, "PowerSavingTime"},
    {72, 1, "PowerSupplyContol"},
    {73, 1, "RegionCode"},
    {74, 1, "CountryCode"},
    {75, 1, "KelsorReserved2"},
    {76, 2, "LeadingEdgeFletbedShipment"},
    {78, 2, "SideEdgeFletbedShipment"},
    {80, 2, "LeadingEdgeADFFrontPageShipment"},
    {82, 2, "SideEdgeADFFrontPageShipment"},
    {84, 4, "PickRollerScanCount"},
    {88, 1, "MultiPageDetec"},
    {89, 1, "Reserved1"},
    {90, 2, "ADFExtraLength"},
};
// The write dump ends with PickRollerScanCount.
constexpr size_t kWriteDumpFields = 31;
// Breaks the build if reordering the table would make the write dump stop at another field; with
// 31 fields it omits MultiPageDetec, Reserved1 and ADFExtraLength.
static_assert(std::string_view(kOemFields[kWriteDumpFields - 1].name) == "PickRollerScanCount");

// Offsets of the OEM block's fields that Initialize_NVM writes.
constexpr size_t kBornMonth = 28, kBornDay = 30, kBornYear = 32;
constexpr size_t kEdgesFirst = 16, kEdgesEnd = 28;                    // the six edge values
constexpr size_t kMagnificationsFirst = 40, kMagnificationsEnd = 46;  // both magnifications, CCDType, ScanSpeed
constexpr size_t kSerial = 46, kPowerSavingTime = 70, kPowerSupply = 72, kRegion = 73, kCountry = 74;
// Half-open ranges like the ones above: 76 up to 84 covers the four 2-byte shipment edge values.
constexpr size_t kShipmentFirst = 76, kShipmentEnd = 84;
constexpr size_t kMultiPageDetect = 88, kAdfExtraLength = 90;
constexpr WORD kNewPowerSavingTime = 15;
constexpr WORD kNewAdfExtraLength = 6515;

// Raw byte view, so fields are reached by their kOemFields offsets.
BYTE* bytes_of(NvmData& block) { return reinterpret_cast<BYTE*>(&block); }

// Host-order numbers of the block in the caller's buffer.
DWORD host_value(const BYTE* block, const OemField& field) {
  // The field's bytes land in the low bytes of a zeroed DWORD, so narrower fields carry no stray
  // high bytes; a 2-byte result is cut back to a WORD.
  DWORD value = 0;
  std::memcpy(&value, block + field.offset, field.width);
  return field.width == 2 ? static_cast<WORD>(value) : value;
}

// Stores in host order; the write path swaps it to device order later.
void put_host16(BYTE* block, size_t offset, WORD value) { std::memcpy(block + offset, &value, sizeof(value)); }

// Converts the multi-byte fields between device and host order (its own inverse).
void swap_oem_numbers(BYTE* block) {
  for (const OemField& field : kOemFields) {
    // SN (width 0) and 1-byte fields stay untouched; bytes 12 34 at offset 16 become 34 12.
    if (field.width > 1) std::reverse(block + field.offset, block + field.offset + field.width);
  }
}

// Dumps only the first `fields` entries; SN prints at most 24 characters, since it need not end in
// a zero byte.
void dump_oem(const char* title, const char* closing, const BYTE* block, size_t fields) {
  DebugPrint(6, "%s", title);
  for (size_t i = 0; i < fields; ++i) {
    const OemField& field = kOemFields[i];
    if (field.width == 0) {
      DebugPrint(6, "%s = %.24s", field.name, reinterpret_cast<const char*>(block + field.offset));
    } else {
      DebugPrint(6, "%s = %u", field.name, host_value(block, field));
    }
  }
  DebugPrint(6, "%s", closing);
}

}  // namespace

BOOL CKelsor::Read_NVM_Data(NvmData* data) {
  // The caller's block is zeroed first, even when access is then refused.
  std::memset(data, 0, sizeof(*data));
  DebugPrint(5, "CKelsor::Read_NVM_Data, pNvm=0x%p", static_cast<void*>(data));
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Read_NVM_Data");
    if (!access) return FALSE;
    // No test of the NVM ability bits: this model always keeps its block.
    result = m_pIoObject->SetReadCmd(kDataTypeNvm, data, sizeof(*data), 0, kDefaultReadDtq, 0, 0, 1);
    if (result) {
      // Swapped only on success, and then the full table is dumped in host order.
      swap_oem_numbers(bytes_of(*data));
      dump_oem("============= Read NVM Data ============", "========================================", bytes_of(*data),
               std::size(kOemFields));
    }
  }
  DebugPrint(5, "CKelsor::Read_NVM_Data=%d", result);
  return result;
}

BOOL CKelsor::Write_NVM_Data(NvmData* data, WORD dtq) {
  DebugPrint(5, "CKelsor::Write_NVM_Data, pNvmData=0x%08x, DTQ=0x%04X", low32(data), dtq);
  // Works on a copy, so the caller's block stays in host order after the swap.
  NvmData block = *data;
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Write_NVM_Data");
    if (!access) return FALSE;
    // Dumped before the swap, while the numbers are still in host order.
    dump_oem("============= Write NVM Data ============", "=========================================", bytes_of(block),
             kWriteDumpFields);
    swap_oem_numbers(bytes_of(block));
    result = m_pIoObject->SetSendCmd(kDataTypeNvmWrite, &block, sizeof(block), 0, dtq, 0, 0, 1);
  }
  DebugPrint(5, "CKelsor::Write_NVM_Data=%d", result);
  return result;
}

BOOL CKelsor::Initialize_NVM(void* init) {
  DebugPrint(5, "CKelsor::Initialize_NVM, pNvmData=0x%08x", low32(init));
  // The caller's record, and the private copy of the bytes its DataSize
  // declares valid (zero beyond them).
  NvmInitData record{};
  // Always takes a full record from init, so init must point at one even when DataSize is smaller.
  std::memcpy(&record, init, sizeof(record));
  const BYTE* mac = record.MacAddress;
  DebugPrint(6, "pNvmData->DataSize=%d", record.DataSize);
  // The texts need not end in a zero byte: at most their field width.
  DebugPrint(6, "pNvmData->SN=%.24s", record.SN);
  DebugPrint(6, "pNvmData->EN=%.16s", record.EN);
  DebugPrint(6, "pNvmData->CSIC_Code=%d", record.CSIC_Code);
  DebugPrint(6, "pNvmData->RegionCode=%d", record.RegionCode);
  DebugPrint(6, "pNvmData->CountryCode=%d", record.CountryCode);
  DebugPrint(6, "pNvmData->CCDType=%d", record.CCDType);
  DebugPrint(6, "pNvmData->MacAddress=%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  NvmInitData copy{};
  // Takes at most DataSize bytes, capped at the record size; a DataSize too small to reach SN
  // leaves the serial written below as zero bytes.
  std::memcpy(&copy, init, std::min<size_t>(record.DataSize, sizeof(copy)));
  // Today's date becomes the birth date below.
  const cmddriver::LocalDate today = cmddriver::driver_clock().today();

  NvmData current{};
  // The current block supplies the carried-over bytes; if it cannot be read, nothing is written.
  if (!Read_NVM_Data(&current)) return FALSE;
  const BYTE* now = bytes_of(current);
  // Every field not set below stays zero, so the scan counters, the first-scan date,
  // PickRollerScanCount and the reserved bytes are cleared.
  NvmData fresh{};
  BYTE* block = bytes_of(fresh);
  // Host order like a read block, since Write_NVM_Data swaps before sending.
  put_host16(block, kBornMonth, today.month);
  put_host16(block, kBornDay, today.day);
  put_host16(block, kBornYear, today.year);
  put_host16(block, kPowerSavingTime, kNewPowerSavingTime);
  block[kPowerSupply] = 1;
  block[kMultiPageDetect] = 1;
  put_host16(block, kAdfExtraLength, kNewAdfExtraLength);
  std::memcpy(block + kSerial, copy.SN, cmddriver::kNvmSerialSize);
  // Region and country come from the caller's record whatever its DataSize.
  block[kRegion] = record.RegionCode;
  block[kCountry] = record.CountryCode;
  // Raw bytes from the read block, which is already in host order, so the write swap returns them
  // to the order the device sent.
  std::copy(now + kEdgesFirst, now + kEdgesEnd, block + kEdgesFirst);
  std::copy(now + kMagnificationsFirst, now + kMagnificationsEnd, block + kMagnificationsFirst);
  std::copy(now + kShipmentFirst, now + kShipmentEnd, block + kShipmentFirst);
  // The driver's own DTQ is used rather than one from the caller.
  const BOOL result = Write_NVM_Data(&fresh, kNvmDriverDtq);
  DebugPrint(5, "CKelsor::Initialize_NVM=%d", result);
  return result;
}

// Sends one scan method's two edge values in two steps, first the NVM address and then both values
// big-endian; 16, 20 and 24 are the offsets of the matching leading and side pairs in kOemFields.
BOOL CKelsor::Send_Edge_Data(EdgeData* edge, BYTE ScanMethod) {
  DebugPrint(5, "CKelsor::Send_Edge_Data in");
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Send_Edge_Data");
    if (!access) return FALSE;
    try {
      // The NVM address of the method's pair of edge values.
      WORD address = 0;
      WORD first = 0, second = 0;
      switch (ScanMethod) {
        case kScanMethodFlatbed: address = 16, first = edge->FBLeading, second = edge->FBLeftSide; break;
        case kScanMethodFeederFront: address = 20, first = edge->ADF_Leading, second = edge->ADF_Side; break;
        case kScanMethodFeederRear:
          address = 24, first = edge->ADF_ReverseLeading, second = edge->ADF_ReverseSide;
          break;
        // An unknown method sets gErrorCode and sends nothing.
        default: gErrorCode = kErrBadValue; throw "unknown ScanMethod";
      }
      BYTE where[2];
      // Address 20 goes out as bytes 00 14.
      cmddriver::store_be(where, address, 2);
      if (!m_pIoObject->SetSendCmd(kDataTypeNvmAddress, where, sizeof(where), 0, 0, 0, 0, 1)) throw "Send 0xD0";
      BYTE values[4];
      cmddriver::store_be(values, first, 2);
      cmddriver::store_be(values + 2, second, 2);
      // Each failing send throws its step name, which the catch logs with gErrorCode while result
      // stays FALSE.
      if (!m_pIoObject->SetSendCmd(kDataTypeNvmWrite, values, sizeof(values), 0, 0, 0, 0, 1)) throw "Send 0x85";
      result = TRUE;
    } catch (const char* failed) {
      DebugPrint(1, "CKelsor::Send_Edge_Data. ** %s fail **, gErrorCode = %d", failed, gErrorCode.load());
    }
  }
  DebugPrint(5, "CKelsor::Send_Edge_Data=%d", result);
  return result;
}
