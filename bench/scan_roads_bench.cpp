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
// BM_Roads/tiny:0 scans 200 x 200 mm at 600 dpi in colour, BM_Roads/tiny:1 a
// 4 mm square (what a run costs apart from the page; the service's roads
// refuse less than 3.8 mm); pinned:1 holds
// the tool, the service and the emulator to two processors (2 and 3: 0 and 1
// are kept for other measurements).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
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

constexpr std::array<const char*, 4> kRoads = {"inproc", "service", "lld", "driver"};
constexpr size_t kDriverRoad = 3;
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
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// One whole run of mk900-scan with `args`, held to `cpus` when given.
std::optional<Run> run_tool(const std::vector<std::string>& args, const cpu_set_t* cpus) {
  const Installation& installation = Installation::get();
  const std::string program = (bin_folder() / "mk900-scan").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto service_before = process_use(installation.service());
  const auto emulator_before = process_use(installation.emulator());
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
  const auto service_after = process_use(installation.service());
  run.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime) + (service_after.cpu_s - service_before.cpu_s) +
              (process_use(installation.emulator()).cpu_s - emulator_before.cpu_s);
  run.faults = static_cast<double>(usage.ru_minflt);
  run.service_faults = service_after.minor_faults - service_before.minor_faults;
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void BM_Roads(benchmark::State& state) {
  const Installation& installation = Installation::get();
  if (!installation.error().empty()) {
    state.SkipWithError(installation.error().c_str());
    return;
  }
  const bool tiny = state.range(0) == 1;
  const std::string output = (installation.root() / "page.png").string();
  const std::vector<std::string> page = {
      "--mode", "colour", "--resolution", "600", "--area", tiny ? "0,0,4,4" : "0,0,200,200", "--output", output};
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
      std::vector<std::string> args = {"--via", kRoads[road]};
      args.insert(args.end(), page.begin(), page.end());
      const std::optional<Run> run = run_tool(args, pinned ? &two : nullptr);
      if (!run) {
        state.SkipWithError((std::string("mk900-scan --via ") + kRoads[road] + " failed").c_str());
        return;
      }
      this_round[road] = *run;
      runs[road].push_back(*run);
    }
    state.SetIterationTime(this_round[0].wall_s);
    ++round;
  }
  for (size_t road = 0; road < kRoads.size(); ++road) {
    std::vector<double> wall, ratio, cpu, cpu_ratio, faults, service_faults;
    for (size_t r = 0; r < runs[road].size(); ++r) {
      const Run& run = runs[road][r];
      const Run& driver = runs[kDriverRoad][r];
      wall.push_back(run.wall_s * 1e3);
      ratio.push_back(run.wall_s / driver.wall_s);
      cpu.push_back(run.cpu_s);
      cpu_ratio.push_back(run.cpu_s / driver.cpu_s);
      faults.push_back(run.faults);
      service_faults.push_back(run.service_faults);
    }
    const std::string name = kRoads[road];
    state.counters[name + "_ms"] = median(wall);
    state.counters[name + "_cpu"] = median(cpu);
    state.counters[name + "_flt"] = median(faults);
    if (road != kDriverRoad) {
      state.counters[name + "_x"] = median(ratio);
      state.counters[name + "_cpu_x"] = median(cpu_ratio);
      state.counters[name + "_svc_flt"] = median(service_faults);
    }
  }
  state.counters["load"] = load_average();
}
BENCHMARK(BM_Roads)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"tiny", "pinned"})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
