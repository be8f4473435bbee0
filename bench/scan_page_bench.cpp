// A whole A4 colour page at 300 and 600 dpi through the command driver's C
// API (libMK900.so loaded as the scan tool loads it) from an emulated MK900
// running as its own process, beside memcpy of the page's bytes and the
// emulator's own time to produce the page in-process.
//
// Counters of the C API run: cpu_s is the scanning process's CPU time per
// page (all its threads), peak_MB its peak resident memory during the page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/mk900.h"
#include "emulated_scanner.h"
#include "platform/device/emulator_endpoint.h"

namespace {

using bench_support::ScannerSetup;

// A4 at the given resolution, as the scan tool records it (1/300 in units).
struct Page {
  uint32_t dpi;
  uint32_t width() const { return 2480 * dpi / 300; }
  uint32_t lines() const { return 3507 * dpi / 300; }
  uint32_t line_bytes() const { return width() * 3; }
  uint64_t bytes() const { return uint64_t{line_bytes()} * lines(); }
};

ScanParam colour_record(const Page& page) {
  return cmddriver::testing::ScanParamBuilder()
      .mode(kScanModeColor)
      .window(2480, 3507)
      .pixels(static_cast<WORD>(page.width()), static_cast<WORD>(page.lines()))
      .resolution(static_cast<WORD>(page.dpi), static_cast<WORD>(page.dpi))
      .highlight(255)
      .build();
}

// The emulator's process id (0 when none is listed).
pid_t emulator_pid() {
  const auto endpoints = platform::emulator::list_endpoints();
  return endpoints.empty() ? 0 : endpoints[0].pid;
}

// Scans the colour page of `state.range(0)` dpi through the C API, with an
// identity gamma table, once per iteration.
void scan_colour_pages(benchmark::State& state, const scantool::DriverLibrary& d) {
  const Page page{static_cast<uint32_t>(state.range(0))};
  BYTE gamma[256];
  for (int i = 0; i < 256; ++i) gamma[i] = static_cast<BYTE>(i);
  bench_support::scan_pages(
      state, d, colour_record(page), page.bytes(), page.line_bytes(),
      [&] { return d.SetGammaTable(gamma, 0, 256) != 0; }, emulator_pid());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bytes()));
}

void BM_PageThroughCApi(benchmark::State& state) {
  const ScannerSetup& setup = ScannerSetup::get();
  const scantool::DriverLibrary* d = setup.driver();
  if (d == nullptr) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  scan_colour_pages(state, *d);
}
BENCHMARK(BM_PageThroughCApi)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// mk900-scan on the command driver's C API (the path the C API page beside
// it measures) run to its end with `args` and the output file, once per
// iteration (the driver of this process stays started, as an application
// that holds it open would); false once a run failed.
bool run_scan_tool(benchmark::State& state, std::vector<std::string> args) {
  const ScannerSetup& setup = ScannerSetup::get();
  if (setup.driver() == nullptr) {
    state.SkipWithError(setup.error().c_str());
    return false;
  }
  args.insert(args.end(), {"--via", "driver", "--output", (setup.root() / "page.png").string()});
  for (auto _ : state) {
    if (platform::testing::run_program("mk900-scan", args).exit_code != 0) {
      state.SkipWithError("mk900-scan failed");
      return false;
    }
  }
  return true;
}

