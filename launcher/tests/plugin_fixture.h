// What the plug-in's tests share: units of the model published in the test
// process, each with the instance key an installation would write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mk900/device_ids.h"
#include "platform/device/device_connection.h"
#include "platform/types.h"

namespace plugintest {

// What a unit's instance key holds: by default the model's friendly name,
// both class ids and no data source.
struct UnitKey {
  UnitKey& named(std::optional<std::string> name) {
    friendly_name = std::move(name);
    return *this;
  }
  UnitKey& data_source(std::string path) {
    twain_ds_path = std::move(path);
    return *this;
  }
  // INPROC_CLSID and HAL_CLSID left out, as while the device is still
  // being installed.
  UnitKey& without_class_ids() {
    class_ids = false;
    return *this;
  }
  // ConfigFlags with CONFIGFLAG_DISABLED.
  UnitKey& disabled() {
    is_disabled = true;
    return *this;
  }
  UnitKey& marked_uninstalled(DWORD value) {
    uninstalled = value;
    return *this;
  }

  std::optional<std::string> friendly_name = std::string(mk900::kFriendlyName);
  std::string twain_ds_path;
  bool class_ids = true;
  bool is_disabled = false;
  std::optional<DWORD> uninstalled;
};

class PublishedUnits {
 public:
  // Publishes the device of `serial` (of the model's USB ids unless
  // `product_id` says otherwise) and writes its instance key; the key's
  // path below HKLM.
  std::string Add(const std::string& serial, const UnitKey& key, WORD product_id = mk900::kProductId);
  // Takes the devices away.
  void Clear() { devices_.clear(); }

 private:
  std::vector<std::unique_ptr<platform::InProcessDevice>> devices_;
};

}  // namespace plugintest
