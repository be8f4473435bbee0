/*
 * Finds and opens still-image devices across three sources asked in a fixed order, and turns
 * reads, writes and control codes on an open device into calls on its connection. Enumeration
 * merges the sources' lists and keeps the first entry for each path. Open stops at the first
 * source that claims the path. An overlapped event wait runs on one background thread per device
 * and lands in an OverlappedIo, which callers poll or block on; the destructor cancels that wait
 * and joins the thread.
 */
#include "platform/device/still_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device/usb_interface_path.h"
#include "still_image_backend.h"

namespace platform {
namespace {

using detail::StillImageBackend;

// The order decides both which source keeps a path listed twice and which source an open asks
// first.
std::array<StillImageBackend*, 3> backends() {
  return {&detail::in_process_backend(), &detail::emulator_backend(), &detail::libusb_backend()};
}

// 0 means no timeout: 0 gives kNoIoTimeout, and 5000 gives 5 seconds.
std::chrono::milliseconds limit(DWORD ms) { return ms == 0 ? kNoIoTimeout : std::chrono::milliseconds(ms); }

// A path that is not USB gets no ids. Otherwise the most specific id comes first: vendor 0x1234,
// product 0x5678 and release 0x0200 give USB\VID_1234&PID_5678&REV_0200, then
// USB\VID_1234&PID_5678. Without a known release, only the second is given.
std::vector<std::string> hardware_ids_of(const detail::ListedInterface& device) {
  std::vector<std::string> ids;
  const std::optional<UsbInterfacePath> usb = parse_usb_interface_path(device.path);
  if (!usb) return ids;
  char id[64];
  if (device.release) {
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&REV_%04X", usb->vendor_id, usb->product_id, *device.release);
    ids.emplace_back(id);
  }
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", usb->vendor_id, usb->product_id);
  ids.emplace_back(id);
  return ids;
}

}  // namespace

std::chrono::milliseconds io_watchdog() {
  const char* text = std::getenv("MK900_IO_WATCHDOG_MS");
  // The first-character check refuses a sign or leading space that strtoul would accept. "1500"
  // gives 1.5 s, "15s" gives kNoProgressDeadline, and "0", an overflow or anything at or above
  // kNoIoTimeout gives kNoIoTimeout.
  if (!text || *text < '0' || *text > '9') return kNoProgressDeadline;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(text, &end, 10);
  if (*end != '\0') return kNoProgressDeadline;
  if (ms == 0 || ms >= static_cast<unsigned long>(kNoIoTimeout.count())) return kNoIoTimeout;
  return std::chrono::milliseconds(ms);
}

std::vector<StillImageInterface> enumerate_still_image_interfaces() {
  std::vector<detail::ListedInterface> listed;
  for (StillImageBackend* backend : backends()) backend->list(listed);
  std::vector<StillImageInterface> interfaces;
  for (detail::ListedInterface& device : listed) {
    // Paths are compared with same_interface_path rather than as strings, so an earlier source
    // keeps the entry.
    bool duplicate = std::any_of(interfaces.begin(), interfaces.end(), [&](const StillImageInterface& seen) {
      return same_interface_path(seen.path, device.path);
    });
    if (duplicate) continue;
    detail::InstanceState state = detail::instance_state(device.path);
    const bool started = !state.driver_key.empty() && !state.disabled;
    std::vector<std::string> ids = hardware_ids_of(device);
    interfaces.push_back({std::move(device.path), std::move(state.driver_key), std::move(ids), started});
  }
  return interfaces;
}

// ---- OverlappedIo ----

DWORD OverlappedIo::result(std::span<BYTE> out, DWORD& transferred, bool wait) const {
  std::unique_lock lock(mutex_);
  transferred = 0;
  if (!completed_) {
    if (!wait) return ERROR_IO_INCOMPLETE;
    done_.wait(lock, [&] { return completed_; });
  }
  // A short buffer gets only the first bytes, and error_ is still returned.
  size_t n = std::min(out.size(), count_);
  if (n > 0) std::memcpy(out.data(), bytes_.data(), n);
  transferred = static_cast<DWORD>(n);
  return error_;
}

bool OverlappedIo::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void OverlappedIo::complete(DWORD error, std::span<const BYTE> bytes) {
  {
    std::lock_guard lock(mutex_);
    // Bytes beyond the request's own buffer are dropped. Waiters are notified after the lock is
    // released.
    count_ = std::min(bytes.size(), bytes_.size());
    std::copy_n(bytes.begin(), count_, bytes_.begin());
    error_ = error;
    completed_ = true;
  }
  done_.notify_all();
}

// ---- StillImageDevice ----

StillImageDevice::StillImageDevice(std::string path, Mode mode, std::unique_ptr<DeviceConnection> connection)
    : path_(std::move(path)), mode_(mode), connection_(std::move(connection)) {}

std::unique_ptr<StillImageDevice> StillImageDevice::open(std::string_view interface_path, Mode mode, DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  for (StillImageBackend* backend : backends()) {
    std::unique_ptr<DeviceConnection> connection;
    DWORD result = backend->open(interface_path, connection);
    // Only ERROR_FILE_NOT_FOUND moves on to the next source; any other answer, success or failure,
    // is final.
    if (result == ERROR_FILE_NOT_FOUND) continue;
    error = result;
    if (result != ERROR_SUCCESS) return nullptr;
    return std::unique_ptr<StillImageDevice>(
        new StillImageDevice(std::string(interface_path), mode, std::move(connection)));
  }
  return nullptr;
}

StillImageDevice::~StillImageDevice() {
  // Cancelled before the join so that a waiter thread blocked in wait_event can return and the
  // join can finish.
  connection_->cancel_event_wait();
  std::lock_guard lock(wait_mutex_);
  if (waiter_.joinable()) waiter_.join();
}

DWORD StillImageDevice::write(std::span<const BYTE> data, DWORD& written) {
  written = 0;
  if (data.empty()) return ERROR_SUCCESS;
  DWORD error = connection_->bulk_write(data);
  if (error == ERROR_SUCCESS) written = static_cast<DWORD>(data.size());
  return error;
}

DWORD StillImageDevice::read(std::span<BYTE> buffer, DWORD& received) {
  received = 0;
  if (buffer.empty()) return ERROR_SUCCESS;
  size_t n = 0;
  // The shorter of the handle's read timeout and the watchdog applies; a read timeout of 0 means
  // none, so the watchdog alone bounds the read.
  DWORD error = connection_->bulk_read(buffer, n, std::min(limit(timeouts_.read), io_watchdog()));
  if (error == ERROR_SUCCESS && n == 0) error = ERROR_GEN_FAILURE;
  if (error == ERROR_SUCCESS) received = static_cast<DWORD>(std::min(n, buffer.size()));
  return error;
}

void StillImageDevice::cancel_io() { connection_->cancel_io(); }

DWORD StillImageDevice::wait_event_sync(std::array<BYTE, 8>& event) {
  return connection_->wait_event(event, limit(timeouts_.event));
}

DWORD StillImageDevice::io_control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD& returned) {
  returned = 0;
  switch (code) {
    case IOCTL_GET_USB_DESCRIPTOR: {
      if (out.size() < sizeof(UsbDeviceDescriptor)) return ERROR_INSUFFICIENT_BUFFER;
      UsbDeviceDescriptor descriptor;
      if (DWORD error = connection_->descriptor(descriptor)) return error;
      std::memcpy(out.data(), &descriptor, sizeof descriptor);
      returned = sizeof descriptor;
      return ERROR_SUCCESS;
    }
    case IOCTL_SET_TIMEOUT: {
      // Only the first sizeof(UsbTimeouts) bytes are taken; they apply to later reads and event
      // waits.
      if (in.size() < sizeof(UsbTimeouts)) return ERROR_INVALID_PARAMETER;
      std::memcpy(&timeouts_, in.data(), sizeof timeouts_);
      return ERROR_SUCCESS;
    }
    case IOCTL_WAIT_ON_DEVICE_EVENT: {
      if (out.size() < 8) return ERROR_INSUFFICIENT_BUFFER;
      std::array<BYTE, 8> event{};
      if (DWORD error = wait_event_sync(event)) return error;
      std::memcpy(out.data(), event.data(), event.size());
      returned = 8;
      return ERROR_SUCCESS;
    }
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD StillImageDevice::io_control(DWORD code, std::span<const BYTE> in, size_t out_size,
                                   std::shared_ptr<OverlappedIo>& request, std::function<void()> on_complete) {
  // The request is created before any check. In non-overlapped mode it is never completed. Other
  // codes complete it at once with at most 8 output bytes, without calling on_complete.
  request = std::make_shared<OverlappedIo>();
  if (mode_ != Mode::overlapped) return ERROR_INVALID_PARAMETER;
  if (code != IOCTL_WAIT_ON_DEVICE_EVENT) {
    std::array<BYTE, 8> out{};
    DWORD returned = 0;
    DWORD error = io_control(code, in, std::span<BYTE>(out.data(), std::min(out_size, out.size())), returned);
    request->complete(error, std::span<const BYTE>(out.data(), returned));
    return error;
  }
  if (out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
  std::lock_guard lock(wait_mutex_);
  // At most one wait runs per device. wait_mutex_ also orders this replacement against the
  // destructor's join.
  if (waiter_.joinable()) {
    // The previous wait has completed once its request says so; joining it
    // then costs nothing. A wait still running makes this one a second.
    if (!last_wait_->completed()) return ERROR_INVALID_PARAMETER;
    waiter_.join();
  }
  last_wait_ = request;
  // The destructor's cancel and join keep this alive for the thread. on_complete runs after the
  // request is completed, and a failed wait completes it with no bytes.
  waiter_ = std::thread([this, request, done = std::move(on_complete)] {
    std::array<BYTE, 8> event{};
    DWORD error = wait_event_sync(event);
    request->complete(error, error == ERROR_SUCCESS ? std::span<const BYTE>(event) : std::span<const BYTE>());
    if (done) done();
  });
  return ERROR_IO_PENDING;
}

}  // namespace platform
