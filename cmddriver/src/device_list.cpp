// CIoObject::GetDeviceList: merges the enumerators and filters the result
// through the device table.
#include "cmddriver/device_list.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmddriver/aspi_object.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/families.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scsi_object.h"
#include "cmddriver/usb_object.h"
#include "mk900/device_table.h"

namespace cmddriver {
namespace {

using mk900::DeviceTableRow;

template <size_t N>
void copy_text(char (&out)[N], const char* text) {
  // Text too long for the field is cut to N - 1 characters, and the field stays terminated.
  std::snprintf(out, N, "%s", text);
}

bool matches_usb(const DeviceTableRow& row, const DevInfo& rec, DWORD dwFlag) {
  // Rows with flag 1 or 4 match USB records by exact vendor and product ID; with kListSupported,
  // only default devices pass.
  if ((row.flag != 1 && row.flag != 4) || rec.LinkType != LINK_USB) return false;
  const WORD vid = rec.Link.Usb.wVendorID;
  const WORD pid = rec.Link.Usb.wProductID;
  if (vid != row.vendor_id || pid != row.product_id) return false;
  return dwFlag != kListSupported || is_default_device(rec);
}

bool matches_scsi(const DeviceTableRow& row, const DevInfo& rec, DWORD dwFlag) {
  if ((row.flag != 2 && row.flag != 4) || rec.LinkType != LINK_SCSI) return false;
  // Both vendor and model must match the row, ignoring case.
  if (strcasecmp(rec.szModelName, row.model) != 0 || strcasecmp(rec.szVendorName, row.vendor) != 0) return false;
  return dwFlag != kListSupported || is_default_device(rec);
}

DevInfoEx placeholder(const DeviceTableRow& row) {
  DevInfoEx rec{};
  DevInfo& info = rec.Info;
  copy_text(info.szVendorName, row.vendor);
  copy_text(info.szModelName, row.model);
  info.LinkType = row.flag;
  rec.ASICtype = row.family;
  char* link = info.Link.Text;
  switch (row.flag) {
    case LINK_USB:
      info.Link.Usb = {row.vendor_id, row.product_id};
      std::snprintf(info.szDeviceName, sizeof(info.szDeviceName), "usb:0x%04x:0x%04x", row.vendor_id, row.product_id);
      break;
    case LINK_SCSI:
      // Vendor and model go into Link.Text at fixed offsets, and each write is bounded by the
      // start of the next field.
      std::snprintf(link + kScsiVendorOffset, kScsiModelOffset - kScsiVendorOffset, "%s", row.vendor);
      std::snprintf(link + kScsiModelOffset, sizeof(info.Link.Text) - kScsiModelOffset, "%s", row.model);
      std::snprintf(info.szDeviceName, sizeof(info.szDeviceName), "scsi:%s:%s", row.vendor, row.model);
      break;
    case LINK_USBSCSI:
      info.Link.Usb = {row.vendor_id, row.product_id};
      std::snprintf(link + kUsbScsiVendorOffset, kUsbScsiModelOffset - kUsbScsiVendorOffset, "%s", row.vendor);
      std::snprintf(link + kUsbScsiModelOffset, sizeof(info.Link.Text) - kUsbScsiModelOffset, "%s", row.model);
      std::snprintf(info.szDeviceName, sizeof(info.szDeviceName), "usbscsi:0x%04x:0x%04x:%s:%s", row.vendor_id,
                    row.product_id, row.vendor, row.model);
      break;
    case LINK_DUALUSB:
      info.Link.Usb = {row.vendor_id, row.product_id};
      std::snprintf(info.szDeviceName, sizeof(info.szDeviceName), "dualusb:0x%04x:0x%04x:0x%04x:0x%04x", row.vendor_id,
                    row.product_id, row.vendor_id, row.product_id);
      break;
    default: break;
  }
  return rec;
}

// Appends an enumerator's array to `joined` and frees it.
void take(std::vector<DevInfoEx>& joined, DevInfoEx* records, DWORD count) {
  // The records are copied before the array is freed, and a null array adds nothing.
  if (records != nullptr) joined.insert(joined.end(), records, records + count);
  std::free(records);
}

}  // namespace

void log_listed_record(DWORD number, const DevInfo& info) {
  DebugPrint(12, "%2d. devinfo.szDeviceName   = %s", number, info.szDeviceName);
  DebugPrint(12, "    devinfo.szVendorName   = %s", info.szVendorName);
  DebugPrint(12, "    devinfo.szModelName    = %s", info.szModelName);
  DebugPrint(12, "    devinfo.szSerialNumber = %s", info.szSerialNumber);
  DebugPrint(12, "    devinfo.LinkType       = %d", info.LinkType);
  DebugPrint(12, "    devinfo.ScannerType    = 0x%02x", info.ScannerType);
}

// USB records count as default when they have the table's own IDs or both IDs zero; SCSI records
// count when they have an empty model name.
bool is_default_device(const DevInfo& rec) {
  if (rec.LinkType == LINK_USB) {
    const WORD vid = rec.Link.Usb.wVendorID;
    const WORD pid = rec.Link.Usb.wProductID;
    return (vid == mk900::kVendorId && pid == mk900::kProductId) || (vid == 0 && pid == 0);
  }
  return rec.LinkType == LINK_SCSI && rec.szModelName[0] == '\0';
}

bool merge_device_list(const DevInfoEx* joined, DWORD joined_count, DWORD dwFlag, DevInfoEx** out, DWORD* count) {
  *out = nullptr;
  *count = 0;
  // With dwFlag 1 a row can list several records besides its placeholder, so
  // the array has room for every row and every joined record.
  const size_t capacity = dwFlag == kListTableRows ? mk900::kDeviceTableRows + joined_count : joined_count;
  // With nothing to list, it succeeds with a null array and a count of 0.
  if (capacity == 0) return true;
  // calloc zeroes the slots; the caller releases the array with free.
  auto* list = static_cast<DevInfoEx*>(std::calloc(capacity, sizeof(DevInfoEx)));
  if (list == nullptr) return false;
  DWORD n = 0;
  for (size_t r = 0; r < mk900::kDeviceTableRows; ++r) {
    const DeviceTableRow& row = mk900::kDeviceTable[r];
    bool taken = false;
    for (DWORD i = 0; i < joined_count; ++i) {
      const DevInfo& rec = joined[i].Info;
      if (!matches_usb(row, rec, dwFlag) && !matches_scsi(row, rec, dwFlag)) continue;
      list[n] = joined[i];
      // The family comes from the matching row, whatever the enumerator set.
      list[n].ASICtype = row.family;
      ++n;
      taken = true;
    }
    // Only kListTableRows lists rows that found no device, using a placeholder.
    if (!taken && dwFlag == kListTableRows) list[n++] = placeholder(row);
  }
  *out = list;
  *count = n;
  return true;
}

}  // namespace cmddriver

