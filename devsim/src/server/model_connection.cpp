/*
 * Adapts an open device handle of the model to the ModelConnection interface used by the server
 * and by in-process clients. Most calls pass straight through to the handle. The descriptor is
 * copied once at open, and the event wait runs in slices under its own cancel flag. connect_model
 * opens a new handle on each call and returns null when the model refuses.
 */
#include "devsim/model_connection.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace devsim {
namespace {

// The model's event wait is ended by cancel_event_wait() only while it is in
// progress; waiting in slices makes a cancel that comes just before the wait
// starts take effect too.
constexpr std::chrono::milliseconds kWaitSlice{200};

class HandleConnection final : public ModelConnection {
 public:
  HandleConnection(std::unique_ptr<DeviceHandle> handle, const platform::UsbDeviceDescriptor& descriptor)
      : handle_(std::move(handle)), descriptor_(descriptor) {}

  DWORD descriptor(platform::UsbDeviceDescriptor& out) override {
    out = descriptor_;
    return ERROR_SUCCESS;
  }

  DWORD bulk_write(std::span<const BYTE> data) override { return handle_->bulk_write(data); }

  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override {
    return handle_->bulk_read(buffer, received, timeout);
  }

  bool ready_transfer(std::span<BYTE> buffer, size_t& received) override {
    return handle_->ready_transfer(buffer, received);
  }

  bool in_command() override { return handle_->in_command(); }

  // Each pass checks the flag, then waits at most 200 ms or whatever remains. A 500 ms timeout
  // thus runs slices of 200, 200 and 100, then returns ERROR_SEM_TIMEOUT. cancelled_ is never
  // cleared, so after a cancel every later wait on this object aborts at once.
  DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (cancelled_) return ERROR_OPERATION_ABORTED;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ERROR_SEM_TIMEOUT;
      DWORD error = handle_->wait_event(event, std::min(left, kWaitSlice));
      if (error == ERROR_SEM_TIMEOUT) continue;
      if (!cancelled_) return error;
      // Cancelled as the press came: the press is the next wait's.
      if (error == ERROR_SUCCESS) handle_->give_back_event(event);
      return ERROR_OPERATION_ABORTED;
    }
  }

  // The flag is set first, so a wait caught between two slices sees it at its next check even if
  // the handle's cancel has nothing to end.
  void cancel_event_wait() override {
    cancelled_ = true;
    handle_->cancel_event_wait();
  }

  void give_back_event(const std::array<BYTE, 8>& event) override { handle_->give_back_event(event); }

  void cancel_io() override { handle_->cancel_io(); }

 private:
  std::unique_ptr<DeviceHandle> handle_;
  const platform::UsbDeviceDescriptor descriptor_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<ModelConnection> connect_model(DeviceModel& model, uint32_t client_pid) {
  std::unique_ptr<DeviceHandle> handle = model.open(client_pid);
  if (!handle) return nullptr;
  return std::make_unique<HandleConnection>(std::move(handle), model.descriptor());
}

// Each open the registration asks for connects under this process's id, and presence is read live
// from plugged(). Both lambdas hold model by reference, so the model must outlive this object.
InProcessModel::InProcessModel(DeviceModel& model)
    : registration_(
          model.interface_path(), [&model] { return connect_model(model, static_cast<uint32_t>(::getpid())); },
          [&model] { return model.plugged(); }) {}

}  // namespace devsim
