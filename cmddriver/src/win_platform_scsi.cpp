// CWinPlatform: the SCSI scanner nodes, their enumeration probe inside each
// node's control mutex, open and close.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmddriver/debug_log.h"
#include "cmddriver/scsi_device_record.h"
#include "cmddriver/scsi_pass_through.h"
#include "cmddriver/win_platform.h"
#include "entry_array.h"
#include "mk900/device_table.h"
#include "platform/device/scsi_generic.h"
#include "platform/device/scsi_scanner.h"

namespace {

using platform::ScsiDirection;

constexpr size_t kInitialListSize = 8;
constexpr BYTE kInquiryFirstLength = 5;
constexpr char kUnknownUnit[] = "1";

// One probe request with data in; false when it failed in any way.
bool read_in(HSCSIDEVICE device, const BYTE* cdb, DWORD cdb_length, BYTE* data, DWORD length) {
  return cmddriver::SendPassThrough(device, cdb, cdb_length, ScsiDirection::in, data, length).succeeded(length);
}

// The logical unit number of the node in decimal, "1" when it cannot be read.
void read_unit(HSCSIDEVICE device, char (&unit)[sizeof(ScsiDeviceExtension::szUnit)]) {
  platform::ScsiScanInfo info;
  info.Size = sizeof info;
  DWORD returned = 0;
  const DWORD error = device->io_control(platform::IOCTL_SCSISCAN_GET_INFO, {},
                                         std::span<BYTE>(reinterpret_cast<BYTE*>(&info), sizeof info), returned);
  if (error == ERROR_SUCCESS && returned == sizeof info) {
    std::snprintf(unit, sizeof unit, "%u", info.Lun);
  } else {
    std::snprintf(unit, sizeof unit, "%s", kUnknownUnit);
  }
}

// INQUIRY (5 bytes, then the whole block), the unit, the entry's texts and
// the serial number from the NVM block; false at the first pass-through
// failure. The entry's handle is open.
bool probe_node(DeviceListEntry& entry) {
  HSCSIDEVICE device = entry.Scsi.hDevice;
  DevInfo& info = entry.devInfo;
  BYTE inquiry[kInquirySize] = {};
  BYTE cdb[6] = {SCSI_INQUIRY, 0, 0, 0, kInquiryFirstLength, 0};
  if (!read_in(device, cdb, sizeof cdb, inquiry, kInquiryFirstLength)) return false;
  const auto length = static_cast<BYTE>(std::min<size_t>(kInquiryFirstLength + inquiry[4], kInquirySize));
  cdb[4] = length;
  if (!read_in(device, cdb, sizeof cdb, inquiry, length)) return false;
  read_unit(device, entry.Scsi.szUnit);

  cmddriver::fill_scsi_record(info, inquiry);

  BYTE nvram[cmddriver::kNvramBlockSize] = {};
  BYTE read_nvram[kCdbSize];
  cmddriver::nvram_read_cdb(read_nvram);
  if (!read_in(device, read_nvram, sizeof read_nvram, nvram, sizeof nvram)) return false;
  cmddriver::take_serial_number(info, nvram);
  return true;
}

// The SCSI models of the device table, which real SCSI scanners must be to
// be listed (the platform keeps no product table of its own).
void hand_over_scsi_models() {
  std::vector<platform::scsi_generic::ScsiModel> models;
  for (size_t r = 0; r < mk900::kDeviceTableRows; ++r) {
    const mk900::DeviceTableRow& row = mk900::kDeviceTable[r];
    if (row.flag == LINK_SCSI || row.flag == LINK_USBSCSI) models.push_back({row.vendor, row.model});
  }
  platform::scsi_generic::set_scsi_scanner_models(std::move(models));
}

}  // namespace

BOOL CWinPlatform::GetSCSIDeviceList(DeviceListEntry** ppList, DWORD* pdwCount) {
  DebugPrint(12, "CWinPlatform::GetSCSIDeviceList in");
  hand_over_scsi_models();
  *ppList = nullptr;
  *pdwCount = 0;
  size_t capacity = kInitialListSize;
  auto* work = static_cast<DeviceListEntry*>(std::calloc(capacity, sizeof(DeviceListEntry)));
  DWORD count = 0;
  for (unsigned node = 0; work != nullptr && node <= platform::kMaxScsiScannerNode; ++node) {
    DeviceListEntry entry{};
    std::snprintf(entry.Scsi.szDevicePath, sizeof entry.Scsi.szDevicePath, "%s",
                  platform::scsi_scanner_path(node).c_str());
    if (!OpenSCSIDevice(&entry)) continue;
    // The node's control mutex, the one its access control takes: a probe
    // never runs beside another process's command on the device.
    char name[kPlatformPathSize] = {};
    GetSCSIDevicePath(&entry, name);
    HMUTEX mutex = nullptr;
    DWORD error = 0;
    const bool locked = MyCreateMutex(&mutex, nullptr, &error, TRUE, name) && MyLockMutex(&mutex, &error, FALSE);
    const bool probed = locked && probe_node(entry);
    CloseSCSIDevice(&entry);
    if (!probed) {
      DebugPrint(12, "IOCTL_SCSISCAN_CMD for %s LastError=%d", entry.Scsi.szDevicePath, platform::last_error());
    } else {
      cmddriver::append_entry(work, capacity, count, entry);
    }
    if (locked) MyUnlockMutex(&mutex, &error);
    MyDestroyMutex(&mutex);
  }
  *ppList = cmddriver::exact_copy(work, count);
  *pdwCount = *ppList != nullptr ? count : 0;
  std::free(work);
  DebugPrint(12, "CWinSCSI::GetDeviceList out, pdwCount = %d", *pdwCount);
  return TRUE;
}

BOOL CWinPlatform::OpenSCSIDevice(DeviceListEntry* entry) {
  // A handle the entry still holds is closed rather than lost.
  CloseSCSIDevice(entry);
  DWORD error = 0;
  entry->Scsi.hDevice = platform::ScsiScannerDevice::open(entry->Scsi.szDevicePath, error).release();
  if (entry->Scsi.hDevice == nullptr) {
    platform::set_last_error(error);
    return FALSE;
  }
  return TRUE;
}

void CWinPlatform::CloseSCSIDevice(DeviceListEntry* entry) {
  delete entry->Scsi.hDevice;
  entry->Scsi.hDevice = nullptr;
}
