#include "instance.h"

#include <charconv>

#include "feeder_partner_ids.h"
#include "platform/com.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"

namespace feeder_partner {

namespace {

// Joins the class key, the instance name and the StandIn subkey with backslashes.
std::string stand_in_key(const std::string& instance) {
  return std::string(platform::kStillImageClassKey) + "\\" + instance + "\\" + kStandInSubkey;
}

bool names_our_class(const platform::RegKey& key) {
  std::u16string text;
  CLSID clsid{};
  return key.get_string("INPROC_CLSID", text) == ERROR_SUCCESS && CLSIDFromString(text.c_str(), &clsid) == S_OK &&
         clsid == CLSID_FeederPartner;
}

// Leaves `value` at its default when the value is absent or unreadable, so missing StandIn values
// keep the Behaviour defaults.
void read_dword(const platform::RegKey& key, const char* name, DWORD& value) {
  DWORD read = 0;
  if (key.get_dword(name, read) == ERROR_SUCCESS) value = read;
}

// Accepts decimal or 0x-prefixed hex. "0x80004005" is read in base 16 and reinterpreted as a
// negative HRESULT. Text that from_chars cannot parse leaves value at 0, giving S_OK.
HRESULT parse_hresult(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, base);
  return static_cast<HRESULT>(static_cast<DWORD>(value));
}

}  // namespace

// An explicit "paper" or "empty" wins; any other or absent Sensor falls back to whether sheets
// remain, so Sheets 0 with no Sensor reads as empty.
bool Behaviour::paper() const {
  if (sensor == "paper") return true;
  if (sensor == "empty") return false;
  return sheets > 0;
}

// Scans the ';'-separated pairs in order and returns the first whose name matches exactly. For
// example, "lock=0x80004005;control3=5" with operation "control3" gives 5. Pairs without '=' are
// skipped.
std::optional<HRESULT> Behaviour::failure(std::string_view operation) const {
  std::string_view rest = fail;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view pair = rest.substr(0, end);
    // When no ';' remains, rest becomes empty, so the loop ends after the final pair.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == operation) {
      return parse_hresult(pair.substr(equals + 1));
    }
  }
  return std::nullopt;
}

// Enumeration stops at the first index enum_key fails on. A key is skipped when it cannot be
// opened, lacks HAL_CLSID, names another service class or another INPROC class. FriendlyName and
// HAL_MODEL are optional and stay empty when absent.
std::optional<Instance> Instance::find(std::u16string_view service_class) {
  platform::RegKey classes;
  if (classes.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey) != ERROR_SUCCESS) return std::nullopt;
  std::string name;
  for (DWORD index = 0; classes.enum_key(index, name) == ERROR_SUCCESS; ++index) {
    platform::RegKey key;
    Instance instance;
    if (key.open(classes, name) != ERROR_SUCCESS ||
        key.get_string("HAL_CLSID", instance.service_class_) != ERROR_SUCCESS ||
        instance.service_class_ != service_class || !names_our_class(key)) {
      continue;
    }
    instance.key_name_ = name;
    key.get_string("FriendlyName", instance.friendly_name_);
    key.get_string("HAL_MODEL", instance.model_);
    return instance;
  }
  return std::nullopt;
}

Behaviour Instance::behaviour() const {
  Behaviour behaviour;
  platform::RegKey key;
  // Without a StandIn subkey every default applies: variant 'A', no sheets, status 1, no button,
  // lock status 0, no failures.
  if (key.open(HKEY_LOCAL_MACHINE, stand_in_key(key_name_)) != ERROR_SUCCESS) return behaviour;
  std::string variant;
  // Only "B" and "C" change the variant; any other string, "A" included, keeps 'A'.
  if (key.get_string(kVariantValue, variant) == ERROR_SUCCESS && (variant == "B" || variant == "C")) {
    behaviour.variant = variant[0];
  }
  read_dword(key, kSheetsValue, behaviour.sheets);
  read_dword(key, kStatusValue, behaviour.status);
  read_dword(key, kButtonValue, behaviour.button);
  read_dword(key, kLockStatusValue, behaviour.lock_status);
  key.get_string(kSensorValue, behaviour.sensor);
  key.get_string(kFailValue, behaviour.fail);
  return behaviour;
}

// Writes the current count minus one; at zero nothing is written, so the count does not go below
// zero.
void Instance::take_sheet() const {
  const DWORD sheets = behaviour().sheets;
  platform::RegKey key;
  if (sheets > 0 && key.create(HKEY_LOCAL_MACHINE, stand_in_key(key_name_)) == ERROR_SUCCESS) {
    key.set_dword(kSheetsValue, sheets - 1);
  }
}

// Writes 0 rather than deleting the value; behaviour() reads 0 as no pending press.
void Instance::clear_button() const {
  platform::RegKey key;
  if (key.create(HKEY_LOCAL_MACHINE, stand_in_key(key_name_)) == ERROR_SUCCESS) key.set_dword(kButtonValue, 0);
}

}  // namespace feeder_partner
