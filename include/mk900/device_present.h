// The name of the named event that tells that a scanner is present: the
// scanner service keeps "Global\QRM_<device part>_ON" set while the device
// is attached, the device part being the upper-case interface path from
// "VID_" up to the still-image class suffix, each "&" made "_". Empty when
// the path lacks "VID_" or the suffix (in any case).
#pragma once

#include <string>
#include <string_view>

namespace mk900 {

inline std::u16string device_present_event_name(std::u16string_view device_path) {
  std::u16string upper(device_path);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  const size_t start = upper.find(u"VID_");
  const size_t end = upper.find(u"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  if (start == std::u16string::npos || end == std::u16string::npos || end < start) return {};
  std::u16string part = upper.substr(start, end - start);
  for (char16_t& c : part) {
    if (c == u'&') c = u'_';
  }
  return u"Global\\QRM_" + part + u"_ON";
}

}  // namespace mk900
