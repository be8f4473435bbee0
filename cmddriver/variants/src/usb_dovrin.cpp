// CUSB_Dovrin: the framed transaction, its open/reset/repeat around it, the
// mapping of the core's calls to function codes and the slot operations.
#include "cmddriver/variants/usb_dovrin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/variants/family_usb_devices.h"
#include "platform/byte_order.h"

using namespace dovrin;
using platform::load_le16;
using platform::load_le32;
using platform::load_le64;
using platform::store_le16;
using platform::store_le32;
using platform::store_le64;

namespace {

// How a transaction ended.
enum class Outcome {
  done,           // by the device's status (gErrorCode set as it says)
  not_delivered,  // the command block never reached the device: a repeat is safe
  failed,         // a transfer failed after the device had the command
};

bool has_signature(const BYTE* status) {
  return std::memcmp(status, kStatusSignature.data(), kStatusSignature.size()) == 0;
}

// The result of a transaction the device ended with `status`.
BOOL device_status(DWORD status) {
  switch (status) {
    case kStatusGood: return TRUE;
    case kStatusGoodClear: gErrorCode = 0; return TRUE;
    case kStatusMultifeed: gErrorCode = kErrMultifeed; return FALSE;
    case kStatusEndOfPage: gErrorCode = kErrEndOfPage; return FALSE;
    case kStatusLampNotReady: gErrorCode = kErrLampNotReady; return FALSE;
    default: gErrorCode = status; return FALSE;
  }
}

bool device_succeeded(DWORD status) { return status == kStatusGood || status == kStatusGoodClear; }

BOOL text_error(const char* text, WORD function) {
  gErrorCode = kErrNoDevice;
  DebugPrint(12, "%s at command 0x%04X", text, function);
  return FALSE;
}

// `delivered` becomes the bytes a read's data phase brought into `buffer`,
// whichever status ends the transaction (0 without a data phase).
BOOL transaction(DeviceListEntry* device, const BYTE* block, void* buffer, uint64_t length, Outcome& outcome,
                 uint64_t& delivered) {
  CPlatform* platform = GetPlatform();
  delivered = 0;
  const WORD function = load_le16(block + kCmdFunction);
  const DWORD check = load_le32(block + kCmdCheckCode);
  outcome = Outcome::not_delivered;
  if (!platform->USBbulkWrite(device, block, kCommandBlockSize)) return text_error("Write command", function);
  outcome = Outcome::failed;
  BYTE status[kStatusBlockSize] = {};
  if (!platform->USBbulkRead(device, status, kStatusBlockSize)) return text_error("Read command status", function);
  if (!has_signature(status)) return text_error("Command status.ID is not VELT", function);
  if (load_le32(status + kStatCheckCode) != check) {
    return text_error("Command status.CheckCode != Command Checkcode", function);
  }
  const DWORD s = load_le32(status + kStatStatus);
  const uint64_t size = load_le64(status + kStatDataSize);
  outcome = Outcome::done;
  if (s == kStatusEndOfPage) gEOPTransfer = static_cast<DWORD>(size);
  if (s >= kStatusDeviceError) {
    DebugPrint(13, "Device returns command status error = %d", static_cast<int>(s));
    return device_status(s);
  }
  outcome = Outcome::failed;
  if (size > length) return text_error("Command status.DataSize > Requested Length", function);
  // A data status other than plain good decides the verdict in place of the
  // command status.
  DWORD ending = s;
  if (size != 0) {
    // `size` fits the caller's buffer, whose length is a 32-bit count.
    const auto count = static_cast<DWORD>(size);
    if (function >= kFirstReadFunction) {
      if (!platform->USBbulkRead(device, buffer, count)) return text_error("Read Data fail", function);
      delivered = size;
    } else if (!platform->USBbulkWrite(device, buffer, count)) {
      return text_error("Write Data fail", function);
    }
    BYTE data_status[kStatusBlockSize] = {};
    if (!platform->USBbulkRead(device, data_status, kStatusBlockSize)) {
      return text_error("Read data status fail", function);
    }
    if (!has_signature(data_status)) return text_error("Data status.ID is not VELT", function);
    if (load_le32(data_status + kStatCheckCode) != check) {
      return text_error("Data status.CheckCode != Command Checkcode", function);
    }
    if (const DWORD d = load_le32(data_status + kStatStatus); d != kStatusGood) ending = d;
    // A page the data status ends has this data phase as its count, as one
    // the command status ends has its data size.
    if (ending == kStatusEndOfPage) gEOPTransfer = count;
  }
  outcome = Outcome::done;
  if (!device_succeeded(ending)) return device_status(ending);
  // Only the end of a page, which fails with its count, may bring fewer
  // bytes than asked: a read that ends well with less (whichever status
  // said so) would leave the rest of the caller's buffer as it was, to be
  // taken for the device's data.
  if (function >= kFirstReadFunction && size < length) {
    return text_error("Data phase shorter than the length asked", function);
  }
  return device_status(ending);
}

// Read types the family serves without a command (the call succeeds and the
// buffer is left as it was), and send types it refuses or skips.
constexpr WORD kReadsWithoutCommand[] = {kDataTypeCaliFormat, kDataTypeAccessories,  kDataTypeCaliDark,
                                         kDataTypeNvm,        kDataTypeFlashInfo,    kDataTypeFlashData,
                                         kDataTypeRawFormat,  kDataTypeRawData,      kDataTypeFirmwareStatus,
                                         kDataTypeBackground, kDataTypeUltrasonicRaw};
constexpr WORD kSendsRefused[] = {kDataTypeShading, kDataTypeColorMatrix, kDataTypeOpticalUnit, kDataTypeRawControl};
constexpr WORD kSendsWithoutCommand[] = {kDataTypeTuningSecond, kDataTypeTuningFirst, kDataTypeStripColor,
                                         kDataTypePowerSave};

template <size_t N>
bool listed(const WORD (&list)[N], WORD value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

cmddriver::FamilyUsbDevices& CUSB_Dovrin::devices() {
  // Trivially destructible: the library's detach empties it, possibly after
  // the static destructors have run.
  static cmddriver::FamilyUsbDevices devices("CUSB_Dovrin");
  return devices;
}

BOOL CUSB_Dovrin::Reset() { return devices().Reset(); }

void CUSB_Dovrin::BuildCommandBlock(BYTE* block, WORD function, WORD parameter, uint64_t length) {
  std::memset(block, 0, kCommandBlockSize);
  std::memcpy(block, kCommandSignature.data(), kCommandSignature.size());
  store_le64(block + kCmdLength, length);
  store_le32(block + kCmdCheckCode, static_cast<uint32_t>(std::rand()));
  store_le16(block + kCmdFunction, function);
  store_le16(block + kCmdParameter, parameter);
}

BOOL CUSB_Dovrin::MfpTransaction(DeviceListEntry* device, const BYTE* block, void* buffer, uint64_t length,
                                 uint64_t* delivered) {
  Outcome outcome;
  uint64_t brought = 0;
  const BOOL result = transaction(device, block, buffer, length, outcome, brought);
  if (delivered != nullptr) *delivered = brought;
  return result;
}

DWORD CUSB_Dovrin::FailedReadKeeps(DWORD code, DWORD delivered) {
  return is_end_of_page(code) || code == kErrMultifeed ? delivered : 0;
}

CUSB_Dovrin::Read CUSB_Dovrin::OpenDeviceRead(DeviceListEntry* device) {
  return [device](WORD function, WORD parameter, void* buffer, uint64_t length) {
    BYTE command[kCommandBlockSize];
    BuildCommandBlock(command, function, parameter, length);
    return MfpTransaction(device, command, buffer, length);
  };
}

BOOL CUSB_Dovrin::ReadSizedBlock(const Read& read, WORD function, DovrinBlock& block, DovrinReadStep& failed) {
  block = {};
  BYTE size[kLengthSize] = {};
  if (!read(function, kParamLength, size, kLengthSize)) {
    failed = DovrinReadStep::size;
    return FALSE;
  }
  const uint64_t length = load_le64(size);
  if (length == 0) return TRUE;
  if (length > kMaxStreamLength) {
    // Far above any stream or block of the family: a device that announces
    // it is not believed, and no memory is taken for it.
    gErrorCode = kErrNotSupported;
    failed = DovrinReadStep::length;
    return FALSE;
  }
  block.data.reset(new (std::nothrow) BYTE[length]);
  if (!block.data) {
    gErrorCode = kErrNoMemory;
    failed = DovrinReadStep::allocate;
    return FALSE;
  }
  if (!read(function, kParamData, block.data.get(), length)) {
    block.data.reset();
    failed = DovrinReadStep::read;
    return FALSE;
  }
  block.length = length;
  return TRUE;
}

BOOL CUSB_Dovrin::DoIo(BYTE* cdb, DWORD, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD) {
  CPlatform* platform = GetPlatform();
  DeviceListEntry* device = devices().selected();
  const WORD function = load_le16(cdb + kCmdFunction);
  // Image READs run on the page reader's thread alone; other commands leave
  // the count of its last READ as it is.
  if (function == kFnImage) m_ImageDelivered = 0;
  if (!platform->OpenUSBDevice(device)) {
    if (!Reset()) {
      gErrorCode = kErrNoDevice;
      return FALSE;
    }
    platform->OpenUSBDevice(device);
  }
  const uint64_t length = dwWriteLen != 0 ? dwWriteLen : dwReadLen;
  const DWORD error_before = gErrorCode;
  Outcome outcome = Outcome::failed;
  uint64_t delivered = 0;
  // The transaction's handle is where a cancel of the page reaches it.
  BOOL result = m_TransferCancel.attach(device->Usb.hDevice)
                    ? transaction(device, cdb, buffer, length, outcome, delivered)
                    : text_error("Transaction cancelled", function);
  if (outcome == Outcome::not_delivered) {
    // The device never had the block: start again on a fresh handle, once.
    m_TransferCancel.release();
    if (Reset() && platform->OpenUSBDevice(device)) {
      gErrorCode = error_before;  // the failed write is repaired, not reported
      result = m_TransferCancel.attach(device->Usb.hDevice)
                   ? transaction(device, cdb, buffer, length, outcome, delivered)
                   : text_error("Transaction cancelled", function);
    } else {
      result = text_error("Reset", function);
    }
  }
  m_TransferCancel.release();
  platform->CloseUSBDevice(device);
  if (function == kFnImage) m_ImageDelivered = static_cast<DWORD>(delivered);
  return result;
}

BOOL CUSB_Dovrin::Transact(WORD function, WORD parameter, void* buffer, DWORD length, DWORD read_length,
                           DWORD write_length) {
  BYTE block[kCommandBlockSize];
  BuildCommandBlock(block, function, parameter, length);
  return DoIo(block, kCommandBlockSize, buffer, read_length, write_length, 0);
}

BOOL CUSB_Dovrin::SetReadCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE, WORD dtq, BYTE, BYTE Lun, DWORD) {
  WORD function = dataType;
  WORD parameter = dtq;
  if (Lun != kDovrinRawLun) {
    parameter = 0;
    if (listed(kReadsWithoutCommand, dataType)) return TRUE;
    function = dataType == kDataTypeImage ? kFnImage : dataType == kDataTypeLamp ? kFnLampStatus : kFnReady;
  }
  return Transact(function, parameter, buffer, dataLen, dataLen, 0);
}

BOOL CUSB_Dovrin::SetSendCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE, WORD dtq, BYTE, BYTE Lun, DWORD) {
  WORD function = dataType;
  WORD parameter = dtq;
  if (Lun != kDovrinRawLun) {
    parameter = 0;
    if (listed(kSendsRefused, dataType)) return FALSE;
    if (listed(kSendsWithoutCommand, dataType)) return TRUE;
    function = dataType == kDataTypeLamp ? kFnLamp : kFnReady;
  }
  return Transact(function, parameter, buffer, dataLen, 0, dataLen);
}

