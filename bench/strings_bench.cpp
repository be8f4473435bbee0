// Cost of the text routines every log line goes through: wide formatting
// (counted, then written) and UTF-8/UTF-16 conversion.
#include <benchmark/benchmark.h>

#include "platform/bstr.h"
#include "platform/wformat.h"
#include "platform/wide_string.h"

namespace {

// Each argument exercises a different conversion: a UTF-16 string for %s, a narrow string for %S,
// a zero-padded hexadecimal status, an integer and a pointer.
void BM_FormatWideLogLine(benchmark::State& state) {
  for (auto _ : state) {
    auto text = platform::format_wide(u"%s: status %08X, %d bytes at %p from %S", u"Read_NVM_Data", 0x80004005u, 4096,
                                      static_cast<void*>(&state), "MK900");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatWideLogLine);

void BM_FormatWideFloatC(benchmark::State& state) {
  for (auto _ : state) {
    auto text = platform::format_wide_c(u"%.04f", 1.2345);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatWideFloatC);

// The input is all ASCII, so each character is one UTF-8 byte and one UTF-16 unit; with the
// argument 4096, each iteration counts 4096 bytes.
void BM_Utf8RoundTrip(benchmark::State& state) {
  const std::string utf8(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    auto back = platform::to_utf8(platform::to_utf16(utf8));
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8RoundTrip)->Arg(64)->Arg(4096);

void BM_BstrAllocFree(benchmark::State& state) {
  // Each iteration builds and destroys one Bstr; passing get() to DoNotOptimize keeps the
  // allocation from being elided.
  for (auto _ : state) {
    platform::Bstr b(u"Scanner Enumerator");
    benchmark::DoNotOptimize(b.get());
  }
}
BENCHMARK(BM_BstrAllocFree);

}  // namespace
