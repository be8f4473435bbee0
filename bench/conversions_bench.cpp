// Throughput of the host image conversions on one band of a 600 dpi A4 page
// (4960 pixels per line, 128 lines). Each benchmark also times memcpy of the
// bytes it reads, in the same run, and reports its own time as a multiple of
// that copy ("x_memcpy").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "cmddriver/gamma_tables.h"
#include "cmddriver/image_conversion.h"

using namespace cmddriver;

namespace {

// Every band holds 128 lines of this width: 634,880 bytes of gray or 1,904,640 bytes of 8-bit
// colour.
constexpr DWORD kPixels = 4960;
constexpr DWORD kLines = 128;

using Bytes = std::vector<BYTE>;

// The fixed seed makes every call return the same bytes for the same size; each value is (i / 7) %
// 200 plus up to 39 of noise, so it is at most 238 and never wraps a byte.
Bytes page_band(size_t bytes) {
  // A smooth gradient with noise, like scanned paper.
  std::mt19937 gen(1);
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<BYTE>((i / 7) % 200 + gen() % 40);
  return b;
}

// Seconds per memcpy of `bytes`.
double memcpy_seconds(size_t bytes) {
  Bytes from = page_band(bytes), to(bytes);
  // The time is averaged over 50 copies of one buffer pair; ClobberMemory keeps each copy from
  // being dropped as unused.
  constexpr int kReps = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReps; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kReps;
}

// Runs `convert` per iteration over `bytes` input bytes and reports the ratio
// to memcpy of the same bytes.
template <typename Convert>
void measure(benchmark::State& state, size_t bytes, Convert convert) {
  // The clock starts after the caller has built its buffers, so only the conversions count; the
  // loop's wall time is divided by the iteration count below.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    convert();
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // The copy is timed afresh after the loop, in the same run; for example, 3 ms a conversion over
  // 0.75 ms a copy gives an x_memcpy of 4.
  state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / memcpy_seconds(bytes);
}

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  Bytes from = page_band(bytes), to(bytes);
  measure(state, bytes, [&] { std::memcpy(to.data(), from.data(), bytes); });
}
// The two sizes are a gray band and an 8-bit colour band.
BENCHMARK(BM_Memcpy)->Arg(kPixels* kLines)->Arg(3 * kPixels * kLines);

void BM_LineToPixelRGB(benchmark::State& state) {
  const size_t bytes = 3 * kPixels * kLines;
  Bytes buffer = page_band(bytes);
  std::vector<BYTE> scratch;
  // Source and destination are the same buffer, so each iteration converts the previous
  // iteration's output; scratch is kept across iterations.
  measure(state, bytes, [&] { LineToPixelRGB(buffer.data(), buffer.data(), bytes, kPixels, scratch); });
}
BENCHMARK(BM_LineToPixelRGB);

void BM_PixelToLineRGB(benchmark::State& state) {
  const size_t bytes = 3 * kPixels * kLines;
  Bytes buffer = page_band(bytes);
  std::vector<BYTE> scratch;
  // Its size argument is 3 * kPixels, or 14,880, where LineToPixelRGB passes kPixels.
  measure(state, bytes, [&] { PixelToLineRGB(buffer.data(), buffer.data(), bytes, 3 * kPixels, scratch); });
}
BENCHMARK(BM_PixelToLineRGB);

void BM_LineToPixelRGB16(benchmark::State& state) {
  // Six bytes a pixel over half the pixels (2480) gives 1,904,640 bytes, the same as the 8-bit
  // colour bands.
  const size_t bytes = 6 * kPixels * kLines / 2;
  Bytes buffer = page_band(bytes);
  std::vector<BYTE> scratch;
  measure(state, bytes, [&] { LineToPixelRGB16(buffer.data(), buffer.data(), bytes, kPixels / 2, scratch); });
}
BENCHMARK(BM_LineToPixelRGB16);

void BM_PixelToLineRGB16(benchmark::State& state) {
  const size_t bytes = 6 * kPixels * kLines / 2;
  Bytes buffer = page_band(bytes);
  std::vector<BYTE> scratch;
  measure(state, bytes, [&] { PixelToLineRGB16(buffer.data(), buffer.data(), bytes, kPixels / 2, scratch); });
}
BENCHMARK(BM_PixelToLineRGB16);

void BM_ColorToGray(benchmark::State& state) {
  const size_t bytes = 3 * kPixels * kLines;
  // The destination is one third of the source, 634,880 bytes.
  Bytes src = page_band(bytes), dst(bytes / 3);
  measure(state, bytes, [&] { ColorToGray(src.data(), dst.data(), bytes, 1); });
}
BENCHMARK(BM_ColorToGray);

