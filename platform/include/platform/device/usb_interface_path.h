// Still-image interface paths of USB devices:
//   \\?\usb#vid_XXXX&pid_XXXX#<instance>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}
// with lower-case hex ids and instance.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

struct UsbInterfacePath {
  WORD vendor_id = 0;
  WORD product_id = 0;
  std::string instance;  // letters, digits, '&' and '_' only
};

// std::nullopt when the instance is empty or holds other characters.
std::optional<std::string> build_usb_interface_path(WORD vendor_id, WORD product_id, std::string_view instance);
// Parses a path of the form above (any case; the instance comes back in
// lower case); std::nullopt for anything else.
std::optional<UsbInterfacePath> parse_usb_interface_path(std::string_view path);
// Compares two paths as the system does, without regard to ASCII case.
bool same_interface_path(std::string_view a, std::string_view b);

}  // namespace platform
