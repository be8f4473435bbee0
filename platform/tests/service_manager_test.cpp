/*
 * Drives an emulated service manager through Windows-style calls: a service record is created,
 * started from the installed test program, sent controls, stopped and deleted. The fixture's SetUp
 * installs the test program in the root's Windows folder and requires a manager handle, and its
 * TearDown clears the misbehaviour variable and stops a service left running. The test program
 * writes one line per control it handles to a file that controls() reads back, so tests compare
 * what the handler saw. Stopping and process exit happen after the calls return, so results are
 * polled with wait_for.
 */
#include "platform/service_manager.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/emulator_endpoint.h"
#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SystemRoot;

// The one service name every test creates; a second create under it fails with
// ERROR_SERVICE_EXISTS.
constexpr const char16_t* kName = u"TestService";

// Owns a service manager handle.
struct Handle {
  SC_HANDLE h = nullptr;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h) CloseServiceHandle(h);
  }
  // Copying is deleted so that a handle is never closed twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// Polls every 20 ms until `done` holds or `limit` passes, then checks once more, so a condition
// that turns true during the last sleep still counts; 20 s gives about 1000 polls.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

DWORD state_of(SC_HANDLE service) {
  SERVICE_STATUS status{};
  // A failed query gives 0, which equals neither SERVICE_STOPPED (1) nor SERVICE_RUNNING (4), so
  // waits on a state keep polling.
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Whether the process `pid` has ended (gone, or a zombie nobody reaped yet).
bool process_ended(DWORD pid) {
  // A missing or unreadable stat file means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name sits in parentheses and may itself hold ')', so the last one ends it; the
  // state letter is two characters later, past the space. For "12 (a (b)) Z 1" that letter is 'Z'.
  // The size check keeps that index in range.
  const size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.size() < name_end + 3 || line[name_end + 2] == 'Z' ||
         line[name_end + 2] == 'X';
}

// The error of a failed call, or 0 when it succeeded.
DWORD error_of(BOOL ok) { return ok ? 0 : platform::last_error(); }

// A root with the test service program in its Windows folder, and a
// manager handle. Whatever a test leaves running is stopped at the end.
class ServiceManagerTest : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    program_ = SystemRoot::windows_dir() / "TestService.exe";
    // Puts the program where create() points the service by default.
    platform::testing::install_program("mk900-test-service", program_);
    ASSERT_TRUE(manager_);
  }

  // The variable is unset first so that a misbehaving mode does not carry into the next test. A
  // service still start-pending, as the silent case leaves it, is not stopped here.
  void TearDown() override {
    ::unsetenv("MK900_TEST_SERVICE");
    Handle service(OpenServiceW(manager_.h, kName, SERVICE_ALL_ACCESS));
    SERVICE_STATUS status{};
    if (service && state_of(service.h) == SERVICE_RUNNING) {
      ControlService(service.h, SERVICE_CONTROL_STOP, &status);
      EXPECT_TRUE(wait_for([&] { return state_of(service.h) == SERVICE_STOPPED; }));
    }
  }

  SC_HANDLE create(const std::string& image_path) {
    const std::u16string path = platform::to_utf16(image_path);
    // Dependencies are a list of null-ended strings closed by one more null: the written \0 plus
    // the literal's own terminator make a one-entry list, read back as "RPCSS".
    return CreateServiceW(manager_.h, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                          SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, u"RPCSS\0", nullptr, nullptr);
  }
  // The quoted absolute path is the default form; the unquoted form is checked on its own.
  SC_HANDLE create() { return create("\"" + program_.string() + "\""); }

  // The process of the running `service`, or 0.
  static DWORD process_of(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // Also 0 when the query fails.
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed)
               ? status.dwProcessId
               : 0;
  }

  // The controls the test service recorded.
  std::vector<std::string> controls() const {
    std::ifstream file(SystemRoot::common_app_data_dir() / "TestService.controls");
    std::vector<std::string> lines;
    // A missing file reads as no controls at all.
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  fs::path program_;
  // Opened when the fixture is constructed, before SetUp asserts that it succeeded.
  Handle manager_{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
};

TEST_F(ServiceManagerTest, ServiceRunsTakesControlsAndStops) {
  Handle service(create());
  ASSERT_TRUE(service);
  EXPECT_EQ(state_of(service.h), SERVICE_STOPPED);

  // The database holds what was given.
  DWORD needed = 0;
  // With no buffer, the call fails and reports the size it needs in `needed`.
  EXPECT_EQ(error_of(QueryServiceConfigW(service.h, nullptr, 0, &needed)), ERROR_INSUFFICIENT_BUFFER);
  // Eight-byte words align the structure and its string pointers; needed / 8 + 1 rounds up, so a
  // `needed` of 100 gives 13 words, 104 bytes.
  std::vector<uint64_t> buffer(needed / 8 + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service.h, config, needed, &needed));
  EXPECT_EQ(platform::to_utf8(config->lpBinaryPathName), "\"" + program_.string() + "\"");
  EXPECT_EQ(platform::to_utf8(config->lpDependencies), "RPCSS");
  // create passes no account name, and the record reads back as LocalSystem.
  EXPECT_EQ(platform::to_utf8(config->lpServiceStartName), "LocalSystem");
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);

  ASSERT_TRUE(StartServiceW(service.h, 0, nullptr)) << platform::last_error();
  EXPECT_EQ(state_of(service.h), SERVICE_RUNNING);

  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service.h, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE);
  const GUID still_image = *platform::parse_guid(platform::kStillImageClassGuid);
  EXPECT_TRUE(platform::control_service_with_data(service.h, SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEQUERYREMOVEFAILED,
                                                  platform::device_interface_record(still_image, u"\\\\?\\usb#x"),
                                                  &status));
  EXPECT_TRUE(platform::control_service_with_data(service.h, SERVICE_CONTROL_SESSIONCHANGE, 5,
                                                  platform::session_record(3), &status));
  // A code the handler does not know: its ERROR_CALL_NOT_IMPLEMENTED is passed back to the caller,
  // though the handler still ran and recorded the line "200 0 main".
  EXPECT_EQ(error_of(ControlService(service.h, 200, &status)), ERROR_CALL_NOT_IMPLEMENTED) << "the handler's answer";
  // PAUSE is not among the accepted controls, so it is refused without calling the handler; it is
  // the only control sent that has no recorded line.
  EXPECT_EQ(error_of(ControlService(service.h, SERVICE_CONTROL_PAUSE, &status)), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  ASSERT_TRUE(ControlService(service.h, SERVICE_CONTROL_STOP, &status));
  // The stop only starts; the state reaches SERVICE_STOPPED later, hence the wait.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  ASSERT_TRUE(wait_for([&] { return state_of(service.h) == SERVICE_STOPPED; }));
  EXPECT_EQ(error_of(ControlService(service.h, SERVICE_CONTROL_STOP, &status)), ERROR_SERVICE_NOT_ACTIVE);

  // The handler ran on the dispatcher's (main) thread, with the event data.
  EXPECT_EQ(controls(), (std::vector<std::string>{"4 0 main", "11 32770 main name=\\\\?\\usb#x", "14 5 main session=3",
                                                  "200 0 main", "1 0 main"}));

  // A stopped service is removed at once, unlike a running one, which is only marked.
  ASSERT_TRUE(DeleteService(service.h));
  EXPECT_EQ(OpenServiceW(manager_.h, kName, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(platform::last_error(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// A service runs in the root's system folder, not in its starter's.
TEST_F(ServiceManagerTest, TheServiceRunsInTheSystemFolder) {
  // Ensures the working-directory check below cannot pass merely because the test already runs
  // there.
  ASSERT_NE(fs::current_path(), SystemRoot::system_dir());
  Handle service(create());
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service.h, 0, nullptr)) << platform::last_error();
  const DWORD pid = process_of(service.h);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), SystemRoot::system_dir());
}

// The service's output goes to its log, private in a private root; a log
// that grew past its bound is moved aside when the service next starts.
TEST_F(ServiceManagerTest, TheLogIsPrivateAndMovedAsideOnceLarge) {
  Handle service(create());
  ASSERT_TRUE(service);
  const fs::path log = SystemRoot::services_dir() / "testservice.log";
  const fs::path old = SystemRoot::services_dir() / "testservice.log.old";
  ASSERT_TRUE(StartServiceW(service.h, 0, nullptr)) << platform::last_error();
  const DWORD pid = process_of(service.h);
  ASSERT_NE(pid, 0u);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits and keeps permission and special bits, so any
  // group or other access fails the check.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.h, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(wait_for([&] { return state_of(service.h) == SERVICE_STOPPED; }));
  // The stopped service's process may still write its last lines (a
  // sanitizer's report at exit) after it let the service's lock go: the
  // log's size is taken once nothing writes it.
  ASSERT_TRUE(wait_for([&] { return process_ended(pid); }));

  // Just over 1 MiB, taken as past the log's bound; the earlier run's text goes after what the
  // stopped service wrote.
  const std::string earlier = "an earlier run\n" + std::string(1 << 20, '.');
  std::ofstream(log, std::ios::app) << earlier;
  const uintmax_t grown = fs::file_size(log);
  ASSERT_TRUE(StartServiceW(service.h, 0, nullptr)) << platform::last_error();
  // The old log is moved aside whole, so its size equals the grown one, and the new run starts a
  // small log.
  EXPECT_EQ(fs::file_size(old), grown);
  EXPECT_LT(fs::file_size(log), uintmax_t{1} << 20);
}

TEST_F(ServiceManagerTest, ErrorsOfTheDatabaseAndOfAServiceInTheWrongState) {
  EXPECT_EQ(OpenServiceW(manager_.h, u"NoSuchService", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(platform::last_error(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenServiceW(manager_.h, u"..\\Control", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(platform::last_error(), ERROR_INVALID_NAME);

  Handle service(create());
  ASSERT_TRUE(service);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(platform::last_error(), ERROR_SERVICE_EXISTS);
  SERVICE_STATUS status{};
  EXPECT_EQ(error_of(ControlService(service.h, SERVICE_CONTROL_STOP, &status)), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(StartServiceW(service.h, 0, nullptr));
  EXPECT_EQ(error_of(StartServiceW(service.h, 0, nullptr)), ERROR_SERVICE_ALREADY_RUNNING);

  // A running service is only marked; it goes when it stops.
  ASSERT_TRUE(DeleteService(service.h));
  EXPECT_EQ(error_of(DeleteService(service.h)), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(platform::last_error(), ERROR_SERVICE_MARKED_FOR_DELETE);
  Handle again(OpenServiceW(manager_.h, kName, SERVICE_ALL_ACCESS));
  EXPECT_TRUE(again) << "still there while it runs";
  ASSERT_TRUE(ControlService(service.h, SERVICE_CONTROL_STOP, &status));
  // Handle's destructor makes no call on a null handle, so last_error still holds OpenServiceW's
  // error when it is read.
  ASSERT_TRUE(wait_for([&] {
    Handle gone(OpenServiceW(manager_.h, kName, SERVICE_ALL_ACCESS));
    return !gone && platform::last_error() == ERROR_SERVICE_DOES_NOT_EXIST;
  }));
  Handle recreated(create());
  EXPECT_TRUE(recreated);
}

TEST_F(ServiceManagerTest, StartRunsOnlyProgramsOfTheInstallFolders) {
  const std::string windows = SystemRoot::windows_dir().string();
  // A real copy outside, so that the outside case is refused for its place and not for a missing
  // file.
  fs::copy_file(program_, SystemRoot::temp_dir() / "TestService.exe");
  const std::string refused[] = {
      "TestService.exe",                                      // relative
      (SystemRoot::temp_dir() / "TestService.exe").string(),  // outside
      windows + "/../Temp/TestService.exe",                   // climbs out
      windows + "/./TestService.exe",                         // not in its plain form
      "\"" + windows + "/TestService.exe",                    // half quoted
  };
  // Each path is accepted when the record is created and checked only at start; the record is
  // deleted so the next create can reuse kName.
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    Handle service(create(path));
    ASSERT_TRUE(service);
    EXPECT_EQ(error_of(StartServiceW(service.h, 0, nullptr)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(state_of(service.h), SERVICE_STOPPED);
    ASSERT_TRUE(DeleteService(service.h));
  }
  // Inside the install folder but absent: a different error from the refused paths.
  Handle missing(create(windows + "/Missing.exe"));
  EXPECT_EQ(error_of(StartServiceW(missing.h, 0, nullptr)), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(DeleteService(missing.h));
  Handle unquoted(create(program_.string()));
  EXPECT_TRUE(StartServiceW(unquoted.h, 0, nullptr)) << platform::last_error();
}

TEST_F(ServiceManagerTest, AProgramThatDoesNotAnswerTimesOut) {
  Handle service(create());
  ::setenv("MK900_TEST_SERVICE", "exit", 1);
  EXPECT_EQ(error_of(StartServiceW(service.h, 0, nullptr)), ERROR_SERVICE_REQUEST_TIMEOUT);
  ASSERT_TRUE(wait_for([&] { return state_of(service.h) == SERVICE_STOPPED; }));

  // A program that runs and never enters the dispatcher is given 30 s.
  ::setenv("MK900_TEST_SERVICE", "silent", 1);
  EXPECT_EQ(error_of(StartServiceW(service.h, 0, nullptr)), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(state_of(service.h), SERVICE_START_PENDING) << "its process still runs";
  SERVICE_STATUS status{};
  // A start-pending service accepts no controls, so the stop is refused.
  EXPECT_EQ(error_of(ControlService(service.h, SERVICE_CONTROL_STOP, &status)), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  fs::remove(program_);  // which ends it
  EXPECT_TRUE(wait_for([&] { return state_of(service.h) == SERVICE_STOPPED; }));
}

TEST_F(ServiceManagerTest, TheDispatcherNeedsTheManagersConnection) {
  // Run directly rather than by the manager, the dispatcher has no connection and fails with 1063,
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
  const auto run = platform::testing::run_program("mk900-test-service", {});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "dispatcher error 1063\n");
}

TEST_F(ServiceManagerTest, DeviceArrivalAndRemovalReachTheHandler) {
  Handle service(create());
  ASSERT_TRUE(StartServiceW(service.h, 0, nullptr));
  const std::string path = *platform::build_usb_interface_path(0xF4A1, 0xF900, "HVN90001234");
  std::unique_ptr<platform::emulator::Registration> device;
  ASSERT_EQ(platform::emulator::Registration::create(path, device), ERROR_SUCCESS);
  // Publishing makes the emulated device arrive, and the handler records a device event for its
  // path.
  ASSERT_EQ(device->publish(true), ERROR_SUCCESS);
  const std::string arrival = "11 32768 main name=" + path;
  ASSERT_TRUE(wait_for([&] { return controls() == std::vector<std::string>{arrival}; }));
  // Destroying the registration removes the device, which adds a second device event line.
  device.reset();
  EXPECT_TRUE(wait_for([&] { return controls() == std::vector<std::string>{arrival, "11 32772 main name=" + path}; }));
}

// Runs `body` as another user in a child process; its exit status.
int as_user(uid_t uid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // The group is dropped before the user, because a process that has given up root can no longer
  // change its group. The alarm kills a child that hangs, and _exit skips the parent's exit
  // handlers.
  if (pid == 0) {
    ::alarm(60);
    ::_exit(::setgid(uid) == 0 && ::setuid(uid) == 0 ? body() : 99);
  }
  int status = 0;
  // -1 when the wait fails or the child died by a signal, such as that alarm.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServiceManagerTest, OnlyTheServicesUserOrRootMayChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  Handle service(create());
  ASSERT_TRUE(StartServiceW(service.h, 0, nullptr));
  // Let the other user reach the service, as a member of a shared root would.
  for (const fs::path& dir : {fs::path(SystemRoot::root()), SystemRoot::run_dir(), SystemRoot::services_dir()}) {
    ::chmod(dir.c_str(), 0755);
  }
  ::chmod((SystemRoot::services_dir() / "testservice.sock").c_str(), 0666);
  const GUID still_image = *platform::parse_guid(platform::kStillImageClassGuid);
  // Every control goes out with DBT_DEVICEARRIVAL as its event type, from user 65534, and the
  // call's error comes back as the child's exit status.
  auto control = [&](DWORD code, std::vector<BYTE> data) {
    return as_user(65534, [&] {
      SERVICE_STATUS status{};
      return static_cast<int>(
          error_of(platform::control_service_with_data(service.h, code, DBT_DEVICEARRIVAL, data, &status)));
    });
  };
  EXPECT_EQ(control(SERVICE_CONTROL_STOP, {}), ERROR_ACCESS_DENIED);
  EXPECT_EQ(control(SERVICE_CONTROL_DEVICEEVENT, platform::device_interface_record(still_image, u"x")),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(control(SERVICE_CONTROL_INTERROGATE, {}), 0);
  EXPECT_EQ(state_of(service.h), SERVICE_RUNNING);
  // The refused stop and device event never reached the handler; only the interrogate is recorded,
  // carrying the event type the lambda passed.
  EXPECT_EQ(controls(), std::vector<std::string>{"4 32768 main"});
}

}  // namespace
