// Which endpoints of a USB interface carry the still-image pipes: the first
// bulk OUT, the first bulk IN and the first interrupt IN endpoint.
#pragma once

#include <optional>
#include <span>

#include "platform/types.h"

namespace platform {

// The fields of a USB endpoint descriptor that decide its role.
struct UsbEndpointInfo {
  BYTE address = 0;     // bit 7: IN
  BYTE attributes = 0;  // bits 0-1: 0 control, 1 isochronous, 2 bulk, 3 interrupt
};

struct UsbPipes {
  BYTE bulk_out = 0;
  BYTE bulk_in = 0;
  BYTE interrupt_in = 0;
};

// std::nullopt when one of the three is missing.
std::optional<UsbPipes> choose_usb_pipes(std::span<const UsbEndpointInfo> endpoints);

}  // namespace platform
