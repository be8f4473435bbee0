// The scan tool's PNG encoder on a 600 dpi A4 colour page of the emulator's
// built-in chart (read once through the C API), for a few choices of row
// filter and zlib level: the time to encode and write the page, and the
// file's size (file_MB).
#include <png.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emulated_scanner.h"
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
      ScanParam r{};
      r.Width = 2480;
      r.Length = 3507;
      r.PixelNum = kWidth;
      r.LineNum = kLines;
      r.ScanMode = 4;
      r.BitsPerPixel = 24;
      r.Xres = r.YRes = 600;
      r.Highlight = 255;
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

// Args: libpng's filter mask, zlib level.
void BM_EncodeChartPage(benchmark::State& state) {
  std::string error;
  const std::vector<BYTE>& page = chart_page(error);
  if (page.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const scantool::PngEncoding encoding{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  const std::filesystem::path output = ScannerSetup::get().root() / "chart.png";
  double size = 0;
  for (auto _ : state) {
    auto png = scantool::PngWriter::create(output, kWidth, kLines, scantool::PixelFormat::rgb24, 600, error, encoding);
    for (uint32_t y = 0; png && y < kLines; ++y) png->write_row({page.data() + y * kLineBytes, kLineBytes});
    if (!png || !png->finish(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    size = static_cast<double>(std::filesystem::file_size(output)) / 1e6;
  }
  state.counters["file_MB"] = size;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_EncodeChartPage)
    ->ArgNames({"filters", "level"})
    ->Args({PNG_ALL_FILTERS, 3})
    ->Args({PNG_FILTER_NONE, 1})
    ->Args({PNG_FILTER_SUB, 1})
    ->Args({PNG_FILTER_UP, 1})
    ->Args({PNG_FILTER_PAETH, 1})
    ->Args({PNG_FILTER_UP, 3})
    ->Args({PNG_FILTER_UP, 6})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
