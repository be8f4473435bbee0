// The units the command driver drives, told apart by the names the system
// gives them: a still-image USB interface path whose ids are a USB row of
// the device table, a SCSI scanner node ("\\.\Scanner<N>") or an ASPI
// target ("aspi:<adapter>:<id>", the emulator's name for one). The MK900
// is the one unit that the layers above the command driver serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mk900/device_ids.h"
#include "mk900/device_table.h"
#include "platform/device/scsi_scanner.h"
#include "platform/device/usb_interface_path.h"

namespace mk900 {

// The table row the USB enumerator matches to a device with these ids (a
// row attached by USB alone or by USB with SCSI-style names); null when
// there is none.
inline const DeviceTableRow* usb_table_row(uint16_t vendor_id, uint16_t product_id) {
  for (const DeviceTableRow& row : kDeviceTable) {
    if (row.flag == 0) break;
    if ((row.flag == 1 || row.flag == 4) && row.vendor_id == vendor_id && row.product_id == product_id) return &row;
  }
  return nullptr;
}

enum class UnitKind { mk900, other_usb, scsi_node, aspi_target, none };

// Which kind of unit `path` names; none for a path the driver reaches no
// unit by (another USB device, anything else).
inline UnitKind unit_kind(std::string_view path) {
  if (const auto usb = platform::parse_usb_interface_path(path)) {
    if (usb->vendor_id == kVendorId && usb->product_id == kProductId) return UnitKind::mk900;
    return usb_table_row(usb->vendor_id, usb->product_id) ? UnitKind::other_usb : UnitKind::none;
  }
  if (platform::parse_scsi_scanner_path(path)) return UnitKind::scsi_node;
  if (platform::parse_aspi_target_path(path)) return UnitKind::aspi_target;
  return UnitKind::none;
}

// The unit as messages name it: "the <vendor> <model> <path>" with the
// table row's texts for a USB unit of the table, "the SCSI unit <path>" for
// a SCSI one, "the device <path>" for anything else.
inline std::string unit_text(std::string_view path) {
  const std::string named(path);
  if (const auto usb = platform::parse_usb_interface_path(path)) {
    const DeviceTableRow* row = usb_table_row(usb->vendor_id, usb->product_id);
    if (!row) return "the device " + named;
    // Model texts that begin with the vendor's name are not preceded by it again.
    const std::string model = row->model;
    const bool named_by_model = mk900::ascii_lower(model).starts_with(mk900::ascii_lower(row->vendor));
    return "the " + (named_by_model ? model : std::string(row->vendor) + " " + model) + " " + named;
  }
  const UnitKind kind = unit_kind(path);
  return (kind == UnitKind::scsi_node || kind == UnitKind::aspi_target ? "the SCSI unit " : "the device ") + named;
}

}  // namespace mk900
