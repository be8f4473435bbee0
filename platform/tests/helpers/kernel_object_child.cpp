// The second process of the kernel-object tests. It works in the system root
// its parent gives it (MK900_ROOT) and reports through named objects and its
// exit status:
//   hold-event NAME READY             create event NAME, set READY, wait to be killed
//   hold-mutex NAME READY             create and take mutex NAME, set READY, wait to be killed
//   exit-owning-mutex NAME            create and take mutex NAME, exit without releasing it
//   take-mutex NAME                   create mutex NAME and wait 0 ms for it, as the driver does
//   hold-mapping NAME SIZE TEXT READY create mapping NAME, write TEXT at 0, set READY, wait to be killed
//   wait-event NAME DONE              wait for event NAME, release semaphore DONE
//   take-semaphore NAME               wait 0 ms for semaphore NAME
//   take-any-semaphore NAME           as take-semaphore, creating NAME (1 of 1) when no
//                                     process holds one, as the low-level driver does
//   hold-semaphore NAME READY         take semaphore NAME (wait 0 ms), set READY, wait to be killed
//   write-mapping NAME OFFSET TEXT    write TEXT into mapping NAME at OFFSET
//   use-mutex-at-exit NAME            create, take and release mutex NAME, then again
//                                     once the program's static destructors have run
// Exit status: 0 done, 2 time-out, 3 an object could not be created or
// opened, 4 wrong arguments.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/event.h"
#include "platform/file_mapping.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"

namespace {

constexpr int kTimedOut = 2;
constexpr int kNoObject = 3;
constexpr int kUsage = 4;

[[noreturn]] void signal_ready_and_wait(const char* ready_name) {
  platform::Event ready = platform::Event::open(ready_name);
  if (!ready || !ready.set()) std::_Exit(kNoObject);
  for (;;) ::pause();
}

bool write_text(const platform::FileMapping& mapping, uint64_t offset, std::string_view text) {
  platform::MappedView view = mapping.map_view(platform::MapAccess::kReadWrite, offset, text.size());
  if (!view) return false;
  std::memcpy(view.data(), text.data(), text.size());
  return true;
}

bool use_mutex(const char* name) {
  platform::Mutex mutex = platform::Mutex::create(name, false);
  return mutex && mutex.wait(0) == WAIT_OBJECT_0 && mutex.release();
}

const char* g_name_at_exit = nullptr;

void use_mutex_at_exit() { std::_Exit(use_mutex(g_name_at_exit) ? 0 : kNoObject); }

int run(int argc, char** argv) {
  if (argc < 3) return kUsage;
  const std::string_view command = argv[1];
  const char* name = argv[2];
  if (command == "hold-event" && argc == 4) {
    platform::Event event = platform::Event::create(name, true, false);
    if (!event) return kNoObject;
    signal_ready_and_wait(argv[3]);
  }
  if (command == "hold-mutex" && argc == 4) {
    platform::Mutex mutex = platform::Mutex::create(name, false);
    if (!mutex || mutex.wait(INFINITE) != WAIT_OBJECT_0) return kNoObject;
    signal_ready_and_wait(argv[3]);
  }
  if (command == "exit-owning-mutex" && argc == 3) {
    platform::Mutex mutex = platform::Mutex::create(name, false);
    if (!mutex || mutex.wait(INFINITE) != WAIT_OBJECT_0) return kNoObject;
    std::_Exit(0);
  }
  if (command == "take-mutex" && argc == 3) {
    platform::Mutex mutex = platform::Mutex::create(name, false);
    if (!mutex) return kNoObject;
    const DWORD result = mutex.wait(0);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ? 0 : kTimedOut;
  }
  if (command == "hold-mapping" && argc == 6) {
    platform::FileMapping mapping = platform::FileMapping::create(name, std::strtoull(argv[3], nullptr, 10));
    if (!mapping || !write_text(mapping, 0, argv[4])) return kNoObject;
    signal_ready_and_wait(argv[5]);
  }
  if (command == "wait-event" && argc == 4) {
    platform::Event event = platform::Event::open(name);
    platform::Semaphore done = platform::Semaphore::open(argv[3]);
    if (!event || !done) return kNoObject;
    if (event.wait(INFINITE) != WAIT_OBJECT_0) return kTimedOut;
    return done.release() ? 0 : kNoObject;
  }
  if (command == "take-semaphore" && argc == 3) {
    platform::Semaphore semaphore = platform::Semaphore::open(name);
    if (!semaphore) return kNoObject;
    return semaphore.wait(0) == WAIT_OBJECT_0 ? 0 : kTimedOut;
  }
  if (command == "take-any-semaphore" && argc == 3) {
    platform::Semaphore semaphore = platform::Semaphore::open(name);
    if (!semaphore && platform::last_error() == ERROR_FILE_NOT_FOUND) {
      semaphore = platform::Semaphore::create(name, 1, 1, platform::SemaphoreHolders::tracked);
    }
    if (!semaphore) return kNoObject;
    return semaphore.wait(0) == WAIT_OBJECT_0 ? 0 : kTimedOut;
  }
  if (command == "hold-semaphore" && argc == 4) {
    platform::Semaphore semaphore = platform::Semaphore::open(name);
    if (!semaphore) return kNoObject;
    if (semaphore.wait(0) != WAIT_OBJECT_0) return kTimedOut;
    signal_ready_and_wait(argv[3]);
  }
  if (command == "write-mapping" && argc == 5) {
    platform::FileMapping mapping = platform::FileMapping::open(name, platform::MapAccess::kReadWrite);
    if (!mapping) return kNoObject;
    return write_text(mapping, std::strtoull(argv[3], nullptr, 10), argv[4]) ? 0 : kNoObject;
  }
  if (command == "use-mutex-at-exit" && argc == 3) {
    // Registered before the layer's first use, so that it runs after the
    // destructors of the layer's statics.
    g_name_at_exit = name;
    std::atexit(use_mutex_at_exit);
    return use_mutex(name) ? 0 : kNoObject;
  }
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
