// mk900-install: installs an MK900 into the system root (see install.h):
// the registry instance and the libraries of the system folder. --remove
// deletes the instance, and the libraries with the last instance. With
// --service it also installs and registers the instance's scanner service,
// and --remove --service removes only that service. --launcher installs
// (or removes) the launcher plug-in and the instance's TWAIN data source.
// For a unit of another family or transport it places the command driver
// alone (install_driver): the layers above the driver serve only the MK900.
//
//   mk900-install [--serial S | --path <interface path>] [--share-group G] [--remove]
//                 [--service [--digit N]] [--launcher]
//   mk900-install --share-group G     (the sharing alone)
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "install.h"
#include "listed_units.h"
#include "mk900/device_ids.h"
#include "mk900/driven_units.h"
#include "platform/device/aspi.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/still_image.h"
#include "platform/system_root.h"
#include "root_texts.h"

namespace {

// Whether this build has the configuration plug-in, which --service places.
constexpr bool kConfigPanelBuilt = MK900_CONFIG_PANEL_BUILT;

constexpr char kUsage[] =
    "usage: mk900-install [--serial S | --path <interface path>] [--share-group G] [--remove]\n"
    "                     [--service [--digit N]] [--launcher]\n"
    "       mk900-install --share-group G\n"
    "Installs (or removes) an MK900 scanner in the system root ($MK900_ROOT): its registry instance\n"
    "and the driver libraries of the system folder, copied from the build. For another unit the command\n"
    "driver drives (an attached unit's serial or interface path, a SCSI scanner node \\\\.\\ScannerN, an ASPI\n"
    "target aspi:A:I) it places the command driver alone, which mk900-scan --via driver uses.\n"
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

// The interface path of `serial`: the attached unit of the device table that
// carries it (the emulator names a unit's interface by its serial number),
// else the MK900's with that serial; empty for a serial no path can hold.
std::string path_of_serial(const std::string& serial) {
  for (const auto& device : platform::enumerate_still_image_interfaces()) {
    const auto usb = platform::parse_usb_interface_path(device.path);
    if (usb && usb->instance == mk900::ascii_lower(serial) && mk900::unit_kind(device.path) != mk900::UnitKind::none) {
      return device.path;
    }
  }
  return mk900::interface_path(serial);
}

// Where the ASPI layer belongs when emulated ASPI targets run in the root
// and it is not there; empty otherwise.
std::string aspi_layer_missing() {
  const std::filesystem::path layer = platform::SystemRoot::system_dir() / platform::kAspiLibraryFile;
  std::error_code ec;
  if (platform::emulator::list_aspi_endpoints().empty() || std::filesystem::is_regular_file(layer, ec)) return {};
  return layer.string();
}

// Says why the install failed: a damaged registry by its file, whatever
// call met it first; exit status 1.
int failed(const std::string& error) {
  std::cerr << "mk900-install: " << mk900tools::damaged_registry().value_or(error) << "\n";
  return 1;
}

// A unit that only the command driver drives (`unit` as messages name it)
// gets the driver alone.
int install_driver_only(const mk900install::Options& options, const std::string& unit, bool aspi, bool remove,
                        bool service, bool launcher) {
  if (remove || service || launcher) {
    std::cerr << "mk900-install: " << unit
              << " is no MK900: the scanner service, the in-process client and the launcher plug-in serve only the "
                 "MK900, and only the command driver is installed for it (scan it with mk900-scan --via driver)\n";
    return 1;
  }
  const mk900install::Result result = mk900install::install_driver(options);
  if (!result.ok) {
    return failed(result.error);
  }
  std::cout << "installed the command driver for " << unit
            << " (no MK900 instance: scan it with mk900-scan --via driver)\n";
  if (aspi) {
    std::cout << "the driver reaches it through the ASPI layer of the system folder, which this installer does not "
                 "place\n";
  }
  return 0;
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
  std::string serial;  // as --serial gave it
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
      if (arg == "--serial") serial = args[i + 1];
      options.interface_path = arg == "--serial" ? path_of_serial(args[i + 1]) : args[i + 1];
      if (options.interface_path.empty()) {
        std::cerr << "mk900-install: not a serial number of an attached unit or an MK900: " << args[i + 1] << "\n";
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
      return failed(shared.error);
    }
    std::cout << "the system root is shared with group " << options.share_group << "\n";
    for (const std::string& service : shared.restarted) {
      std::cout << "restarted " << service << " to serve the shared root\n";
    }
    return 0;
  }
  const std::string& path = options.interface_path;
  const mk900::UnitKind kind = mk900::unit_kind(path);
  if (kind != mk900::UnitKind::mk900 && kind != mk900::UnitKind::none) {
    if (kind == mk900::UnitKind::other_usb && !attached(path)) {
      std::cerr << "mk900-install: warning: no such device is attached: " << path << "\n";
    }
    return install_driver_only(options, mk900::unit_text(path), kind == mk900::UnitKind::aspi_target, remove, service,
                               launcher);
  }
  // A serial that no attached USB unit carries may be a SCSI unit's, which
  // only the driver reads from the unit.
  if (!serial.empty() && !attached(path)) {
    if (const auto scsi = mk900install::find_scsi_unit(options, serial)) {
      return install_driver_only(options, "the " + scsi->model + " " + scsi->name, false, remove, service, launcher);
    }
    if (const std::string layer = aspi_layer_missing(); !remove && !layer.empty()) {
      std::cerr << "mk900-install: no unit with serial " << serial
                << " is attached, and the driver cannot read the serial of the SCSI units that run on ASPI host "
                   "adapters: the root has no ASPI layer ("
                << layer << "). Put one there first, or name the unit by its target (--path aspi:A:I)\n";
      return 1;
    }
  }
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
    return failed(result.error);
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
