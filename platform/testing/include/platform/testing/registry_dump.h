// The registry below a key as lines, for tests that compare what a
// registration wrote with what it should have written.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform::testing {

// Every key and value below `path` of `hive`, one line each, in the
// registry's enumeration order (values first, then subkeys, each subkey
// followed by what is below it): "key" or "key|name=text", where "@" names
// the default value and a value that is not a string reads "<binary>".
std::vector<std::string> dump_registry(RegRoot hive, const std::string& path);

}  // namespace platform::testing
