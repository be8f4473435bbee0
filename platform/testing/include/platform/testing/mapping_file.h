// Test hook for what an untrusting server must survive: the file that holds
// a named file mapping, shrunk as a client could shrink its own buffer's
// file while the server writes into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform::testing {

// The file that holds mapping `name` in the root's objects folder; empty
// for a name no mapping can have.
std::filesystem::path mapping_file(std::string_view name);

// Truncates the file of mapping `name` so that `data_size` bytes of its data
// are left; false when the file cannot be truncated.
bool shrink_mapping_file(std::string_view name, uint64_t data_size);

}  // namespace platform::testing
