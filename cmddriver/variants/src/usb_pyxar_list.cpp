// CUSB_Pyxar's listing, probe and selection of family-4 devices.
#include <cstring>
#include <new>
#include <string_view>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/family_usb_devices.h"
#include "cmddriver/variants/usb_pyxar.h"
#include "cmddriver/vendor_names.h"
#include "mk900/family4.h"

namespace f4 = mk900::family4;

namespace {

constexpr char kProbeTag[] = "CUSB_Pyxar::CheckPerDevice";
constexpr DWORD kFamily = 4;
constexpr DWORD kNvmBlockSize = 128;
constexpr size_t kSerialOffset = 46;
constexpr size_t kSerialLength = 24;

using cmddriver::copy_record_text;

// One command of the probe on the open device: the block, `length` bytes of
// data in, the status byte. The failing step's text, or null.
const char* command(DeviceListEntry* device, const BYTE (&cdb)[kCdbSize], BYTE* data, DWORD length,
                    const char* write_text, const char* data_text, const char* status_text, BYTE& status) {
  CPlatform* platform = GetPlatform();
  if (!platform->USBbulkWrite(device, cdb, kCdbSize)) return write_text;
  if (length != 0 && !platform->USBbulkRead(device, data, length)) return data_text;
  if (!platform->USBbulkRead(device, &status, 1)) return status_text;
  return nullptr;
}

// Fetches and logs the sense of a nonzero status. The probe ends there and
// the device is still listed, so this gives no failure text.
const char* log_sense(DeviceListEntry* device) {
  const BYTE cdb[kCdbSize] = {SCSI_REQUEST_SENSE, 0, 0, 0, f4::kSenseLength};
  BYTE sense[kSenseSize] = {};
  BYTE status = 0;
  if (command(device, cdb, sense, f4::kSenseLength, "", "", "", status) != nullptr) {
    DebugPrint(1, "Read sense fail");
  } else {
    DebugPrint(1, "USBobject::CheckPerDevice. sense ASC & ASCQ = 0x%02x %02x", sense[12], sense[13]);
  }
  return nullptr;
}

// The probe's steps on the open device; the failing step's text or null.
const char* probe(DeviceListEntry* device) {
  DevInfo& info = device->devInfo;
  BYTE status = 0;
  const BYTE tur[kCdbSize] = {SCSI_TEST_UNIT_READY};
  if (const char* failure =
          command(device, tur, nullptr, 0, "Write TestUnitReady command", "", "Read TestUnitReady status", status)) {
    return failure;
  }
  if (status != 0) return log_sense(device);

  BYTE inquiry[kInquirySize] = {};
  const BYTE inquiry_cdb[kCdbSize] = {SCSI_INQUIRY, 0, 0, 0, f4::kInquiryLength};
  if (const char* failure = command(device, inquiry_cdb, inquiry, f4::kInquiryLength, "Write Inquiry1 command",
                                    "Read Inquiry1 data", "Read Inquiry1 status", status)) {
    return failure;
  }
  if (status != 0) return log_sense(device);
  copy_record_text(info.szVendorName, cmddriver::probe_vendor_name(cmddriver::inquiry_text(inquiry + 8, 8),
                                                                   cmddriver::ProbeBrands::maker_and_second_brand));
  copy_record_text(info.szModelName, cmddriver::inquiry_text(inquiry + 16, 16));
  info.ScannerType = inquiry[offsetof(InquiryData, ScannerType)];

  BYTE nvm[kNvmBlockSize] = {};
  BYTE read_nvm[kCdbSize];
  BuildPyxarReadBlock(read_nvm, kDataTypeNvm, kNvmBlockSize, 0, kDefaultReadDtq, 0);
  if (const char* failure = command(device, read_nvm, nvm, kNvmBlockSize, "Write readNVRAM command",
                                    "Read readNVRAM data", "Read readNVRAM status", status)) {
    return failure;
  }
  if (status != 0) return log_sense(device);
  // The serial's 24 bytes need not end in a zero byte.
  const auto* serial = reinterpret_cast<const char*>(nvm + kSerialOffset);
  cmddriver::set_probed_serial(info, std::string_view(serial, strnlen(serial, kSerialLength)));
  return nullptr;
}

}  // namespace

BOOL CUSB_Pyxar::CheckPerDevice(DeviceListEntry* device) {
  return cmddriver::FamilyUsbDevices::check_device(device, kProbeTag, &probe);
}

BOOL CUSB_Pyxar::GetDeviceList(DevInfoEx** records, DWORD* count) {
  return devices().list(kFamily, &CheckPerDevice, records, count);
}

void CUSB_Pyxar::ReleaseDevice() {
  devices().forget(this);
  if (current() == this) set_current(nullptr);
  delete this;
}

void CUSB_Pyxar::ReleaseAll() { devices().release_all(); }

CIoObject* CUSB_Pyxar::InitializeDevice(const DevInfoEx* selected) {
  return devices().initialize(selected->Info, []() -> CIoObject* { return new (std::nothrow) CUSB_Pyxar(); });
}
