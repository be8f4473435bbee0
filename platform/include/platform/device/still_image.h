// The still-image device class as the driver's platform object uses it:
// enumeration of present device interfaces (SetupAPI), open by interface
// path (CreateFile, plain or overlapped), bulk write and read (WriteFile,
// ReadFile), the driver's requests (DeviceIoControl) with the overlapped
// wait for device events, its result check (GetOverlappedResult) and close
// (CloseHandle). Errors are Windows error numbers.
//
// Devices come from three backends: devices put behind the layer inside this
// process (InProcessDevice), emulator processes registered in the root's run
// folder, and real hardware through libusb (devices of the USB ids that
// installed instances name, still_image_registry.h).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/device/device_connection.h"
#include "platform/types.h"

namespace platform {

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}, as interface paths spell it.
inline constexpr std::string_view kStillImageClassGuid = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The still-image driver's request codes.
inline constexpr DWORD IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008;  // out: 8 event bytes; overlapped
inline constexpr DWORD IOCTL_GET_USB_DESCRIPTOR = 0x80002018;    // out: UsbDeviceDescriptor
inline constexpr DWORD IOCTL_SET_TIMEOUT = 0x8000202C;           // in: UsbTimeouts

// Read, write and interrupt-event time-outs in milliseconds; 0 = no limit.
struct UsbTimeouts {
  DWORD read = 0;
  DWORD write = 0;
  DWORD event = 0;
};
static_assert(sizeof(UsbTimeouts) == 12);

struct StillImageInterface {
  std::string path;        // "\\?\usb#vid_f4a1&pid_f900#hvn90001234#{6bdd1fc6-...}"
  std::string driver_key;  // "{6bdd1fc6-...}\NNNN" of the installed instance; empty when not installed
  // The device's hardware ids, most specific first, in the Windows form:
  // "USB\VID_F4A1&PID_F900&REV_0100" where the backend knows the device's
  // release (real hardware), then "USB\VID_F4A1&PID_F900"; none for a path
  // that names no USB device.
  std::vector<std::string> hardware_ids;
  // Present, installed (a driver key) and not disabled (ConfigFlags of its
  // instance key without CONFIGFLAG_DISABLED).
  bool started = false;
};

// Present device interfaces of the still-image class, in a stable order.
std::vector<StillImageInterface> enumerate_still_image_interfaces();

// The state of one overlapped request (the OVERLAPPED record): pending until
// the device answers, then complete with an error number and the bytes.
class OverlappedIo {
 public:
  // GetOverlappedResult: ERROR_IO_INCOMPLETE while pending when `wait` is
  // false; otherwise waits and gives the request's result, copying at most
  // out.size() bytes and setting `transferred` to the count copied.
  DWORD result(std::span<BYTE> out, DWORD& transferred, bool wait) const;
  bool completed() const;

 private:
  friend class StillImageDevice;
  void complete(DWORD error, std::span<const BYTE> bytes);

  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  bool completed_ = false;
  DWORD error_ = ERROR_IO_INCOMPLETE;
  std::array<BYTE, 8> bytes_{};
  size_t count_ = 0;
};

class StillImageDevice {
 public:
  enum class Mode { normal, overlapped };

  // CreateFile(path, read/write, shared, existing[, overlapped]). The path is
  // compared without regard to case. ERROR_FILE_NOT_FOUND when no such device
  // is present, ERROR_DEVICE_NOT_CONNECTED when it is unplugged.
  static std::unique_ptr<StillImageDevice> open(std::string_view interface_path, Mode mode, DWORD& error);
  // CloseHandle: a pending event wait ends (ERROR_OPERATION_ABORTED) before
  // this returns; nothing is reported to the caller.
  ~StillImageDevice();
  StillImageDevice(const StillImageDevice&) = delete;
  StillImageDevice& operator=(const StillImageDevice&) = delete;

  const std::string& interface_path() const { return path_; }
  Mode mode() const { return mode_; }

  // WriteFile: one call writes the whole buffer or fails.
  DWORD write(std::span<const BYTE> data, DWORD& written);
  // ReadFile: 1..buffer.size() bytes (0 only for an empty buffer).
  DWORD read(std::span<BYTE> buffer, DWORD& received);
  // DeviceIoControl without overlapped record. The wait code blocks until an
  // event comes (or the event time-out passes).
  DWORD io_control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD& returned);
  // DeviceIoControl with an overlapped record, on a handle opened overlapped.
  // The wait code always answers ERROR_IO_PENDING, even when an event is
  // already queued; `request` completes later and `on_complete` runs (on
  // another thread) right after, e.g. to signal the record's event object.
  // Other codes complete at once: their result comes back and `request` is
  // complete with it. One wait at a time per handle (ERROR_INVALID_PARAMETER
  // for a second).
  DWORD io_control(DWORD code, std::span<const BYTE> in, size_t out_size, std::shared_ptr<OverlappedIo>& request,
                   std::function<void()> on_complete = {});
  // CancelIoEx, from any thread: a read or write in progress on this handle,
  // and every later one, fails with ERROR_OPERATION_ABORTED; a device that
  // stopped answering no longer holds its caller. The handle is then only
  // closed; the device opens again as usual. Transfers of a device that
  // answers have no time-out of their own: this is how a caller ends one.
  void cancel_io();

 private:
  StillImageDevice(std::string path, Mode mode, std::unique_ptr<DeviceConnection> connection);
  DWORD wait_event_sync(std::array<BYTE, 8>& event);

  std::string path_;
  Mode mode_;
  std::unique_ptr<DeviceConnection> connection_;
  UsbTimeouts timeouts_{};
  std::mutex wait_mutex_;
  std::shared_ptr<OverlappedIo> last_wait_;
  std::thread waiter_;
};

// The no-progress deadline of device transfers, on every backend: a bulk
// read that moves no byte for this long fails (ERROR_SEM_TIMEOUT), so that a
// device that stopped answering fails its page instead of holding the
// scanner's users for good. The default is longer than any silence of a
// device that works: its longest named wait is the lamp's warm-up of 8 s,
// and calibration and sheet feeds answer well within that. It is the shorter
// of this and the handle's own read time-out. $MK900_IO_WATCHDOG_MS, when it
// holds a number of milliseconds, replaces it (tests shorten it; 0 turns it
// off, so that only a cancel ends a transfer).
inline constexpr std::chrono::milliseconds kNoProgressDeadline{30000};
std::chrono::milliseconds io_watchdog();

}  // namespace platform
