// A device model attached as a SCSI target: its opens behind the SCSI
// scanner class's connection interface, for the emulator's SCSI server and
// for targets put behind the layer inside a test process.
#pragma once

#include <cstdint>
#include <memory>

#include "devsim/device_model.h"
#include "platform/device/scsi_scanner.h"

namespace devsim {

// One open of `model` as a SCSI target (null when it is unplugged);
// `client_pid` tags its commands in the model's log. The model must outlive
// the connection.
std::unique_ptr<platform::ScsiConnection> connect_scsi_model(DeviceModel& model, uint32_t client_pid);

// Lists `model` as the SCSI scanner node `node` of this process (opened
// without sockets) for as long as the object lives.
class InProcessScsiModel {
 public:
  InProcessScsiModel(DeviceModel& model, unsigned node);
  // Lists `model` as the ASPI target at `address` instead.
  InProcessScsiModel(DeviceModel& model, platform::AspiAddress address);

 private:
  platform::InProcessScsiTarget registration_;
};

}  // namespace devsim
