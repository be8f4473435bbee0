#include "service/testing/running_service_fixture.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "install.h"
#include "mk900/device_present.h"
#include "platform/com.h"
#include "platform/event.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "service/button_events.h"
#include "service/service_instance.h"

namespace servicetest {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kStartLimitMs = 30000;
constexpr DWORD kStopLimitMs = 60000;
// How long one press is given to be announced before the next.
constexpr DWORD kPressWaitMs = 3000;

// Whether process `pid` runs service `service`'s program: false once it has
// ended (also as a zombie, whose program is no longer known).
bool RunsServiceProgram(int pid, const std::string& service) {
  const fs::path program = platform::SystemRoot::windows_dir() / (service + ".exe");
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program;
}

// The parent of process `pid`; 0 when it cannot be read.
int ParentPid(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PPid:", 0) == 0) return std::atoi(line.c_str() + 5);
  }
  return 0;
}

}  // namespace

DWORD ServiceState(const std::string& service_name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const std::u16string name = platform::to_utf16(service_name);
  SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  const DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return state;
}

bool WaitForServiceState(DWORD state, DWORD timeout_ms, const std::string& service) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (ServiceState(service) != state) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

devsim::testing::ProgramResult RunSc(const std::vector<std::string>& args) {
  return devsim::testing::run_program("mk900-sc", args);
}

int ServicePid(const std::string& service) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    // A process that the service made shares its program without being the
    // service: the leak checker's tracer, which the sanitizer build clones
    // while the service exits, is one, and may have the lower id once ids
    // wrap. The service itself is never started by a process of its own
    // program.
    if (RunsServiceProgram(pid, service) && !RunsServiceProgram(ParentPid(pid), service)) return pid;
  }
  return 0;
}

std::vector<std::string> EventLogLines() {
  std::ifstream in(platform::SystemRoot::common_app_data_dir() / "EventLog" / "Application.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int PresentEvent(const std::string& device) {
  platform::Event event =
      platform::Event::open(platform::to_utf8(mk900::device_present_event_name(platform::to_utf16(device))));
  if (!event) return -1;
  return event.wait(0) == WAIT_OBJECT_0 ? 1 : 0;
}

void RunningServiceTest::SetUp() {
  ASSERT_TRUE(emulator_.started());
  platform::register_marshal_table(kQRMHALMarshalTable);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  com_ = true;
  mk900install::Options options;
  options.interface_path = emulator_.path();
  options.program_dir = platform::testing::build_bin_dir();
  options.share_group = share_group_;
  const mk900install::Result installed = mk900install::install_service(options);
  ASSERT_TRUE(installed.ok) << installed.error;
  ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, kStartLimitMs));
}

void RunningServiceTest::TearDown() {
  StopService();
  if (com_) CoUninitialize();
}

void StopNamedService(const std::string& service) {
  const int pid = ServicePid(service);
  if (pid == 0) return;
  RunSc({"stop", service});
  if (WaitForServiceState(SERVICE_STOPPED, kStopLimitMs, service)) {
    // The process ends right after its last report. Asked by its id: a
    // search for the program may find another process of it first.
    if (WaitFor([&] { return !RunsServiceProgram(pid, service); }, static_cast<int>(kStopLimitMs))) return;
  }
  ADD_FAILURE() << service << " did not stop within 60 s";
  ::kill(pid, SIGKILL);
}

void RunningServiceTest::StopService() { StopNamedService(kServiceName); }

platform::ComPtr<IQRMHAL> RunningServiceTest::CreateServiceObject() {
  const CLSID clsid = platform::parse_guid(platform::to_utf8(mk900service::kInstanceTable[0].clsid)).value();
  platform::ComPtr<IQRMHAL> object;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void());
  EXPECT_EQ(hr, S_OK);
  return object;
}

platform::Event RunningServiceTest::LauncherFunctionEvent(int function) {
  EXPECT_EQ(emulator_.ctl("led " + std::to_string(function)).exit_code, 0);
  platform::Event event = platform::Event::create(
      platform::to_utf8(LauncherFunctionEventName(platform::to_utf16(mk900::kFriendlyName), function)), false, false);
  EXPECT_TRUE(event.valid());
  return event;
}

bool RunningServiceTest::PressAnnounced(platform::Event& event, int timeout_ms) {
  return WaitFor([&] { return emulator_.ctl("press 2").exit_code == 0 && event.wait(kPressWaitMs) == WAIT_OBJECT_0; },
                 timeout_ms);
}

}  // namespace servicetest
