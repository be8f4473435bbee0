/*
 * Keeps each service's configuration as one registry key under the services key and removes a
 * service either at once or, while its process still runs, by marking it DeletePending. Removal
 * always takes the key together with the service's status and socket files. Deletion is finished
 * later by complete_pending_delete, which create_service also calls before creating. fill_config
 * turns a read record into the packed wide-string layout of QUERY_SERVICE_CONFIGW.
 */
#include "service_database.h"

#include <cstring>
#include <filesystem>

#include "platform/registry.h"
#include "platform/wide_string.h"
#include "service_files.h"

namespace platform::detail {
namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kDeletePending = "DeletePending";
constexpr size_t kMaxNameLength = 256;

bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find_first_of("/\\") == std::string::npos;
}

// Callers test for a missing service against ERROR_SERVICE_DOES_NOT_EXIST, so the registry's
// not-found code is translated here.
LONG open_service_key(const std::string& name, RegKey& key, REGSAM access) {
  const LONG error = key.open(HKEY_LOCAL_MACHINE, kServicesKey + name, access);
  return error == ERROR_FILE_NOT_FOUND ? static_cast<LONG>(ERROR_SERVICE_DOES_NOT_EXIST) : error;
}

bool marked(const RegKey& key) {
  DWORD flag = 0;
  return key.get_dword(kDeletePending, flag) == ERROR_SUCCESS && flag != 0;
}

// File removal errors are ignored, since a service that never ran has no status or socket file.
void remove_service(const std::string& name) {
  RegKey(HKEY_LOCAL_MACHINE).delete_key(kServicesKey + name);
  std::error_code ignored;
  std::filesystem::remove(service_file(name, "status"), ignored);
  std::filesystem::remove(service_file(name, "sock"), ignored);
}

}  // namespace

DWORD read_service(const std::string& name, ServiceRecord& record) {
  if (!valid_name(name)) return ERROR_INVALID_NAME;
  RegKey key;
  if (const LONG error = open_service_key(name, key, KEY_READ)) return error;
  record = ServiceRecord{};
  record.name = name;
  // The getters' results are not checked, so a key missing some values still reads as success.
  key.get_string("DisplayName", record.display_name);
  key.get_string("ImagePath", record.image_path);
  key.get_dword("Type", record.type);
  key.get_dword("Start", record.start);
  key.get_dword("ErrorControl", record.error_control);
  key.get_multi_string("DependOnService", record.dependencies);
  key.get_string("ObjectName", record.account);
  record.delete_pending = marked(key);
  return ERROR_SUCCESS;
}

DWORD create_service(const ServiceRecord& record) {
  if (!valid_name(record.name)) return ERROR_INVALID_NAME;
  // A marked service whose process has ended is removed first, so its name can be created again at
  // once.
  complete_pending_delete(record.name);
  RegKey key;
  bool created = false;
  if (const LONG error = key.create(HKEY_LOCAL_MACHINE, kServicesKey + record.name, KEY_ALL_ACCESS, &created)) {
    return error;
  }
  // An existing key is left untouched; the result says whether it is awaiting deletion or simply
  // taken.
  if (!created) return marked(key) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
  LONG error = key.set_string("ImagePath", record.image_path, REG_EXPAND_SZ);
  if (!error) error = key.set_string("DisplayName", record.display_name);
  if (!error) error = key.set_dword("Type", record.type);
  if (!error) error = key.set_dword("Start", record.start);
  if (!error) error = key.set_dword("ErrorControl", record.error_control);
  if (!error && !record.dependencies.empty()) error = key.set_multi_string("DependOnService", record.dependencies);
  if (!error) error = key.set_string("ObjectName", record.account);
  // Any failed write deletes the new key, so no partly written service stays behind.
  if (error) RegKey(HKEY_LOCAL_MACHINE).delete_key(kServicesKey + record.name);
  return error;
}

DWORD delete_service(const std::string& name) {
  if (!valid_name(name)) return ERROR_INVALID_NAME;
  RegKey key;
  if (const LONG error = open_service_key(name, key, KEY_ALL_ACCESS)) return error;
  if (marked(key)) return ERROR_SERVICE_MARKED_FOR_DELETE;
  // A running service is only marked; its removal waits for its process to end.
  if (!service_stopped(name)) return key.set_dword(kDeletePending, 1);
  remove_service(name);
  return ERROR_SUCCESS;
}

void complete_pending_delete(const std::string& name) {
  if (service_stopped(name)) complete_own_pending_delete(name);
}

// Skips the stopped check, because the service's own dispatcher calls this as it ends, while the
// service may still count as running.
void complete_own_pending_delete(const std::string& name) {
  RegKey key;
  if (valid_name(name) && open_service_key(name, key, KEY_READ) == ERROR_SUCCESS && marked(key)) remove_service(name);
}

bool fill_config(const ServiceRecord& record, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD& needed) {
  std::u16string dependencies;
  // Each dependency ends in a null and one more null ends the list: {"a","b"} gives "a\0b\0\0",
  // and the copy below adds a further terminator.
  for (const std::string& entry : record.dependencies) dependencies += to_utf16(entry) + u'\0';
  dependencies += u'\0';
  const std::u16string strings[] = {to_utf16(record.image_path), u"", dependencies, to_utf16(record.account),
                                    to_utf16(record.display_name)};
  size_t total = sizeof(QUERY_SERVICE_CONFIGW);
  for (const std::u16string& s : strings) total += (s.size() + 1) * sizeof(WCHAR);
  // needed is set before the size check, so a call with a null config still learns the size to
  // allocate.
  needed = static_cast<DWORD>(total);
  if (!config || size < total) return false;
  // Strings are packed straight after the struct, in the order image path, empty load order group,
  // dependencies, account and display name, matching the pointer fields set below.
  auto* next = reinterpret_cast<WCHAR*>(config + 1);
  LPWSTR places[5];
  for (size_t i = 0; i < 5; ++i) {
    places[i] = next;
    std::memcpy(next, strings[i].data(), strings[i].size() * sizeof(WCHAR));
    next[strings[i].size()] = u'\0';
    next += strings[i].size() + 1;
  }
  *config = QUERY_SERVICE_CONFIGW{record.type, record.start, record.error_control, places[0], places[1], 0, places[2],
                                  places[3],   places[4]};
  return true;
}

}  // namespace platform::detail
