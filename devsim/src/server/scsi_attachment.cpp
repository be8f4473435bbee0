/*
 * Presents the model as a SCSI target. Each open of the model becomes a ScsiConnection that hands
 * every command whole to the handle's scsi_command. connect_scsi_model serves per-client opens.
 * The two in-process constructors register the model under a node number or an ASPI address, with
 * an opener that connects as the current process.
 */
#include "devsim/scsi_attachment.h"

#include <unistd.h>

namespace devsim {
namespace {

class ScsiHandleConnection final : public platform::ScsiConnection {
 public:
  explicit ScsiHandleConnection(std::unique_ptr<DeviceHandle> handle) : handle_(std::move(handle)) {}

  DWORD execute(const platform::ScsiCommand& command, platform::ScsiOutcome& outcome,
                std::chrono::milliseconds timeout) override {
    return handle_->scsi_command(command, outcome, timeout);
  }

  // The emulated scanner is the target's only logical unit.
  BYTE logical_unit() override { return 0; }

  void cancel_io() override { handle_->cancel_io(); }

 private:
  std::unique_ptr<DeviceHandle> handle_;
};

}  // namespace

// Returns null when the model refuses the open; the server then answers
// ERROR_DEVICE_NOT_CONNECTED.
std::unique_ptr<platform::ScsiConnection> connect_scsi_model(DeviceModel& model, uint32_t client_pid) {
  std::unique_ptr<DeviceHandle> handle = model.open(client_pid);
  if (!handle) return nullptr;
  return std::make_unique<ScsiHandleConnection>(std::move(handle));
}

namespace {

// Opens the model for this process.
platform::InProcessScsiTarget::Opener opener_of(DeviceModel& model) {
  // The opener captures model by reference, so the model must outlive the registration that keeps
  // it.
  return [&model] { return connect_scsi_model(model, static_cast<uint32_t>(::getpid())); };
}

}  // namespace

InProcessScsiModel::InProcessScsiModel(DeviceModel& model, unsigned node) : registration_(node, opener_of(model)) {}

InProcessScsiModel::InProcessScsiModel(DeviceModel& model, platform::AspiAddress address)
    : registration_(address, opener_of(model)) {}

}  // namespace devsim
