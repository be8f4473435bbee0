// Real hardware through libusb: devices whose vendor and product ids an
// installed still-image instance names, the pipes of their first interface.
// The interface path's instance is the device's serial number when it can be
// read, else its bus and port numbers.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/device/still_image_registry.h"
#include "platform/device/usb_endpoints.h"
#include "platform/device/usb_interface_path.h"
#include "still_image_backend.h"

namespace platform {
namespace {

// Slices in which blocking transfers are cut, so that a close can end them.
constexpr unsigned kSliceMs = 250;

// Reads the endpoints of alternate setting 0 of interface 0 in the active configuration. The
// descriptor is freed before the pipes are chosen, because the endpoints have already been copied
// out. The result is nullopt when the configuration cannot be read or no full set of pipes is
// found.
std::optional<UsbPipes> pipes_of(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return std::nullopt;
  std::vector<UsbEndpointInfo> endpoints;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
      endpoints.push_back({alt.endpoint[i].bEndpointAddress, alt.endpoint[i].bmAttributes});
    }
  }
  libusb_free_config_descriptor(config);
  return choose_usb_pipes(endpoints);
}

// The first language of the device's strings (string descriptor 0); 0 when
// it has none.
WORD language_of(libusb_device_handle* handle) {
  unsigned char data[4] = {};
  // The descriptor bytes are bLength, bDescriptorType and then the first LANGID in little-endian
  // order, so 04 03 09 04 gives 0x0409.
  const int n = libusb_get_string_descriptor(handle, 0, 0, data, sizeof data);
  if (n < 4 || data[1] != LIBUSB_DT_STRING) return 0;
  return static_cast<WORD>(data[2] | data[3] << 8);
}

// Any libusb code not listed here becomes ERROR_GEN_FAILURE.
DWORD from_libusb(int rc) {
  switch (rc) {
    case LIBUSB_SUCCESS: return ERROR_SUCCESS;
    case LIBUSB_ERROR_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    default: return ERROR_GEN_FAILURE;
  }
}

// Owns an open handle with interface 0 claimed; the destructor releases the interface and closes
// the handle.
class UsbConnection final : public DeviceConnection {
 public:
  UsbConnection(libusb_device_handle* handle, UsbPipes pipes, UsbDeviceDescriptor descriptor)
      : handle_(handle), pipes_(pipes), descriptor_(descriptor) {}
  ~UsbConnection() override {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  DWORD descriptor(UsbDeviceDescriptor& out) override {
    out = descriptor_;
    return ERROR_SUCCESS;
  }

  DWORD bulk_write(std::span<const BYTE> data) override {
    size_t sent = 0;
    // Each pass resumes at the first unsent byte. A pass that reports success but moves nothing
    // ends the write with ERROR_WRITE_FAULT, so the loop cannot spin forever.
    while (sent < data.size()) {
      int done = 0;
      const int rc =
          transfer(pipes_.bulk_out, const_cast<BYTE*>(data.data()) + sent, data.size() - sent, done, kNoIoTimeout);
      // Bytes are counted even when the pass fails, but an error return does not pass that count
      // on.
      sent += static_cast<size_t>(done);
      if (rc != 0) return rc == LIBUSB_ERROR_INTERRUPTED ? ERROR_OPERATION_ABORTED : from_libusb(rc);
      if (done == 0) return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
  }

  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override {
    int done = 0;
    // A single transfer, so received may be smaller than the buffer. Success with zero bytes is
    // reported as ERROR_GEN_FAILURE.
    const int rc = transfer(pipes_.bulk_in, buffer.data(), buffer.size(), done, timeout);
    received = static_cast<size_t>(done);
    if (rc == LIBUSB_ERROR_INTERRUPTED) return ERROR_OPERATION_ABORTED;
    if (rc == 0 && done == 0) return ERROR_GEN_FAILURE;
    return from_libusb(rc);
  }

  DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits in kSliceMs slices so that cancel_event_wait is noticed within one slice. The deadline
    // is checked only after a slice times out, so the wait can run up to one slice past it. An
    // event shorter than 8 bytes gives ERROR_GEN_FAILURE.
    while (!cancelled_) {
      int done = 0;
      int rc = libusb_interrupt_transfer(handle_, pipes_.interrupt_in, event.data(), 8, &done, kSliceMs);
      if (rc == 0) return done == 8 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
      if (rc != LIBUSB_ERROR_TIMEOUT) return from_libusb(rc);
      if (std::chrono::steady_clock::now() >= deadline) return ERROR_SEM_TIMEOUT;
    }
    return ERROR_OPERATION_ABORTED;
  }

  // Neither flag is ever cleared, so after a cancel every later wait or transfer on this
  // connection ends at once with ERROR_OPERATION_ABORTED.
  void cancel_event_wait() override { cancelled_ = true; }
  void cancel_io() override { io_cancelled_ = true; }

 private:
  // One bulk transfer cut in slices, so that cancel_io() ends it: the bytes
  // of a slice that timed out after moving some are a result, not a
  // time-out. LIBUSB_ERROR_INTERRUPTED once cancelled.
  int transfer(unsigned char endpoint, BYTE* data, size_t size, int& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    done = 0;
    for (;;) {
      if (io_cancelled_) return LIBUSB_ERROR_INTERRUPTED;
      const int rc = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(size), &done, kSliceMs);
      // A slice that moved any bytes counts as success whatever its code. Without bytes, any code
      // other than a time-out is returned unchanged.
      if (rc != LIBUSB_ERROR_TIMEOUT || done > 0) return done > 0 ? LIBUSB_SUCCESS : rc;
      // With a 1000 ms timeout this allows about four 250 ms slices before the time-out is
      // returned.
      if (std::chrono::steady_clock::now() >= deadline) return rc;
    }
  }

