// The process-wide scan-in-progress state: set by a scanner object's Read
// and kept after the call; while it is set every open is refused with 170.
// It belongs to the scanner object that set it: only that object's unlock,
// close or destruction clears it, whatever owner process id the object
// carries by then (the id is kept for the logs).
#pragma once

#include <mutex>

#include "platform/types.h"

class IQRMHALScannerBase;

class ScanState {
 public:
  static ScanState& Instance();

  bool InProgress();
  // The owner's process id when it was set; 0 while not set.
  LONG OwnerPID();
  void Set(const IQRMHALScannerBase* owner, LONG owner_pid);
  // Clears the state when `scanner` set it; true when it did.
  bool ClearIfOwnedBy(const IQRMHALScannerBase* scanner);

 private:
  // The apartment thread re-enters it during pumping waits.
  std::recursive_mutex mutex_;
  const IQRMHALScannerBase* owner_ = nullptr;
  LONG owner_pid_ = 0;
};
