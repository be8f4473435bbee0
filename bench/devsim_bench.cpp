// Image streaming throughput of the MK900 model: a colour page of the chart
// read in the host's 259896-byte blocks through an in-process handle.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "devsim/mk900.h"

namespace {

using Cdb = std::array<BYTE, 10>;

// Sends the command block, then `out` if it is not empty, and reads into `in` until it is full or
// a read fails, each read moving on by the bytes it got. Last it reads the one status byte, whose
// value is not checked.
void run(devsim::DeviceHandle& h, const Cdb& cdb, std::span<const BYTE> out, std::span<BYTE> in) {
  h.bulk_write(cdb);
  if (!out.empty()) h.bulk_write(out);
  size_t done = 0, got = 0;
  while (done < in.size() && h.bulk_read(in.subspan(done), got, std::chrono::seconds(10)) == ERROR_SUCCESS) done += got;
  BYTE status = 0;
  h.bulk_read({&status, 1}, got, std::chrono::seconds(10));
}

void BM_ColourPage300(benchmark::State& state) {
  devsim::Mk900Options o;
  o.page = static_cast<devsim::PageKind>(state.range(0));
  devsim::Mk900 device(o);
  auto h = device.open();
  // Colour 300 dpi letter: 7644 bytes per line, 3300 lines.
  std::vector<BYTE> window{0, 0, 0, 0, 0, 0, 0, 0x47, 0, 0, 0x01, 0x2C, 0x01, 0x2C};
  // The window is padded with zeros to 79 bytes, the length carried in the 0x24 command block
  // below.
  window.resize(79);
  BYTE* d = window.data() + 8;
  d[23] = 128, d[25] = 5, d[26] = 8, d[29] = 3, d[40] = 0xFF, d[41] = 29, d[42] = 0x60;
  d[45] = 0x1D, d[46] = 0xDC, d[47] = 0x0C, d[48] = 0xE4;
  // This is 34 lines of 7644 bytes, or 259,896 bytes.
  std::vector<BYTE> block(259896);
  for (auto _ : state) {
    run(*h, {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, window, {});
    run(*h, {0x16}, {}, {});
    run(*h, {0x1B, 0, 0, 0, 0, 0x80}, {}, {});
    // The page is 7644 bytes by 3300 lines; after 97 whole blocks, the last read is 15,288 bytes,
    // which is two lines.
    uint64_t remaining = 25225200;
    while (remaining) {
      const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(remaining, block.size()));
      // The read length goes into three command bytes, most significant first.
      run(*h, {0x28, 0, 0, 0, 0x0A, 0x0D, BYTE(len >> 16), BYTE(len >> 8), BYTE(len), 0}, {}, {block.data(), len});
      remaining -= len;
    }
    run(*h, {0x17}, {}, {});
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 25225200);
}
BENCHMARK(BM_ColourPage300)
    ->Arg(int(devsim::PageKind::chart))
    ->Arg(int(devsim::PageKind::pattern))
    ->Unit(benchmark::kMillisecond);

}  // namespace
