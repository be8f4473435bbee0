// CWinPlatform: still-image USB enumeration, open and close, bulk I/O, the
// overlapped button wait, and the device paths of both classes.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/win_platform.h"
#include "entry_array.h"
#include "platform/clock.h"
#include "platform/device/still_image.h"
#include "platform/event.h"

// The button wait's overlapped record: the request in flight and its event.
struct UsbOverlapped {
  platform::Event event;
  std::shared_ptr<platform::OverlappedIo> request;
};

namespace {

constexpr size_t kInitialListSize = 8;
// The interface detail is read into 256 bytes: a 4-byte size field, then the
// path and its terminator.
constexpr size_t kMaxInterfacePath = 256 - 4 - 1;
constexpr char kUsbPathPrefix[] = "\\\\?\\usb#";
constexpr size_t kPathPrefixLength = 4;  // "\\?\" or "\\.\"

using cmddriver::low32;

// Copies the path without its first four characters.
void copy_path_tail(const char* path, char* out) {
  const size_t length = strnlen(path, kPlatformPathSize - 1);
  const char* tail = path + std::min(length, kPathPrefixLength);
  std::snprintf(out, kPlatformPathSize, "%s", tail);
}

bool is_usb_path(const std::string& path) {
  constexpr size_t n = sizeof(kUsbPathPrefix) - 1;
  return path.size() >= n && strncasecmp(path.c_str(), kUsbPathPrefix, n) == 0;
}

// Whether the entry's wait has completed with the device's event bytes.
bool completed_with_event(const UsbDeviceExtension& usb) {
  if (usb.pOverlapped == nullptr || !usb.pOverlapped->request) return false;
  BYTE bytes[kButtonEventSize];
  DWORD transferred = 0;
  return usb.pOverlapped->request->result(std::span<BYTE>(bytes), transferred, false) == ERROR_SUCCESS;
}

// Fills `entry` from the device at `path`; false when it does not answer the
// descriptor request.
bool describe_device(const std::string& path, DeviceListEntry& entry) {
  DWORD error = 0;
  auto device = platform::StillImageDevice::open(path, platform::StillImageDevice::Mode::normal, error);
  if (!device) return false;
  BYTE in[sizeof(platform::UsbDeviceDescriptor)] = {};
  platform::UsbDeviceDescriptor descriptor;
  DWORD returned = 0;
  std::span<BYTE> out(reinterpret_cast<BYTE*>(&descriptor), sizeof(descriptor));
  if (device->io_control(platform::IOCTL_GET_USB_DESCRIPTOR, in, out, returned) != ERROR_SUCCESS ||
      returned < sizeof(descriptor)) {
    return false;
  }
  entry = {};
  std::snprintf(entry.Usb.szDevicePath, sizeof(entry.Usb.szDevicePath), "%s", path.c_str());
  DevInfo& info = entry.devInfo;
  info.Link.Usb.wVendorID = descriptor.vendor_id;
  info.Link.Usb.wProductID = descriptor.product_id;
  std::snprintf(info.szDeviceName, sizeof(info.szDeviceName), "usb:0x%04x:0x%04x", descriptor.vendor_id,
                descriptor.product_id);
  info.LinkType = LINK_USB;
  return true;
}

}  // namespace

BOOL CWinPlatform::GetDeviceList(DeviceListEntry** ppList, DWORD* pdwCount) {
  DebugPrint(12, "CWinPlatform::GetDeviceList in");
  *pdwCount = 0;
  *ppList = nullptr;
  size_t capacity = kInitialListSize;
  auto* work = static_cast<DeviceListEntry*>(std::calloc(capacity, sizeof(DeviceListEntry)));
  DWORD count = 0;
  if (work != nullptr && m_dwMajorVersion >= 5) {
    for (const auto& interface : platform::enumerate_still_image_interfaces()) {
      if (interface.path.size() > kMaxInterfacePath || !is_usb_path(interface.path)) continue;
      DeviceListEntry entry;
      if (!describe_device(interface.path, entry)) continue;
      if (!cmddriver::append_entry(work, capacity, count, entry)) break;
    }
  }
  *ppList = cmddriver::exact_copy(work, count);
  *pdwCount = *ppList != nullptr ? count : 0;
  std::free(work);
  DebugPrint(12, "CWinUSB::GetDeviceList out, pdwCount = %d", *pdwCount);
  return TRUE;
}

