// A4 pages through the command driver's C API that the host stages convert,
// from an emulated MK900 that delivers colour as line planes (running as its
// own process): colour at 300 dpi (the pack stage interleaves in place),
// colour at 50 dpi (scanned at 75 dpi, packed, then resampled by the resize
// stage), grey made into error-diffused halftone at 300 dpi and into line art
// at 50 dpi (the resize stage). Beside each, memcpy of the bytes the device
// sends for that page.
//
// Counters of the C API runs: cpu_s is the scanning process's CPU time per
// page (all its threads), peak_MB its peak resident memory during the page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cmddriver/testing/scan_param_builder.h"
#include "emulated_scanner.h"

namespace {

using bench_support::ScannerSetup;

// The pages: A4 (1/300 inch units), 2448 wide so that every resolution gives
// whole bytes of line art.
struct Case {
  const char* name;
  BYTE mode;     // application scan mode
  WORD dpi;      // application resolution
  BYTE pattern;  // HTPatternNo (9: one the device does not hold)
  WORD device_dpi;
  uint32_t device_bits;  // bits per device pixel

  static constexpr uint32_t kWidth = 2448;
  uint32_t pixels(WORD at) const { return kWidth * at / 300; }
  uint32_t lines(WORD at) const { return 3507u * at / 300; }
  uint64_t app_bytes() const {
    const uint32_t bits = cmddriver::testing::ScanParamBuilder().mode(mode).build().BitsPerPixel;
    return uint64_t{pixels(dpi)} * bits / 8 * lines(dpi);
  }
  uint64_t device_bytes() const { return uint64_t{pixels(device_dpi)} * device_bits / 8 * lines(device_dpi); }
};

constexpr Case kCases[] = {
    {"pack colour 300 dpi", kScanModeColor, 300, 1, 300, 24},
    {"pack+resize colour 50 dpi", kScanModeColor, 50, 1, 75, 24},
    {"resize diffusion 300 dpi", kScanModeHalftone, 300, 9, 300, 8},
    {"resize lineart 50 dpi", kScanModeLineArt, 50, 1, 75, 8},
};

ScanParam record_of(const Case& c) {
  return cmddriver::testing::ScanParamBuilder()
      .mode(c.mode)
      .window(static_cast<WORD>(Case::kWidth), 3507)
      .pixels(static_cast<WORD>(c.pixels(c.dpi)), static_cast<WORD>(c.lines(c.dpi)))
      .resolution(c.dpi, c.dpi)
      .pattern(c.pattern)
      .highlight(255)
      .build();
}

ScannerSetup& line_planes_scanner() { return ScannerSetup::get({"--profile", "line-planes", "--page", "pattern"}); }

void BM_StagesPageThroughCApi(benchmark::State& state) {
  const ScannerSetup& setup = line_planes_scanner();
  const scantool::DriverLibrary* d = setup.driver();
  if (d == nullptr) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  const ScanParam record = record_of(c);
  const uint64_t bytes = c.app_bytes();
  bench_support::scan_pages(state, *d, record, bytes, bytes / record.LineNum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.device_bytes()));
}
BENCHMARK(BM_StagesPageThroughCApi)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The baseline: the bytes the device sends for the page, copied once.
void BM_MemcpyDevicePage(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  std::vector<BYTE> from(c.device_bytes(), 0x5A), to(c.device_bytes());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.device_bytes()));
}
BENCHMARK(BM_MemcpyDevicePage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
