// CUSBobject::GetDeviceList and its probe: the platform's still-image USB
// devices, filtered through the device table, each probed inside its access
// control, kept in the cache.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/usb_cache.h"
#include "cmddriver/usb_object.h"
#include "cmddriver/vendor_names.h"
#include "mk900/device_table.h"
#include "platform/clock.h"

namespace {

constexpr char kProbeTag[] = "CUSBobject::CheckPerDevice";
constexpr BYTE kInquiryFirstLength = 5;
constexpr DWORD kNvramSize = 128;
constexpr size_t kSerialOffset = 46;
constexpr size_t kSerialLength = 24;
constexpr size_t kScannerTypeOffset = 62;

// Returns the first table row with both IDs whose family is 1, 2 or 5; any other device is skipped
// by enumerate.
const mk900::DeviceTableRow* find_row(WORD vendor_id, WORD product_id) {
  for (size_t r = 0; r < mk900::kDeviceTableRows; ++r) {
    const auto& row = mk900::kDeviceTable[r];
    if (row.vendor_id == vendor_id && row.product_id == product_id &&
        (row.family == 1 || row.family == 2 || row.family == 5)) {
      return &row;
    }
  }
  return nullptr;
}

// The product ID must be listed under the single slow-probe vendor ID.
bool is_slow_probe_device(WORD vendor_id, WORD product_id) {
  if (vendor_id != mk900::kSlowProbeVendorId) return false;
  return std::find(std::begin(mk900::kSlowProbeProductIds), std::end(mk900::kSlowProbeProductIds), product_id) !=
         std::end(mk900::kSlowProbeProductIds);
}

// Truncates to N-1 characters and always terminates; the view itself need not be terminated.
template <size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  std::snprintf(out, N, "%.*s", static_cast<int>(text.size()), text.data());
}

// The probe's raw exchanges on one open device.
class Probe {
 public:
  Probe(CPlatform* platform, DeviceListEntry* entry) : platform_(platform), entry_(entry) {}

  // The command block, `length` bytes of data in, the status byte. Returns
  // the failure text of the step that failed, or null.
  const char* command(const BYTE (&cdb)[kCdbSize], BYTE* data, DWORD length, const char* write_text,
                      const char* data_text, const char* status_text, BYTE& status) {
    // The data read is skipped when length is 0, as for TEST UNIT READY. Each step has its own
    // text, so the log names the transfer that failed.
    if (!platform_->USBbulkWrite(entry_, cdb, kCdbSize)) return write_text;
    if (length != 0 && !platform_->USBbulkRead(entry_, data, length)) return data_text;
    if (!platform_->USBbulkRead(entry_, &status, 1)) return status_text;
    return nullptr;
  }