BOOL CUSB_Dovrin::Raw(WORD function, WORD parameter, void* buffer, DWORD length, DWORD byte_align) {
  return SetSendCmd(function, buffer, length, 0, parameter, 0, kDovrinRawLun, byte_align);
}

BOOL CUSB_Dovrin::TestUnitReady(BYTE) { return Raw(kFnReady); }

BOOL CUSB_Dovrin::Inquiry(BYTE* buffer, BYTE length, BYTE) {
  CPlatform* platform = GetPlatform();
  DeviceListEntry* device = devices().selected();
  platform->OpenUSBDevice(device);
  const BOOL result = InquiryCmd(device, buffer, length);
  platform->CloseUSBDevice(device);
  return result;
}

BOOL CUSB_Dovrin::MediaCheck(BYTE* buffer, BYTE, BYTE) {
  *buffer = 0;
  BYTE status[kMediaCheckSize] = {};
  if (!Raw(kFnMediaCheck, 0, status, kMediaCheckSize, 1)) return FALSE;
  *buffer = status[0];
  return TRUE;
}

BOOL CUSB_Dovrin::SetWin(const ScanParam* param, BYTE IsBackgroundScan) {
  std::memset(m_Window, 0, sizeof m_Window);
  if (!ParamToWindowDescription(param, m_Window, IsBackgroundScan)) return FALSE;
  return Raw(kFnWindow, 0, m_Window, kWindowBufferSize, 1);
}

