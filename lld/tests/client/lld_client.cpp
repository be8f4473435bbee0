// A process that uses a scanner through libMK900LD.so as the scanner service
// would, for the tests that need a second process: loads the library from
// the root's system folder, runs the steps given and prints one line per
// step, "<step> <error code>", then returns from main.
//
//   lld_client <device path> <step>...
//
// Steps: open, lock=<wait ms>, lock8=<wait ms>,<options>, status, unlock,
// close, sleep (waits until killed). "pid <n>" is printed first. Exit 0 when
// every step ran, 1 when the library cannot be loaded, 2 for bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/bstr.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace {

using ControlFn = BOOL (*)(void*, DWORD, BSTR, BSTR*, BYTE*, size_t, BYTE*, size_t*, BSTR*);

DWORD ErrorCode(BSTR result) {
  const std::string text = platform::to_utf8(platform::bstr_view(result));
  const size_t at = text.find("<ErrorCode>");
  return at == std::string::npos ? 0xFFFFFFFF : static_cast<DWORD>(std::stoul(text.substr(at + 11)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lld_client <device path> <step>...\n");
    return 2;
  }
  // Loaded for the life of the process, so that returning from main is the
  // process's exit with the library still in place.
  static auto* library =
      new platform::Module(platform::Module::load(platform::SystemRoot::system_dir(), "libMK900LD.so"));
  auto* control = library->function<std::remove_pointer_t<ControlFn>>("Control");
  if (!control) {
    std::fprintf(stderr, "lld_client: cannot load libMK900LD.so from %s\n", platform::SystemRoot::system_dir().c_str());
    return 1;
  }
  std::printf("pid %u\n", static_cast<unsigned>(platform::current_process_id()));
  std::fflush(stdout);
  void* handle = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    platform::Bstr result;
    DWORD words[2] = {0, 0};
    unsigned wait = 0;
    unsigned options = 0;
    if (step == "open") {
      platform::Bstr path(platform::to_utf16(argv[1]));
      size_t size = sizeof(handle);
      control(nullptr, 0x48000004, path.get(), nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&handle), &size,
              result.out());
    } else if (std::sscanf(step.c_str(), "lock8=%u,%u", &wait, &options) == 2) {
      words[0] = wait;
      words[1] = options;
      control(handle, 0x90000001, nullptr, nullptr, reinterpret_cast<BYTE*>(words), 8, nullptr, nullptr, result.out());
    } else if (std::sscanf(step.c_str(), "lock=%u", &wait) == 1) {
      words[0] = wait;
      control(handle, 0x90000001, nullptr, nullptr, reinterpret_cast<BYTE*>(words), 4, nullptr, nullptr, result.out());
    } else if (step == "status") {
      size_t size = sizeof(words[0]);
      control(handle, 0x88000008, nullptr, nullptr, nullptr, 0, reinterpret_cast<BYTE*>(words), &size, result.out());
    } else if (step == "unlock") {
      control(handle, 0x80000002, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.out());
    } else if (step == "close") {
      control(handle, 0x80000005, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.out());
    } else if (step == "sleep") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      std::fprintf(stderr, "lld_client: unknown step %s\n", step.c_str());
      return 2;
    }
    std::printf("%s %u\n", step.c_str(), static_cast<unsigned>(ErrorCode(result.get())));
    std::fflush(stdout);
  }
  return 0;
}
