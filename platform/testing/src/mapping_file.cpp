/*
 * Maps an object name to the file that backs it in the system root's objects folder, and can cut
 * that file down to a given data size.
 */
#include "platform/testing/mapping_file.h"

#include <unistd.h>

#include "object_store.h"
#include "platform/system_root.h"

namespace platform::testing {

std::filesystem::path mapping_file(std::string_view name) {
  detail::ObjectName object;
  DWORD error = 0;
  if (!detail::normalise_object_name(name, object, error)) return {};
  return SystemRoot::objects_dir() / object.file_name;
}

bool shrink_mapping_file(std::string_view name, uint64_t data_size) {
  const std::filesystem::path file = mapping_file(name);
  // The length kept is the storage header (kDataOffset) plus data_size bytes; a name that does not
  // normalise gives an empty path and returns false without touching any file.
  return !file.empty() &&
         ::truncate(file.c_str(), static_cast<off_t>(detail::ObjectStorage::kDataOffset + data_size)) == 0;
}

}  // namespace platform::testing
