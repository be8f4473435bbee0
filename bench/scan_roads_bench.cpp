// A page as a user scans it: `mk900-scan` run as a whole process, start to
// exit with the PNG file in place, through each of its roads (--via inproc,
// service, lld, driver) against one running emulator (mk900-devsim, the
// built-in chart) and one running scanner service, installed in a private
// root as `scripts/demo` installs them. Each iteration is one round: every
// road once, in an order that rotates from round to round, so that the
// machine's load changes alike for all roads.
//
// Counters, per road (the prefix names it): `<road>_ms` the median wall time,
// `<road>_x` the median over the rounds of the road's wall time over the
// driver road's of the same round, `<road>_cpu` the CPU seconds of all three
// processes (the tool, the service and the emulator) per run (median),
// `<road>_cpu_x` the same ratio for that CPU time, `<road>_flt` and
// `<road>_svc_flt` the first-touch (minor) faults of the tool and of the
// service per run (median). `load` is the machine's load average over one
// minute at the end. The manual time is the default road's wall time.
//
// Each round also runs `capi-page-reader` (built beside this benchmark) on the
// same arguments: a whole process that loads the command driver and reads the
// page through its C API without writing it, the baseline of the driver road.
// `capi_ms`, `capi_cpu` and `capi_flt` are its wall time, the CPU of all
// three processes and its faults; `driver_over_capi` and
// `driver_over_capi_cpu` the medians over the rounds of the driver road's
// wall and CPU time over the reader's.
//
// Stages, seen from outside the tool as the files it makes appear: on the
// roads through the service the tool creates its ring of raster blocks (a
// named mapping in the root's objects folder) right before its first
// `Produce`, and every road puts the PNG file in place (renamed into the
// output folder) once the encoder has written and synced it. Per road,
// medians: `<road>_t_ring` the time from the start to the ring (start-up:
// loading, the registry, activation, the session's calls up to the first
// `Produce`; the service's roads only), `<road>_t_png` from the start to the
// PNG in place (so `t_png - t_ring` is the data phase with the encoder's
// tail), `<road>_exit_ms` from the PNG in place to the tool's exit reaped.
//
// Memory: `<road>_peak_MB` the tool's peak resident memory, `<road>_svc_peak_MB`
// the service's and `emu_peak_MB` the emulator's, each the highest over the
// rounds (the peaks are reset before every run).
//
// BM_Roads/area:0 scans 200 x 200 mm at 600 dpi in colour, area:1 a 4 mm
// square (what a run costs apart from the page; the service's roads refuse
// less than 3.8 mm), area:2 an A4 page (210 x 297 mm); pinned:1 holds the
// tool, the service and the emulator to two processors (2 and 3: 0 and 1 are
// kept for other measurements).
//
// BM_IdleService scans one page on the default road and then leaves the
// service idle for 30 s: `rss_MB` is the service's resident memory at the
// end, `idle_cpu_pct` its CPU time over the 30 s in percent of one processor.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_scanner.h"
#include "install.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"

namespace {

namespace fs = std::filesystem;
using bench_support::process_use;

// The tool's roads, then the C API reader.
constexpr std::array<const char*, 5> kRoads = {"inproc", "service", "lld", "driver", "capi"};
constexpr size_t kDriverRoad = 3;
constexpr size_t kReader = 4;
constexpr char kSerial[] = "HVN90001234";
constexpr char kService[] = "MK900HS_0000_0";

fs::path bin_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

double load_average() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

pid_t process_of(const fs::path& program) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    if (fs::read_symlink(entry.path() / "exe", ec) == program) return std::stoi(entry.path().filename().string());
  }
  return 0;
}

// The root, the emulator and the installed, running service, stopped and
// removed when the program ends.
class Installation {
 public:
  static Installation& get() {
    static Installation installation;
    return installation;
  }
  // The installation, or null with the benchmark skipped when it failed.
  static const Installation* ready(benchmark::State& state) {
    const Installation& installation = get();
    if (installation.error_.empty()) return &installation;
    state.SkipWithError(installation.error_.c_str());
    return nullptr;
  }
  const std::string& error() const { return error_; }
  const fs::path& root() const { return root_; }
  pid_t service() const { return service_; }
  pid_t emulator() const { return emulator_; }

