// A whole A4 colour page at 600 dpi through the scanner's in-process client
// (libMK900IP.so in this process), the running scanner service and
// mk900-devsim, with the pipeline host mk900-scan uses: opened and locked
// once, each iteration Configure and the Produce calls to the end of the
// page, every byte of the page read once by the host. Beside it, in the same
// run, the same page through the command driver's C API in this process.
//
// Counters: ratio is the page's wall time over the C API's (run first);
// cpu_s and peak_MB are this process's CPU time per page and peak resident
// memory, service_cpu_s and service_peak_MB the service process's;
// produces is Produce calls per page.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "emulated_scanner.h"
#include "hal_client.h"
#include "install.h"
#include "module_host.h"
#include "pipeline_session.h"
#include "platform/system_root.h"
#include "scanner_settings.h"

namespace {

using bench_support::ScannerSetup;
namespace fs = std::filesystem;

constexpr uint16_t kDpi = 600;

ScannerSetup& Setup() { return ScannerSetup::get({"--page", "pattern"}, true); }

// Wall seconds per page of the C API run.
double g_capi_seconds = 0;

void BM_PageThroughCApi(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  bench_support::scan_a4_colour_pages(state, Setup(), static_cast<uint32_t>(state.range(0)));
  if (state.iterations() > 0) {
    g_capi_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_PageThroughCApi)->Arg(kDpi)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The service's process id: the process running its installed program.
pid_t service_pid() {
  const fs::path program = platform::SystemRoot::windows_dir() / mk900install::service_program_name("0000", 0);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    if (fs::read_symlink(entry.path() / "exe", ec) == program) return std::stoi(entry.path().filename().string());
  }
  return 0;
}

double peak_memory_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The installed, running service and the in-process client's session in
// this thread, opened and locked; the service removed at the end.
class InprocClient {
 public:
  explicit InprocClient(std::string& error) {
    const mk900install::Result installed = mk900install::install_service({});
    if (!installed.ok) {
      error = "service not installed: " + installed.error;
      return;
    }
    installed_ = true;
    pid_ = service_pid();
    const auto scanner = scantool::choose_scanner("", error);
    const auto inproc = scanner ? platform::parse_guid(scanner->inproc_class) : std::nullopt;
    if (!inproc) {
      error = "no in-process client registered";
      return;
    }
    scantool::ScanOptions options;
    options.resolution = kDpi;
    settings_ = scantool::current_settings_document(options);
    std::u16string supported;
    auto problem = session_->create(*inproc);
    if (!problem) problem = session_->open(scanner->hal_class);
    if (!problem) problem = session_->lock();
    if (!problem) problem = session_->read_supported(supported);
    if (problem) {
      error = *problem;
      return;
    }
    payload_ = scantool::RasterPayload::make(scantool::kPayloadBlockBytes, scantool::kPayloadBlockCount, error);
  }
  ~InprocClient() {
    payload_.reset();
    session_.reset();
    if (installed_) mk900install::remove_service({});
  }

  pid_t service() const { return pid_; }

  // One page: Configure and Produce to its end, every byte read; the page's
  // bytes, 0 on failure. `produces` gets the Produce calls.
  uint64_t page(int& produces) {
    produces = 0;
    if (session_->configure(settings_, host_.get())) return 0;
    uint64_t bytes = 0, sum = 0;
    const HRESULT hr = session_->produce_page(
        *payload_,
        [&](std::span<const uint8_t> data) {
          for (const uint8_t byte : data) sum += byte;
          bytes += data.size();
          return true;
        },
        [&](HRESULT) { ++produces; });
    benchmark::DoNotOptimize(sum);
    return hr == S_OK ? bytes : 0;
  }

 private:
  scantool::Apartment apartment_;
  std::atomic<bool> cancel_{false};
  platform::ComPtr<IQRMModuleHost> host_ = scantool::make_module_host(cancel_);
  std::unique_ptr<scantool::PipelineSession> session_ = std::make_unique<scantool::PipelineSession>();
  std::unique_ptr<scantool::RasterPayload> payload_;
  std::u16string settings_;
  bool installed_ = false;
  pid_t pid_ = 0;
};

void BM_PageThroughInprocClient(benchmark::State& state) {
  if (!bench_support::release_scanner_for_lld(state, Setup())) return;
  static std::string error;
  static InprocClient client(error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double cpu = 0, service_cpu = 0, peak = 0, service_peak = 0, wall = 0;
  uint64_t bytes = 0;
  int produces = 0;
  for (auto _ : state) {
    bench_support::reset_peak_memory();
    std::ofstream("/proc/" + std::to_string(client.service()) + "/clear_refs") << "5";
    const double before = bench_support::cpu_seconds();
    const double service_before = bench_support::process_use(client.service()).cpu_s;
    const auto start = std::chrono::steady_clock::now();
    bytes = client.page(produces);
    if (bytes == 0) {
      state.SkipWithError("page failed");
      return;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += bench_support::cpu_seconds() - before;
    service_cpu += bench_support::process_use(client.service()).cpu_s - service_before;
    peak = std::max(peak, bench_support::peak_memory_mb());
    service_peak = std::max(service_peak, peak_memory_mb(client.service()));
  }
  const double pages = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["service_cpu_s"] = benchmark::Counter(service_cpu, benchmark::Counter::kAvgIterations);
  state.counters["peak_MB"] = peak;
  state.counters["service_peak_MB"] = service_peak;
  state.counters["produces"] = produces;
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  if (g_capi_seconds > 0) state.counters["ratio"] = wall / pages / g_capi_seconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PageThroughInprocClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
