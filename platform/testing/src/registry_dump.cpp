/*
 * Flattens a registry key and everything under it into lines, depth first. Each value is
 * "path|name=text", with "@" for the default value and "<binary>" when the data is not a string;
 * each subkey appears as its full path, followed by its own lines. A key that cannot be opened
 * gives no lines.
 */
#include "platform/testing/registry_dump.h"

namespace platform::testing {

std::vector<std::string> dump_registry(RegRoot hive, const std::string& path) {
  std::vector<std::string> lines;
  RegKey key;
  if (key.open(hive, path, KEY_READ) != ERROR_SUCCESS) return lines;
  std::string name;
  for (DWORD i = 0; key.enum_value(i, name) == ERROR_SUCCESS; ++i) {
    std::string text;
    if (key.get_string(name, text) != ERROR_SUCCESS) text = "<binary>";
    lines.push_back(path + "|" + (name.empty() ? "@" : name) + "=" + text);
  }
  std::vector<std::string> subkeys;
  // All subkey names are collected before recursing, so this key's enumeration finishes before the
  // nested walks open other keys.
  for (DWORD i = 0; key.enum_key(i, name) == ERROR_SUCCESS; ++i) subkeys.push_back(name);
  for (const std::string& sub : subkeys) {
    const std::string sub_path = path + "\\" + sub;
    lines.push_back(sub_path);
    for (std::string& line : dump_registry(hive, sub_path)) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace platform::testing
