// CDovrin: the multifunction services, each a short sequence of the family's
// functions in raw mode under the device's access control: the raw scan's
// parameters and format, raw flash data, the multifunction flash, backup
// files, the panel, the application list, the fax board and the finish
// command. Records cross the wire little-endian.
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/dovrin.h"
#include "cmddriver/variants/dovrin_protocol.h"
#include "mk900/family3.h"
#include "platform/byte_order.h"

namespace {

using platform::load_le16;
using platform::load_le32;
using platform::store_le16;
using platform::store_le32;

// Each of the family's record sizes below is the byte count one Send or Receive carries. encode
// fills 22 of these 32 bytes: four 16-bit fields at 0-7, ten single bytes at 8-17 and the 32-bit
// carriage steps at 18-21.
constexpr DWORD kRawParameterBlock = 32;
// The reply holds 19 little-endian 16-bit words (19 × 2 = 38). decode_format converts each of
// them, and log_format names each of them.
constexpr DWORD kRawFormatSize = 38;
// One flash-area record: the type at byte 0, the address at 4, the total size at 8, the used size
// at 12 and the flag byte at 24.
constexpr DWORD kAreaRecordSize = 32;
// Only the first 4 bytes carry the flash address; the other 60 bytes go out as zeros.
constexpr DWORD kOperationBlock = 64;
// The backup reply carries the file size at byte 0 and the file type at byte 4, both 32-bit
// little-endian.
constexpr DWORD kBackupInfoSize = 20;
// The panel reply carries six 32-bit values at bytes 0 to 20. Each is narrowed into its PanelInfo
// field.
constexpr DWORD kPanelSize = 40;
// The parameter picks which part of a function is read or sent: the info or the data, the list or
// the key, the area count or the area records.
constexpr WORD kParamBackupInfo = 0;
constexpr WORD kParamBackupData = 1;
constexpr WORD kParamAppList = 0;
constexpr WORD kParamAppListKey = 1;
constexpr WORD kParamAreaCount = 0;
constexpr WORD kParamAreas = 1;

// ScanMode codes written into the raw parameter record by Send_Raw_Data_Control.
constexpr WORD kRawModeColor = 5;
constexpr WORD kRawModeTrueGray = 4;
constexpr WORD kRawModeGray = 2;
constexpr BYTE kDefaultShading = 2;
constexpr BYTE kMaxShading = 3;
constexpr BYTE kUnitValue = 100;  // exposures and gains of the true grey channel
constexpr WORD kRawLines = 10;
constexpr DWORD kCapabilityTrueGray = 0x10;  // ScannerCapability: the device scans true grey
constexpr BYTE kCapabilityFax = 0x04;        // DeviceCapability byte 1
constexpr BYTE kFlashInfoRawSize = 0x04;     // FlashRAMInfo.Ability1: FlashRamSize[2] is the raw data's

// The block is zeroed first, so bytes 22-31, which no field uses, go out as zeros whatever the
// stack held.
void encode(const DovrinRawParameter& p, BYTE (&block)[kRawParameterBlock]) {
  std::memset(block, 0, sizeof block);
  store_le16(block, p.LineNumber);
  store_le16(block + 2, p.Resolution);
  store_le16(block + 4, p.ScanMode);
  store_le16(block + 6, p.ScanSource);
  // The wire order of the ten single-byte fields is the order of this array, not the order in
  // which the struct declares them.
  const BYTE bytes[] = {p.RExposure, p.GExposure, p.BExposure,    p.TrueGrayExp, p.RGain,
                        p.GGain,     p.BGain,     p.TrueGrayGain, p.Shading,     p.Flag};
  std::memcpy(block + 8, bytes, sizeof bytes);
  store_le32(block + 18, p.CarriageSteps);
}

// Each word is turned from wire order into host order before the copy. For example, reply bytes
// 0x80 0x02 at offset 0 give 640 in the first field. The memcpy then fills DovrinRawFormat from
// the converted words in reply order.
DovrinRawFormat decode_format(const BYTE (&reply)[kRawFormatSize]) {
  WORD fields[kRawFormatSize / 2];
  for (size_t i = 0; i < std::size(fields); ++i) fields[i] = load_le16(reply + 2 * i);
  DovrinRawFormat format;
  std::memcpy(&format, fields, sizeof format);
  return format;
}

void log_parameter(const DovrinRawParameter& p) {
  DebugPrint(6, "m_CXMFP_RawParameter.LineNumber  = %d", p.LineNumber);
  DebugPrint(6, "m_CXMFP_RawParameter.Resolution  = %d", p.Resolution);
  DebugPrint(6, "m_CXMFP_RawParameter.ScanMode    = %d", p.ScanMode);
  DebugPrint(6, "m_CXMFP_RawParameter.ScanSource  = %d", p.ScanSource);
  DebugPrint(6, "m_CXMFP_RawParameter.RExposure   = %d", p.RExposure);
  DebugPrint(6, "m_CXMFP_RawParameter.GExposure   = %d", p.GExposure);
  DebugPrint(6, "m_CXMFP_RawParameter.BExposure   = %d", p.BExposure);
  DebugPrint(6, "m_CXMFP_RawParameter.TrueGrayExp = %d", p.TrueGrayExp);
  DebugPrint(6, "m_CXMFP_RawParameter.RGain       = %d", p.RGain);
  DebugPrint(6, "m_CXMFP_RawParameter.GGain       = %d", p.GGain);
  DebugPrint(6, "m_CXMFP_RawParameter.BGain       = %d", p.BGain);
  DebugPrint(6, "m_CXMFP_RawParameter.TrueGrayGain= %d", p.TrueGrayGain);
  DebugPrint(6, "m_CXMFP_RawParameter.Shading     = %d", p.Shading);
  DebugPrint(6, "m_CXMFP_RawParameter.Flag        = %d", p.Flag);
  DebugPrint(6, "m_CXMFP_RawParameter.CarriageSteps = %u", p.CarriageSteps);
}

// Copies the format's first 19 WORDs and prints each beside its name. The names array must stay in
// the same order as decode_format's fields.
void log_format(const DovrinRawFormat& f, const char* name) {
  static constexpr const char* kNames[] = {
      "PixelPerLine",    "LineCount",    "BitsPerPixel", "FirstEffPixel", "LastEffPixel",
      "SideEdgePixel",   "Ability",      "RShading",     "GShading",      "BShading",
      "TrueGrayShading", "RDarkShading", "GDarkShading", "BDarkShading",  "TrueGrayDarkShading",
      "RGain",           "GGain",        "BGain",        "TrueGrayGain"};
  WORD fields[std::size(kNames)];
  std::memcpy(fields, &f, sizeof fields);
  for (size_t i = 0; i < std::size(kNames); ++i) {
    DebugPrint(6, "%s.%-20s= %d", name, kNames[i], fields[i]);
  }
}

}  // namespace

