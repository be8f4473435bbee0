// A scanner for the C API benchmarks: a private system root with mk900-devsim
// running in it as its own process, and libMK900.so loaded as the scan tool
// loads it and started on that scanner; all stopped when the program ends.
// Also the process's CPU time and peak resident memory.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cmddriver/testing/scan_param_builder.h"
#include "driver_library.h"
#include "install.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"

namespace bench_support {

namespace fs = std::filesystem;

// A fresh private system root under the temporary folder, made this
// process's root (MK900_ROOT); empty when it cannot be made.
inline fs::path make_root(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  ::setenv("MK900_ROOT", pattern.c_str(), 1);
  return pattern;
}

class ScannerSetup {
 public:
  // The set-up of this program; the first call starts the emulator with
  // `daemon_args` (later calls get the same set-up). With `installed` the
  // scanner is installed in the root first and libMK900.so is loaded from
  // the root's system folder, the one copy the low-level driver loads too.
  static ScannerSetup& get(std::vector<std::string> daemon_args = {"--page", "pattern"}, bool installed = false) {
    static ScannerSetup setup(std::move(daemon_args), installed);
    return setup;
  }
  const scantool::DriverLibrary* driver() const { return driver_; }
  const std::string& error() const { return error_; }
  const fs::path& root() const { return root_; }

  ~ScannerSetup() {
    if (driver_ != nullptr) driver_->TerminateDriver();
    if (emulator_started_) platform::testing::run_program("mk900-devsim", {"stop"});
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

 private:
  ScannerSetup(std::vector<std::string> daemon_args, bool installed) {
    root_ = make_root("mk900-bench");
    if (root_.empty()) {
      error_ = "no temporary root";
      return;
    }
    daemon_args.insert(daemon_args.begin(), "--daemon");
    emulator_started_ = platform::testing::run_program("mk900-devsim", daemon_args).exit_code == 0;
    if (!emulator_started_) {
      error_ = "mk900-devsim did not start";
      return;
    }
    std::vector<fs::path> folders = scantool::DriverLibrary::default_folders();
    if (installed) {
      const mk900install::Result result = mk900install::install({});
      if (!result.ok) {
        error_ = "install failed: " + result.error;
        return;
      }
      folders = {platform::SystemRoot::system_dir()};
    }
    library_ = scantool::DriverLibrary::load(folders, error_);
    if (!library_) return;
    driver_ = &*library_;
    DevInfo* list = nullptr;
    DWORD count = 0;
    if (!driver_->GetDeviceList(&list, &count, 0) || count == 0) {
      error_ = "no scanner listed";
      driver_ = nullptr;
      return;
    }
    const std::string name = list[0].szDeviceName;
    driver_->DestroyDeviceList(list);
    if (!driver_->SelectDevice(name.c_str()) || !driver_->InitializeDriver()) {
      error_ = "driver did not start, error " + std::to_string(driver_->status());
      driver_ = nullptr;
    }
  }

  fs::path root_;
  bool emulator_started_ = false;
  std::optional<scantool::DriverLibrary> library_;
  const scantool::DriverLibrary* driver_ = nullptr;
  std::string error_;
};

inline double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches (voluntary and forced) of this process, every thread it
// had included.
inline double context_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// CPU seconds, context switches and minor (first-touch) page faults of
// another process (its threads as they are now; the CPU time in clock
// ticks).
struct ProcessUse {
  double cpu_s = 0, switches = 0, minor_faults = 0;
};
inline ProcessUse process_use(pid_t pid) {
  ProcessUse use;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat_file(proc + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3, minflt field 10, utime and stime
  // fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 10) use.minor_faults = std::stod(field);
    if (i >= 14) ticks += std::stod(field);
  }
  use.cpu_s = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) use.switches += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return use;
}

// The /proc folder of process `pid` (0: this process).
inline std::string proc_folder(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

// Restarts the kernel's peak-resident count of process `pid` (0: this one).
inline void reset_peak_memory(pid_t pid = 0) { std::ofstream(proc_folder(pid) + "/clear_refs") << "5"; }

// A memory figure of process `pid` (0: this one) from its status file, in
// MB: `field` is "VmHWM" (the peak resident memory since the last reset) or
// "VmRSS" (the resident memory now); none when the process or line is gone.
inline std::optional<double> status_memory_mb(pid_t pid, const std::string& field) {
  std::ifstream status(proc_folder(pid) + "/status");
  const std::string prefix = field + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return std::nullopt;
}

// The peak resident memory of process `pid` (0: this one) since its last
// reset.
inline double peak_memory_mb(pid_t pid = 0) { return status_memory_mb(pid, "VmHWM").value_or(0); }

// Scans one page of `record` through the C API and reads its `page_bytes`
// into `buffer` (whole lines, about 256 KiB a read), handing each read's
// bytes to `on_data`; `before_start` runs after the parameters are set (e.g.
// a gamma table). Empty, or why the page failed.
inline std::string read_page(const scantool::DriverLibrary& d, const ScanParam& record, uint64_t page_bytes,
                             std::vector<BYTE>& buffer, const std::function<bool()>& before_start = {},
                             const std::function<void(std::span<const BYTE>)>& on_data = {}) {
  ScanParam r = record;
  if (!d.SetScanParameter(&r) || (before_start && !before_start()) || !d.StartScan()) {
    const std::string error = "page did not start, error " + std::to_string(d.status());
    d.EndScanJob();
    return error;
  }
  uint64_t received = 0;
  while (received < page_bytes) {
    ReadScanEx2Param read{};
    read.dwSize = sizeof(read);
    read.dwFlag = 0x40000000;
    read.pBuffer = buffer.data();
    read.dwRequest = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), page_bytes - received));
    if (!d.ReadScanEx2(&read) || read.dwEffective == 0) break;
    received += read.dwEffective;
    if (on_data) on_data({buffer.data(), read.dwEffective});
  }
  d.StopScan();
  d.EndScanJob();
  benchmark::DoNotOptimize(buffer.data());
  return received == page_bytes ? "" : "page cut short, error " + std::to_string(d.status());
}

