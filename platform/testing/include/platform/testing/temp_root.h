// A fresh system root for one test: sets MK900_ROOT to a new temporary
// folder for the object's life and removes the folder afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace platform::testing {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool had_previous_ = false;
};

// Fixture base: every test gets its own root.
class RootTest : public ::testing::Test {
 protected:
  TempRoot root_;
};

// Open descriptors of this process on files of the root's temporary folder
// that have no name there (anonymous or removed files).
int unnamed_temp_files();

// Folder of the build's programs for the user (mk900-devsim and the rest),
// for tests that start them as child processes.
std::filesystem::path build_bin_dir();
// Folder of the programs built only for the tests (the test programs and
// the processes they start), beside the user's.
std::filesystem::path test_bin_dir();
// The file of one of the build's programs, a test-only one or the user's
// (an absolute `name` as it stands).
std::filesystem::path build_program(const std::string& name);
// Folder of the build's shared libraries.
std::filesystem::path build_lib_dir();

}  // namespace platform::testing