void BM_DiscardLeft(benchmark::State& state) {
  const size_t line = 3 * kPixels;
  const size_t bytes = line * kLines;
  Bytes src = page_band(bytes), dst(bytes);
  // The last argument is 24 bytes short of the 14,880-byte line, so it is 14,856.
  measure(state, bytes, [&] { DiscardLeft(src.data(), dst.data(), bytes, line, line - 24); });
}
BENCHMARK(BM_DiscardLeft);

void BM_RGBToYCC420(benchmark::State& state) {
  const size_t bytes = 3 * kPixels * kLines;
  Bytes src = page_band(bytes), dst(bytes / 2);
  measure(state, bytes, [&] { RGBToYCC420(src.data(), dst.data(), bytes, kPixels); });
}
BENCHMARK(BM_RGBToYCC420);

// Colour resampling at the rate in state.range(0) (× 1024), source bytes.
void BM_BilinearResize(benchmark::State& state) {
  const LONG rate = static_cast<LONG>(state.range(0));
  const DWORD src_pix = kPixels;
  // Destination pixels per line are 4960 * 1024 / rate, truncated: 4960 at 1024, 4617 at 1100 and
  // 2480 at 2048.
  const DWORD des_pix = static_cast<DWORD>(uint64_t{src_pix} * 1024 / rate);
  const size_t bytes = 3 * size_t{src_pix} * kLines;
  const ResizeGeometry geometry{rate, rate, src_pix, des_pix, 0xFFFFFFFF, 3 * src_pix, 3};
  // This leaves room for kLines * 1024 / rate lines plus one; at rate 1100 that is 119 + 1 = 120
  // lines of 13,851 bytes.
  Bytes src = page_band(bytes), dst(3 * size_t{des_pix} * (kLines * 1024 / rate + 1));
  // The factor handed to ResizeSavedSize is the rate over 1024, about 1.074 at 1100.
  Bytes saved(ResizeSavedSize(rate / 1024.0, 3 * src_pix));
  const ResizeProgress progress{0, 0, saved.data(), static_cast<DWORD>(saved.size())};
  ResizeColumns columns;
  measure(state, bytes, [&] {
    DWORD count = 0;
    BilinearResize(src.data(), dst.data(), bytes, dst.size(), &count, false, geometry, progress, columns);
    benchmark::DoNotOptimize(count);
  });
}
// At 1024 the width is kept, at 1100 it shrinks a little and at 2048 it is halved.
BENCHMARK(BM_BilinearResize)->Arg(1024)->Arg(1100)->Arg(2048);

void BM_GrayToLineart(benchmark::State& state) {
  const size_t bytes = size_t{kPixels} * kLines;
  Bytes src = page_band(bytes), dst(bytes / 8);
  // The destination is an eighth of the source: 79,360 bytes.
  measure(state, bytes, [&] { GrayToLineart(src.data(), dst.data(), bytes, kPixels); });
}
BENCHMARK(BM_GrayToLineart);

void BM_OrderedDither(benchmark::State& state) {
  const size_t bytes = size_t{kPixels} * kLines;
  Bytes src = page_band(bytes), dst(bytes / 8);
  // The counter is captured by reference, so it carries over from one iteration to the next.
  DWORD counter = 0;
  measure(state, bytes, [&] { OrderedDither(src.data(), dst.data(), bytes, kPixels, 0, counter); });
}
BENCHMARK(BM_OrderedDither);

void BM_ErrorDiffusion(benchmark::State& state) {
  const size_t bytes = size_t{kPixels} * kLines;
  Bytes src = page_band(bytes), dst(bytes / 8);
  // It is built once for lines of kPixels and reused, so every iteration continues on the same
  // object.
  ErrorDiffusionState diffusion(kPixels);
  measure(state, bytes, [&] { diffusion.ErrorDiffusion(src.data(), dst.data(), bytes); });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bytes));  // pixels
}
BENCHMARK(BM_ErrorDiffusion);

void BM_ApplyGamma(benchmark::State& state) {
  const BYTE mode = static_cast<BYTE>(state.range(0));
  const size_t bytes = 3 * kPixels * kLines;
  Bytes buffer = page_band(bytes);
  GammaTables tables;
  // Gamma is applied in place, so each iteration works on the bytes the previous one left.
  measure(state, bytes, [&] { tables.ApplyGamma(buffer.data(), bytes, false, mode, 2); });
}
BENCHMARK(BM_ApplyGamma)->Arg(4)->Arg(2);

}  // namespace