BOOL CWinPlatform::CanOpenUSBDevice(DeviceListEntry* entry) {
  if (!OpenUSBDevice(entry)) return FALSE;
  CloseUSBDevice(entry);
  return TRUE;
}

void CWinPlatform::GetUSBDevicePath(DeviceListEntry* entry, char* path) {
  copy_path_tail(entry->Usb.szDevicePath, path);
}

BOOL CWinPlatform::OpenUSBDevice(DeviceListEntry* entry) {
  // A handle the entry still holds is closed rather than lost.
  CloseUSBDevice(entry);
  DWORD error = 0;
  auto device =
      platform::StillImageDevice::open(entry->Usb.szDevicePath, platform::StillImageDevice::Mode::normal, error);
  if (!device) {
    platform::set_last_error(error);
    return FALSE;
  }
  entry->Usb.hDevice = device.release();
  if (m_dwMajorVersion >= 5 && m_dwMinorVersion != 0) set_USB_timeout(entry->Usb.hDevice);
  return TRUE;
}

void CWinPlatform::set_USB_timeout(HUSBDEVICE device) {
  DebugPrint(13, "CWinPlatform::set_USB_timeout in, hHandle = 0x%08x", low32(device));
  const platform::UsbTimeouts none{};  // 0 = the driver sets no time-out
  DWORD returned = 0;
  const DWORD error =
      device->io_control(platform::IOCTL_SET_TIMEOUT,
                         std::span<const BYTE>(reinterpret_cast<const BYTE*>(&none), sizeof(none)), {}, returned);
  if (error != ERROR_SUCCESS) DebugPrint(12, "CWinUSB::SetTimeout LastError=%d", error);
  DebugPrint(13, "setTimeout out");
}

BOOL CWinPlatform::USBbulkWrite(DeviceListEntry* entry, const void* buffer, DWORD count) {
  if (entry->Usb.hDevice == nullptr) return FALSE;
  DWORD written = 0;
  const DWORD error =
      entry->Usb.hDevice->write(std::span<const BYTE>(static_cast<const BYTE*>(buffer), count), written);
  platform::set_last_error(error);
  return error == ERROR_SUCCESS && written == count ? TRUE : FALSE;
}

BOOL CWinPlatform::USBbulkRead(DeviceListEntry* entry, void* buffer, DWORD count) {
  auto* out = static_cast<BYTE*>(buffer);
  for (DWORD done = 0; done < count;) {
    if (entry->Usb.hDevice == nullptr) return FALSE;
    DWORD received = 0;
    const DWORD error = entry->Usb.hDevice->read(std::span<BYTE>(out + done, count - done), received);
    if (error != ERROR_SUCCESS) {
      platform::set_last_error(error);
      return FALSE;
    }
    done += received;
  }
  return TRUE;
}

BOOL CWinPlatform::CloseUSBDevice(DeviceListEntry* entry) {
  delete entry->Usb.hDevice;
  entry->Usb.hDevice = nullptr;
  return TRUE;
}

void CWinPlatform::CloseAllHandles(DeviceListEntry* entry) {
  CloseUSBDevice(entry);
  // The button channel goes before its event: closing it ends a pending wait,
  // whose completion still signals the event.
  delete entry->Usb.hOverlappedDevice;
  entry->Usb.hOverlappedDevice = nullptr;
  delete entry->Usb.pOverlapped;
  entry->Usb.pOverlapped = nullptr;
  entry->Usb.bWaitPending = 0;
}

