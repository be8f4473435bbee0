// hal_test_host in a test root: installed in the root's Program Files with
// the platform library where its run path looks, registered as the test
// class's local server, told which device to serve, and waited for at the
// end. Used by the out-of-process tests of the service and of the tools.
#pragma once

#include <filesystem>
#include <string>

namespace servicetest {

// The host's program file in the root, registered as the test class's
// local server.
std::filesystem::path InstallHost();
// Names the device the host serves; takes effect when the host starts.
void ServeDevice(const std::string& interface_path);
// Waits for a host that started in this root to end (killing it when it
// does not), so that nothing runs in the root as it is removed.
void WaitForHostEnd();

}  // namespace servicetest
