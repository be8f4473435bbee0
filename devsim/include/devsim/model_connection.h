// A device model behind the still-image layer's connection interface, for
// the emulator's socket server and for devices put behind the layer inside a
// test process (InProcessModel).
#pragma once

#include <cstdint>
#include <memory>

#include "devsim/device_model.h"
#include "platform/device/device_connection.h"

namespace devsim {

// One open of the model behind the connection interface, with the
// model's transfers that are ready at once (DeviceHandle::ready_transfer),
// which the socket server sends ahead of the reads that take them, and
// whether the open is inside a command (DeviceHandle::in_command).
class ModelConnection : public platform::DeviceConnection {
 public:
  virtual bool ready_transfer(std::span<BYTE> buffer, size_t& received) = 0;
  virtual bool in_command() = 0;
  // DeviceHandle::give_back_event.
  virtual void give_back_event(const std::array<BYTE, 8>& event) = 0;
};

// One open of `model` (null when it is unplugged); `client_pid` tags its
// commands in the model's log. The model must outlive the connection.
std::unique_ptr<ModelConnection> connect_model(DeviceModel& model, uint32_t client_pid);

// Lists `model` in this process's still-image enumeration (while it is
// plugged) and opens it without sockets, for as long as the object lives.
class InProcessModel {
 public:
  explicit InProcessModel(DeviceModel& model);

 private:
  platform::InProcessDevice registration_;
};

}  // namespace devsim