BOOL CUSB_Dovrin::SendOneGamma(const BYTE* table, DWORD length, WORD channel, DWORD byte_align) {
  // The core keeps its tables of 16-bit entries big-endian; the family reads
  // little-endian ones. The stored table stays as it is.
  std::vector<BYTE> wire(table, table + length);
  for (size_t i = 0; i + 1 < wire.size(); i += 2) std::swap(wire[i], wire[i + 1]);
  return Raw(kFnGamma, channel, wire.data(), length, byte_align);
}

BOOL CUSB_Dovrin::SendGamma(BYTE* tables, DWORD length, WORD channel) {
  if (load_le16(m_Window + offsetof(MfpWindow, ImageMode)) == kMfpModeColor) {
    for (WORD c = 1; c <= 3; ++c) {
      if (!SendOneGamma(tables + (c - 1) * size_t{length}, length, c, 0)) return FALSE;
    }
    return TRUE;
  }
  const BYTE* table = channel == 0 ? tables : tables + (channel - 1) * size_t{length};
  return SendOneGamma(table, length, channel, 1);
}

BOOL CUSB_Dovrin::ReserveCommand(BYTE control) {
  switch (control) {
    case 0: return Raw(kFnReserveScanner, 0, nullptr, 0, 1);
    case 2: return Raw(kFnReserveMultifunction, 0, nullptr, 0, 1);
    default: return FALSE;
  }
}

BOOL CUSB_Dovrin::ScanCmd(BYTE flag) { return Raw(kFnScan, flag != 0 ? 1 : 0, nullptr, 0, 1); }

BOOL CUSB_Dovrin::ReleaseCmd(BYTE control) {
  if (control == 2) return Raw(kFnReleaseMultifunction);
  const BOOL released = Raw(kFnReleaseScanner, 0, nullptr, 0, 1);
  if (control != 1 || !released) return released;
  return Raw(kFnReleaseExtra, 0, nullptr, 0, 1);
}
