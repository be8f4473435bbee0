// CScanner: the ability records and the tagged general operation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cmddriver/ability_records.h"
#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/record_fields.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::bit;
using cmddriver::low32;

// Byte count of the accessories status READ. Only bit 0 of the first byte is examined after the
// READ.
constexpr DWORD kAccessoryLength = 8;
// Entries in one JPEG quantization table. The luma table starts at offset 0 of JPEGQuantTables and
// the chroma table starts this many bytes after it.
constexpr size_t kJpegTableSize = 64;

// The model name kept in the NVM block is used when it starts with a
// nonzero byte and is not erased (all 0xFF).
bool nvm_name_erased(const NvmData& nvm) {
  // True only when every byte of the name field is 0xFF. A field of mixed bytes, or one that is
  // all zero, does not count as erased.
  return std::all_of(std::begin(nvm.FormalName), std::end(nvm.FormalName),
                     [](char c) { return static_cast<BYTE>(c) == 0xFF; });
}

// Logs the basic record at level 6. The model is printed with at most eight characters because the
// field need not be terminated. The remaining fields come from the shared field table.
void log_ability(const ScannerAbility& a) {
  DebugPrint(6, "===========ScannerAbility===========");
  DebugPrint(6, "Model = %.8s", a.Model);
  DebugPrint(6, "FWversion = %c%c%c%c", a.FWversion[0], a.FWversion[1], a.FWversion[2], a.FWversion[3]);
  cmddriver::dump_fields(6, cmddriver::kScannerAbilityFields, a);
  DebugPrint(6, "====================================");
}

// Logs the extended record the same way. Each string field is printed with the fixed width that
// bounds it, and the two arrays are printed element by element.
void log_ability_ex(const ScannerAbilityEx& a) {
  DebugPrint(6, "===========ScannerAbilityEx===========");
  DebugPrint(6, "VendorName = %.12s", a.VendorName);
  DebugPrint(6, "ModelName = %.20s", a.ModelName);
  DebugPrint(6, "FirmwareVersion = %.8s", a.FirmwareVersion);
  DebugPrint(6, "PortType = %.12s", a.PortType);
  DebugPrint(6, "PortAddress = %.8s", a.PortAddress);
  for (int i = 0; i < 8; ++i) DebugPrint(6, "HalftoneIndex[%d] = %d", i, a.HalftoneIndex[i]);
  cmddriver::dump_fields(6, cmddriver::kScannerAbilityExFields, a);
  for (int i = 0; i < 5; ++i) DebugPrint(6, "Reserve[%d] = %d", i, a.Reserve[i]);
  DebugPrint(6, "======================================");
}

// Element size of a general-operation data type.
size_t element_size(DWORD type) {
  // Returns the width in bytes of one element of a data type code. Any code not listed here,
  // including 1 and 2, counts as one byte, so General_Operation does not reverse its bytes.
  switch (type) {
    case 3:
    case 7:
    case 11: return 2;
    case 4:
    case 8:
    case 12:
    case 14: return 4;
    case 5:
    case 13:
    case 15: return 8;
    default: return 1;
  }
}

// These names appear only in log lines. The default case covers every code that element_size
// treats as one byte.
const char* type_name(DWORD type) {
  switch (type) {
    case 3: return "CX_SHORT";
    case 4: return "CX_LONG";
    case 5: return "CX_RATIONAL";
    case 7: return "CX_WORD";
    case 8: return "CX_DWORD";
    case 11: return "CX_SSHORT";
    case 12: return "CX_SLONG";
    case 13: return "CX_SRATIONAL";
    case 14: return "CX_FLOAT";
    case 15: return "CX_DOUBLE";
    default: return "1 Byte type";
  }
}

// The two JPEG quantization table tags are the only tags whose SEND data General_Operation stores.
constexpr WORD kTagJpegLuma = 0x4001;
constexpr WORD kTagJpegChroma = 0x4002;

