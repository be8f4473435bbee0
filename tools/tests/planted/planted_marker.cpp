// A library planted in a system root by the tests of root refusal: when any
// process loads it, it leaves a marker file (named by MK900_TEST_MARKER)
// that says so.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_marker() {
  const char* marker = std::getenv("MK900_TEST_MARKER");
  if (marker == nullptr || *marker == '\0') return;
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace
