/*
 * Publishes one unit of the model as an in-process device and writes its still-image instance key
 * with the values a UnitKey asks for; the device lives in devices_ until Clear.
 */
#include "plugin_fixture.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/device/still_image_registry.h"
#include "platform/device/usb_interface_path.h"
#include "platform/registry.h"

namespace plugintest {

std::string PublishedUnits::Add(const std::string& serial, const UnitKey& key, WORD product_id) {
  // When no interface path can be built, the device and its key are made with an empty path.
  const std::string path = platform::build_usb_interface_path(mk900::kVendorId, product_id, serial).value_or("");
  devices_.push_back(std::make_unique<platform::InProcessDevice>(path, [] { return nullptr; }));
  std::vector<std::pair<std::string, std::string>> values{{"TWAIN_DS_PATH", key.twain_ds_path}};
  if (key.friendly_name) values.emplace_back("FriendlyName", *key.friendly_name);
  if (key.class_ids) {
    values.emplace_back("INPROC_CLSID", "{1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}");
    values.emplace_back("HAL_CLSID", "{FDFED25A-E92D-44a8-A6F7-7DA9DB90DB25}");
  }
  std::string instance;
  bool created = false;
  EXPECT_EQ(platform::install_still_image_instance(path, values, instance, created), ERROR_SUCCESS);
  const std::string key_path = std::string(platform::kStillImageClassKey) + "\\" + instance;
  platform::RegKey unit;
  // ConfigFlags and Uninstalled go in after the install, through the key opened below HKLM at the
  // path that is returned.
  EXPECT_EQ(unit.open(HKEY_LOCAL_MACHINE, key_path, KEY_ALL_ACCESS), ERROR_SUCCESS);
  if (key.is_disabled) unit.set_dword(platform::kConfigFlagsValue, platform::CONFIGFLAG_DISABLED);
  if (key.uninstalled) unit.set_dword("Uninstalled", *key.uninstalled);
  return key_path;
}

}  // namespace plugintest
