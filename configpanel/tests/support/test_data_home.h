// Where the pages keep what they keep outside the system root (the driver
// page's presets, under XDG_DATA_HOME) while a test runs: the test root's
// own data folder, never the home of the user who runs the tests.
#pragma once

#include <filesystem>

class TestDataHome {
 public:
  // Points XDG_DATA_HOME at `root`/data until the object goes.
  explicit TestDataHome(const std::filesystem::path& root);
  ~TestDataHome();
  TestDataHome(const TestDataHome&) = delete;
  TestDataHome& operator=(const TestDataHome&) = delete;
};
