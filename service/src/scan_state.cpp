/*
 * Holds one process-wide record, guarded by a mutex, of the scanner that owns the scan and of its
 * process id.
 */
#include "service/scan_state.h"

ScanState& ScanState::Instance() {
  static ScanState state;
  return state;
}

bool ScanState::InProgress() {
  std::lock_guard lock(mutex_);
  return owner_ != nullptr;
}

LONG ScanState::OwnerPID() {
  std::lock_guard lock(mutex_);
  return owner_pid_;
}

void ScanState::Set(const IQRMHALScannerBase* owner, LONG owner_pid) {
  std::lock_guard lock(mutex_);
  owner_ = owner;
  owner_pid_ = owner ? owner_pid : 0;
}

bool ScanState::ClearIfOwnedBy(const IQRMHALScannerBase* scanner) {
  std::lock_guard lock(mutex_);
  // Only the recorded owner can clear the record; a null scanner or any other scanner leaves it
  // unchanged.
  if (!scanner || owner_ != scanner) return false;
  owner_ = nullptr;
  owner_pid_ = 0;
  return true;
}
