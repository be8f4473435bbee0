// The service manager's database: one registry key per service under
// HKLM\SYSTEM\CurrentControlSet\Services (see service_manager.h).
#pragma once

#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform::detail {

struct ServiceRecord {
  std::string name;
  std::string display_name;
  std::string image_path;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::vector<std::string> dependencies;
  std::string account;
  bool delete_pending = false;
};

// ERROR_INVALID_NAME for a name that is empty, too long or holds "/" or
// "\"; ERROR_SERVICE_DOES_NOT_EXIST when no such service is recorded.
DWORD read_service(const std::string& name, ServiceRecord& record);
// ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_INVALID_NAME.
DWORD create_service(const ServiceRecord& record);
// Removes a stopped service now and marks a running one.
DWORD delete_service(const std::string& name);
// Removes a marked service whose process has ended.
void complete_pending_delete(const std::string& name);
// Removes a marked service for the service's own dispatcher as it ends.
void complete_own_pending_delete(const std::string& name);

// Lays the record out as QueryServiceConfigW does; false when `size` is
// less than `needed`.
bool fill_config(const ServiceRecord& record, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD& needed);

}  // namespace platform::detail