// For tags 0 to 21 the array index equals the tag number. The gaps (0, 9 and 15 to 18) read
// "other", as does any tag past the end of the array. The two JPEG tags are checked before the
// array.
const char* tag_name(WORD tag) {
  static constexpr const char* kNames[] = {"other",
                                           "TAG_OVERSCAN_MAX_HEAD_ATTACH",
                                           "TAG_OVERSCAN_MAX_HEAD_TRUNCATE",
                                           "TAG_OVERSCAN_MAX_TAIL_ATTACH",
                                           "TAG_OVERSCAN_MAX_TAIL_TRUNCATE",
                                           "TAG_OVERSCAN_MAX_LEFT_ATTACH",
                                           "TAG_OVERSCAN_MAX_LEFT_TRUNCATE",
                                           "TAG_OVERSCAN_MAX_RIGHT_ATTACH",
                                           "TAG_OVERSCAN_MAX_RIGHT_TRUNCATE",
                                           "other",
                                           "TAG_DEVICE_INTERNEL_NAME",
                                           "TAG_ADF_HARD_MAXIMUM_LENGTH",
                                           "TAG_MICR_STATUS",
                                           "TAG_ADF_EOP_TO_GAP_LENGTH",
                                           "TAG_ORIGINAL_SIZE_OPTIMIZATIION_STYLE",
                                           "other",
                                           "other",
                                           "other",
                                           "other",
                                           "TAG_OVERSCAN_MAX_HEAD_ATTACH_1ST_PAGE",
                                           "TAG_AVAILABLE_ADF_TRAYS",
                                           "TAG_ADF_PAPER_ALIGNMENT"};
  if (tag == kTagJpegLuma) return "TAG_JPEG_QT_Y (LumaTable)";
  if (tag == kTagJpegChroma) return "TAG_JPEG_QT_C (ChromaTable)";
  return tag < std::size(kNames) ? kNames[tag] : "other";
}

// A READ tag's value: its width in bytes (0: nothing is written) and value.
struct TagValue {
  // A width of 0 means the caller's zeroed buffer is the answer. Widths 1, 2 and 4 select how the
  // value is stored.
  size_t width = 0;
  DWORD value = 0;
};

}  // namespace

// With no transport the call fails with kErrNoDevice before any access is requested. Otherwise the
// readiness check, the conversion and the optional accessory read all run while the access scope
// is held. Any failure is logged only after the scope ends.
BOOL CScanner::Get_Scanner_Ability(ScannerAbility* ability, BYTE index) {
  DebugPrint(5, "CScanner::Get_Scanner_Ability, pAbility = 0x%08X, index = %d", low32(ability), index);
  if (m_pIoObject == nullptr) {
    gErrorCode = kErrNoDevice;
    return FALSE;
  }
  const char* failure = nullptr;
  {
    const AccessScope access(*this, "Get_Scanner_Ability");
    // When access is refused the call returns at once, without the failure log.
    if (!access) return FALSE;
    if (!m_pIoObject->TestUnitReady(0)) {
      failure = "Test unit ready error";
    } else if (!InquiryToAbility(ability, m_Inquiry)) {
      failure = "InquirytoAbility error";
    } else if (!m_Quirks.bHalvorn && (ability->ScanMethod & kScannerTypeFeederBits) != 0 &&
               (bit(m_Inquiry.AbilityEx4, 7) || m_Quirks.bForceReadAccessories)) {
      BYTE status[kAccessoryLength] = {};
      if (!m_pIoObject->SetReadCmd(kDataTypeAccessories, status, kAccessoryLength, 0, kDefaultReadDtq, 0, 0, 1)) {
        failure = "Read accessories error";
      } else if ((status[0] & 0x01) == 0) {
        ability->ScanMethod = static_cast<BYTE>(cmddriver::scan_method_without_feeder(ability->ScanMethod, 0x8B));
      }
    }
  }
  if (failure != nullptr) DebugPrint(1, "CScanner::Get_Scanner_Ability, %s, gErrorCode=%d", failure, gErrorCode.load());
  // TRUE only when no step recorded a failure.
  const BOOL result = failure == nullptr;
  DebugPrint(5, "CScanner::Get_Scanner_Ability, out=%d", result);
  return result;
}