BOOL CWinPlatform::InitButton(DeviceListEntry* entry) {
  UsbDeviceExtension& usb = entry->Usb;
  DebugPrint(12, "CWinPlatform::InitButton in");
  // Closing the channel ends its pending wait. A wait that had already
  // completed with the device's event stays pending for the next
  // GetButtonState to collect: the device gave the press away with it, so
  // dropping it would lose the press.
  delete usb.hOverlappedDevice;
  usb.hOverlappedDevice = nullptr;
  if (usb.bWaitPending && !completed_with_event(usb)) usb.bWaitPending = 0;
  DebugPrint(12, "CWinPlatform::InitButton chCurrentIOString=%s", usb.szDevicePath);
  DWORD error = 0;
  usb.hOverlappedDevice =
      platform::StillImageDevice::open(usb.szDevicePath, platform::StillImageDevice::Mode::overlapped, error).release();
  if (usb.hOverlappedDevice == nullptr) DebugPrint(12, "Create hOverlappedDevice error = %d", error);
  if (usb.pOverlapped == nullptr) {
    platform::Event event = platform::Event::create(true, false);
    if (event.valid()) usb.pOverlapped = new (std::nothrow) UsbOverlapped{std::move(event), nullptr};
  }
  if (usb.pOverlapped != nullptr) {
    DebugPrint(12, "CWinPlatform::InitButton out");
    return TRUE;
  }
  delete usb.hOverlappedDevice;
  usb.hOverlappedDevice = nullptr;
  gErrorCode = kErrResource;
  return FALSE;
}

BOOL CWinPlatform::GetButtonState(DeviceListEntry* entry, BYTE* buffer, DWORD size) {
  UsbDeviceExtension& usb = entry->Usb;
  if (usb.hOverlappedDevice == nullptr && !InitButton(entry)) return FALSE;
  // Takes the completed wait's bytes: the caller's buffer changes only here.
  auto collect = [&]() -> DWORD {
    DWORD transferred = 0;
    const DWORD error = usb.pOverlapped->request->result(std::span<BYTE>(usb.EventBytes), transferred, false);
    if (error == ERROR_SUCCESS) {
      std::memcpy(buffer, usb.EventBytes, std::min<DWORD>(kButtonEventSize, size));
      usb.bWaitPending = 0;
      usb.pOverlapped->event.reset();
    }
    return error;
  };
  if (!usb.bWaitPending) {
    std::memset(usb.EventBytes, 0, sizeof(usb.EventBytes));
    DWORD error = ERROR_INVALID_HANDLE;
    if (usb.hOverlappedDevice != nullptr) {
      platform::Event* event = &usb.pOverlapped->event;
      event->reset();
      error = usb.hOverlappedDevice->io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, kButtonEventSize,
                                                usb.pOverlapped->request, [event] { event->set(); });
    }
    // A wait that completes at once is a completed wait, not a lost event.
    if (error == ERROR_SUCCESS && collect() == ERROR_SUCCESS) return TRUE;
    if (error != ERROR_IO_PENDING) {
      DebugPrint(1, "CWinPlatform::GetButtonState DevIoControl ret=%d, LastError = %d", 0, error);
      gErrorCode = kErrButtonWait;
      return FALSE;
    }
    usb.bWaitPending = 1;
  }
  // One polling step: up to 70 ms, ended early only by the wait's completion.
  usb.pOverlapped->event.wait(kButtonPollSleepMs);
  const DWORD error = collect();
  if (error == ERROR_SUCCESS || error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) return TRUE;
  // The wait ended in error; the next call issues a new one.
  usb.bWaitPending = 0;
  gErrorCode = kErrNoDevice;
  DebugPrint(1, "CWinPlatform::GetButtonState GetOverlappedResult ret=%d, LastError = %d", 0, error);
  return FALSE;
}

void CWinPlatform::GetSCSIDevicePath(DeviceListEntry* entry, char* path) {
  copy_path_tail(entry->Scsi.szDevicePath, path);
}
