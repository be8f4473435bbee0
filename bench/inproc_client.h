// The scanner's in-process client (libMK900IP.so in the benchmark's
// process) against the installed, running scanner service, with the
// pipeline host mk900-scan uses, and the measured A4 colour page through
// it: shared by the benchmarks that compare other roads with it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

namespace bench_support {

// The service's process id: the process running its installed program.
inline pid_t service_pid() {
  namespace fs = std::filesystem;
  const fs::path program = platform::SystemRoot::windows_dir() / mk900install::service_program_name("0000", 0);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    if (fs::read_symlink(entry.path() / "exe", ec) == program) return std::stoi(entry.path().filename().string());
  }
  return 0;
}

// The installed, running service and the in-process client's session in
// this thread, opened and locked, for A4 colour pages at `dpi`; the service
// removed at the end.
class InprocClient {
 public:
  explicit InprocClient(uint16_t dpi) {
    const mk900install::Result installed = mk900install::install_service({});
    if (!installed.ok) {
      error_ = "service not installed: " + installed.error;
      return;
    }
    installed_ = true;
    pid_ = service_pid();
    const auto scanner = scantool::choose_scanner("", error_);
    const auto inproc = scanner ? platform::parse_guid(scanner->inproc_class) : std::nullopt;
    if (!inproc) {
      error_ = "no in-process client registered";
      return;
    }
    scantool::ScanOptions options;
    options.resolution = dpi;
    settings_ = scantool::current_settings_document(options);
    std::u16string supported;
    auto problem = session_->create(*inproc);
    if (!problem) problem = session_->open(scanner->hal_class);
    if (!problem) problem = session_->lock();
    if (!problem) problem = session_->read_supported(supported);
    if (problem) {
      error_ = *problem;
      return;
    }
    payload_ = scantool::RasterPayload::make(scantool::kPayloadBlockBytes, scantool::kPayloadBlockCount, error_);
  }
  ~InprocClient() {
    payload_.reset();
    session_.reset();
    if (installed_) mk900install::remove_service({});
  }

  const std::string& error() const { return error_; }
  pid_t service() const { return pid_; }

  // Closes the client's session, so that another client may lock the
  // scanner; the service keeps running.
  void close() {
    payload_.reset();
    session_.reset();
  }

  // One page: Configure and Produce to its end, every byte read; the page's
  // bytes, 0 on failure. `produces` gets the Produce calls.
  uint64_t page(int& produces) {
    produces = 0;
    if (!session_ || !payload_ || session_->configure(settings_, host_.get())) return 0;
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
  std::string error_;
  bool installed_ = false;
  pid_t pid_ = 0;
};

// What one page cost, summed over a benchmark's pages.
struct PageCost {
  double wall = 0;
  double cpu = 0;
  double service_cpu = 0;
  double service_faults = 0;
  double peak = 0;
  double service_peak = 0;
};

// Measures `page` (which answers the page's bytes, 0 on failure) once per
// iteration with this process's and the service's CPU time and peak
// memory, and sets the counters cpu_s, service_cpu_s, service_flt (the
// service's first-touch page faults), peak_MB,
// service_peak_MB and page_MB. The wall seconds and CPU seconds (both
// processes) per page; zeros after a failure.
template <class Page>
PageCost measure_pages(benchmark::State& state, pid_t service, Page page) {
  PageCost cost;
  uint64_t bytes = 0;
  for (auto _ : state) {
    reset_peak_memory();
    reset_peak_memory(service);
    const double before = cpu_seconds();
    const ProcessUse service_before = process_use(service);
    const auto start = std::chrono::steady_clock::now();
    bytes = page();
    if (bytes == 0) {
      state.SkipWithError("page failed");
      return {};
    }
    cost.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu += cpu_seconds() - before;
    const ProcessUse service_after = process_use(service);
    cost.service_cpu += service_after.cpu_s - service_before.cpu_s;
    cost.service_faults += service_after.minor_faults - service_before.minor_faults;
    cost.peak = std::max(cost.peak, peak_memory_mb());
    cost.service_peak = std::max(cost.service_peak, peak_memory_mb(service));
  }
  state.counters["cpu_s"] = benchmark::Counter(cost.cpu, benchmark::Counter::kAvgIterations);
  state.counters["service_cpu_s"] = benchmark::Counter(cost.service_cpu, benchmark::Counter::kAvgIterations);
  state.counters["service_flt"] = benchmark::Counter(cost.service_faults, benchmark::Counter::kAvgIterations);
  state.counters["peak_MB"] = cost.peak;
  state.counters["service_peak_MB"] = cost.service_peak;
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  const double pages = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  cost.wall /= pages;
  cost.cpu = (cost.cpu + cost.service_cpu) / pages;
  return cost;
}

// The in-process client's pages (with the counter produces): their cost.
inline PageCost measure_inproc_pages(benchmark::State& state, InprocClient& client) {
  if (!client.error().empty()) {
    state.SkipWithError(client.error().c_str());
    return {};
  }
  int produces = 0;
  const PageCost cost = measure_pages(state, client.service(), [&] { return client.page(produces); });
  state.counters["produces"] = produces;
  return cost;
}

}  // namespace bench_support
