// What mk900-scan waits for on every road before its page comes: a scanner
// lamp that warms up after the power-saving time, and another application
// that holds the scanner.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver_page.h"
#include "file_content.h"
#include "platform/testing/program_run.h"
#include "service/testing/lld_holder.h"
#include "service/testing/running_service_fixture.h"

namespace road_waits_test {
namespace {

namespace fs = std::filesystem;
using platform::testing::BackgroundProgram;
using tools_testing::file_content;
using namespace std::chrono_literals;

constexpr char kLampNotice[] = "waiting for the scanner lamp to warm up";
constexpr int kExitCancelled = 130;

// Whether process `pid` has loaded the low-level driver library and its
// main thread sleeps on a lock: it waits in the library for the scanner.
bool waits_in_the_library(pid_t pid) {
  const fs::path process = "/proc/" + std::to_string(pid);
  return file_content(process / "maps").find("libMK900LD.so") != std::string::npos &&
         file_content(process / "wchan").starts_with("futex");
}

class ScanToolWaits : public servicetest::RunningServiceTest {
 protected:
  fs::path output() const { return root_.path() / "page.png"; }
  std::unique_ptr<BackgroundProgram> start_scan(const std::string& via) {
    auto run = std::make_unique<BackgroundProgram>(
        "mk900-scan", std::vector<std::string>{"--via", via, "--resolution", "100", "--area", "0,0,20,20", "--output",
                                               output().string()});
    EXPECT_TRUE(run->started());
    return run;
  }
};

// With the lamp off, every road says it waits for the lamp and scans once it
// is warm; Ctrl-C ends that wait at once.
TEST_F(ScanToolWaits, WarmingLampIsWaitedForOnEveryRoad) {
  for (const std::string via : {"inproc", "service", "lld", "driver"}) {
    SCOPED_TRACE(via);
    ASSERT_EQ(emulator_.ctl("lamp off").exit_code, 0);
    auto interrupted = start_scan(via);
    ASSERT_TRUE(
        servicetest::WaitFor([&] { return interrupted->errors().find(kLampNotice) != std::string::npos; }, 30000))
        << interrupted->errors();
    const auto asked = std::chrono::steady_clock::now();
    interrupted->signal(SIGINT);
    EXPECT_EQ(interrupted->wait_for_exit(30s), kExitCancelled) << interrupted->errors();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "Ctrl-C ends the wait for the lamp";
    EXPECT_FALSE(fs::exists(output()));

    // The lamp is still warming: the next scan waits the rest and scans.
    auto scan = start_scan(via);
    EXPECT_EQ(scan->wait_for_exit(60s), 0) << scan->errors();
    EXPECT_TRUE(fs::exists(output())) << scan->errors();
    fs::remove(output());
  }
}

// Another application holds the scanner through the library for longer than
// the library's own lock waits: the LLD road waits its turn as the other
// roads do, and scans once the scanner is free.
TEST_F(ScanToolWaits, LldRoadWaitsItsTurn) {
  auto holder = std::make_unique<servicetest::Holder>(emulator_.path());
  ASSERT_TRUE(holder->holds());
  auto scan = start_scan("lld");
  EXPECT_EQ(scan->wait_for_exit(12s), std::nullopt) << "gave up waiting: " << scan->errors();
  holder.reset();
  EXPECT_EQ(scan->wait_for_exit(60s), 0) << scan->errors();
  EXPECT_TRUE(fs::exists(output()));
}

// Ctrl-C while the LLD road waits for the scanner another application holds
// (in the library's open, which waits 10 s at each ask) ends the scan within
// moments, with its message and no page.
TEST_F(ScanToolWaits, CtrlCEndsTheLldRoadsWaitForItsTurn) {
  servicetest::Holder holder(emulator_.path());
  ASSERT_TRUE(holder.holds());
  auto scan = start_scan("lld");
  ASSERT_TRUE(servicetest::WaitFor([&] { return waits_in_the_library(scan->pid()); }, 30000)) << scan->errors();
  const auto asked = std::chrono::steady_clock::now();
  scan->signal(SIGINT);
  EXPECT_EQ(scan->wait_for_exit(30s), kExitCancelled) << scan->errors();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "Ctrl-C ends the wait for the scanner";
  EXPECT_NE(scan->errors().find("mk900-scan: scan cancelled"), std::string::npos) << scan->errors();
  EXPECT_FALSE(fs::exists(output()));
}

// Another process's page holds the device's control mutex (what a caller
// of the command driver holds while it scans), longer than the driver's own
// wait for it and than its wait at each name it tries: every road above
// the driver takes that as the scanner in use, waits its turn, and scans
// once the mutex is free.
TEST_F(ScanToolWaits, RoadsAboveTheDriverWaitForTheDevicesMutex) {
  toolstest::DriverPage other;
  ASSERT_TRUE(other.holds());
  std::vector<std::pair<std::string, std::unique_ptr<BackgroundProgram>>> scans;
  for (const std::string via : {"inproc", "service", "lld"}) {
    auto run = std::make_unique<BackgroundProgram>(
        "mk900-scan", std::vector<std::string>{"--via", via, "--resolution", "100", "--area", "0,0,20,20", "--output",
                                               (root_.path() / (via + ".png")).string()});
    ASSERT_TRUE(run->started());
    scans.emplace_back(via, std::move(run));
  }
  // The driver waits 6 s for the mutex at each of the three names of the
  // scanner it tries; every road has given up by then without its turn.
  EXPECT_EQ(scans.front().second->wait_for_exit(20s), std::nullopt) << scans.front().second->errors();
  for (auto& [via, run] : scans) EXPECT_EQ(run->wait_for_exit(0s), std::nullopt) << via << ": " << run->errors();
  other.end();
  for (auto& [via, run] : scans) {
    EXPECT_EQ(run->wait_for_exit(120s), 0) << via << ": " << run->errors();
    EXPECT_TRUE(fs::exists(root_.path() / (via + ".png"))) << via;
  }
}

}  // namespace
}  // namespace road_waits_test
