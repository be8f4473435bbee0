#include "platform/device/usb_interface_path.h"

#include <cstdio>

#include "platform/device/still_image.h"

namespace platform {
namespace {

constexpr std::string_view kPrefix = "\\\\?\\usb#";
constexpr size_t kMaxInstance = 200;  // keeps the whole path within the 259 characters the driver takes

// Folds only ASCII A to Z and passes every other byte through unchanged, so the result does not
// depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool valid_instance(std::string_view instance) {
  if (instance.empty() || instance.size() > kMaxInstance) return false;
  for (char c : instance) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '&' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Accepts exactly four hex digits in either case, so "04B8" gives 0x04b8.
std::optional<WORD> parse_hex4(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    c = lower(c);
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<WORD>(value);
}

}  // namespace

std::optional<std::string> build_usb_interface_path(WORD vendor_id, WORD product_id, std::string_view instance) {
  if (!valid_instance(instance)) return std::nullopt;
  char ids[32];
  // %04x pads each WORD, so vendor 0x4B8 and product 1 give "vid_04b8&pid_0001#".
  std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x#", vendor_id, product_id);
  return std::string(kPrefix) + ids + to_lower(instance) + "#" + std::string(kStillImageClassGuid);
}

std::optional<UsbInterfacePath> parse_usb_interface_path(std::string_view path) {
  std::string text = to_lower(path);
  std::string_view rest(text);
  if (!rest.starts_with(kPrefix)) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  // vid_XXXX&pid_XXXX#<instance>#{guid}
  if (rest.size() < 18 || !rest.starts_with("vid_") || rest.substr(8, 5) != "&pid_" || rest[17] != '#') {
    return std::nullopt;
  }
  // After the prefix, "vid_" sits at offsets 0 to 3 and its digits at 4 to 7, "&pid_" at 8 to 12
  // with its digits at 13 to 16, and '#' at 17.
  std::optional<WORD> vid = parse_hex4(rest.substr(4, 4));
  std::optional<WORD> pid = parse_hex4(rest.substr(13, 4));
  rest.remove_prefix(18);
  // The instance ends at the first '#'. Everything after that '#' must equal kStillImageClassGuid
  // exactly, and it is compared against the already lowercased text.
  size_t hash = rest.find('#');
  if (!vid || !pid || hash == std::string_view::npos || rest.substr(hash + 1) != kStillImageClassGuid) {
    return std::nullopt;
  }
  std::string_view instance = rest.substr(0, hash);
  if (!valid_instance(instance)) return std::nullopt;
  return UsbInterfacePath{*vid, *pid, std::string(instance)};
}

// A plain comparison that folds ASCII case character by character, with no parsing, so any two
// strings can be compared.
bool same_interface_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
