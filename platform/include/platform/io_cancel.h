// Ends writes that wait, from another thread, as CancelIoEx ends the I/O
// under way on a handle: a write given an IoCancel (File::append) that
// waits for room in a pipe, a FIFO or a terminal stops waiting once
// cancel() is called and fails with ERROR_OPERATION_ABORTED, and so does
// every such write after it, at once.
#pragma once

#include <atomic>

#include "platform/unix_socket.h"

namespace platform {

class IoCancel {
 public:
  // Invalid, with last_error() set, when the system has no room for it; a
  // write given an invalid IoCancel fails with ERROR_INVALID_HANDLE.
  IoCancel();
  IoCancel(const IoCancel&) = delete;
  IoCancel& operator=(const IoCancel&) = delete;

  explicit operator bool() const { return wake_.valid(); }
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class File;
  std::atomic<bool> cancelled_{false};
  UniqueFd wake_;  // readable once cancelled
};

}  // namespace platform
