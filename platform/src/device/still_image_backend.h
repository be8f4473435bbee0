// The sources of still-image devices behind still_image.h. Each lists the
// interface paths it serves and opens them; an open of a path that is not
// its own answers ERROR_FILE_NOT_FOUND.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/device_connection.h"

namespace platform::detail {

class StillImageBackend {
 public:
  virtual ~StillImageBackend() = default;
  virtual void list(std::vector<std::string>& paths) = 0;
  virtual DWORD open(std::string_view path, std::unique_ptr<DeviceConnection>& out) = 0;
};

StillImageBackend& in_process_backend();
StillImageBackend& emulator_backend();
StillImageBackend& libusb_backend();

// The instance key under the still-image class whose SymbolicName is `path`;
// empty when no installed instance names it.
std::string driver_key_for(std::string_view path);

}  // namespace platform::detail
