// The MK900 model: one emulated scanner that answers the command protocol on
// its bulk channels and queues button events on its interrupt channel.
// Thread-safe: several handles (opens) may be used from several threads;
// commands from different handles run one whole command at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace devsim {

struct Mk900Options {
  std::string serial = "HVN90001234";  // NVM serial; the interface path's instance part is its lower case
  std::filesystem::path state_dir;     // where the NVM file lives; empty = NVM kept in memory only
  std::filesystem::path page_png;      // page on the flatbed; empty = the built-in test chart
  bool usb2_pacing = false;            // pace image data at USB 2.0 high-speed rate
  std::chrono::milliseconds warm_up{3000};
};

// One open of the device. Framing state (partial command block, queued IN
// bytes) lives here and is discarded on close; device state lives in Mk900.
class Mk900Handle {
 public:
  virtual ~Mk900Handle() = default;
  // Bulk OUT: takes the whole buffer or fails (ERROR_DEVICE_NOT_CONNECTED
  // when unplugged, ERROR_GEN_FAILURE for an injected transfer failure).
  virtual DWORD bulk_write(std::span<const BYTE> data) = 0;
  // Bulk IN: waits until at least one byte is queued, then returns 1..size
  // bytes. ERROR_SEM_TIMEOUT when nothing came within `timeout` (the test
  // watchdog), ERROR_DEVICE_NOT_CONNECTED when unplugged.
  virtual DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) = 0;
  // Interrupt IN: waits for the next 8-byte button event. ERROR_SEM_TIMEOUT
  // on time-out, ERROR_OPERATION_ABORTED after cancel_event_wait(),
  // ERROR_DEVICE_NOT_CONNECTED when unplugged or an injected wait error.
  virtual DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) = 0;
  // Ends a wait_event in progress (on this handle) with ERROR_OPERATION_ABORTED.
  virtual void cancel_event_wait() = 0;
};

class Mk900 {
 public:
  explicit Mk900(Mk900Options options = {});
  ~Mk900();
  Mk900(const Mk900&) = delete;
  Mk900& operator=(const Mk900&) = delete;

  const Mk900Options& options() const;
  // The still-image interface path of this unit:
  // \\?\usb#vid_f4a1&pid_f900#<serial lower case>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}
  std::string interface_path() const;
  bool plugged() const;

  // Opens the device; null when unplugged.
  std::unique_ptr<Mk900Handle> open();

  // The control interface as text, one command per call ("press 2 long",
  // "unplug", "log", ...); returns the reply text. "help" lists the commands.
  // Used by the control socket and by `mk900-devsim ctl`.
  std::string control(std::string_view command_line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
