// The scan tool's PNG encoder on a 600 dpi A4 colour page of the emulator's
// built-in chart (read once through the C API), on 1 to 8 threads: the wall
// time to encode and write the page, and the file's size (file_MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emulated_scanner.h"
#include "page_encoder.h"
#include "png_writer.h"

namespace {

using bench_support::ScannerSetup;

constexpr uint32_t kWidth = 4960, kLines = 7014;  // A4 at 600 dpi
constexpr size_t kLineBytes = size_t{kWidth} * 3;

// The chart page, read on first use; empty with `error` set on failure.
const std::vector<BYTE>& chart_page(std::string& error) {
  static std::vector<BYTE> page;
  static std::string read_error;
  if (page.empty() && read_error.empty()) {
    const ScannerSetup& setup = ScannerSetup::get({"--page", "chart"});
    if (setup.driver() == nullptr) {
      read_error = setup.error();
    } else {
      const ScanParam r = cmddriver::testing::ScanParamBuilder()
                              .mode(kScanModeColor)
                              .window(2480, 3507)
                              .pixels(kWidth, kLines)
                              .resolution(600, 600)
                              .highlight(255)
                              .build();
      std::vector<BYTE> buffer = bench_support::read_buffer(kLineBytes);
      read_error =
          bench_support::read_page(*setup.driver(), r, kLineBytes * kLines, buffer, {},
                                   [](std::span<const BYTE> d) { page.insert(page.end(), d.begin(), d.end()); });
      if (!read_error.empty()) page.clear();
    }
  }
  error = read_error;
  return page;
}

// Arg: the encoder's threads. The page goes to the encoder in bands of
// about 256 KiB of whole lines, as mk900-scan's read loop gives it.
void BM_EncodeChartPage(benchmark::State& state) {
  std::string error;
  const std::vector<BYTE>& page = chart_page(error);
  if (page.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto threads = static_cast<size_t>(state.range(0));
  const size_t band_rows = 256 * 1024 / kLineBytes;
  const std::filesystem::path output = ScannerSetup::get().root() / "chart.png";
  double size = 0;
  for (auto _ : state) {
    auto png = scantool::PngWriter::create(output, kWidth, kLines, scantool::PixelFormat::rgb24, 600, error);
    bool encoded = false;
    if (png) {
      scantool::PageEncoder encoder(*png, band_rows, threads);
      for (size_t done = 0; done < page.size();) {
        const std::span<uint8_t> block = encoder.free_block();
        if (block.empty()) break;
        const size_t bytes = std::min(block.size(), page.size() - done);
        std::memcpy(block.data(), page.data() + done, bytes);
        encoder.submit(bytes);
        done += bytes;
      }
      encoded = encoder.finish();
      if (!encoded) error = encoder.failure();
    }
    if (!encoded || !png->finish(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    size = static_cast<double>(std::filesystem::file_size(output)) / 1e6;
  }
  state.counters["file_MB"] = size;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_EncodeChartPage)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
