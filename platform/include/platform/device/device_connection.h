// One open of a still-image USB device, as a backend serves it: the bulk
// pipes, the interrupt pipe and the device descriptor. The still-image layer
// (still_image.h) builds the Windows-shaped calls on top; backends are the
// emulator socket, libusb, and devices registered inside this process.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/types.h"

namespace platform {

// The device descriptor fields the still-image driver hands back, in host
// order (a driver structure, not device data).
struct UsbDeviceDescriptor {
  WORD vendor_id = 0;
  WORD product_id = 0;
  WORD release = 0;
  WORD language = 0;
};
static_assert(sizeof(UsbDeviceDescriptor) == 8);

// A time-out long enough to mean "no limit" and still safe to add to now().
inline constexpr std::chrono::milliseconds kNoIoTimeout{0xFFFFFFFFu};

class DeviceConnection {
 public:
  virtual ~DeviceConnection() = default;
  virtual DWORD descriptor(UsbDeviceDescriptor& out) = 0;
  // Bulk OUT: the whole buffer or an error.
  virtual DWORD bulk_write(std::span<const BYTE> data) = 0;
  // Bulk IN: 1..buffer.size() bytes, or ERROR_SEM_TIMEOUT when nothing came
  // within `timeout`.
  virtual DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) = 0;
  // Interrupt IN: the next 8-byte device event. ERROR_OPERATION_ABORTED once
  // cancel_event_wait() was called from another thread.
  virtual DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) = 0;
  virtual void cancel_event_wait() = 0;
  // From another thread: ends the bulk transfer in progress, and every later
  // one on this open, with ERROR_OPERATION_ABORTED. The device stays usable
  // through a new open.
  virtual void cancel_io() = 0;
};

// Puts a device behind the layer inside this process only (tests): while
// the object lives, enumeration lists `interface_path` whenever `present`
// answers true, and opening it calls `open`, which may return null (then
// the open fails with ERROR_DEVICE_NOT_CONNECTED).
class InProcessDevice {
 public:
  using Opener = std::function<std::unique_ptr<DeviceConnection>()>;
  using Presence = std::function<bool()>;

  InProcessDevice(std::string interface_path, Opener open, Presence present = {});
  ~InProcessDevice();
  InProcessDevice(const InProcessDevice&) = delete;
  InProcessDevice& operator=(const InProcessDevice&) = delete;

  const std::string& interface_path() const { return path_; }

 private:
  std::string path_;
  uint64_t id_;
};

}  // namespace platform