// Runs call only when the access scope tests true. The scope lives until call returns, so the
// whole call runs under the device's access control.
BOOL CDovrin::Command(const char* name, const std::function<BOOL()>& call) {
  const AccessScope access(*this, name);
  if (!access) return FALSE;
  return call();
}

// Every raw service goes through this send on kDovrinRawLun, with the parameter in the function's
// parameter slot and the data as the transfer.
BOOL CDovrin::Send(WORD function, WORD parameter, const void* data, DWORD length) {
  // The transport only reads what it sends.
  return m_pIoObject->SetSendCmd(function, const_cast<void*>(data), length, 0, parameter, 0, kDovrinRawLun, 0);
}

// The receive counterpart of Send: the same function, parameter and LUN slots, with length bytes
// read into data.
BOOL CDovrin::Receive(WORD function, WORD parameter, void* data, DWORD length) {
  return m_pIoObject->SetReadCmd(function, data, length, 0, parameter, 0, kDovrinRawLun, 0);
}

BOOL CDovrin::SendRawParameters(const DovrinRawParameter& parameters) {
  BYTE block[kRawParameterBlock];
  encode(parameters, block);
  return Send(dovrin::kFnRawScanParameters, 0, block, sizeof block);
}

// The reply starts zeroed. When the receive fails, format is left unchanged and nothing is logged.
BOOL CDovrin::ReceiveRawFormat(DovrinRawFormat& format, const char* name) {
  BYTE reply[kRawFormatSize] = {};
  if (!Receive(dovrin::kFnRawFormat, 0, reply, sizeof reply)) return FALSE;
  format = decode_format(reply);
  log_format(format, name);
  return TRUE;
}

