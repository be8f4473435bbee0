// The service program run by the service manager against the emulator:
// its states, controls, device and session events, console signals and the
// reap of a dead client.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "helper_process.h"
#include "mk900/device_ids.h"
#include "mk900/device_present.h"
#include "platform/device/still_image.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "service/button_events.h"
#include "service/testing/lld_holder.h"
#include "service/testing/running_service_fixture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

// How long a device event may take to move the device-present event.
constexpr int kEventMoveMs = 10000;

// How many event-log lines of the service end with `text`.
size_t CountLogLines(const std::string& text) {
  const std::vector<std::string> lines = EventLogLines();
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
           line.find(kServiceName) != std::string::npos;
  });
}

using ServiceRuntime = RunningServiceTest;

TEST_F(ServiceRuntime, RunsUntilStoppedThroughTheServiceManager) {
  const auto query = RunSc({"query", kServiceName});
  EXPECT_NE(query.output.find("STATE: 4 RUNNING"), std::string::npos) << query.output;
  EXPECT_EQ(CountLogLines("Service started"), 1u);
  EXPECT_EQ(PresentEvent(emulator_.path()), 1) << "the device was present at start";

  const auto stop = RunSc({"stop", kServiceName});
  EXPECT_EQ(stop.exit_code, 0) << stop.errors;
  EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, 60000));
  EXPECT_NE(RunSc({"query", kServiceName}).output.find("STOPPED"), std::string::npos);
  EXPECT_EQ(PresentEvent(emulator_.path()), -1) << "the event lives with the service";
}

// The pending states show while the start and the stop wait: the start
// for the device its own scanner opens, which another process holds, and
// the stop for a client's lock that waits for that process.
TEST_F(ServiceRuntime, ShowsThePendingStatesWhileItsStartAndStopWait) {
  StopService();
  auto state_shown = [](const char* state) {
    return WaitFor([&] { return RunSc({"query", kServiceName}).output.find(state) != std::string::npos; }, 30000);
  };
  // The library opens the device only while it is marked present, which the
  // stopped service no longer does.
  const platform::Event present = platform::Event::create_protected(
      platform::to_utf8(mk900::device_present_event_name(platform::to_utf16(emulator_.path()))), true, true);
  std::optional<Holder> holder(emulator_.path());
  ASSERT_TRUE(holder->holds());
  // The manager's start returns once the service runs.
  auto start = std::async(std::launch::async, [] { return RunSc({"start", kServiceName}); });
  EXPECT_TRUE(state_shown("STATE: 2 START_PENDING"));
  holder.reset();
  EXPECT_EQ(start.get().exit_code, 0);
  ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, 30000));

  platform::ComPtr<IQRMHAL> object = CreateServiceObject();
  ASSERT_TRUE(object);
  ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  holder.emplace(emulator_.path());
  ASSERT_TRUE(holder->holds());
  std::thread lock([&] {
    LONG status = 0;
    object->LockScanner(static_cast<LONG>(::getpid()), &status, 20000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(RunSc({"stop", kServiceName}).exit_code, 0);
  EXPECT_TRUE(state_shown("STATE: 3 STOP_PENDING"));
  holder.reset();
  lock.join();
  object.reset();
  EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, 60000));
}

// NoButtonPoll 0x3C5E: the service has no own scanner, so nothing polls the
// buttons; clients still switch polling off and on.
TEST_F(ServiceRuntime, NoButtonPollLeavesTheButtonsUnpolled) {
  platform::RegKey qrm;
  ASSERT_EQ(qrm.create(HKEY_LOCAL_MACHINE, "software\\halvorn\\QRM"), ERROR_SUCCESS);
  ASSERT_EQ(qrm.set_dword("NoButtonPoll", 0x3C5E), ERROR_SUCCESS);
  StopService();
  ASSERT_EQ(RunSc({"start", kServiceName}).exit_code, 0);
  ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, 30000));

  platform::ComPtr<IQRMHAL> client = CreateServiceObject();
  ASSERT_TRUE(client);
  platform::Variant pid{static_cast<ULONG>(::getpid())};
  platform::Variant out;
  EXPECT_EQ(CallControl(client.get(), QRMHAL_CC_DISABLE_BUTTON_THREAD, nullptr, pid.get(), out.get()).hr, S_OK);
  EXPECT_EQ(CallControl(client.get(), QRMHAL_CC_ENABLE_BUTTON_THREAD).hr, S_OK);
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_NE(emulator_.ctl("status").output.find("queued events 1\n"), std::string::npos) << "something polled it";
}