// A read buffer of whole `line_bytes` lines, about 256 KiB.
inline std::vector<BYTE> read_buffer(uint64_t line_bytes) {
  return std::vector<BYTE>(std::max<uint64_t>(1, 262144 / line_bytes) * line_bytes);
}

// Holds every thread of process `pid` to `cpus` for the object's life (the
// threads it starts meanwhile inherit it), then gives every thread it has
// then the set the process had.
class Affinity {
 public:
  Affinity(pid_t pid, const cpu_set_t& cpus) : pid_(pid) {
    if (::sched_getaffinity(pid, sizeof before_, &before_) == 0) apply(cpus);
  }
  ~Affinity() { apply(before_); }
  Affinity(const Affinity&) = delete;
  Affinity& operator=(const Affinity&) = delete;

 private:
  void apply(const cpu_set_t& cpus) const {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof cpus, &cpus);
    }
  }

  pid_t pid_;
  cpu_set_t before_{};
};

// Scans one page per benchmark iteration (read_page). Reports the process's
// CPU time per page (cpu_s), its context switches per page (csw) and its
// peak memory; with the emulator's process id, also the emulator's CPU time
// and context switches per page (emu_cpu_s, emu_csw).
inline void scan_pages(benchmark::State& state, const scantool::DriverLibrary& d, const ScanParam& record,
                       uint64_t page_bytes, uint64_t line_bytes, const std::function<bool()>& before_start = {},
                       pid_t emulator = 0) {
  std::vector<BYTE> buffer = read_buffer(line_bytes);
  double cpu = 0, peak = 0, switches = 0;
  ProcessUse emulator_use;
  for (auto _ : state) {
    reset_peak_memory();
    const double cpu_before = cpu_seconds(), switches_before = context_switches();
    const ProcessUse emulator_before = emulator != 0 ? process_use(emulator) : ProcessUse{};
    if (const std::string error = read_page(d, record, page_bytes, buffer, before_start); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    cpu += cpu_seconds() - cpu_before;
    switches += context_switches() - switches_before;
    if (emulator != 0) {
      const ProcessUse emulator_after = process_use(emulator);
      emulator_use.cpu_s += emulator_after.cpu_s - emulator_before.cpu_s;
      emulator_use.switches += emulator_after.switches - emulator_before.switches;
    }
    peak = std::max(peak, peak_memory_mb());
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["csw"] = benchmark::Counter(switches, benchmark::Counter::kAvgIterations);
  if (emulator != 0) {
    state.counters["emu_cpu_s"] = benchmark::Counter(emulator_use.cpu_s, benchmark::Counter::kAvgIterations);
    state.counters["emu_csw"] = benchmark::Counter(emulator_use.switches, benchmark::Counter::kAvgIterations);
  }
  state.counters["peak_MB"] = peak;
}

// The low-level driver's current settings for an A4 colour page at 600 dpi
// (the frame in thousandths of an inch).
inline constexpr char16_t kA4Colour600Settings[] =
    u"<Scanner><DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
    u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List><Item ID=\"Color10\" IsSet=\"true\"><Frame><Top>0</Top>"
    u"<Left>0</Left><Width>8266</Width><Length>11690</Length></Frame><Resolutions><Enum>"
    u"<Value IsCurrent=\"true\">600</Value></Enum></Resolutions></Item></List></Streams></Item></List>"
    u"</ImageSources></Item></List></DocumentSources></Scanner>";

// The command driver's state is process-wide: gives up the C API run's
// scanner (once) so that a low-level driver can start it itself. False, with
// the benchmark skipped, when the set-up failed.
inline bool release_scanner_for_lld(benchmark::State& state, const ScannerSetup& setup) {
  if (setup.driver() == nullptr) {
    state.SkipWithError(setup.error().c_str());
    return false;
  }
  static const bool released = setup.driver()->TerminateDriver() != FALSE;
  benchmark::DoNotOptimize(released);
  return true;
}

// Scans A4 colour pages at `dpi` with an identity gamma table (scan_pages);
// skipped when the set-up failed.
inline void scan_a4_colour_pages(benchmark::State& state, const ScannerSetup& setup, uint32_t dpi) {
  if (setup.driver() == nullptr) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  const scantool::DriverLibrary& d = *setup.driver();
  const uint32_t width = 2480 * dpi / 300, lines = 3507 * dpi / 300;
  const uint64_t line_bytes = uint64_t{width} * 3, page_bytes = line_bytes * lines;
  const ScanParam r = cmddriver::testing::ScanParamBuilder()
                          .mode(kScanModeColor)
                          .window(2480, 3507)
                          .pixels(static_cast<WORD>(width), static_cast<WORD>(lines))
                          .resolution(static_cast<WORD>(dpi), static_cast<WORD>(dpi))
                          .highlight(255)
                          .build();
  BYTE gamma[256];
  for (int i = 0; i < 256; ++i) gamma[i] = static_cast<BYTE>(i);
  scan_pages(state, d, r, page_bytes, line_bytes, [&] { return d.SetGammaTable(gamma, 0, 256) != 0; });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page_bytes));
}

}  // namespace bench_support