// The value is only stored here; it reaches the device later, inside the raw parameters that
// Read_FlashRAM_Info sends. Any status above 3 falls back to 2: status 7 stores 2, while status 3
// stores 3.
BOOL CDovrin::Shading_Calibration(BYTE status) {
  DebugPrint(5, "CDovrin::Shading_Calibration in, status=%d", status);
  const AccessScope access(*this, "CDovrin::Shading_Calibration");
  if (!access) return FALSE;
  m_CXMFP_RawParameter.Shading = status <= kMaxShading ? status : kDefaultShading;
  DebugPrint(5, "CDovrin::Shading_Calibration out = TRUE");
  return TRUE;
}

// Nothing is sent here. The call fills m_CXMFP_RawParameter, which Read_FlashRAM_Info sends later.
// The record is logged before it is overwritten, so the log shows the previous values. Shading is
// kept from Shading_Calibration.
BOOL CDovrin::Send_Raw_Data_Control(RawDataControl* control) {
  DebugPrint(5, "CDovrin::Send_Raw_Data_Control in");
  if (control == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  const AccessScope access(*this, "CDovrin::Send_Raw_Data_Control");
  if (!access) return FALSE;
  log_parameter(m_CXMFP_RawParameter);
  DovrinRawParameter& p = m_CXMFP_RawParameter;
  p.Resolution = control->resolution;
  // The device's exposures are hundredths, kept to 8 bits.
  p.RExposure = static_cast<BYTE>(control->rExposure * 100);
  p.GExposure = static_cast<BYTE>(control->gExposure * 100);
  p.BExposure = static_cast<BYTE>(control->bExposure * 100);
  p.TrueGrayExp = kUnitValue;
  p.RGain = control->rGain;
  p.GGain = control->gGain;
  p.BGain = control->bGain;
  p.TrueGrayGain = kUnitValue;
  // Each raw scan is fixed at kRawLines lines from source 0, whatever the control asks.
  p.LineNumber = kRawLines;
  p.ScanSource = 0;
  p.Flag = 0;
  p.CarriageSteps = control->carriageSteps;
  // RawDataMode 0 and 1 both give mode 0, and 2 gives true grey (4) or grey (2). Every value above
  // 2 gives colour (5).
  if (control->RawDataMode <= 1) {
    p.ScanMode = 0;
  } else if (control->RawDataMode == 2) {
    // Without a kept ability record the device counts as scanning no true grey.
    const bool trueGray = m_pAbilityEx != nullptr && (m_pAbilityEx->ScannerCapability & kCapabilityTrueGray) != 0;
    p.ScanMode = trueGray ? kRawModeTrueGray : kRawModeGray;
  } else {
    p.ScanMode = kRawModeColor;
  }
  DebugPrint(5, "CDovrin::Send_Raw_Data_Control out = TRUE");
  return TRUE;
}

// The record is cleared, the stored raw parameters are sent, and the format that answers them is
// read. Only FlashRamSize[2] is then set, and Ability1 bit 0x04 marks it.
BOOL CDovrin::Read_FlashRAM_Info(FlashRAMInfo* info) {
  DebugPrint(5, "CDovrin::Read_FlashRAM_Info");
  if (info == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  const BOOL result =
      Operation("CDovrin::Read_FlashRAM_Info", "CDovrin::Read_FlashRAM_Info. ** %s **, gErrorCode = %d", [&] {
        std::memset(info, 0, sizeof *info);
        log_parameter(m_CXMFP_RawParameter);
        if (!SendRawParameters(m_CXMFP_RawParameter)) {
          return "SendRawParameter (0x0027) buffer=m_CXMFP_RawParameter fail";
        }
        if (!ReceiveRawFormat(m_CXMFP_RawFormat, "m_CXMFP_RawFormat")) {
          return "Read Raw Format (0x1005) buffer=m_CXMFP_RawFormat fail";
        }
        info->Ability1 |= kFlashInfoRawSize;
        info->BytesPerUnit = 1;
        // The raw data size is pixels × lines, with three channels for colour. For example, 2550
        // pixels × 10 lines gives 25500 bytes, or 76500 in colour.
        DWORD size = DWORD{m_CXMFP_RawFormat.PixelPerLine} * m_CXMFP_RawFormat.LineCount;
        if (m_CXMFP_RawParameter.ScanMode == kRawModeColor) size *= 3;
        info->FlashRamSize[2] = size;
        DebugPrint(2, "pFlashRAMInfo->BytesPerUnit     = %d", info->BytesPerUnit);
        DebugPrint(2, "pFlashRAMInfo->Ability1         = 0x%02x", info->Ability1);
        for (int i = 0; i < 8; ++i) DebugPrint(2, "pFlashRAMInfo->FlashRamSize[%d] = %d", i, info->FlashRamSize[i]);
        // The cast gives the lambda the return type const char*, matching the string literals that
        // the failure paths return.
        return static_cast<const char*>(nullptr);
      });
  DebugPrint(5, "CDovrin::Read_FlashRAM_Info out = %d", result);
  return result;
}

BOOL CDovrin::Write_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) {
  DebugPrint(5, "CDovrin::Write_FlashRAM_Data in pBuffer=0x%08x, dwSize=%d, bFRType=%d", cmddriver::low32(data), dwSize,
             bFRType);
  // The caller's bytes go out as one kFnWriteFlash transfer of dwSize bytes.
  const BOOL result =
      Command("CDovrin::Write_FlashRAM_Data", [&] { return Send(dovrin::kFnWriteFlash, 0, data, dwSize); });
  DebugPrint(5, "CDovrin::Write_FlashRAM_Data out = %d", result);
  return result;
}

// The caller's record must hold at least kAreaRecordSize bytes. Its first 4 bytes name the wanted
// type. On success all 32 bytes are overwritten by the matching device record.
BOOL CDovrin::MFP_Read_FlashRAMInfo(void* info) {
  if (info == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  BYTE* record = static_cast<BYTE*>(info);
  const DWORD type = load_le32(record);
  DebugPrint(5, "CDovrin::MFP_Read_FlashRAMInfo, Type = %d", type);
  const BOOL result =
      Operation("CDovrin::MFP_Read_FlashRAMInfo", "CDovrin::MFP_Read_FlashRAMInfo. ** %s ** , gErrorCode = %d", [&] {
        // The result fields are cleared before any device call, so a failed lookup leaves them
        // zero rather than stale.
        std::memset(record + 4, 0, 13);  // address, sizes and byte 16
        record[24] = 0;                  // the flag
        if (!m_pIoObject->TestUnitReady(0)) return "MFP_Read_FlashRAMInfo.TestUnitReady error";
        BYTE count_bytes[4] = {};
        if (!Receive(dovrin::kFnFlashAreas, kParamAreaCount, count_bytes, sizeof count_bytes)) {
          return "ReadFlashRAMInfo count error";
        }
        const DWORD count = load_le32(count_bytes);
        DebugPrint(6, "MFP_Read_FlashRAMInfo. dwFlashRAMTypeCount = %d", count);
        // The device gives the count: no more than the family's largest block.
        if (uint64_t{count} * kAreaRecordSize > dovrin::kMaxStreamLength) {
          gErrorCode = kErrNotSupported;
          return "ReadFlashRAMInfo count error";
        }
        const DWORD bytes = count * kAreaRecordSize;
        // A count of 0 still allocates one byte, so the allocation is never zero-sized. The array
        // receive then asks for 0 bytes, the loop runs no rounds, and the type is reported as not
        // found.
        std::unique_ptr<BYTE[]> areas(new (std::nothrow) BYTE[bytes == 0 ? 1 : bytes]);
        if (!areas) {
          gErrorCode = kErrNoMemory;
          return "allocate flash areas fail";
        }
        if (!Receive(dovrin::kFnFlashAreas, kParamAreas, areas.get(), bytes)) return "ReadFlashRAMInfo array error";
        const BYTE* found = nullptr;
        for (DWORD i = 0; i < count; ++i) {
          const BYTE* a = areas.get() + i * kAreaRecordSize;
          DebugPrint(6, "Type = %d", load_le32(a));
          DebugPrint(6, "    Address   = 0x%08X", load_le32(a + 4));
          DebugPrint(6, "    TotalSize = %d", load_le32(a + 8));
          DebugPrint(6, "    UsedSize  = %d", load_le32(a + 12));
          DebugPrint(6, "    Flag      = 0x%02X", a[24]);
          // Every record is logged, but only the first record with the wanted type is kept when a
          // type repeats.
          if (found == nullptr && load_le32(a) == type) found = a;
        }
        if (found == nullptr) {
          gErrorCode = kErrFlashAreaNotFound;
          return "Type not found!";
        }
        std::memcpy(record, found, kAreaRecordSize);
        DebugPrint(2, "Type = %d, Address = 0x%08X, TotalSize = %d, UsedSize = %d, Flag = 0x%02X", type,
                   load_le32(record + 4), load_le32(record + 8), load_le32(record + 12), record[24]);
        return static_cast<const char*>(nullptr);
      });
  DebugPrint(5, "CDovrin::MFP_Read_FlashRAMInfo, out=%d", result);
  return result;
}

// The buffer is cleared first, so a failed step leaves zeros rather than old data. The address
// goes in the operation block before the read that it addresses.
BOOL CDovrin::MFP_Read_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize) {
  DebugPrint(5, "CDovrin::MFP_Read_FlashRAMData, dwAddress = %#08x, pBuffer = %#08x, dwSize = %ld", dwAddress,
             cmddriver::low32(pBuffer), static_cast<long>(dwSize));
  if (pBuffer == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  const BOOL result =
      Operation("CDovrin::MFP_Read_FlashRAMData", "CDovrin::MFP_Read_FlashRAMData. ** %s **, gErrorCode = %d", [&] {
        std::memset(pBuffer, 0, dwSize);
        if (!m_pIoObject->TestUnitReady(0)) return "MFP_Read_FlashRAMData. TestUnit error";
        BYTE block[kOperationBlock] = {};
        store_le32(block, dwAddress);
        if (!Send(dovrin::kFnFlashOperation, 0, block, sizeof block)) {
          return "MFP_Read_FlashRAMData. Send Flash RAM Operation parameter error";
        }
        if (!Receive(dovrin::kFnReadMultifunctionFlash, 0, pBuffer, dwSize)) {
          return "MFP_Read_FlashRAMData. Read FlashRAM Data error";
        }
        return static_cast<const char*>(nullptr);
      });
  DebugPrint(5, "CDovrin::MFP_Read_FlashRAMData, out=%d", result);
  return result;
}

// The order is the operation block with the address, then reserve, write and release. The write is
// only attempted once the reserve has succeeded.
BOOL CDovrin::MFP_Write_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize) {
  DebugPrint(5, "CDovrin::MFP_Write_FlashRAMData, dwAddress = 0x%08X, pBuffer = 0x%08X, dwSize = %d", dwAddress,
             cmddriver::low32(pBuffer), dwSize);
  if (pBuffer == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  const BOOL result =
      Operation("CDovrin::MFP_Write_FlashRAMData", "CDovrin::MFP_Write_FlashRAMData. ** %s **, gErrorCode = %d", [&] {
        if (!m_pIoObject->TestUnitReady(0)) return "MFP_Write_FlashRAMData.TestUnit error";
        BYTE block[kOperationBlock] = {};
        store_le32(block, dwAddress);
        if (!Send(dovrin::kFnFlashOperation, 0, block, sizeof block)) {
          return "MFP_Write_FlashRAMData. Send FlashRAM OP Param error";
        }
        if (!Send(dovrin::kFnReserveFlash, 0, nullptr, 0)) return "MFP_Write_FlashRAMData. ReserveMFP error";
        // Once reserved, the unit is released on every path; the first error
        // stays the result.
        const char* failed = Send(dovrin::kFnWriteMultifunctionFlash, 0, pBuffer, dwSize)
                                 ? nullptr
                                 : "MFP_Write_FlashRAMData.Send FlashRAM Data error";
        // The write's error code is saved before the release. When the write has failed, the
        // release's own call cannot replace the code that is reported.
        const DWORD code = gErrorCode;
        // When the write succeeded but the release fails, the release's message and code become
        // the result.
        if (!Send(dovrin::kFnReleaseFlash, 0, nullptr, 0) && failed == nullptr) {
          return "MFP_Write_FlashRAMData.ReleaseMFP error";
        }
        if (failed != nullptr) gErrorCode = code;
        return failed;
      });
  DebugPrint(5, "CDovrin::MFP_Write_FlashRAMData, out=%d", result);
  return result;
}

// The reply is copied raw into the caller's record. The size and type are then rewritten in host
// order from bytes 0 and 4.
BOOL CDovrin::Read_Backup_Info(BackupInfo* info) {
  DebugPrint(5, "CScanner::Read_Backup_Info in, pInfo=0x%08x", cmddriver::low32(info));
  if (info == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "CDovrin::Read_Backup_Info");
    if (!access) return FALSE;
    BYTE reply[kBackupInfoSize] = {};
    result = Receive(dovrin::kFnBackup, kParamBackupInfo, reply, sizeof reply);
    if (result) {
      std::memcpy(info, reply, sizeof *info);
      info->BDfileSize = load_le32(reply);
      info->BDfileType = load_le32(reply + 4);
      // Type 0 is logged as COPY and type 1 as PRINT. Any other value is logged as undefined
      // instead of indexing past the array.
      static constexpr const char* kTypes[] = {"COPY", "PRINT"};
      DebugPrint(6, "pBackupInfo->BDfileSize=%u", info->BDfileSize);
      DebugPrint(6, "pBackupInfo->BDfileType=%u (%s)", info->BDfileType,
                 info->BDfileType < 2 ? kTypes[info->BDfileType] : "**undefined**");
    }
  }
  DebugPrint(5, "CDovrin::Read_Backup_Info out = %d", result);
  return result;
}

// The caller chooses dwSize, typically from the BDfileSize reported by Read_Backup_Info. pData
// must hold that many bytes.
BOOL CDovrin::Read_Backup_Data(BYTE* pData, DWORD dwSize) {
  DebugPrint(5, "CScanner::Read_Backup_Data in, pData=0x%08x, dwSize = %d", cmddriver::low32(pData), dwSize);
  const BOOL result =
      Command("CDovrin::Read_Backup_Data", [&] { return Receive(dovrin::kFnBackup, kParamBackupData, pData, dwSize); });
  DebugPrint(5, "CDovrin::Read_Backup_Data out = %d", result);
  return result;
}

// The event value goes out as 4 little-endian bytes.
BOOL CDovrin::Send_Backup_Data_FinishedEvent(DWORD dwData) {
  DebugPrint(5, "CScanner::Send_Backup_Data_FinishedEvent in, dwData=%d", dwData);
  BYTE data[4];
  store_le32(data, dwData);
  const BOOL result = Command("CDovrin::Send_Backup_Data_FinishedEvent",
                              [&] { return Send(dovrin::kFnBackupFinished, 0, data, sizeof data); });
  DebugPrint(5, "CDovrin::Send_Backup_Data_FinishedEvent out = %d", result);
  return result;
}

BOOL CDovrin::Read_Lcd_Information(PanelInfo* info) {
  DebugPrint(5, "CScanner::Read_Lcd_Information in pPannelInfo=0x%08x", cmddriver::low32(info));
  if (info == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  // Unlike the Command-based services, this one checks that the unit is ready before it reads.
  const BOOL result =
      Operation("CDovrin::Read_Lcd_Information", "CDovrin::Read_Lcd_Information. ** %s **, gErrorCode = %d", [&] {
        if (!m_pIoObject->TestUnitReady(0)) return "Test Unit Ready";
        BYTE reply[kPanelSize] = {};
        if (!Receive(dovrin::kFnPanelInformation, 0, reply, sizeof reply)) return "Read LCD Info (0x1040)";
        // Each value is truncated to its field's width, so high bits are dropped. For example,
        // 0x00000105 stored into a BYTE field becomes 5.
        info->Value1 = static_cast<BYTE>(load_le32(reply));
        info->Value2 = static_cast<BYTE>(load_le32(reply + 4));
        info->Value3 = static_cast<WORD>(load_le32(reply + 8));
        info->Value4 = static_cast<WORD>(load_le32(reply + 12));
        info->Value5 = static_cast<BYTE>(load_le32(reply + 16));
        info->Value6 = static_cast<BYTE>(load_le32(reply + 20));
        return static_cast<const char*>(nullptr);
      });
  DebugPrint(5, "CDovrin::Read_Lcd_Information out = %d", result);
  return result;
}

// totalsizes is a WORD, so at most 65535 bytes of the list can be sent in one call.
BOOL CDovrin::Send_App_list_And_CheckSum(WORD totalsizes, void* list) {
  DebugPrint(5, "CScanner::Send_App_list_And_CheckSum in totalsizes=%u, pApplisRegisterInfoData=0x%08x", totalsizes,
             cmddriver::low32(list));
  const BOOL result = Command("CDovrin::Send_App_list_And_CheckSum",
                              [&] { return Send(dovrin::kFnApplicationList, kParamAppList, list, totalsizes); });
  DebugPrint(5, "CDovrin::Send_App_list_And_CheckSum out = %d", result);
  return result;
}

BOOL CDovrin::Send_App_list_Key() {
  DebugPrint(5, "CDovrin::Send_App_list_Key in (the family's application-list key)");
  const BOOL result =
      Operation("CDovrin::Send_App_list_Key", "CDovrin::Send_App_list_Key. ** %s **, gErrorCode = %d", [&] {
        if (!m_pIoObject->TestUnitReady(0)) return "Test Unit Ready";
        // Only the view's bytes are sent, with no terminating zero.
        const std::string_view key = mk900::kFamily3AppListKey;
        if (!Send(dovrin::kFnApplicationList, kParamAppListKey, key.data(), static_cast<DWORD>(key.size()))) {
          return "Send application-list key (0x0040)";
        }
        return static_cast<const char*>(nullptr);
      });
  DebugPrint(5, "CDovrin::Send_App_list_Key out = %d", result);
  return result;
}

BOOL CDovrin::Send_Fax_Board_Data(WORD Type, DWORD Length, void* data) {
  DebugPrint(5, "CDovrin::Send_Fax_Board_Data in");
  // Without a fax board nothing is sent, and that is no failure.
  const bool board = m_DeviceCapability.length > 1 && (m_DeviceCapability.data[1] & kCapabilityFax) != 0;
  const BOOL result = Command("CDovrin::Send_Fax_Board_Data",
                              [&] { return board ? Send(dovrin::kFnFaxBoard, Type, data, Length) : TRUE; });
  DebugPrint(5, "CDovrin::Send_Fax_Board_Data out = %d", result);
  return result;
}

BOOL CDovrin::Send_Finish_Cmd() {
  DebugPrint(5, "CScanner::Send_Finish_Cmd in");
  // The finish command carries no data.
  const BOOL result = Command("CDovrin::Send_Finish_Cmd", [&] { return Send(dovrin::kFnFinish, 0, nullptr, 0); });
  DebugPrint(5, "CDovrin::Send_Finish_Cmd out = %d", result);
  return result;
}
