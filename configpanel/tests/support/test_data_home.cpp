/*
 * Sets XDG_DATA_HOME while the object lives, then unsets it without restoring any earlier value.
 */
#include "test_data_home.h"

#include <cstdlib>

TestDataHome::TestDataHome(const std::filesystem::path& root) { setenv("XDG_DATA_HOME", (root / "data").c_str(), 1); }

TestDataHome::~TestDataHome() { unsetenv("XDG_DATA_HOME"); }
