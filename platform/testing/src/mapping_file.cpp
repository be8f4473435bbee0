#include "platform/testing/mapping_file.h"

#include <unistd.h>

#include "object_store.h"
#include "platform/system_root.h"

namespace platform::testing {

bool shrink_mapping_file(std::string_view name, uint64_t data_size) {
  detail::ObjectName object;
  DWORD error = 0;
  if (!detail::normalise_object_name(name, object, error)) return false;
  const auto file = SystemRoot::objects_dir() / object.file_name;
  return ::truncate(file.c_str(), static_cast<off_t>(detail::ObjectStorage::kDataOffset + data_size)) == 0;
}

}  // namespace platform::testing
