/*
 * Puts hal_test_host and the platform library into the test root, registers the program as the
 * test class's local server, and names the device it serves through an environment variable the
 * host inherits. A test calls InstallHost and ServeDevice before the host is activated, and
 * WaitForHostEnd after releasing its last object; that wait reads the process id the host writes
 * as it starts.
 */
#include "host_install.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "hal_test_host.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace servicetest {
namespace {

namespace fs = std::filesystem;

// Whether a process has ended (a zombie nobody reaped yet counts).
bool Ended(DWORD pid) {
  if (!platform::process_alive(pid)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the last ')' and a space, so a name that itself holds ')' is skipped;
  // an unreadable stat file leaves the line empty and counts as ended.
  const auto close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// The host's process id as it recorded it; 0 when it never started.
DWORD RecordedHostPid() {
  std::ifstream in(platform::SystemRoot::run_dir() / kHalTestHostPidFile);
  // A missing or unreadable file leaves pid at 0.
  DWORD pid = 0;
  in >> pid;
  return pid;
}

}  // namespace

fs::path InstallHost() {
  const fs::path bin = platform::SystemRoot::program_files_dir() / "Halvorn Test" / "bin";
  const fs::path lib = bin.parent_path() / "lib";
  fs::create_directories(bin);
  fs::create_directories(lib);
  const fs::path program = bin / kHalTestHostFile;
  fs::copy_file(platform::testing::build_program(kHalTestHostFile), program, fs::copy_options::overwrite_existing);
  fs::copy_file(platform::testing::build_lib_dir() / "libmk900platform.so", lib / "libmk900platform.so",
                fs::copy_options::overwrite_existing);
  platform::RegKey key;
  EXPECT_EQ(key.create(HKEY_CLASSES_ROOT, "CLSID\\" + platform::format_guid(CLSID_HalTestHost) + "\\LocalServer32"),
            ERROR_SUCCESS);
  // The key's default value holds the server's program path.
  EXPECT_EQ(key.set_string("", program.string()), ERROR_SUCCESS);
  return program;
}

// Overwrites any earlier value; only hosts started afterwards see it.
void ServeDevice(const std::string& interface_path) { ::setenv(kHalTestHostDeviceVariable, interface_path.c_str(), 1); }

void WaitForHostEnd() {
  const DWORD pid = RecordedHostPid();
  if (pid == 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Ended(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!Ended(pid)) {
    ADD_FAILURE() << "the host did not end after its last object";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

}  // namespace servicetest
