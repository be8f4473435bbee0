// The fixture of the tests against the installed, running service: a fresh
// root with the emulator, the instance installed with its service
// (mk900-install's library function, which starts it), and the service
// seen RUNNING within 30 s. At the end the service is stopped through the
// service manager and must be STOPPED within 60 s; else its process is
// killed and the test fails. Nothing outlives the test.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "mk900/qrmhal.h"
#include "platform/com_ptr.h"
#include "platform/event.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_ids.h"

namespace servicetest {

inline constexpr char kServiceName[] = "MK900HS_0000_0";

// The state the service manager reports for the service.
DWORD ServiceState(const std::string& service = kServiceName);
// Waits up to `timeout_ms` for the service to report `state`.
bool WaitForServiceState(DWORD state, DWORD timeout_ms, const std::string& service = kServiceName);
// mk900-sc with `args`.
devsim::testing::ProgramResult RunSc(const std::vector<std::string>& args);
// The running service program's process id; 0 when none runs.
int ServicePid(const std::string& service = kServiceName);
// Stops `service` through the service manager and waits up to 60 s for
// STOPPED and for its process to end; otherwise kills it and fails the test.
void StopNamedService(const std::string& service);
// The lines of the Application event log, in order.
std::vector<std::string> EventLogLines();
// The device-present event of `device`: 1 set, 0 reset, -1 missing.
int PresentEvent(const std::string& device);

// Waits up to `timeout_ms` for `done`.
template <class Done>
bool WaitFor(Done done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class RunningServiceTest : public platform::testing::RootTest {
 protected:
  // `emulator_args`: the emulator's options beyond its serial number.
  explicit RunningServiceTest(std::vector<std::string> emulator_args = {})
      : emulator_(std::string(mk900::kSerialUnit1), std::move(emulator_args)) {}

  void SetUp() override;
  void TearDown() override;

  // Stops the service as the fixture's end does (also by the test itself).
  void StopService();
  // A new scanner object of the service's class, from this process's
  // multithreaded apartment; null on failure.
  static platform::ComPtr<IQRMHAL> CreateServiceObject();
  // The button launcher's event of function `function`, made as the
  // launcher makes it; the emulator shows that function from now on, so
  // that its presses are announced on the event.
  platform::Event LauncherFunctionEvent(int function);
  // Presses the simplex button until a press is announced on `event`, for
  // up to `timeout_ms`. A press can go unannounced while the service renews
  // its button channel after another session used the device; a scanner
  // that stays locked announces none.
  bool PressAnnounced(platform::Event& event, int timeout_ms);

  devsim::testing::RunningEmulator emulator_;
  // The group the root is shared with before the service starts; empty
  // leaves it unshared.
  std::string share_group_;
  bool com_ = false;
};

// `Fixture` (a RunningServiceTest) whose service starts with the variable
// `kName` set to `kValue` in its environment; unset again at the end.
template <class Fixture, const char* kName, const char* kValue>
class WithVariable : public Fixture {
 protected:
  void SetUp() override {
    ::setenv(kName, kValue, 1);
    Fixture::SetUp();
  }
  void TearDown() override {
    Fixture::TearDown();
    ::unsetenv(kName);
  }
};

// `Fixture` (a RunningServiceTest) with its root shared with a group that no
// user has, whose members the test runs as other users; skipped unless the
// test runs as root, which alone may take other user ids.
template <class Fixture>
class SharedRoot : public Fixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a member of the shared root as another user";
    group_ = platform::testing::unused_group(63500);
    this->share_group_ = std::to_string(group_);
    Fixture::SetUp();
  }

  gid_t group_ = 0;
};

}  // namespace servicetest
