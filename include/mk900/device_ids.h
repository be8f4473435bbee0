// Identity values of the MK900 that the driver's device table, the quirk
// rule, the LLD, the installer and the emulator must agree on: USB ids,
// descriptor values, serial numbers of the emulated units, endpoint numbers
// and the vendor/model texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/device/usb_interface_path.h"

namespace mk900 {

// USB device descriptor.
inline constexpr uint16_t kVendorId = 0xF4A1;
inline constexpr uint16_t kProductId = 0xF900;
inline constexpr uint16_t kBcdDevice = 0x0100;   // device release 1.00
inline constexpr uint16_t kLanguageId = 0x0409;  // string descriptor language

// Endpoints of the device's first interface.
inline constexpr uint8_t kBulkOutEndpoint = 0x02;
inline constexpr uint8_t kBulkInEndpoint = 0x81;
inline constexpr uint8_t kInterruptInEndpoint = 0x83;

// Serial numbers (NVM bytes 46-69) of the two emulated units.
inline constexpr std::string_view kSerialUnit1 = "HVN90001234";
inline constexpr std::string_view kSerialUnit2 = "HVN90005678";

// Texts. The device reports "HALVORN " and "Pagemoor900" in its INQUIRY data;
// the host turns that vendor into the maker's name for the device list. The
// driver's device-table row and the installed instance carry the brand.
inline constexpr std::string_view kMakerName = "Halvorn";                // maker; the listed device's vendor name
inline constexpr std::string_view kModelName = "Pagemoor900";            // device-table model text; listed model name
inline constexpr std::string_view kBrandVendor = "Tarvo";                // device-table vendor text; instance "Vendor"
inline constexpr std::string_view kFriendlyName = "Tarvo Pagemoor 900";  // installed instance "FriendlyName"
inline constexpr std::string_view kHalModel = "MK900";                   // installed instance "HAL_MODEL"

// Lower-cases ASCII letters; other characters pass through.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The still-image interface path of an MK900 unit:
// "\\?\usb#vid_f4a1&pid_f900#<serial lower case>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}".
// The instance of an emulated unit is its serial number. Empty when the
// serial holds other characters than letters, digits, '&' and '_'.
inline std::string interface_path(std::string_view serial) {
  return platform::build_usb_interface_path(kVendorId, kProductId, serial).value_or(std::string());
}

}  // namespace mk900