  // The TEST UNIT READY with control byte 1 and a pause before its status.
  const char* slow_test_unit_ready() {
    // The control byte, byte 5, is 1 here. The status is read after the pause, but its value is
    // not tested.
    const BYTE cdb[kCdbSize] = {SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    if (!platform_->USBbulkWrite(entry_, cdb, kCdbSize)) return "Write TestUnitReady command";
    platform::sleep_ms(mk900::kSlowProbePauseMs);
    BYTE status = 0;
    if (!platform_->USBbulkRead(entry_, &status, 1)) return "Read TestUnitReady status";
    return nullptr;
  }

  // Collects the sense of a nonzero status and logs its ASC and ASCQ. The
  // probe ends there and still succeeds, so this gives no failure text.
  const char* log_sense() {
    const BYTE cdb[kCdbSize] = {SCSI_REQUEST_SENSE, 0, 0, 0, static_cast<BYTE>(kSenseSize), 0, 0, 0, 0, 0};
    BYTE sense[kSenseSize] = {};
    BYTE status = 0;
    // The empty texts are never logged; any failed transfer here logs only "Read sense fail".
    if (command(cdb, sense, kSenseSize, "", "", "", status) != nullptr) {
      DebugPrint(1, "Read sense fail");
      return nullptr;
    }
    DebugPrint(1, "USBobject::CheckPerDevice. sense ASC & ASCQ = 0x%02x %02x", sense[12], sense[13]);
    return nullptr;
  }

 private:
  CPlatform* platform_;
  DeviceListEntry* entry_;
};

// Runs the probe steps; the failure text of a transfer that failed, or null.
const char* probe_device(CPlatform* platform, DeviceListEntry* entry) {
  DevInfo& info = entry->devInfo;
  Probe probe(platform, entry);
  BYTE status = 0;
  // Listed slow devices get this extra TEST UNIT READY before the normal one.
  if (is_slow_probe_device(info.Link.Usb.wVendorID, info.Link.Usb.wProductID)) {
    if (const char* failure = probe.slow_test_unit_ready()) return failure;
  }
  const BYTE tur[kCdbSize] = {SCSI_TEST_UNIT_READY};
  if (const char* failure =
          probe.command(tur, nullptr, 0, "Write TestUnitReady command", "", "Read TestUnitReady status", status)) {
    return failure;
  }
  // A nonzero status ends the probe as a success after logging the sense, so the device still
  // passes with the names it has so far.
  if (status != 0) return probe.log_sense();

  BYTE inquiry[kInquirySize] = {};
  const BYTE inquiry1[kCdbSize] = {SCSI_INQUIRY, 0, 0, 0, kInquiryFirstLength};
  if (const char* failure = probe.command(inquiry1, inquiry, kInquiryFirstLength, "Write Inquiry1 command",
                                          "Read Inquiry1 data", "Read Inquiry1 status", status)) {
    return failure;
  }
  if (status != 0) return probe.log_sense();
  // The first INQUIRY reads 5 bytes, and byte 4 counts the bytes that follow. The full length is 5
  // plus that count, capped at kInquirySize: a count of 59 gives 64.
  const auto length = static_cast<BYTE>(std::min<size_t>(kInquiryFirstLength + inquiry[4], kInquirySize));
  const BYTE inquiry2[kCdbSize] = {SCSI_INQUIRY, 0, 0, 0, length};
  if (const char* failure = probe.command(inquiry2, inquiry, length, "Write Inquiry2 command", "Read Inquiry2 data",
                                          "Read Inquiry2 status", status)) {
    return failure;
  }
  if (status != 0) return probe.log_sense();
  // These replace the table's names that enumerate set with the device's own answer.
  copy_text(info.szVendorName, cmddriver::probe_vendor_name(cmddriver::inquiry_text(inquiry + 8, 8),
                                                            cmddriver::ProbeBrands::maker_and_second_brand));
  copy_text(info.szModelName, cmddriver::inquiry_text(inquiry + 16, 16));
  // If the device returned fewer bytes, this byte stays 0 from the zeroed buffer.
  info.ScannerType = inquiry[kScannerTypeOffset];

  BYTE nvram[kNvramSize] = {};
  // The same READ(10) layout as nvram_read_cdb, asking for 128 bytes.
  BYTE read_nvram[kCdbSize] = {SCSI_READ10, 0, static_cast<BYTE>(kDataTypeNvm)};
  cmddriver::store_be(read_nvram + 4, kDefaultReadDtq, 2);
  read_nvram[8] = static_cast<BYTE>(kNvramSize);
  if (const char* failure = probe.command(read_nvram, nvram, kNvramSize, "Write readNVRAM command",
                                          "Read readNVRAM data", "Read readNVRAM status", status)) {
    return failure;
  }
  if (status != 0) return probe.log_sense();
  // A zero first byte means no serial, and the device name is left as it is.
  if (nvram[kSerialOffset] != 0) {
    const auto* serial = reinterpret_cast<const char*>(nvram + kSerialOffset);
    copy_text(info.szSerialNumber, std::string_view(serial, strnlen(serial, kSerialLength)));
    const size_t used = strnlen(info.szDeviceName, sizeof(info.szDeviceName));
    std::snprintf(info.szDeviceName + used, sizeof(info.szDeviceName) - used, ":%s", info.szSerialNumber);
  }
  return nullptr;
}

// Probes every supported device of the platform's list; the devices that
// passed, in enumeration order (malloc'ed), and their count.
DeviceListEntry* enumerate(CPlatform* platform, DWORD& found) {
  found = 0;
  DeviceListEntry* all = nullptr;
  DWORD all_count = 0;
  platform->GetDeviceList(&all, &all_count);
  DebugPrint(1, "CUSBobject.dwAllCount = %d", all_count);
  if (all_count == 0) return nullptr;
  // Sized for every platform device, with only the first found entries filled. If calloc fails the
  // loop does not run, null returns with found 0, and all is still freed.
  auto* passed = static_cast<DeviceListEntry*>(std::calloc(all_count, sizeof(DeviceListEntry)));
  for (DWORD i = 0; i < all_count && passed != nullptr; ++i) {
    DeviceListEntry& entry = all[i];
    DevInfo& info = entry.devInfo;
    const mk900::DeviceTableRow* row = find_row(info.Link.Usb.wVendorID, info.Link.Usb.wProductID);
    if (row == nullptr) continue;
    // The table's names come first, so a device keeps them unless its inquiry replaces them.
    copy_text(info.szModelName, row->model);
    copy_text(info.szVendorName, row->vendor);
    char path[kPlatformPathSize] = {};
    platform->GetUSBDevicePath(&entry, path);
    CAccessCtrl access;
    access.InitialAccessCtrl(path);
    // The scope ends with each iteration; a device whose access cannot be taken is skipped.
    const CAccessCtrl::Scope bracket(access, kProbeTag);
    if (!bracket) continue;
    const bool ok = platform->CanOpenUSBDevice(&entry) && CUSBobject::CheckPerDevice(&entry);
    // Handles are closed whether or not the probe passed, before the entry is copied.
    platform->CloseAllHandles(&entry);
    if (ok) passed[found++] = entry;
  }
  // Only the platform's array is freed; passing entries were copied by value into passed.
  std::free(all);
  return passed;
}

}  // namespace