BOOL CIoObject::GetDeviceList(DevInfoEx** records, DWORD* count, DWORD dwFlag) {
  DebugPrint(12, "CIoObject::GetDeviceList in");
  // Merge order: USB, SCSI, ASPI, the family transports. The ASPI layer is
  // asked only when the pass-through found nothing.
  std::vector<DevInfoEx> joined;
  DevInfoEx* part = nullptr;
  DWORD part_count = 0;
  CUSBobject::GetDeviceList(&part, &part_count);
  cmddriver::take(joined, part, part_count);
  CSCSIobject::GetDeviceList(&part, &part_count);
  // The count is read before take frees the array.
  const bool scsi_found = part_count != 0;
  cmddriver::take(joined, part, part_count);
  if (!scsi_found) {
    CASPIobject::GetDeviceList(&part, &part_count);
    cmddriver::take(joined, part, part_count);
  }
  for (const cmddriver::FamilyEnumerator enumerate : cmddriver::family_enumerators()) {
    enumerate(&part, &part_count);
    cmddriver::take(joined, part, part_count);
  }
  // It fails only when the merged array cannot be allocated, and *records is then null.
  const bool ok =
      cmddriver::merge_device_list(joined.data(), static_cast<DWORD>(joined.size()), dwFlag, records, count);
  DebugPrint(12, "CIoObject::GetDeviceList out = %d", *count);
  return ok ? TRUE : FALSE;
}
