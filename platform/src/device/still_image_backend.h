// The sources of still-image devices behind still_image.h. Each lists the
// interface paths it serves and opens them; an open of a path that is not
// its own answers ERROR_FILE_NOT_FOUND.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/device_connection.h"

namespace platform::detail {

// A device as a backend lists it: its interface path, and its release
// (bcdDevice) when the backend knows it without opening the device.
struct ListedInterface {
  std::string path;
  std::optional<WORD> release;
};

class StillImageBackend {
 public:
  virtual ~StillImageBackend() = default;
  virtual void list(std::vector<ListedInterface>& devices) = 0;
  virtual DWORD open(std::string_view path, std::unique_ptr<DeviceConnection>& out) = 0;
};

StillImageBackend& in_process_backend();
StillImageBackend& emulator_backend();
StillImageBackend& libusb_backend();

// What the registry says of the device at `path`: the driver key of the
// installed instance whose SymbolicName names it (empty when none does), and
// whether that instance is disabled.
struct InstanceState {
  std::string driver_key;
  bool disabled = false;
};
InstanceState instance_state(std::string_view path);

}  // namespace platform::detail