  libusb_device_handle* handle_;
  UsbPipes pipes_;
  UsbDeviceDescriptor descriptor_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> io_cancelled_{false};
};

class LibusbBackend final : public detail::StillImageBackend {
 public:
  ~LibusbBackend() override {
    // The context is non-null only if libusb_init succeeded.
    if (context_) libusb_exit(context_);
  }

  void list(std::vector<detail::ListedInterface>& devices) override {
    for_each_device([&](libusb_device*, const libusb_device_descriptor& desc, const std::string& path) {
      // Each listed interface carries bcdDevice as its device version.
      devices.push_back({path, desc.bcdDevice});
      return false;
    });
  }

  DWORD open(std::string_view path, std::unique_ptr<DeviceConnection>& out) override {
    // A path that is not a USB interface path is rejected without touching libusb.
    if (!parse_usb_interface_path(path)) return ERROR_FILE_NOT_FOUND;
    DWORD result = ERROR_FILE_NOT_FOUND;
    for_each_device([&](libusb_device* device, const libusb_device_descriptor&, const std::string& device_path) {
      if (!same_interface_path(device_path, path)) return false;
      result = open_device(device, out);
      return true;
    });
    return result;
  }

 private:
  libusb_context* context() {
    // Initialization runs once, on first use. A failed init leaves the context null, and call_once
    // will not run it again.
    std::call_once(init_, [this] {
      if (libusb_init(&context_) != 0) context_ = nullptr;
    });
    return context_;
  }

