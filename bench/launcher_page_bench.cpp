// A whole A4 colour page at 600 dpi through the launcher plug-in
// (libQLMK900.so), as the button launcher scans: on a thread of a
// single-threaded apartment, the unit INITIALIZEd once, each page CONFIG,
// START and SCAN with buffers of the record's MaxBufferSize until the page
// ends, and FINISH; every byte read once. The plug-in drives the unit's
// copy of the TWAIN data-source stand-in, which scans through the
// in-process client, the running scanner service and mk900-devsim. Beside
// it, in the same run and first, the same page through the in-process
// client alone, as inproc_read_bench reads it.
//
// Counters: ratio is the launcher page's wall time over the in-process
// client's, cpu_ratio the same for the CPU time of both processes (this
// one and the service); cpu_s and peak_MB are this process's CPU time per
// page and peak resident memory (with the data source's ring of rows),
// service_cpu_s and service_peak_MB the service process's.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "emulated_scanner.h"
#include "inproc_client.h"
#include "launcher/hardware_interface.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "scan_options.h"

namespace {

using bench_support::ScannerSetup;

constexpr uint16_t kDpi = 600;

ScannerSetup& Setup() { return ScannerSetup::get({"--page", "pattern"}, true); }

bench_support::InprocClient& Client() {
  static bench_support::InprocClient client(kDpi);
  return client;
}

// The in-process client's page of the same run.
bench_support::PageCost g_inproc;

void BM_PageThroughInprocClient(benchmark::State& state) {
  if (!bench_support::release_scanner_for_lld(state, Setup())) return;
  g_inproc = bench_support::measure_inproc_pages(state, Client());
}
BENCHMARK(BM_PageThroughInprocClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The launcher plug-in's object of the installed unit on a thread of its
// own that joined a single-threaded apartment; INITIALIZEd while it lives.
class LauncherUnit {
 public:
  LauncherUnit() : thread_([this] { Loop(); }) {
    Run([this] {
      if (CoCreateInstance(CLSID_Scanner_MK900, nullptr, CLSCTX_INPROC_SERVER, IID_IHardwareInterface,
                           scanner_.put_void()) != S_OK) {
        error_ = "the launcher plug-in cannot be created";
        return;
      }
      _QLSCANINFO* defaults = nullptr;
      LONG installed = 0;
      if (scanner_->GetDefaults(&defaults) != S_OK || scanner_->IsInstalled(&installed) != S_OK || installed != 1) {
        CoTaskMemFree(defaults);
        error_ = "the unit is not installed for the launcher";
        return;
      }
      record_ = *defaults;
      CoTaskMemFree(defaults);
      _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
      if (scanner_->ScanCommand(QLSCAN_INITIALIZE, &record_, &status) != S_OK || status != QLHARDWARE_STATUS_OK) {
        error_ = "INITIALIZE failed";
        return;
      }
      initialized_ = true;
      record_.DataType = QLSCANMODE_COLOR;
      record_.Xresolution = record_.Yresolution = kDpi;
      record_.Window = {0, 0, static_cast<LONG>(scantool::count_at(scantool::kAreaA4.width, kDpi)),
                        static_cast<LONG>(scantool::count_at(scantool::kAreaA4.length, kDpi))};
      buffer_.resize(static_cast<size_t>(record_.MaxBufferSize));
    });
  }
  ~LauncherUnit() {
    Run([this] {
      _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
      if (initialized_) scanner_->ScanCommand(QLSCAN_UNINITIALIZE, &record_, &status);
      scanner_.reset();
    });
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  LauncherUnit(const LauncherUnit&) = delete;
  LauncherUnit& operator=(const LauncherUnit&) = delete;

  const std::string& error() const { return error_; }

  // One page, every byte read: its bytes, 0 on failure.
  uint64_t Page() {
    uint64_t bytes = 0;
    Run([&] {
      LONG written = 0;
      const auto size = static_cast<LONG>(buffer_.size());
      if (scanner_->Scan(QLSCAN_CONFIG, &record_, 0, buffer_.data(), &written) != S_OK) return;
      uint64_t sum = 0, got = 0;
      for (_QLSCANCOMMAND step = QLSCAN_START;; step = QLSCAN_SCAN) {
        if (scanner_->Scan(step, &record_, size, buffer_.data(), &written) != S_OK) return;
        if (written == 0) break;
        for (LONG i = 0; i < written; ++i) sum += buffer_[static_cast<size_t>(i)];
        got += static_cast<uint64_t>(written);
      }
      benchmark::DoNotOptimize(sum);
      if (scanner_->Scan(QLSCAN_FINISH, &record_, 0, buffer_.data(), &written) != S_OK) return;
      if (got == uint64_t(record_.WidthBytes) * uint64_t(record_.Lines)) bytes = got;
    });
    return bytes;
  }

 private:
  // Runs `task` on the apartment's thread and waits for it.
  void Run(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    task_ = std::move(task);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !task_; });
  }

  void Loop() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || task_; });
      if (!task_) break;
      lock.unlock();
      task_();
      lock.lock();
      task_ = nullptr;
      changed_.notify_all();
    }
    CoUninitialize();
  }

  platform::ComPtr<IHardwareInterface> scanner_;
  _QLSCANINFO record_{};
  std::vector<BYTE> buffer_;
  bool initialized_ = false;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool stopping_ = false;
  std::thread thread_;
};

void BM_PageThroughLauncherPlugin(benchmark::State& state) {
  if (!bench_support::release_scanner_for_lld(state, Setup())) return;
  bench_support::InprocClient& client = Client();
  if (!client.error().empty()) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  // The client alone locked the scanner for its pages.
  client.close();
  static const mk900install::Result launcher = mk900install::install_launcher({});
  if (!launcher.ok) {
    state.SkipWithError(launcher.error.c_str());
    return;
  }
  static LauncherUnit unit;
  if (!unit.error().empty()) {
    state.SkipWithError(unit.error().c_str());
    return;
  }
  const bench_support::PageCost cost =
      bench_support::measure_pages(state, client.service(), [] { return unit.Page(); });
  if (g_inproc.wall > 0 && cost.wall > 0) {
    state.counters["ratio"] = cost.wall / g_inproc.wall;
    state.counters["cpu_ratio"] = cost.cpu / g_inproc.cpu;
  }
}
BENCHMARK(BM_PageThroughLauncherPlugin)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
