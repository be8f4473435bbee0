/*
 * Builds the service's own permission record, owned by its user and group with the given rights,
 * as bytes: each of the seven 32-bit fields in turn, least significant byte first, at offset 4
 * times its index.
 */
#include "service/com_permission.h"

#include "platform/caller_identity.h"

namespace mk900service {

std::vector<BYTE> own_permission_record(DWORD rights) {
  const platform::CallerIdentity self = platform::own_identity();
  const ComPermissionRecord record{.owner = self.user_id, .group = self.group_id, .rights = rights};
  const uint32_t fields[] = {record.version,    record.owner,   record.group, record.entry_count,
                             record.entry_kind, record.trustee, record.rights};
  std::vector<BYTE> bytes(sizeof record);
  for (size_t i = 0; i < std::size(fields); ++i) {
    for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<BYTE>(fields[i] >> (8 * b));
  }
  return bytes;
}

}  // namespace mk900service