BOOL CScanner::InquiryToAbility(ScannerAbility* ability, const InquiryData& inquiry) {
  // The record is filled from the inquiry first. If reading the NVM fails, the call returns FALSE:
  // *ability is already filled, but the cached m_pAbility is left unchanged.
  cmddriver::fill_ability(inquiry, *ability);
  if (!m_Quirks.bHalvorn && !m_Quirks.bKelsor && !m_Quirks.bNoReadModelNameFromNvram) {
    NvmData nvm{};
    if (!Read_NVM_Data(&nvm)) {
      DebugPrint(1, "InquiryToAbility.Read_NVM_Data fail");
      return FALSE;
    }
    // Exactly 8 bytes are copied, with no terminator added. This matches the %.8s width used when
    // logging Model.
    if (nvm.FormalName[0] != 0 && !nvm_name_erased(nvm)) std::memcpy(ability->Model, nvm.FormalName, 8);
  }
  log_ability(*ability);
  // The cached copy is created on the first success and overwritten on each later success.
  if (m_pAbility == nullptr) m_pAbility = std::make_unique<ScannerAbility>();
  *m_pAbility = *ability;
  return TRUE;
}

// Follows the same shape as Get_Scanner_Ability. TestUnitReady is the only failure reported here;
// after that the result is whatever InquiryToAbilityEx returns.
BOOL CScanner::Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index) {
  DebugPrint(5, "CScanner::Get_Scanner_AbilityEx, pAbilityEx = 0x%08X, index = %d", low32(ability), index);
  if (m_pIoObject == nullptr) {
    gErrorCode = kErrNoDevice;
    return FALSE;
  }
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Get_Scanner_AbilityEx");
    if (!access) return FALSE;
    result = m_pIoObject->TestUnitReady(0);
    if (!result) {
      DebugPrint(1, "CScanner::Get_Scanner_AbilityEx, %s, gErrorCode=%d", "Test unit ready error", gErrorCode.load());
    } else {
      result = InquiryToAbilityEx(ability, m_Inquiry);
    }
  }
  DebugPrint(5, "CScanner::Get_Scanner_AbilityEx, out=%d", result);
  return result;
}

BOOL CScanner::InquiryToAbilityEx(ScannerAbilityEx* ability, const InquiryData& inquiry) {
  BOOL result = TRUE;
  NvmData nvm{};
  // The NVM is read only when none of the three quirks is set. A failed read just makes nvm_name
  // false; unlike in InquiryToAbility, it is not an error.
  const bool nvm_name =
      !m_Quirks.bHalvorn && !m_Quirks.bKelsor && !m_Quirks.bNoReadModelNameFromNvram && Read_NVM_Data(&nvm);
  // An erased name is zeroed and written back, and the write result is not checked. The zeroed
  // name then fails the FormalName[0] test further down, so inquiry data supply ModelName.
  if (nvm_name && nvm_name_erased(nvm)) {
    std::memset(nvm.FormalName, 0, sizeof(nvm.FormalName));
    Write_NVM_Data(&nvm, kNvmDriverDtq);
  }

  cmddriver::FeederState feeder = cmddriver::FeederState::none;
  // The feeder state can only move from none to present, and then from present to detached.
  if ((inquiry.ScannerType & kScannerTypeFeederBits) != 0) {
    feeder = cmddriver::FeederState::present;
    if (!m_Quirks.bHalvorn && (m_Quirks.bForceReadAccessories || bit(inquiry.AbilityEx4, 7))) {
      BYTE status[kAccessoryLength] = {};
      if (!m_pIoObject->SetReadCmd(kDataTypeAccessories, status, kAccessoryLength, 0, kDefaultReadDtq, 0, 0, 1)) {
        // Without a status the feeder counts as attached, as Get_ADF_Status assumes.
        DebugPrint(5, "Get_ADF_Status.Read accessories error = %d", gErrorCode.load());
        // A failed READ makes the call return FALSE. The record is still filled and cached, with
        // the feeder counted as present.
        result = FALSE;
      } else if ((status[0] & 0x01) == 0) {
        feeder = cmddriver::FeederState::detached;
      }
    }
  }
  // This runs even when the result is already FALSE.
  cmddriver::fill_ability_ex(inquiry, PixelBoundTable, m_Quirks, feeder, m_pIoObject->GetIOTypeName(),
                             m_pIoObject->GetDeviceName(), *ability);
  // ModelName is cleared first, so any bytes past the copied NVM name are zero.
  if (nvm_name && nvm.FormalName[0] != 0) {
    std::memset(ability->ModelName, 0, sizeof(ability->ModelName));
    std::memcpy(ability->ModelName, nvm.FormalName, sizeof(nvm.FormalName));
  }
  // The record is cached before it is logged, and it is cached even when the result is FALSE.
  if (m_pAbilityEx == nullptr) m_pAbilityEx = std::make_unique<ScannerAbilityEx>();
  *m_pAbilityEx = *ability;
  log_ability_ex(*ability);
  return result;
}

