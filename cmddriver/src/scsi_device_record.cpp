/*
 * Builds and matches the records of SCSI scanners from raw device data. fill_scsi_record turns a
 * standard inquiry block into vendor and model names, link text, a scanner type and a
 * "scsi:vendor:model" device name. nvram_read_cdb builds the READ(10) block that fetches the
 * NVRAM. take_serial_number then reads the serial from those bytes and appends ":serial" to the
 * name. same_scsi_unit decides whether a cached record is the unit a selection names.
 */
#include "cmddriver/scsi_device_record.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/vendor_names.h"

namespace cmddriver {
namespace {

constexpr size_t kVendorOffset = 8;
constexpr size_t kVendorLength = 8;
constexpr size_t kProductOffset = 16;
constexpr size_t kProductLength = 16;
constexpr size_t kScannerTypeOffset = 62;
constexpr size_t kSerialOffset = 46;
constexpr size_t kSerialLength = 24;
// The type byte is read from the inquiry block, so its offset must lie within the block's length.
static_assert(kScannerTypeOffset < kScsiRecordInquiryBytes);

}  // namespace

// inquiry must hold at least kScsiRecordInquiryBytes. The raw vendor and product bytes go
// unchanged into the link text, while the names use the converted text and the probed vendor name.
void fill_scsi_record(DevInfo& info, const BYTE* inquiry) {
  const std::string vendor = inquiry_text(inquiry + kVendorOffset, kVendorLength);
  const std::string product = inquiry_text(inquiry + kProductOffset, kProductLength);
  std::snprintf(info.szVendorName, sizeof info.szVendorName, "%s",
                probe_vendor_name(vendor, ProbeBrands::maker).c_str());
  std::snprintf(info.szModelName, sizeof info.szModelName, "%s", product.c_str());
  std::memcpy(info.Link.Text + kScsiVendorOffset, inquiry + kVendorOffset, kVendorLength);
  std::memcpy(info.Link.Text + kScsiModelOffset, inquiry + kProductOffset, kProductLength);
  info.LinkType = LINK_SCSI;
  info.ScannerType = inquiry[kScannerTypeOffset];
  std::snprintf(info.szDeviceName, sizeof info.szDeviceName, "scsi:%s:%s", info.szVendorName, info.szModelName);
}

void nvram_read_cdb(BYTE (&cdb)[kCdbSize]) {
  std::memset(cdb, 0, sizeof cdb);
  cdb[0] = SCSI_READ10;
  cdb[2] = static_cast<BYTE>(kDataTypeNvm);
  // Byte 2 names the data type, bytes 4 and 5 hold kDefaultReadDtq big-endian, and byte 8 holds
  // the length to read.
  store_be(cdb + 4, kDefaultReadDtq, 2);
  cdb[8] = static_cast<BYTE>(kNvramBlockSize);
}

// Must run after fill_scsi_record, because it appends to the name that call wrote. The serial
// field is up to 24 bytes and need not be terminated, so strnlen bounds it; an empty serial still
// appends a bare colon.
void take_serial_number(DevInfo& info, const BYTE* nvram) {
  const auto* serial = reinterpret_cast<const char*>(nvram + kSerialOffset);
  std::snprintf(info.szSerialNumber, sizeof info.szSerialNumber, "%.*s",
                static_cast<int>(strnlen(serial, kSerialLength)), serial);
  const size_t used = strnlen(info.szDeviceName, sizeof info.szDeviceName);
  std::snprintf(info.szDeviceName + used, sizeof info.szDeviceName - used, ":%s", info.szSerialNumber);
}

// Model and vendor must match ignoring case. A wanted record with an empty serial accepts any
// serial, so the first unit of that model matches.
bool same_scsi_unit(const DevInfo& cached, const DevInfo& wanted) {
  return strcasecmp(cached.szModelName, wanted.szModelName) == 0 &&
         strcasecmp(cached.szVendorName, wanted.szVendorName) == 0 &&
         (wanted.szSerialNumber[0] == '\0' || strcasecmp(cached.szSerialNumber, wanted.szSerialNumber) == 0);
}

}  // namespace cmddriver
