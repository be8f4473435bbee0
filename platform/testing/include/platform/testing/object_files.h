// What the files of the root's named objects show about their holders.
#pragma once

#include <filesystem>
#include <vector>

namespace platform::testing {

// The object files in the root's objects folder that no process holds: no
// lock of any process on them in the kernel's lock table. Reading the table
// takes no lock, so nothing the processes of the root do is disturbed.
std::vector<std::filesystem::path> abandoned_object_files();

}  // namespace platform::testing
