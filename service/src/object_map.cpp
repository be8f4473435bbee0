#include "service/object_map.h"

#include <array>
#include <utility>

#include "platform/wide_string.h"
#include "service/qrmhal_mk900_class.h"
#include "service/service_instance.h"

namespace {

template <size_t... Digits>
std::array<ObjectMapEntry, sizeof...(Digits)> make_object_map(std::index_sequence<Digits...>) {
  static const std::array<CLSID, sizeof...(Digits)> classes = {
      platform::parse_guid(platform::to_utf8(mk900service::kInstanceTable[Digits].clsid)).value()...};
  return {ObjectMapEntry{&classes[Digits], &CQRMHALMK900Class<Digits>::CreateInstance}...};
}

}  // namespace

std::span<ObjectMapEntry> ObjectMap() {
  static std::array<ObjectMapEntry, mk900service::kInstanceTable.size()> map =
      make_object_map(std::make_index_sequence<mk900service::kInstanceTable.size()>());
  return map;
}