// Opens, probes and closes one device. It returns FALSE when the open fails or a transfer fails,
// logging the failed step. A nonzero device status still returns TRUE.
BOOL CUSBobject::CheckPerDevice(DeviceListEntry* entry) {
  const DevInfo& info = entry->devInfo;
  DebugPrint(12, "CheckPerDevice (0x%04x - 0x%04x)", info.Link.Usb.wVendorID, info.Link.Usb.wProductID);
  CPlatform* platform = GetPlatform();
  if (!platform->OpenUSBDevice(entry)) return FALSE;
  const char* failure = probe_device(platform, entry);
  platform->CloseUSBDevice(entry);
  if (failure == nullptr) return TRUE;
  DebugPrint(12, "**** CheckPerDevice.%s error ****", failure);
  return FALSE;
}

BOOL CUSBobject::GetDeviceList(DevInfoEx** records, DWORD* count) {
  DebugPrint(12, "CUSBobject::GetDeviceList in");
  *records = nullptr;
  *count = 0;
  cmddriver::UsbDeviceCache& cache = cmddriver::usb_device_cache();
  // The platform is enumerated only while the cache is empty. A search that found nothing stores a
  // count of 0, so the next call enumerates again.
  if (cache.empty()) {
    DWORD found = 0;
    DeviceListEntry* passed = enumerate(GetPlatform(), found);
    cache.replace(passed, found);
  }
  // The outputs were reset first, so they stay null and 0 unless the copy sets them.
  const bool copied = cmddriver::copy_cached_records(cache.entries(), cache.count(), records, count);
  DebugPrint(12, "CUSBobject::GetDeviceList out, pdwCount = %d", *count);
  return copied ? TRUE : FALSE;
}
