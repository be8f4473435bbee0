// mk900-install: installs an MK900 into the system root (see install.h):
// the registry instance and the libraries of the system folder. --remove
// deletes the instance, and the libraries with the last instance. With
// --service it also installs and registers the instance's scanner service,
// and --remove --service removes only that service. --launcher installs
// (or removes) the launcher plug-in and the instance's TWAIN data source.
//
//   mk900-install [--serial S | --path <interface path>] [--share-group G] [--remove]
//                 [--service [--digit N]] [--launcher]
//   mk900-install --share-group G     (the sharing alone)
#include <iostream>
#include <string>
#include <vector>

#include "install.h"
#include "mk900/device_ids.h"
#include "platform/device/still_image.h"

namespace {

// Whether this build has the configuration plug-in, which --service places.
constexpr bool kConfigPanelBuilt = MK900_CONFIG_PANEL_BUILT;

constexpr char kUsage[] =
    "usage: mk900-install [--serial S | --path <interface path>] [--share-group G] [--remove]\n"
    "                     [--service [--digit N]] [--launcher]\n"
    "       mk900-install --share-group G\n"
    "Installs (or removes) an MK900 scanner in the system root ($MK900_ROOT): its registry instance\n"
    "and the driver libraries of the system folder, copied from the build.\n"
    "--serial S       the scanner's serial number (default HVN90001234, the emulator's).\n"
    "--path P         the scanner's device interface path instead (\\\\?\\usb#vid_f4a1&pid_f900#<serial>#{...}).\n"
    "--remove         removes the scanner's instance (and the libraries with the last scanner).\n"
    "--share-group G  shares the root with group G (a name or numeric id): the service and the users'\n"
    "                 applications in that group share its kernel objects, sockets and data.\n"
    "                 Given alone, it only changes the sharing: nothing is installed.\n"
    "--service        also installs the scanner service of the instance as\n"
    "                 <root>/Windows/MK900HS_<instance>_<digit>.exe and registers it (-Service), and its\n"
    "                 in-process client and configuration plug-in beside the libraries;\n"
    "                 with --remove, removes only those (-UnregServer) and the service's program.\n"
    "--digit N        the service's instance digit, 0-9 (default 0): which of its classes it serves.\n"
    "                 Each scanner's service needs a digit of its own: the second scanner takes --digit 1.\n"
    "--launcher       also installs the launcher plug-in (registered) and the instance's own copy of\n"
    "                 the TWAIN data source; with --remove, removes them.\n"
    "The instance is the next free number (0000, 0001, ...): the service of the second scanner\n"
    "installed is MK900HS_0001_<digit>.\n";

int usage_error(const std::string& problem) {
  std::cerr << "mk900-install: " << problem << " (see --help)\n";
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
  mk900install::Options options;
  bool remove = false;
  bool service = false;
  bool launcher = false;
  bool digit_given = false;
  bool device_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    const bool takes_value = arg == "--digit" || arg == "--share-group" || arg == "--serial" || arg == "--path";
    if (takes_value && (i + 1 >= args.size() || args[i + 1].empty())) return usage_error(arg + " needs a value");
    if (arg == "--remove") {
      remove = true;
    } else if (arg == "--service") {
      service = true;
    } else if (arg == "--launcher") {
      launcher = true;
    } else if (arg == "--digit") {
      const std::string& digit = args[++i];
      if (digit.size() != 1 || digit[0] < '0' || digit[0] > '9') {
        return usage_error("--digit takes one digit from 0 to 9, not '" + digit + "'");
      }
      options.digit = digit[0] - '0';
      digit_given = true;
    } else if (arg == "--share-group") {
      options.share_group = args[++i];
    } else if (arg == "--serial" || arg == "--path") {
      options.interface_path = arg == "--serial" ? mk900::interface_path(args[i + 1]) : args[i + 1];
      if (options.interface_path.empty()) {
        std::cerr << "mk900-install: not an MK900 serial number: " << args[i + 1] << "\n";
        return 1;
      }
      device_given = true;
      ++i;
    } else {
      return usage_error((arg.starts_with("-") ? "unknown option '" : "unexpected argument '") + arg + "'");
    }
  }
  if (remove && !options.share_group.empty()) return usage_error("--share-group cannot go with --remove");
  if (digit_given && !service) return usage_error("--digit goes with --service");
  if (!options.share_group.empty() && !device_given && !service && !launcher) {
    const mk900install::Result shared = mk900install::share_root(options);
    if (!shared.ok) {
      std::cerr << "mk900-install: " << shared.error << "\n";
      return 1;
    }
    std::cout << "the system root is shared with group " << options.share_group << "\n";
    for (const std::string& service : shared.restarted) {
      std::cout << "restarted " << service << " to serve the shared root\n";
    }
    return 0;
  }
  const std::string& path = options.interface_path;
  mk900install::Result result;
  // The launcher's files go before the instance they belong to, and come
  // after it.
  if (launcher && remove) result = mk900install::remove_launcher(options);
  if (!launcher || !remove || (result.ok && service)) {
    result = service ? (remove ? mk900install::remove_service(options) : mk900install::install_service(options))
                     : (remove ? mk900install::remove(options) : mk900install::install(options));
  }
  if (result.ok && service && !remove && kConfigPanelBuilt) {
    const mk900install::Result placed = mk900install::install_config_panel(options);
    if (!placed.ok) result = placed;
  }
  if (result.ok && launcher && !remove) result = mk900install::install_launcher(options);
  if (!result.ok) {
    std::cerr << "mk900-install: " << result.error << "\n";
    return 1;
  }
  std::string program = service ? " service" : "";
  if (service && !result.instance.empty()) {
    program += " " + mk900install::service_program_name(result.instance, options.digit);
  }
  if (remove) {
    std::cout << (result.changed ? "removed" : "not installed") << program << ": " << path << "\n";
  } else {
    if (!attached(path)) {
      std::cerr << "mk900-install: warning: no such device is attached: " << path
                << " (installed for when it is plugged in)\n";
    }
    std::cout << (result.changed ? "installed: " : "already installed: ") << path << " as "
              << platform::kStillImageClassGuid << "\\" << result.instance << "\n";
    if (service) std::cout << "installed and registered" << program << "\n";
    if (launcher) std::cout << "installed and registered the launcher plug-in\n";
  }
  return 0;
}
