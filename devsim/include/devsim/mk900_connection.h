// The MK900 model behind the still-image layer's connection interface, for
// the emulator's socket server and for devices put behind the layer inside a
// test process (InProcessMk900).
#pragma once

#include <cstdint>
#include <memory>

#include "devsim/mk900.h"
#include "platform/device/device_connection.h"

namespace devsim {

// One open of the model behind the connection interface, with the
// model's transfers that are ready at once (Mk900Handle::ready_transfer),
// which the socket server sends ahead of the reads that take them, and
// whether the open is inside a command (Mk900Handle::in_command).
class Mk900Connection : public platform::DeviceConnection {
 public:
  virtual bool ready_transfer(std::span<BYTE> buffer, size_t& received) = 0;
  virtual bool in_command() = 0;
};

// One open of `model` (null when it is unplugged); `client_pid` tags its
// commands in the model's log. The model must outlive the connection.
std::unique_ptr<Mk900Connection> connect_mk900(Mk900& model, uint32_t client_pid);

// Lists `model` in this process's still-image enumeration (while it is
// plugged) and opens it without sockets, for as long as the object lives.
class InProcessMk900 {
 public:
  explicit InProcessMk900(Mk900& model);

 private:
  platform::InProcessDevice registration_;
};

}  // namespace devsim