  ~Installation() {
    if (service_ != 0) {
      platform::testing::run_program("mk900-sc", {"stop", kService});
      // The stop is asked for; the service still writes its last status
      // into the root as it ends, so the root goes after it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (::kill(service_, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (emulator_ != 0) platform::testing::run_program("mk900-devsim", {"stop", "--serial", kSerial});
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

 private:
  Installation() {
    root_ = bench_support::make_root("mk900-roads");
    if (root_.empty()) {
      error_ = "no temporary root";
      return;
    }
    if (platform::testing::run_program("mk900-devsim", {"--daemon", "--serial", kSerial, "--page", "chart"})
            .exit_code != 0) {
      error_ = "mk900-devsim did not start";
      return;
    }
    const auto endpoints = platform::emulator::list_endpoints();
    emulator_ = endpoints.empty() ? 0 : endpoints[0].pid;
    const auto installed = platform::testing::run_program("mk900-install", {"--serial", kSerial, "--service"});
    if (installed.exit_code != 0) {
      error_ = "mk900-install failed: " + installed.errors;
      return;
    }
    service_ = process_of(platform::SystemRoot::windows_dir() / mk900install::service_program_name("0000", 0));
    if (service_ == 0 || emulator_ == 0) error_ = "no service or emulator process found";
  }

  fs::path root_;
  pid_t service_ = 0;
  pid_t emulator_ = 0;
  std::string error_;
};

struct Run {
  double wall_s = 0, cpu_s = 0, faults = 0, service_faults = 0;
  double peak_mb = 0, service_peak_mb = 0, emulator_peak_mb = 0;
  // Seconds from the start to the ring and to the PNG in place; NaN when
  // not seen.
  double ring_s = NAN, png_s = NAN;
};

// Watches, on a thread of its own, for the tool's ring to appear in the
// objects folder and for the PNG file `png` to appear in its folder, and
// notes when each first did.
class StageWatch {
 public:
  using Clock = std::chrono::steady_clock;

  StageWatch(const fs::path& objects, const fs::path& png) : png_name_(png.filename().string()) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (inotify_ < 0 || stop_ < 0) return;
    objects_watch_ = ::inotify_add_watch(inotify_, objects.c_str(), IN_CREATE);
    output_watch_ = ::inotify_add_watch(inotify_, png.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  ~StageWatch() {
    stop();
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
  }
  StageWatch(const StageWatch&) = delete;
  StageWatch& operator=(const StageWatch&) = delete;

  // Stops watching and gives the times seen, in seconds after `start`.
  void finish(Clock::time_point start, Run& run) {
    stop();
    if (ring_) run.ring_s = std::chrono::duration<double>(*ring_ - start).count();
    if (png_) run.png_s = std::chrono::duration<double>(*png_ - start).count();
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) != sizeof one) std::perror("eventfd");
    thread_.join();
  }

  void watch() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      const Clock::time_point now = Clock::now();
      // Events that came before the stop still count.
      for (ssize_t n; (n = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          const std::string name = event->len ? event->name : "";
          if (event->wd == objects_watch_ && name.starts_with("k_MK900RB") && !ring_) ring_ = now;
          if (event->wd == output_watch_ && name == png_name_ && !png_) png_ = now;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (fds[1].revents & POLLIN) return;
    }
  }

  std::string png_name_;
  int inotify_ = -1, stop_ = -1, objects_watch_ = -1, output_watch_ = -1;
  std::optional<Clock::time_point> ring_, png_;
  std::thread thread_;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// One whole run of `program_name` (mk900-scan or the reader) with `args`
// (writing `png`), held to `cpus` when given.
std::optional<Run> run_tool(const char* program_name, const std::vector<std::string>& args, const fs::path& png,
                            const cpu_set_t* cpus) {
  const Installation& installation = Installation::get();
  const std::string program = (bin_folder() / program_name).string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  bench_support::reset_peak_memory(installation.service());
  bench_support::reset_peak_memory(installation.emulator());
  const auto service_before = process_use(installation.service());
  const auto emulator_before = process_use(installation.emulator());
  StageWatch stages(platform::SystemRoot::objects_dir(), png);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (cpus) ::sched_setaffinity(0, sizeof *cpus, cpus);
    std::freopen("/dev/null", "w", stdout);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  Run run;
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stages.finish(start, run);
  const auto service_after = process_use(installation.service());
  run.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime) + (service_after.cpu_s - service_before.cpu_s) +
              (process_use(installation.emulator()).cpu_s - emulator_before.cpu_s);
  run.faults = static_cast<double>(usage.ru_minflt);
  run.service_faults = service_after.minor_faults - service_before.minor_faults;
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.service_peak_mb = bench_support::peak_memory_mb(installation.service());
  run.emulator_peak_mb = bench_support::peak_memory_mb(installation.emulator());
  return run;
}

// The median of the values that were seen (NaN for none).
double median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The scanned areas of the cases (mm), and the tool's arguments for one.
constexpr std::array<const char*, 3> kAreas = {"0,0,200,200", "0,0,4,4", "0,0,210,297"};
std::vector<std::string> page_args(const char* area, const std::string& output) {
  return {"--mode", "colour", "--resolution", "600", "--area", area, "--output", output};
}

void BM_Roads(benchmark::State& state) {
  const Installation* ready = Installation::ready(state);
  if (!ready) return;
  const Installation& installation = *ready;
  const std::string output = (installation.root() / "page.png").string();
  const std::vector<std::string> page = page_args(kAreas.at(static_cast<size_t>(state.range(0))), output);
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(2, &two);
  CPU_SET(3, &two);
  const bool pinned = state.range(1) == 1;
  std::optional<bench_support::Affinity> service_pin, emulator_pin;
  if (pinned) {
    service_pin.emplace(installation.service(), two);
    emulator_pin.emplace(installation.emulator(), two);
  }

  std::array<std::vector<Run>, kRoads.size()> runs;
  size_t round = 0;
  for (auto _ : state) {
    std::array<Run, kRoads.size()> this_round;
    for (size_t i = 0; i < kRoads.size(); ++i) {
      const size_t road = (round + i) % kRoads.size();
      std::vector<std::string> args = page;
      if (road != kReader) args.insert(args.begin(), {"--via", kRoads[road]});
      const char* program = road == kReader ? "capi-page-reader" : "mk900-scan";
      const std::optional<Run> run = run_tool(program, args, output, pinned ? &two : nullptr);
      if (!run) {
        state.SkipWithError((std::string(program) + " " + kRoads[road] + " failed").c_str());
        return;
      }
      this_round[road] = *run;
      runs[road].push_back(*run);
    }
    state.SetIterationTime(this_round[0].wall_s);
    ++round;
  }
  double emulator_peak = 0;
  for (size_t road = 0; road < kRoads.size(); ++road) {
    std::vector<double> wall, ratio, cpu, cpu_ratio, faults, service_faults, ring, png, leave;
    double peak = 0, service_peak = 0;
    for (size_t r = 0; r < runs[road].size(); ++r) {
      const Run& run = runs[road][r];
      const Run& driver = runs[kDriverRoad][r];
      wall.push_back(run.wall_s * 1e3);
      cpu.push_back(run.cpu_s);
      faults.push_back(run.faults);
      // The reader is the driver road's baseline; the other roads measure
      // themselves against the driver road.
      ratio.push_back(road == kReader ? driver.wall_s / run.wall_s : run.wall_s / driver.wall_s);
      cpu_ratio.push_back(road == kReader ? driver.cpu_s / run.cpu_s : run.cpu_s / driver.cpu_s);
      service_faults.push_back(run.service_faults);
      ring.push_back(run.ring_s * 1e3);
      png.push_back(run.png_s * 1e3);
      leave.push_back((run.wall_s - run.png_s) * 1e3);
      peak = std::max(peak, run.peak_mb);
      service_peak = std::max(service_peak, run.service_peak_mb);
      emulator_peak = std::max(emulator_peak, run.emulator_peak_mb);
    }
    const std::string name = kRoads[road];
    state.counters[name + "_ms"] = median(wall);
    state.counters[name + "_cpu"] = median(cpu);
    state.counters[name + "_flt"] = median(faults);
    state.counters[name + "_peak_MB"] = peak;
    state.counters[name + "_svc_peak_MB"] = service_peak;
    if (road == kReader) {
      state.counters["driver_over_capi"] = median(ratio);
      state.counters["driver_over_capi_cpu"] = median(cpu_ratio);
      continue;
    }
    state.counters[name + "_t_png"] = median(png);
    state.counters[name + "_exit_ms"] = median(leave);
    if (const double t_ring = median(ring); !std::isnan(t_ring)) state.counters[name + "_t_ring"] = t_ring;
    if (road != kDriverRoad) {
      state.counters[name + "_x"] = median(ratio);
      state.counters[name + "_cpu_x"] = median(cpu_ratio);
      state.counters[name + "_svc_flt"] = median(service_faults);
    }
  }
  state.counters["emu_peak_MB"] = emulator_peak;
  state.counters["load"] = load_average();
}
BENCHMARK(BM_Roads)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Args({2, 0})
    ->ArgNames({"area", "pinned"})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_IdleService(benchmark::State& state) {
  const Installation* ready = Installation::ready(state);
  if (!ready) return;
  const Installation& installation = *ready;
  const std::string output = (installation.root() / "page.png").string();
  constexpr std::chrono::seconds kIdle{30};
  for (auto _ : state) {
    if (!run_tool("mk900-scan", page_args(kAreas[0], output), output, nullptr)) {
      state.SkipWithError("mk900-scan failed");
      return;
    }
    const double cpu_before = process_use(installation.service()).cpu_s;
    std::this_thread::sleep_for(kIdle);
    state.counters["idle_cpu_pct"] = 100.0 * (process_use(installation.service()).cpu_s - cpu_before) / kIdle.count();
    state.counters["rss_MB"] = bench_support::status_memory_mb(installation.service(), "VmRSS").value_or(NAN);
  }
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
