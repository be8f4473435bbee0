/*
 * cancel raises the flag and adds one to a non-blocking eventfd counter, so a thread polling that
 * descriptor wakes; a failed write is ignored.
 */
#include "platform/io_cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "errno_error.h"

namespace platform {

IoCancel::IoCancel() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_.valid()) detail::set_error_from_errno();
}

void IoCancel::cancel() {
  cancelled_.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = wake_.valid() ? ::write(wake_.get(), &one, sizeof one) : 0;
}

}  // namespace platform
