// In-process COM server libraries of the build in tests: installed in the
// current test root as an installer would, and the registration checks
// every such server passes.
#pragma once

#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/testing/temp_root.h"
#include "platform/types.h"

namespace platform::testing {

// Copies `file` from the build's library folder into the root's system
// folder and calls its DllRegisterServer there, so that in-process
// activation finds it inside the install folders; a failure fails the
// calling test.
void install_server_library(const char* file);

// Checks that the build's library `file` exports the five entries of an
// in-process server and nothing else, and carries `version`.
void check_server_exports(const char* file, const FileVersion& version);

// A server library loaded from the build's library folder, and the checks
// of its registration through its exports: DllRegisterServer and
// DllUnregisterServer per machine; DllInstall with the command line "USER"
// per user from then on (a later DllUnregisterServer too), with a longer
// one per machine. Registration writes exactly the expected keys;
// unregistration leaves only the shared AppID, CLSID and TypeLib keys.
// Per-user registration stays on for the process once on: each check runs
// in a test of its own (a process of its own under CTest).
class ServerRegistrationTest : public RootTest {
 protected:
  // Every key and value registration writes below `classes` for the
  // library file `module`, as dump_registry lines.
  using ExpectedKeys = std::vector<std::string> (*)(const std::string& classes, const std::string& module);

  ServerRegistrationTest(const char* file, ExpectedKeys expected) : file_(file), expected_(expected) {}
  void SetUp() override;

  void CheckPerMachine();
  void CheckLongerCommandLineIsPerMachine();
  void CheckUserIsPerUserFromThenOn();

  HRESULT Install(BOOL install, const char16_t* command_line);
  // An export without arguments, such as DllRegisterServer.
  HRESULT Call(const char* function);

  Module library_;
  std::string module_;

 private:
  const char* file_;
  ExpectedKeys expected_;
};

}  // namespace platform::testing