// The same page as mk900-scan makes it: the program from loading the driver
// to the PNG file in place.
void BM_ScanToolPage(benchmark::State& state) {
  const Page page{static_cast<uint32_t>(state.range(0))};
  if (run_scan_tool(state, {"--resolution", std::to_string(page.dpi), "--area", "a4"})) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bytes()));
  }
}
BENCHMARK(BM_ScanToolPage)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The program for a 1 mm square at 600 dpi: what it costs besides the page
// (its start, the driver's load and start, the job's end, the file put in
// place, its exit).
void BM_ScanToolTinyArea(benchmark::State& state) {
  run_scan_tool(state, {"--resolution", "600", "--area", "0,0,1,1"});
}
BENCHMARK(BM_ScanToolTinyArea)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same page with the scanning process and the emulator both held to the
// first two processors (every thread of each, as `taskset -c 0,1` would),
// measured beside the run on all processors above.
void BM_PageOnTwoProcessors(benchmark::State& state) {
  const ScannerSetup& setup = ScannerSetup::get();
  const scantool::DriverLibrary* d = setup.driver();
  if (d == nullptr) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  const pid_t emulator_process = emulator_pid();
  if (emulator_process == 0) {
    state.SkipWithError("no emulator listed");
    return;
  }
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(0, &two);
  CPU_SET(1, &two);
  const bench_support::Affinity emulator(emulator_process, two), self(::getpid(), two);
  scan_colour_pages(state, *d);
}
BENCHMARK(BM_PageOnTwoProcessors)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The baseline: the page's bytes copied once.
void BM_MemcpyPage(benchmark::State& state) {
  const Page page{static_cast<uint32_t>(state.range(0))};
  std::vector<BYTE> from(page.bytes(), 0x5A), to(page.bytes());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bytes()));
}
BENCHMARK(BM_MemcpyPage)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

// The emulator alone, in-process: SET WINDOW, SCAN and the READs of the page
// in the driver's block size, through one handle.
void exchange(devsim::DeviceHandle& h, const std::array<BYTE, 10>& cdb, std::span<const BYTE> out, std::span<BYTE> in) {
  h.bulk_write(cdb);
  if (!out.empty()) h.bulk_write(out);
  size_t done = 0, got = 0;
  while (done < in.size() && h.bulk_read(in.subspan(done), got, std::chrono::seconds(10)) == ERROR_SUCCESS) {
    done += got;
  }
  BYTE status = 0;
  h.bulk_read({&status, 1}, got, std::chrono::seconds(10));
}

void BM_EmulatorProducesPage(benchmark::State& state) {
  const Page page{static_cast<uint32_t>(state.range(0))};
  devsim::Mk900Options options;
  options.page = devsim::PageKind::pattern;
  devsim::Mk900 device(options);
  auto h = device.open();
  std::vector<BYTE> window(79);
  window[7] = 71;
  BYTE* w = window.data() + 8;
  w[2] = w[4] = static_cast<BYTE>(page.dpi >> 8);
  w[3] = w[5] = static_cast<BYTE>(page.dpi);
  w[23] = 128, w[25] = 5, w[26] = 8, w[29] = 3, w[40] = 0xFF, w[41] = 29, w[42] = 0x60;
  w[45] = static_cast<BYTE>(page.line_bytes() >> 8), w[46] = static_cast<BYTE>(page.line_bytes());
  w[59] = static_cast<BYTE>(page.line_bytes() >> 16);
  w[47] = static_cast<BYTE>(page.lines() >> 8), w[48] = static_cast<BYTE>(page.lines());
  w[60] = static_cast<BYTE>(page.lines() >> 16);
  // The driver's READ size: the largest even number of whole lines within 256 KiB.
  const uint32_t block_lines = (262144 / page.line_bytes()) & ~1u;
  std::vector<BYTE> block(size_t{block_lines} * page.line_bytes());
  for (auto _ : state) {
    exchange(*h, {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, window, {});
    exchange(*h, {0x16}, {}, {});
    exchange(*h, {0x1B, 0, 0, 0, 0, 0x80}, {}, {});
    for (uint64_t remaining = page.bytes(); remaining > 0;) {
      const auto len = static_cast<uint32_t>(std::min<uint64_t>(remaining, block.size()));
      exchange(*h, {0x28, 0, 0, 0, 0x0A, 0x0D, BYTE(len >> 16), BYTE(len >> 8), BYTE(len), 0}, {}, {block.data(), len});
      remaining -= len;
    }
    exchange(*h, {0x17}, {}, {});
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bytes()));
}
BENCHMARK(BM_EmulatorProducesPage)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace
