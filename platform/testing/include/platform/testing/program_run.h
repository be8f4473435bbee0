// Runs one of the build's programs (mk900-devsim, mk900-install, ...) to its
// end, for tests and benchmarks that drive them as a user would.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace platform::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when it did not start or died by a signal
  std::string output;  // what it wrote to stdout
  std::string errors;  // what it wrote to stderr
};

// Runs a program of the build's bin folder (or the file an absolute path
// names) to its end, capturing stdout and stderr.
ProgramResult run_program(const std::string& name, const std::vector<std::string>& args);

// Copies the build's program `name` to `file` (replacing it), with the
// platform library in ../lib beside its folder, where the program's run
// path looks: a program that a test starts from the root's install folders.
void install_program(const std::string& name, const std::filesystem::path& file);

// The names a shared library exports (nm -D --defined-only); empty when nm
// fails.
std::set<std::string> exported_names(const std::filesystem::path& library);

}  // namespace platform::testing