BOOL CScanner::General_Operation(BYTE Op, WORD Tag, DWORD DataType, WORD wDataCount, void* pBuffer) {
  constexpr BYTE kRead = 1;
  constexpr BYTE kSend = 2;
  // A zero count succeeds without touching the buffer. From here on, wDataCount is at least 1.
  if (wDataCount == 0) return TRUE;
  // SEND is accepted only for tags 0x4000 to 0xC000. Any other tag succeeds silently with the
  // buffer untouched.
  if (Op == kSend && (Tag < 0x4000 || Tag > 0xC000)) return TRUE;
  auto* buffer = static_cast<BYTE*>(pBuffer);
  const size_t element = element_size(DataType);
  const size_t capacity = element * wDataCount;
  // Each element of a multi-byte type is byte-reversed in place. For example, type 4 with count 2
  // reverses bytes 0 to 3 and bytes 4 to 7. On READ the memset that follows wipes this; on SEND
  // the reversed bytes are what gets used.
  for (size_t offset = 0; element > 1 && offset < capacity; offset += element) {
    std::reverse(buffer + offset, buffer + offset + element);
  }
  // A READ answer starts from all zeros over the element-size times count bytes, so any byte the
  // switch leaves unwritten reads as 0.
  if (Op == kRead) std::memset(buffer, 0, capacity);
  // An op other than READ or SEND still had its buffer reversed before it returns here.
  if (Op != kRead && Op != kSend) return TRUE;

  const char* name = tag_name(Tag);
  const char* type = type_name(DataType);
  if (Tag == kTagJpegLuma || Tag == kTagJpegChroma) {
    // The luma and chroma tables are 64 bytes each, stored back to back.
    BYTE* table = JPEGQuantTables + (Tag == kTagJpegLuma ? 0 : kJpegTableSize);
    // A table moves only when the caller's buffer holds all of it.
    const bool fits = capacity >= kJpegTableSize;
    if (fits && Op == kSend) std::memcpy(table, buffer, kJpegTableSize);
    if (fits && Op == kRead) std::memcpy(buffer, table, kJpegTableSize);
    // The log reports out = 1 even when the buffer was too small and nothing was copied.
    DebugPrint(2, "CScanner::General_Operation, Tag = %s, Datatype=%s, op=%s, out = %d", name, type,
               Op == kRead ? "READ" : "SEND", TRUE);
    for (size_t row = 0; row < 8; ++row) {
      const BYTE* r = table + 8 * row;
      DebugPrint(2, "    0x%02x  0x%02x  0x%02x  0x%02x  0x%02x  0x%02x  0x%02x  0x%02x", r[0], r[1], r[2], r[3], r[4],
                 r[5], r[6], r[7]);
    }
    return TRUE;
  }
  // A SEND of any other in-range tag is only logged.
  if (Op != kRead) {
    DebugPrint(2, "CScanner::General_Operation, Tag = %s, Datatype=%s, return value = %d, out = %d", name, type,
               buffer[0], TRUE);
    return TRUE;
  }

  const InquiryData& q = m_Inquiry;
  // Returns 0 when the feature bit is clear. Otherwise it returns the device's length, or the
  // fallback when the device reports 0. For example, left overscan with bit 4 set and length 0
  // gives 40.
  auto overscan = [](bool supported, WORD length, WORD fallback) -> TagValue {
    return {2, supported ? (length != 0 ? length : fallback) : 0u};
  };
  TagValue value;
  switch (Tag) {
    // Each attach tag and its truncate tag get the same answer.
    case 1:
    case 2: value = overscan(bit(q.AbilityEx5, 2), q.MaximumTopAttachLength, 120); break;
    case 3:
    case 4: value = overscan(bit(q.AbilityEx5, 2), q.MaximumBottomAttachLength, 120); break;
    case 5:
    case 6: value = overscan(bit(q.AbilityEx7, 4), q.MaximumLeftAttachLength, 40); break;
    case 7:
    case 8: value = overscan(bit(q.AbilityEx7, 4), q.MaximumRightAttachLength, 40); break;
    case 10: {
      // The internal name: at most 16 characters, terminated within wDataCount bytes.
      char text[17] = {};
      // wDataCount is at least 1 here, so n lies between 0 and 16. For example, wDataCount 5 gives
      // n = 4.
      const size_t n = std::min<size_t>(16, wDataCount - 1u);
      std::memcpy(text, q.ProductIdent, n);
      // Trailing spaces are cut back to the last non-space character. text[n] is already zero.
      for (size_t end = n; end > 0 && text[end - 1] == ' '; --end) text[end - 1] = '\0';
      // The n + 1 bytes written never exceed wDataCount, because n is at most wDataCount − 1. For
      // example, count 5 writes 4 characters and the terminator.
      std::memcpy(buffer, text, n + 1);
      DebugPrint(2, "CScanner::General_Operation, Tag = %s, Datatype=%s, return value = %s, out = %d", name, type, text,
                 TRUE);
      return TRUE;
    }
    case 11: {
      // High byte 1 with low part 0x2000 gives 0x12000.
      const DWORD hard = q.ADFHardMaxLengthHighByte * 65536u + q.ADFHardMaxLength;
      // The answer is 0 in any of three cases: bit 1 of AbilityEx7 is set, ADFMaxLength is 0xFFFF,
      // or the hard length does not exceed ADFMaxLength.
      const bool none = bit(q.AbilityEx7, 1) || q.ADFMaxLength == 0xFFFF || hard <= q.ADFMaxLength;
      value = {4, none ? 0 : hard};
      break;
    }
    case 12: value = {1, 0}; break;
    case 13: value = {2, q.EOPtoGapLength}; break;
    case 14: value = {1, q.OriginalSizeOptimizationStyle}; break;
    case 15:
    case 16:
    case 17:
    // These tags return with the zeroed buffer and no log line.
    case 18: return TRUE;
    case 19: value = {2, q.MaximumTopAttachLength1stPage}; break;
    case 20: value = {4, 0}; break;
    case 21: value = {1, 0}; break;
    // Any unlisted tag keeps width 0, so the answer is the zeroed buffer.
    default: break;
  }
  // A value is written only when the caller's buffer holds its width.
  if (value.width != 0 && capacity >= value.width) {
    if (value.width == 1) buffer[0] = static_cast<BYTE>(value.value);
    if (value.width == 2) {
      // A width-2 value is cut to a WORD and stored in host byte order.
      const auto word = static_cast<WORD>(value.value);
      std::memcpy(buffer, &word, sizeof(word));
    }
    if (value.width == 4) std::memcpy(buffer, &value.value, sizeof(value.value));
  }
  // For a width-0 tag the log shows the first buffer byte, which the memset has made zero.
  const DWORD logged = value.width != 0 ? value.value : buffer[0];
  // The two format strings differ only in spacing, and the shorter one is used for tags 1 to 4.
  DebugPrint(2,
             Tag >= 1 && Tag <= 4 ? "CScanner::General_Operation, Tag=%s, Datatype=%s, return value = %d, out = %d"
                                  : "CScanner::General_Operation, Tag = %s, Datatype=%s, return value = %d, out = %d",
             name, type, logged, TRUE);
  return TRUE;
}
