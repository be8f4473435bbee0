// A library preloaded into a program by the tests of its output checks: it
// plays a user who swaps a name for a link at the worst moment. The first
// time the program opens a file whose name ends as MK900_TEST_SWAP's path
// does, just before the open, that path is moved to "<path>.moved" and a
// link to MK900_TEST_SWAP_TO takes its name.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool g_swapped = false;

void swap_if_named(const char* path) {
  const char* swap = std::getenv("MK900_TEST_SWAP");
  const char* to = std::getenv("MK900_TEST_SWAP_TO");
  if (g_swapped || swap == nullptr || to == nullptr || path == nullptr) return;
  const char* name = std::strrchr(swap, '/');
  name = name ? name + 1 : swap;
  const char* opened = std::strrchr(path, '/');
  opened = opened ? opened + 1 : path;
  if (std::strcmp(name, opened) != 0) return;
  g_swapped = true;
  const std::string moved = std::string(swap) + ".moved";
  if (::rename(swap, moved.c_str()) != 0 || ::symlink(to, swap) != 0) std::perror("swap_on_open");
}

template <typename Open>
int open_after_swap(const char* symbol, int folder, const char* path, int flags, mode_t mode) {
  swap_if_named(path);
  const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, symbol));
  return next(folder, path, flags, mode);
}

mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

using OpenAt = int (*)(int, const char*, int, ...);

}  // namespace

extern "C" __attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_after_swap<OpenAt>("openat", folder, path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_after_swap<OpenAt>("openat64", folder, path, flags, mode);
}
