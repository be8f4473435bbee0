// The selected-device string.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cmddriver/device_record.h"
#include "cmddriver/records.h"
#include "cmddriver/scanner.h"
#include "platform/types.h"

namespace cmddriver {

// A parsed gSelectedDevice: "usb:<vid>:<pid>:<serial>", "scsi:<vendor>:<model>:<serial>",
// "usbscsi:<vid>:<pid>:<vendor>:<model>:<serial>", "tcpip", "dualusb" or "virtual"
// (first field without regard to case; ids written "0x" and hex digits, blanks
// allowed after "0x"). Any other first field gives link 0.
struct Selection {
  DWORD link = 0;
  WORD vendor_id = 0;
  WORD product_id = 0;
  std::string model;
  std::string serial;
};

Selection parse_selection(std::string_view text);

}  // namespace cmddriver
