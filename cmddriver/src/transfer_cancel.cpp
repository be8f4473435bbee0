/*
 * Lets another thread cancel the transfer in progress. A transfer attaches its device or request,
 * and the return value tells it whether a cancel has already come. cancel works only while armed:
 * it sets the flag and stops whatever is attached. release detaches all three, and one mutex
 * guards every field.
 */
#include "cmddriver/transfer_cancel.h"

#include "platform/device/scsi_scanner.h"
#include "platform/device/still_image.h"

namespace cmddriver {

void TransferCancel::arm() {
  std::lock_guard lock(mutex_);
  armed_ = true;
  cancelled_ = false;
}

void TransferCancel::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  cancelled_ = false;
}

void TransferCancel::cancel() {
  std::lock_guard lock(mutex_);
  // Outside arm and disarm a cancel is dropped and leaves no flag.
  if (!armed_) return;
  cancelled_ = true;
  if (device_ != nullptr) device_->cancel_io();
  if (scsi_device_ != nullptr) scsi_device_->cancel_io();
  if (request_ != nullptr) request_->abort();
}

bool TransferCancel::attach(platform::StillImageDevice* device) {
  std::lock_guard lock(mutex_);
  device_ = device;
  // Stays false until arm or disarm clears the flag, so every later attach during a cancelled page
  // refuses at once.
  return !cancelled_;
}

bool TransferCancel::attach(platform::ScsiScannerDevice* device) {
  std::lock_guard lock(mutex_);
  scsi_device_ = device;
  return !cancelled_;
}

bool TransferCancel::attach(AbortableRequest* request) {
  std::lock_guard lock(mutex_);
  request_ = request;
  return !cancelled_;
}

void TransferCancel::release() {
  std::lock_guard lock(mutex_);
  device_ = nullptr;
  scsi_device_ = nullptr;
  request_ = nullptr;
}

}  // namespace cmddriver
