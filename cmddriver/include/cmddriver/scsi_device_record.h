// The device record of a SCSI scanner as the SCSI enumerations fill it from
// the unit's INQUIRY data and NVM block.
#pragma once

#include <cstddef>

#include "cmddriver/io_object.h"
#include "cmddriver/records.h"
#include "platform/types.h"

namespace cmddriver {

// INQUIRY bytes the record takes: the vendor (8-15), the product (16-31)
// and the scanner type (62).
inline constexpr size_t kScsiRecordInquiryBytes = 63;
inline constexpr DWORD kNvramBlockSize = 128;

// Vendor (the maker's full name for a vendor text that begins with its
// prefix), model, both texts in the link area, LinkType 2, the scanner
// type and the name "scsi:<vendor>:<model>", from `inquiry`
// (kScsiRecordInquiryBytes at least).
void fill_scsi_record(DevInfo& info, const BYTE* inquiry);

// READ(10) of the NVM block: data type 0x69, qualifier 0x0A0D, 128 bytes.
void nvram_read_cdb(BYTE (&cdb)[kCdbSize]);

// The serial number of the NVM block (kNvramBlockSize bytes) into
// szSerialNumber, and ":" with it appended to szDeviceName.
void take_serial_number(DevInfo& info, const BYTE* nvram);

// The cached record stands for the selected device, as the SCSI transports
// choose the unit to open: the same model and vendor and, when `wanted`
// names a serial number, the same serial number (all compared without
// regard to case). Two units of one model are told apart by the serial.
bool same_scsi_unit(const DevInfo& cached, const DevInfo& wanted);

}  // namespace cmddriver
