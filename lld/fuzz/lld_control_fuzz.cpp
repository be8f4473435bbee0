// Sends fuzzed text to Control: the first byte picks the code (settings
// change, control item, sensor poll or counter reset), the rest is the XML
// or XPath text (UTF-8). The device is an MK900 of the emulator model in
// this process, installed in a temporary root, opened and locked once and
// closed at exit.
//
// Every instrumented library this process loads stays loaded until exit:
// the fuzzer keeps the coverage counters of each one it has seen and clears
// them before every input. The install runs as its own program for that
// reason, since it loads and unloads each COM server library to register it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devsim/mk900.h"
#include "devsim/model_connection.h"
#include "lld/control_codes.h"
#include "lld/lld_exports.h"
#include "lld/scanner_enum.h"
#include "platform/bstr.h"
#include "platform/event.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {

struct OpenDevice {
  platform::testing::TempRoot root;
  devsim::Mk900 model;
  devsim::InProcessModel registration{model};
  platform::Event present;
  void* handle = nullptr;

  OpenDevice() {
    const platform::testing::ProgramResult installed =
        platform::testing::run_program("mk900-install", {"--path", model.interface_path()});
    if (installed.exit_code != 0) Fail(("mk900-install: " + installed.errors).c_str());
    const std::u16string path = platform::to_utf16(model.interface_path());
    present = platform::Event::create_protected(platform::to_utf8(DevicePresentEventName(path)), true, true);
    platform::Bstr in(path);
    BYTE out[8] = {};
    size_t size = sizeof(out);
    if (!Call(nullptr, lld::QRMHAL_CC_OPEN, in.get(), nullptr, 0, out, &size)) {
      Fail("the device does not open");
    }
    std::memcpy(&handle, out, sizeof(handle));
    DWORD wait = 0;
    if (!Call(handle, lld::LLD_CC_LOCK, nullptr, reinterpret_cast<BYTE*>(&wait), sizeof(wait), nullptr, nullptr)) {
      Fail("the device does not lock");
    }
  }
  ~OpenDevice() {
    Call(handle, lld::LLD_CC_UNLOCK, nullptr, nullptr, 0, nullptr, nullptr);
    Call(handle, lld::LLD_CC_CLOSE, nullptr, nullptr, 0, nullptr, nullptr);
  }
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  // Control with the arguments the fuzzer does not vary; true on success.
  static bool Call(void* device, DWORD code, BSTR in, BYTE* input, size_t input_size, BYTE* output,
                   size_t* output_size) {
    platform::Bstr result;
    return Control(device, code, in, nullptr, input, input_size, output, output_size, result.out()) != FALSE;
  }
  [[noreturn]] static void Fail(const char* why) {
    std::fprintf(stderr, "lld_control_fuzz: %s\n", why);
    std::abort();
  }
};

constexpr DWORD kCodes[] = {lld::QRMHAL_CC_SET_CURRENT, lld::QRMHAL_CC_CONTROL, lld::QRMHAL_CC_POLL_SENSOR,
                            lld::QRMHAL_CC_RESET_SCANNER_COUNTER};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OpenDevice device;
  if (size == 0) return 0;
  const DWORD code = kCodes[data[0] % std::size(kCodes)];
  platform::Bstr text(platform::to_utf16(std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
  // Lamp off, counters to 0: the input word is 0.
  BYTE word[4] = {};
  DWORD state = 0;
  size_t out_size = sizeof(state);
  OpenDevice::Call(device.handle, code, text.get(), word, sizeof(word), reinterpret_cast<BYTE*>(&state), &out_size);
  return 0;
}
