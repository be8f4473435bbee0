/*
 * Derives a service instance from a module path. The file name without its extension gives the HAL
 * and service names, the text between the last two underscores gives the instance and device key,
 * and the digit after the last underscore selects the class from kInstanceTable. For example, a
 * path ending "_0001_3.exe" gives instance 0001 and digit 3. A missing underscore or a non-digit
 * after the last underscore yields nullopt.
 */
#include "service/service_instance.h"

#include "platform/wide_string.h"

namespace mk900service {

std::optional<ServiceInstance> derive_service_instance(std::u16string_view path) {
  ServiceInstance result;
  const size_t separator = path.find_last_of(u"/\\");
  if (separator != std::u16string_view::npos) {
    const std::u16string_view file = path.substr(separator + 1);
    if (const size_t dot = file.rfind(u'.'); dot != std::u16string_view::npos) {
      result.hal_name = file.substr(0, dot);
      result.service_name = result.hal_name.substr(0, kMaxServiceName);
    }
  }

  const size_t last = path.rfind(u'_');
  if (last == std::u16string_view::npos || last == 0) return std::nullopt;
  const size_t before = path.rfind(u'_', last - 1);
  if (before == std::u16string_view::npos) return std::nullopt;
  if (last - before - 1 >= 4) {
    result.instance = path.substr(before + 1, 4);
    result.device_key = std::u16string(kDeviceKeyPrefix) + result.instance;
    result.module = path;
  }

  if (last + 1 >= path.size() || path[last + 1] < u'0' || path[last + 1] > u'9') return std::nullopt;
  result.digit = path[last + 1] - u'0';
  result.clsid = platform::parse_guid(platform::to_utf8(kInstanceTable[result.digit].clsid)).value_or(GUID{});
  return result;
}

}  // namespace mk900service
