/*
 * Finds, lists, adds and removes still-image instance keys under the class key in
 * HKEY_LOCAL_MACHINE, tying each instance to a device through its SymbolicName value. Only subkeys
 * named by exactly four decimal digits count as instances. for_each_instance is the one walk over
 * them. find_in builds on it to turn an interface path into an instance name, and the state
 * lookup, install and removal all start from find_in. Paths are compared ignoring ASCII case, so
 * two paths that differ only in case name the same instance.
 */
#include "platform/device/still_image_registry.h"

#include <algorithm>
#include <cstdio>

#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "platform/registry.h"
#include "still_image_backend.h"

namespace platform {
namespace {

// Four digits allow the names 0000 through 9999, so an install fails once all of them are taken.
constexpr DWORD kMaxInstances = 10000;  // NNNN

// For example "0007" passes, while "7" and "00a7" fail.
bool is_instance_name(std::string_view name) {
  if (name.size() != 4) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Walks the class key's instance keys; `visit` returns true to stop.
template <typename Visit>
LONG for_each_instance(const RegKey& class_key, Visit visit) {
  std::string name;
  // The walk ends at the first index for which enum_key fails, which includes the end of the list,
  // and it always reports ERROR_SUCCESS. An instance key that cannot be opened is skipped rather
  // than ending the walk.
  for (DWORD index = 0; class_key.enum_key(index, name) == ERROR_SUCCESS; ++index) {
    if (!is_instance_name(name)) continue;
    RegKey instance;
    if (instance.open(class_key, name, KEY_READ) != ERROR_SUCCESS) continue;
    std::string symbolic;
    instance.get_string("SymbolicName", symbolic);
    if (visit(name, symbolic)) break;
  }
  return ERROR_SUCCESS;
}

// The name of the first instance whose SymbolicName matches, or an empty string when none matches.
std::string find_in(const RegKey& class_key, std::string_view path) {
  std::string found;
  for_each_instance(class_key, [&](const std::string& name, const std::string& symbolic) {
    if (!same_interface_path(symbolic, path)) return false;
    found = name;
    return true;
  });
  return found;
}

}  // namespace

// Empty when the class key cannot be opened or when no instance names the path.
std::string find_still_image_instance(std::string_view interface_path) {
  RegKey class_key;
  if (class_key.open(HKEY_LOCAL_MACHINE, kStillImageClassKey, KEY_READ) != ERROR_SUCCESS) return {};
  return find_in(class_key, interface_path);
}

detail::InstanceState detail::instance_state(std::string_view path) {
  InstanceState state;
  RegKey class_key;
  if (class_key.open(HKEY_LOCAL_MACHINE, kStillImageClassKey, KEY_READ) != ERROR_SUCCESS) return state;
  const std::string instance = find_in(class_key, path);
  if (instance.empty()) return state;
  // For instance 0003 this gives kStillImageClassGuid followed by "\0003". disabled keeps its
  // default unless the ConfigFlags value can be read.
  state.driver_key = std::string(kStillImageClassGuid) + "\\" + instance;
  RegKey key;
  DWORD flags = 0;
  if (key.open(class_key, instance, KEY_READ) == ERROR_SUCCESS &&
      key.get_dword(kConfigFlagsValue, flags) == ERROR_SUCCESS) {
    state.disabled = (flags & CONFIGFLAG_DISABLED) != 0;
  }
  return state;
}

// Instances whose SymbolicName does not parse as a USB interface path add nothing.
std::vector<UsbDeviceIds> installed_usb_device_ids() {
  std::vector<UsbDeviceIds> ids;
  RegKey class_key;
  if (class_key.open(HKEY_LOCAL_MACHINE, kStillImageClassKey, KEY_READ) != ERROR_SUCCESS) return ids;
  for_each_instance(class_key, [&](const std::string&, const std::string& symbolic) {
    if (std::optional<UsbInterfacePath> path = parse_usb_interface_path(symbolic)) {
      ids.push_back({path->vendor_id, path->product_id});
    }
    return false;
  });
  // The pairs are sorted and deduplicated so that a caller can binary-search them.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Creates the class key if it is missing. A matching instance is reused, otherwise the lowest free
// number is taken. created reports only whether the instance key itself was new, and it stays
// false on every error return, even though instance may already hold a name.
LONG install_still_image_instance(std::string_view interface_path,
                                  const std::vector<std::pair<std::string, std::string>>& values, std::string& instance,
                                  bool& created) {
  instance.clear();
  created = false;
  if (!parse_usb_interface_path(interface_path)) return ERROR_INVALID_NAME;
  RegKey class_key;
  if (LONG error = class_key.create(HKEY_LOCAL_MACHINE, kStillImageClassKey)) return error;
  instance = find_in(class_key, interface_path);
  if (instance.empty()) {
    std::vector<bool> used(kMaxInstances, false);
    for_each_instance(class_key, [&](const std::string& name, const std::string&) {
      // std::stoul cannot throw here and the index stays below 10000, because the walk only visits
      // four-digit names.
      used[static_cast<size_t>(std::stoul(name))] = true;
      return false;
    });
    // With 0000, 0001 and 0003 in use, this settles on 2.
    DWORD next = 0;
    while (next < kMaxInstances && used[next]) ++next;
    if (next == kMaxInstances) return ERROR_NO_MORE_ITEMS;
    char name[8];
    // "%04u" turns 2 into "0002", and eight bytes hold the four digits and the terminator.
    std::snprintf(name, sizeof name, "%04u", next);
    instance = name;
  }
  RegKey key;
  bool fresh = false;
  if (LONG error = key.create(class_key, instance, KEY_ALL_ACCESS, &fresh)) return error;
  // SymbolicName is stored exactly as given, and the extra values are written in order. A failure
  // part way leaves the values already written in place.
  if (LONG error = key.set_string("SymbolicName", interface_path)) return error;
  for (const auto& [name, value] : values) {
    if (LONG error = key.set_string(name, value)) return error;
  }
  created = fresh;
  return ERROR_SUCCESS;
}

LONG remove_still_image_instance(std::string_view interface_path) {
  RegKey class_key;
  if (class_key.open(HKEY_LOCAL_MACHINE, kStillImageClassKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    return ERROR_FILE_NOT_FOUND;
  }
  std::string instance = find_in(class_key, interface_path);
  if (instance.empty()) return ERROR_FILE_NOT_FOUND;
  // Returns ERROR_FILE_NOT_FOUND both when the class key is missing and when no instance matches;
  // otherwise it returns delete_key's result.
  return class_key.delete_key(instance);
}

}  // namespace platform
