// What the tools say of the system root they work in: its name as the
// messages give it, the prefix that makes a suggested command work in it,
// and a registry that cannot be read because its file is damaged.
#pragma once

#include <optional>
#include <string>

namespace mk900tools {

// "the system root <folder> (MK900_ROOT)", as the messages name it.
std::string root_text();

// "MK900_ROOT=<folder> ", which makes a command work in this root.
std::string in_root();

// That the root's registry file is damaged (no database, or a damaged one),
// naming the file and what to do; nothing when it reads, fails otherwise or
// is missing (it is not made).
std::optional<std::string> damaged_registry();

}  // namespace mk900tools