TEST_F(ServiceRuntime, AnswersEachControlAsItsTableSays) {
  struct Case {
    const char* control;
    int exit_code;
    const char* error;    // on stderr when it failed
    size_t bad_requests;  // "Bad service request" lines so far
  };
  const Case cases[] = {
      {"2", 0, "", 0},
      {"3", 0, "", 0},
      {"4", 0, "", 0},
      {"6", 1, "error 1061", 0},
      {"7", 1, "error 1061", 0},
      {"8", 1, "error 1061", 0},
      {"9", 1, "error 1061", 0},
      {"10", 1, "error 1061", 0},
      {"12", 1, "error 120", 1},
      {"13", 0, "", 1},
      {"200", 1, "error 120", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const auto result = RunSc({"control", kServiceName, c.control});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.errors;
    EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
    EXPECT_EQ(CountLogLines("Bad service request"), c.bad_requests);
    EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
  }
}

TEST_F(ServiceRuntime, LogsEverySessionChangeByName) {
  const char* names[] = {"WTS_CONSOLE_CONNECT", "WTS_CONSOLE_DISCONNECT", "WTS_REMOTE_CONNECT", "WTS_REMOTE_DISCONNECT",
                         "WTS_SESSION_LOGON",   "WTS_SESSION_LOGOFF",     "WTS_SESSION_LOCK",   "WTS_SESSION_UNLOCK"};
  for (int type = 1; type <= 8; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(RunSc({"control", kServiceName, "session", std::to_string(type)}).exit_code, 0);
    EXPECT_EQ(CountLogLines(names[type - 1]), 1u);
  }
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
}

TEST_F(ServiceRuntime, DeviceEventsOfItsOwnDeviceMoveThePresentEvent) {
  const std::string other = "\\\\?\\usb#vid_f4a1&pid_f900#HVN90009999#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  struct Step {
    const char* event;
    bool own;
    int present;
  };
  const Step steps[] = {{"remove", false, 1},
                        {"remove", true, 0},
                        {"arrival", false, 0},
                        {"arrival", true, 1},
                        {"query-remove-failed", true, 0},
                        {"arrival", true, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.event) + (step.own ? " own" : " other"));
    const auto result = RunSc({"control", kServiceName, "device", step.event, step.own ? emulator_.path() : other});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // The service's loop thread moves the event as it runs the notification.
    EXPECT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == step.present; }, kEventMoveMs));
  }
}

