// mk900-install: writes what installing an MK900 writes into the registry of
// the system root: the instance key under the still-image class, tied to the
// device by its interface path. Installing an installed device updates its
// values in place; --remove deletes the instance.
//
//   mk900-install [--serial S | --path <interface path>] [--remove]
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "mk900/device_ids.h"
#include "platform/device/still_image.h"
#include "platform/device/still_image_registry.h"
#include "platform/device/usb_interface_path.h"
#include "platform/system_root.h"

namespace {

constexpr char kUsage[] =
    "usage: mk900-install [--serial S | --path <interface path>] [--remove]\n"
    "Installs (or removes) an MK900 scanner in the registry of the system root ($MK900_ROOT).\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

bool attached(const std::string& path) {
  for (const auto& device : platform::enumerate_still_image_interfaces()) {
    if (mk900::ascii_lower(device.path) == mk900::ascii_lower(path)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string path = mk900::interface_path(mk900::kSerialUnit1);
  std::string given = path;  // as the user wrote it, for the error message
  bool remove = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (args[i] == "--remove") {
      remove = true;
    } else if ((args[i] == "--serial" || args[i] == "--path") && i + 1 < args.size()) {
      given = args[i + 1];
      path = args[i] == "--serial" ? mk900::interface_path(given) : given;
      ++i;
    } else {
      return usage();
    }
  }
  std::optional<platform::UsbInterfacePath> parsed = platform::parse_usb_interface_path(path);
  if (!parsed || parsed->vendor_id != mk900::kVendorId || parsed->product_id != mk900::kProductId) {
    std::cerr << "mk900-install: not an MK900 serial number or interface path: " << given << "\n";
    return 1;
  }
  if (std::string problem; !platform::SystemRoot::check(problem)) {
    std::cerr << "mk900-install: refusing the system root: " << problem << "\n";
    return 1;
  }
  if (remove) {
    LONG error = platform::remove_still_image_instance(path);
    if (error == ERROR_FILE_NOT_FOUND) {
      std::cout << "not installed: " << path << "\n";
      return 0;
    }
    if (error != ERROR_SUCCESS) {
      std::cerr << "mk900-install: cannot remove (error " << error << ")\n";
      return 1;
    }
    std::cout << "removed: " << path << "\n";
    return 0;
  }
  if (!attached(path)) {
    std::cerr << "mk900-install: warning: no such device is attached: " << path
              << " (installing it for when it is plugged in)\n";
  }
  std::string instance;
  bool created = false;
  LONG error = platform::install_still_image_instance(path,
                                                      {{"FriendlyName", std::string(mk900::kFriendlyName)},
                                                       {"HAL_MODEL", std::string(mk900::kHalModel)},
                                                       {"Vendor", std::string(mk900::kBrandVendor)}},
                                                      instance, created);
  if (error != ERROR_SUCCESS) {
    std::cerr << "mk900-install: cannot install (error " << error << ")\n";
    return 1;
  }
  std::cout << (created ? "installed: " : "already installed: ") << path << " as " << platform::kStillImageClassGuid
            << "\\" << instance << "\n";
  return 0;
}
