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

#include <chrono>

#include "emulated_scanner.h"
#include "inproc_client.h"

namespace {

using bench_support::ScannerSetup;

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

void BM_PageThroughInprocClient(benchmark::State& state) {
  if (!bench_support::release_scanner_for_lld(state, Setup())) return;
  static bench_support::InprocClient client(kDpi);
  const double seconds = bench_support::measure_inproc_pages(state, client).wall;
  if (g_capi_seconds > 0 && seconds > 0) state.counters["ratio"] = seconds / g_capi_seconds;
}
BENCHMARK(BM_PageThroughInprocClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
