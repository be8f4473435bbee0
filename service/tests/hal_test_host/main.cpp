// hal_test_host: serves the scanner object as a plain local server does,
// from its single-threaded apartment, until the last object and server lock
// are gone (or, left alone by a failed test, after two minutes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "hal_test_host.h"
#include "mk900/device_present.h"
#include "mk900/qrmhal.h"
#include "platform/class_factory.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/event.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/testing/local_server.h"
#include "platform/wide_string.h"
#include "service/hal_scanner_object.h"
#include "stand_in_module.h"

namespace {

constexpr DWORD kAbandonedAfterMs = 120000;

// The scanner's COM object; each one keeps the server running.
class HostedScannerObject final : public CHALScannnerT<CQRMHALScanner> {
 public:
  // A new object with one reference; null when it cannot be made.
  static IUnknown* Create() {
    auto* object = new (std::nothrow) HostedScannerObject;
    if (!object) return nullptr;
    if (FAILED(object->FinalConstruct())) {
      object->Release();
      return nullptr;
    }
    return static_cast<IQRMHAL*>(object);
  }

 private:
  HostedScannerObject() { CoAddRefServerProcess(); }
  ~HostedScannerObject() override { CoReleaseServerProcess(); }
};

void count_lock(bool lock) { lock ? CoAddRefServerProcess() : CoReleaseServerProcess(); }

int serve(const char* program, const std::u16string& device) {
  // Only the real service keeps the present event; the host stands in for it.
  const std::u16string event_name = mk900::device_present_event_name(device);
  platform::Event present = platform::Event::create_protected(platform::to_utf8(event_name), true, true);
  if (event_name.empty() || !present) {
    std::fprintf(stderr, "%s: cannot create the present event of \"%s\" (error %u)\n", program,
                 platform::to_utf8(device).c_str(), static_cast<unsigned>(platform::last_error()));
    return 1;
  }
  std::ofstream(platform::SystemRoot::run_dir() / kHalTestHostPidFile) << platform::current_process_id() << '\n';
  servicetest::StandInModule module(device);
  platform::StaticClassFactory factory(HostedScannerObject::Create, count_lock);
  return platform::testing::serve_class(program, CLSID_HalTestHost, factory, kAbandonedAfterMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: %s -Embedding\n"
        "Serves the scanner object under the test class as a local server until its last client goes.\n"
        "%s names the scanner's interface path.\n",
        argv[0], kHalTestHostDeviceVariable);
    return 0;
  }
  if (argc != 2 || std::strcmp(argv[1], "-Embedding") != 0) {
    std::fprintf(stderr, "%s: expected the one argument -Embedding (see --help)\n", argv[0]);
    return 2;
  }
  const char* device = std::getenv(kHalTestHostDeviceVariable);
  if (device == nullptr || *device == '\0') {
    std::fprintf(stderr, "%s: %s is not set (see --help)\n", argv[0], kHalTestHostDeviceVariable);
    return 2;
  }
  platform::register_marshal_table(kQRMHALMarshalTable);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "%s: cannot enter a single-threaded apartment\n", argv[0]);
    return 1;
  }
  const int status = serve(argv[0], platform::to_utf16(device));
  CoUninitialize();
  return status;
}