  static std::string instance_of(libusb_device* device, const libusb_device_descriptor& desc) {
    // The serial number is read as at most 63 ASCII bytes. It is kept only if it is a valid
    // instance; a negative read count gives empty text, which is rejected. When the device has no
    // serial, cannot be opened, or its serial is rejected, the instance becomes "bus" plus the bus
    // number and "_port" plus the port number, for example "bus1_port4".
    if (desc.iSerialNumber != 0) {
      libusb_device_handle* handle = nullptr;
      if (libusb_open(device, &handle) == 0) {
        unsigned char serial[64] = {};
        int n = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, serial, sizeof serial - 1);
        libusb_close(handle);
        std::string text(reinterpret_cast<char*>(serial), n > 0 ? static_cast<size_t>(n) : 0);
        if (build_usb_interface_path(desc.idVendor, desc.idProduct, text)) return text;
      }
    }
    return "bus" + std::to_string(libusb_get_bus_number(device)) + "_port" +
           std::to_string(libusb_get_port_number(device));
  }

  // Calls visit(device, descriptor, path) for each installed device until it
  // returns true.
  template <typename Visit>
  void for_each_device(Visit visit) {
    // libusb is never started while no instance is installed. Devices are matched by vendor and
    // product id alone, so every device of an installed model is visited.
    const std::vector<UsbDeviceIds> installed = installed_usb_device_ids();
    if (installed.empty()) return;
    libusb_context* ctx = context();
    if (!ctx) return;
    libusb_device** list = nullptr;
    // A negative count on failure skips the loop, and list may then still be null.
    ssize_t count = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
      const UsbDeviceIds ids{desc.idVendor, desc.idProduct};
      if (!std::binary_search(installed.begin(), installed.end(), ids)) continue;
      auto path = build_usb_interface_path(desc.idVendor, desc.idProduct, instance_of(list[i], desc));
      if (path && visit(list[i], desc, *path)) break;
    }
    // Passing 1 also drops the list's references to the devices, which is why the visitor opens a
    // device inside the walk.
    if (list) libusb_free_device_list(list, 1);
  }

  // Reads the descriptor, chooses the pipes, opens the device and claims interface 0, in that
  // order. The handle is closed if the claim fails. The string language is read only after the
  // claim.
  static DWORD open_device(libusb_device* device, std::unique_ptr<DeviceConnection>& out) {
    libusb_device_descriptor desc;
    if (int rc = libusb_get_device_descriptor(device, &desc)) return from_libusb(rc);
    std::optional<UsbPipes> pipes = pipes_of(device);
    if (!pipes) return ERROR_NOT_SUPPORTED;
    libusb_device_handle* handle = nullptr;
    if (int rc = libusb_open(device, &handle)) return from_libusb(rc);
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (int rc = libusb_claim_interface(handle, 0)) {
      libusb_close(handle);
      return from_libusb(rc);
    }
    out = std::make_unique<UsbConnection>(
        handle, *pipes, UsbDeviceDescriptor{desc.idVendor, desc.idProduct, desc.bcdDevice, language_of(handle)});
    return ERROR_SUCCESS;
  }

  std::once_flag init_;
  libusb_context* context_ = nullptr;
};

}  // namespace

std::optional<UsbPipes> choose_usb_pipes(std::span<const UsbEndpointInfo> endpoints) {
  UsbPipes pipes;
  for (const UsbEndpointInfo& endpoint : endpoints) {
    // Bit 0x80 of the address means IN, and the low two bits of the attributes give the transfer
    // type.
    bool in = (endpoint.address & 0x80) != 0;
    switch (endpoint.attributes & 0x03) {
      case LIBUSB_TRANSFER_TYPE_BULK:
        // Only the first endpoint of each kind is used, and 0 marks a pipe not yet found. For
        // example 0x81 bulk, 0x02 bulk and 0x83 interrupt give bulk_in 0x81, bulk_out 0x02 and
        // interrupt_in 0x83.
        if (in && pipes.bulk_in == 0) pipes.bulk_in = endpoint.address;
        if (!in && pipes.bulk_out == 0) pipes.bulk_out = endpoint.address;
        break;
      case LIBUSB_TRANSFER_TYPE_INTERRUPT:
        if (in && pipes.interrupt_in == 0) pipes.interrupt_in = endpoint.address;
        break;
      default: break;
    }
  }
  // Without bulk out, bulk in and interrupt in all present, the interface is unusable.
  if (pipes.bulk_out == 0 || pipes.bulk_in == 0 || pipes.interrupt_in == 0) return std::nullopt;
  return pipes;
}

detail::StillImageBackend& detail::libusb_backend() {
  static LibusbBackend instance;
  return instance;
}

}  // namespace platform