// Removals of the service's own device whose record is not whole are
// ignored and logged: the system refuses those whose header or size does
// not fit the data, the service those too short for a device-interface
// record or whose name has no terminator within it.
TEST_F(ServiceRuntime, DeviceEventsWithRecordsThatAreNotWholeAreIgnoredAndLogged) {
  std::vector<BYTE> own = platform::device_interface_record(*platform::parse_guid(platform::kStillImageClassGuid),
                                                            platform::to_utf16(emulator_.path()));
  const auto with_size = [](std::vector<BYTE> record, DWORD size) {
    std::memcpy(record.data(), &size, sizeof size);
    return record;
  };
  std::vector<BYTE> unterminated = own;
  unterminated.resize(unterminated.size() - sizeof(WCHAR));
  struct Case {
    const char* label;
    std::vector<BYTE> data;
    DWORD result;
    const char* logged;  // ends a line of the event log
  } cases[] = {
      {"shorter than a header", std::vector<BYTE>(own.begin(), own.begin() + 8), ERROR_INVALID_DATA,
       "was refused: it is shorter than a record's header"},
      {"size beyond the data", with_size(own, static_cast<DWORD>(own.size() + 2)), ERROR_INVALID_DATA,
       "was refused: its size is beyond the data sent"},
      {"shorter than a device-interface header", with_size({own.begin(), own.begin() + 20}, 20), NO_ERROR,
       "ignored: its record is shorter than its header"},
      {"name without terminator", with_size(unterminated, static_cast<DWORD>(unterminated.size())), NO_ERROR,
       "ignored: its device name has no terminator within its record"},
  };
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const std::u16string name = platform::to_utf16(kServiceName);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SERVICE_STATUS status{};
    const BOOL sent = platform::control_service_with_data(service, SERVICE_CONTROL_DEVICEEVENT,
                                                          DBT_DEVICEREMOVECOMPLETE, c.data, &status);
    EXPECT_EQ(sent ? NO_ERROR : platform::last_error(), c.result);
    const std::vector<std::string> lines = EventLogLines();
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(c.logged); }));
    EXPECT_EQ(PresentEvent(emulator_.path()), 1);
  }
  // A whole record still moves the event.
  SERVICE_STATUS status{};
  EXPECT_TRUE(platform::control_service_with_data(service, SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, own,
                                                  &status));
  EXPECT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == 0; }, kEventMoveMs));
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServiceRuntime, HangUpKeepsTheProcessAndTerminateEndsIt) {
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  EXPECT_TRUE(WaitFor([] { return CountLogLines("CTRL_LOGOFF_EVENT") == 1; }, 10000));
  EXPECT_EQ(ServicePid(), pid);
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return ServicePid() != pid; }, 30000));
  EXPECT_EQ(CountLogLines("ConsoleHandlerRoutine dwCtrlType:00000006"), 1u);
}

TEST_F(ServiceRuntime, ShutdownEndsTheService) {
  EXPECT_EQ(RunSc({"control", kServiceName, "shutdown"}).exit_code, 0);
  EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, 60000));
}

// A client whose given process has ended loses its scanner at a later quiet
// tick while its connection stays: the device is unlocked and closed, and
// another client can lock it.
TEST_F(ServiceRuntime, ReapsTheScannerOfAClientWhoseProcessEnded) {
  HelperProcess helper;
  ASSERT_GT(helper.pid(), 0);
  platform::ComPtr<IQRMHAL> dead = CreateServiceObject();
  platform::ComPtr<IQRMHAL> other = CreateServiceObject();
  ASSERT_TRUE(dead && other);
  LONG status = 0;
  ASSERT_EQ(CallControl(dead.get(), QRMHAL_CC_OPEN).hr, S_OK);
  ASSERT_EQ(dead->LockScanner(static_cast<LONG>(helper.pid()), &status, 1000), S_OK);
  ASSERT_EQ(CallControl(other.get(), QRMHAL_CC_OPEN).hr, S_OK);
  EXPECT_NE(other->LockScanner(static_cast<LONG>(::getpid()), &status, 500), S_OK) << "held by the first client";

  helper.Kill();
  EXPECT_TRUE(WaitFor([&] { return other->LockScanner(static_cast<LONG>(::getpid()), &status, 500) == S_OK; }, 20000));
  EXPECT_EQ(dead->UnlockScanner(&status), E_FAIL) << "its scanner is gone";
  EXPECT_EQ(other->UnlockScanner(&status), S_OK);
}

