// The access record the service writes as its AppID's "LaunchPermission"
// and "AccessPermission" (REG_BINARY) and passes to the COM security call,
// in place of a self-relative security descriptor. Its layout, all fields
// 32-bit little-endian:
//   offset 0   version       1
//   offset 4   owner         the process's user id
//   offset 8   group         the process's group id
//   offset 12  entry count   1
//   offset 16  entry kind    0 = allow
//   offset 20  trustee       0xFFFFFFFF = everyone
//   offset 24  rights        COM_RIGHTS_* bits
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

inline constexpr DWORD COM_RIGHTS_EXECUTE = 1;
inline constexpr DWORD COM_RIGHTS_EXECUTE_LOCAL = 2;
inline constexpr DWORD COM_RIGHTS_EXECUTE_REMOTE = 4;
inline constexpr DWORD COM_RIGHTS_ACTIVATE_LOCAL = 8;
inline constexpr DWORD COM_RIGHTS_ACTIVATE_REMOTE = 16;

namespace mk900service {

struct ComPermissionRecord {
  uint32_t version = 1;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t entry_count = 1;
  uint32_t entry_kind = 0;
  uint32_t trustee = 0xFFFFFFFF;
  uint32_t rights = 0;
};
static_assert(sizeof(ComPermissionRecord) == 28);
inline constexpr uint32_t kEveryone = 0xFFFFFFFF;

// The record owned by this process's user and group that lets everyone
// have `rights`, in its byte layout.
std::vector<BYTE> own_permission_record(DWORD rights);

}  // namespace mk900service
