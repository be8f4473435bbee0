// inproc_test_client: the scan tool's pipeline host run step by step, so
// that tests can stop it at chosen points. It scans one page as mk900-scan
// --via inproc does (the same options), keeps no image, and prints a line
// on stdout after each step:
//   created, opened, locked, configured, "produce <n> 0x<result>" after the
//   n-th Produce, "page done <bytes>" at the end.
// After each step named by a --pause option it waits for a line on stdin
// (the test's go-ahead) before going on. Exit 0 when the page was read
// whole, 1 on a failure (the reason on stderr), 2 for bad arguments.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "hal_client.h"
#include "module_host.h"
#include "pipeline_session.h"
#include "scan_options.h"
#include "scanner_settings.h"

namespace {

using namespace scantool;

const std::set<std::string> kSteps = {"created", "opened", "locked", "configured", "produce"};
std::set<std::string> g_pauses;

void step(const std::string& name, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (g_pauses.count(name)) {
    std::string go_ahead;
    std::getline(std::cin, go_ahead);
  }
}

int fail(const std::string& error, int code = 1) {
  std::fprintf(stderr, "inproc_test_client: %s\n", error.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--pause" && i + 1 < argc && kSteps.count(argv[i + 1])) {
      g_pauses.insert(argv[++i]);
    } else {
      args.emplace_back(argv[i]);
    }
  }
  std::string error;
  const auto options = parse_arguments(args, error);
  if (!options) return fail(error, 2);
  const auto scanner = choose_scanner(options->device, error);
  if (!scanner) return fail(error);
  const auto inproc = platform::parse_guid(scanner->inproc_class);
  if (!inproc) return fail("no in-process client registered");

  const Apartment apartment;
  const std::atomic<bool> cancel{false};
  const platform::ComPtr<IQRMModuleHost> host = make_module_host(cancel);
  PipelineSession session;
  std::u16string supported;
  if (auto problem = session.create(*inproc)) return fail(*problem);
  step("created", "created");
  if (auto problem = session.open(scanner->hal_class)) return fail(*problem);
  step("opened", "opened");
  if (auto problem = session.lock()) return fail(*problem);
  step("locked", "locked");
  if (auto problem = session.read_supported(supported)) return fail(*problem);
  if (auto problem = session.configure(current_settings_document(*options), host.get())) return fail(*problem);
  step("configured", "configured");
  const auto payload = RasterPayload::make(kPayloadBlockBytes, kPayloadBlockCount, error);
  if (!payload) return fail(error);

  uint64_t bytes = 0;
  int produced = 0;
  char line[64];
  const HRESULT hr = session.produce_page(
      *payload,
      [&](std::span<const uint8_t> data) {
        bytes += data.size();
        return true;
      },
      [&](HRESULT result) {
        std::snprintf(line, sizeof line, "produce %d 0x%08X", ++produced, static_cast<unsigned>(result));
        step("produce", line);
      });
  if (hr != S_OK) return fail("the page failed: " + read_error(hr, session.operation()));
  step("page", "page done " + std::to_string(bytes));
  return 0;
}