// A device event while a client's lock waits 20 s for a scanner another
// process holds: the handler answers at once and moves the device-present
// event within a tick, while the lock still waits; the event reaches the
// scanners after the call, instead of waiting for the scanner's lock.
TEST_F(ServiceRuntime, DeviceEventWhileALockWaitsMovesThePresentEventAtOnce) {
  constexpr DWORD kLockWaitMs = 20000;
  constexpr int kTickMs = 2000;
  platform::ComPtr<IQRMHAL> object = CreateServiceObject();
  ASSERT_TRUE(object);
  ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  Holder holder(emulator_.path());
  ASSERT_TRUE(holder.holds());

  HRESULT locked = E_UNEXPECTED;
  std::atomic<bool> lock_done{false};
  std::thread lock([&] {
    LONG status = 0;
    locked = object->LockScanner(static_cast<LONG>(::getpid()), &status, kLockWaitMs);
    lock_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto removed = RunSc({"control", kServiceName, "device", "remove", emulator_.path()});
  EXPECT_EQ(removed.exit_code, 0) << removed.errors;
  EXPECT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == 0; }, kTickMs)) << "reset in time";
  EXPECT_EQ(RunSc({"control", kServiceName, "device", "arrival", emulator_.path()}).exit_code, 0);
  EXPECT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == 1; }, kTickMs)) << "set in time";
  EXPECT_FALSE(lock_done) << "the handler waited for the client's call";
  lock.join();
  EXPECT_EQ(locked, QRMHAL_BUSY);
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
}

// A press made while a client has polling off is dropped, also by the first
// poll after the client switches it on again; later presses are announced.
// The device's removal and arrival restart the polling thread, so that it
// meets polling off before the press.
TEST_F(ServiceRuntime, APressWhilePollingIsOffIsNotAnnounced) {
  constexpr int kFunction = 3;
  ASSERT_EQ(emulator_.ctl("led " + std::to_string(kFunction)).exit_code, 0);
  platform::Event announced = platform::Event::create(
      platform::to_utf8(LauncherFunctionEventName(platform::to_utf16(mk900::kFriendlyName), kFunction)), false, false);
  ASSERT_TRUE(announced.valid());
  platform::ComPtr<IQRMHAL> client = CreateServiceObject();
  ASSERT_TRUE(client);
  ASSERT_EQ(CallControl(client.get(), QRMHAL_CC_OPEN).hr, S_OK);
  platform::Variant pid{static_cast<ULONG>(::getpid())};
  platform::Variant out;
  ASSERT_EQ(CallControl(client.get(), QRMHAL_CC_DISABLE_BUTTON_THREAD, nullptr, pid.get(), out.get()).hr, S_OK);
  ASSERT_EQ(RunSc({"control", kServiceName, "device", "remove", emulator_.path()}).exit_code, 0);
  ASSERT_EQ(RunSc({"control", kServiceName, "device", "arrival", emulator_.path()}).exit_code, 0);

  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  EXPECT_EQ(announced.wait(3000), WAIT_TIMEOUT) << "announced while polling was off";
  ASSERT_EQ(CallControl(client.get(), QRMHAL_CC_ENABLE_BUTTON_THREAD).hr, S_OK);
  EXPECT_TRUE(
      WaitFor([&] { return emulator_.ctl("status").output.find("queued events 0\n") != std::string::npos; }, 30000))
      << "the press was never polled";
  EXPECT_EQ(announced.wait(2000), WAIT_TIMEOUT) << "announced by the first poll after the switch-on";
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  EXPECT_EQ(announced.wait(30000), WAIT_OBJECT_0);
}

// Run by hand the service program is refused by the dispatcher; registered
// as a plain local server it serves a client and ends after the last one.
TEST_F(ServiceRuntime, PlainLocalServerEndsAfterItsLastClient) {
  const std::string program = (platform::SystemRoot::windows_dir() / (std::string(kServiceName) + ".exe")).string();
  const auto by_hand = devsim::testing::run_program(program, {});
  EXPECT_NE(by_hand.errors.find("exit code 0x00000427"), std::string::npos) << by_hand.errors;
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);

  // The plain registration takes the service away.
  ASSERT_EQ(devsim::testing::run_program(program, {"-RegServer"}).exit_code, 0);
  EXPECT_EQ(ServiceState(), 0u) << "no longer installed";
  EXPECT_TRUE(WaitFor([] { return ServicePid() == 0; }, 30000));

  platform::ComPtr<IQRMHAL> object = CreateServiceObject();
  ASSERT_TRUE(object);
  const int pid = ServicePid();
  EXPECT_NE(pid, 0);
  object.reset();
  EXPECT_TRUE(WaitFor([] { return ServicePid() == 0; }, 30000)) << "the server still runs";
}

}  // namespace
}  // namespace servicetest
