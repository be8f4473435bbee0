// A whole A4 colour page at 600 dpi read through the low-level driver's Read
// beside the same page through the command driver's C API, in one process
// and one run: the emulated MK900 installed in a private root, both paths on
// the one libMK900.so of the root's system folder (the low-level driver
// loads it there; the C API run loads the same file).
//
// Counters: cpu_s is the process's CPU time per page (all its threads).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulated_scanner.h"
#include "lld/control_codes.h"
#include "lld/lld_exports.h"
#include "mk900/device_present.h"
#include "platform/bstr.h"
#include "platform/event.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace {

using bench_support::ScannerSetup;

constexpr uint32_t kDpi = 600;

ScannerSetup& Setup() { return ScannerSetup::get({"--page", "pattern"}, true); }

void BM_PageThroughCApi(benchmark::State& state) { bench_support::scan_a4_colour_pages(state, Setup(), kDpi); }
BENCHMARK(BM_PageThroughCApi)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The low-level driver with one scanner opened, set to the page and locked.
class LldScanner {
 public:
  explicit LldScanner(std::string& error) {
    module_ = platform::Module::load(platform::SystemRoot::system_dir(), "libMK900LD.so");
    control_ = module_.function<std::remove_pointer_t<PFN_LLDControl>>("Control");
    read_ = module_.function<std::remove_pointer_t<PFN_LLDRead>>("Read");
    if (!control_ || !read_) {
      error = "libMK900LD.so not loaded";
      return;
    }
    BSTR list = nullptr;
    if (!Call(nullptr, lld::QRMHAL_CC_GET_SCANNERS, nullptr, &list)) {
      error = "no device list";
      return;
    }
    platform::Bstr owned;
    owned.attach(list);
    const std::u16string text = owned.str();
    const size_t start = text.find(u"<![CDATA[") + 9;
    const platform::Bstr path(std::u16string_view(text).substr(start, text.find(u"]]>", start) - start));
    // What the scanner service keeps set while the scanner is attached.
    present_ = platform::Event::create_protected(
        platform::to_utf8(mk900::device_present_event_name(std::u16string_view(path.get(), path.length()))), true,
        true);
    BYTE handle[sizeof(void*)] = {};
    size_t size = sizeof(handle);
    if (!Call(nullptr, lld::QRMHAL_CC_OPEN, path.get(), nullptr, nullptr, 0, handle, &size)) {
      error = "open failed: " + platform::to_utf8(last_result_);
      return;
    }
    std::memcpy(&handle_, handle, sizeof(handle_));
    const platform::Bstr settings(bench_support::kA4Colour600Settings);
    Call(handle_, lld::QRMHAL_CC_SET_CURRENT, settings.get());
    DWORD wait = 10000;
    if (!Call(handle_, lld::LLD_CC_LOCK, nullptr, nullptr, reinterpret_cast<BYTE*>(&wait), sizeof(wait))) {
      error = "lock failed: " + platform::to_utf8(last_result_);
    }
  }
  ~LldScanner() {
    if (!handle_) return;
    Call(handle_, lld::LLD_CC_UNLOCK);
    Call(handle_, lld::LLD_CC_CLOSE);
  }
  // Reads one page (until the job ends) into `buffer`; its bytes.
  uint64_t ReadPage(std::vector<BYTE>& buffer) {
    uint64_t received = 0;
    for (;;) {
      size_t size = buffer.size();
      BSTR meta = nullptr;
      DWORD boundary = 0;
      const BOOL ok = read_(handle_, buffer.data(), &size, &meta, &boundary);
      SysFreeString(meta);
      if (!ok) return 0;
      received += size;
      if (boundary == 6) return received;
    }
  }

 private:
  bool Call(void* handle, DWORD code, BSTR in = nullptr, BSTR* out = nullptr, BYTE* pIn = nullptr, size_t size_in = 0,
            BYTE* pOut = nullptr, size_t* out_size = nullptr) {
    BSTR result = nullptr;
    const BOOL ok = control_(handle, code, in, out, pIn, size_in, pOut, out_size, &result);
    platform::Bstr owned;
    owned.attach(result);
    last_result_ = owned.str();
    return ok != FALSE;
  }

  platform::Module module_;
  platform::Event present_;
  PFN_LLDControl control_ = nullptr;
  PFN_LLDRead read_ = nullptr;
  void* handle_ = nullptr;
  std::u16string last_result_;  // the Result document of the last call
};

void BM_PageThroughLldRead(benchmark::State& state) {
  if (!bench_support::release_scanner_for_lld(state, Setup())) return;
  std::string error;
  static LldScanner scanner(error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The block the library gives at most in colour.
  std::vector<BYTE> buffer(512 * 1024);
  double cpu = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const double before = bench_support::cpu_seconds();
    bytes = scanner.ReadPage(buffer);
    if (bytes == 0) {
      state.SkipWithError("page failed");
      return;
    }
    cpu += bench_support::cpu_seconds() - before;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PageThroughLldRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
