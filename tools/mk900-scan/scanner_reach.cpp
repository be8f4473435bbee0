/*
 * Turns a failure to reach a scanner into a message that names the system root and a command to
 * run there. To do so it reads the root's registry, the running emulated units, the still-image
 * interfaces and the service manager as they are at the moment of the call. root_problem() records
 * in a file-level flag whether the root was missing, and nothing_installed() reports that flag
 * later, so the order of the calls matters. Service checks follow a class's AppID to its
 * LocalService name. service_run() records that service's process before a scan, and
 * service_scan_failure() compares against it afterwards.
 */
#include "scanner_reach.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "mk900/driven_units.h"
#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "root_texts.h"
#include "running_units.h"

namespace scantool {
namespace {

namespace fs = std::filesystem;

using mk900tools::in_root;
using mk900tools::root_text;

// Whether root_problem() found no root and made it.
bool g_root_made_now = false;

// What the roads above the command driver serve.
constexpr char kOnlyMk900[] =
    "the low-level driver, the scanner service and the in-process client serve only the MK900";
// The forms of the command driver's device names.
constexpr std::string_view kDriverNamePrefixes[] = {"usb:", "scsi:", "usbscsi:", "dualusb:"};

// " --serial <serial>" of the emulated unit at `path`: the emulator names
// its device by its serial number in upper case; empty for another path.
std::string serial_option(const std::string& path) {
  // Only a USB interface path yields a serial. The instance is upper-cased byte by byte, and
  // passing unsigned char keeps toupper defined for bytes above 127; for example, an instance
  // "ab12" gives " --serial AB12".
  const std::optional<platform::UsbInterfacePath> parsed = platform::parse_usb_interface_path(path);
  if (!parsed) return {};
  std::string serial = parsed->instance;
  std::ranges::transform(serial, serial.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return " --serial " + serial;
}

// Lists the still-image interfaces anew on every call and compares paths with
// same_interface_path() rather than plain string equality.
bool present(const std::string& path) {
  return std::ranges::any_of(
      platform::enumerate_still_image_interfaces(),
      [&](const platform::StillImageInterface& device) { return platform::same_interface_path(device.path, path); });
}

// A value of a key under HKEY_CLASSES_ROOT; empty when missing.
std::string class_value(const std::string& key_path, const char* name) {
  platform::RegKey key;
  std::string value;
  // A key that does not open gives an empty string.
  if (key.open(HKEY_CLASSES_ROOT, key_path, KEY_READ) != ERROR_SUCCESS) return {};
  key.get_string(name, value);
  return value;
}

// The status of the service `name` with its process; nothing when the
// service manager does not know it.
std::optional<SERVICE_STATUS_PROCESS> service_process(const std::string& name) {
  // Only connect and status-query rights are asked for. Both handles are closed before returning,
  // whether or not the query succeeded, and a missing manager or service gives nullopt.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const std::u16string wide = platform::to_utf16(name);
  SC_HANDLE service = manager ? OpenServiceW(manager, wide.c_str(), SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const bool known = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                     sizeof status, &needed);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return known ? std::optional(status) : std::nullopt;
}

// Whether the service manager knows the service `name` and reports it
// stopped.
bool service_stopped(const std::string& name) {
  // A service the manager does not know counts as not stopped, so service_failure() then passes
  // the failure through unchanged.
  const std::optional<SERVICE_STATUS_PROCESS> status = service_process(name);
  return status && status->dwCurrentState == SERVICE_STOPPED;
}

// The service that serves the class `hal_class`, as its AppID names it.
std::string class_service(const std::string& hal_class) {
  // Takes two lookups: CLSID\<class> gives the AppID, and that AppID's LocalService value gives
  // the service name. A class without an AppID gives an empty name.
  const std::string appid = class_value("CLSID\\" + hal_class, "AppID");
  return appid.empty() ? std::string() : class_value("AppID\\" + appid, "LocalService");
}

}  // namespace

std::optional<std::string> root_problem() {
  std::string problem;
  std::error_code ec;
  // Must be worked out before check(), which may create the root. An empty location never counts
  // as made now, and the error_code overload keeps exists() from throwing.
  g_root_made_now = !platform::SystemRoot::location().empty() && !fs::exists(platform::SystemRoot::location(), ec);
  if (platform::SystemRoot::check(problem)) return std::nullopt;
  // With an empty location, the problem is returned without the "cannot use" prefix.
  if (platform::SystemRoot::location().empty()) return problem;
  return "cannot use " + root_text() + ": " + problem;
}

std::string nothing_installed() {
  // Another user's root whose registry this user may not use: a root not
  // shared at all, or whose registry this user may not read (members of a
  // shared root read it).
  const fs::path registry = platform::SystemRoot::registry_db();
  struct stat root {};
  // errno is read right after access(). Only EACCES counts, so a registry file that is simply
  // missing is not reported as unreadable.
  const bool unreadable = ::access(registry.c_str(), R_OK) != 0 && errno == EACCES;
  // A failed stat() skips this message, and so does a root owned by the current effective user.
  if (::stat(platform::SystemRoot::location().c_str(), &root) == 0 && root.st_uid != ::geteuid() &&
      (unreadable || !platform::SystemRoot::shared())) {
    return "cannot read the scanners installed in " + root_text() + ": permission denied on " + registry.string() +
           ". Ask its owner to share the root with a group of yours (mk900-install --share-group <group>), or "
           "use a root of your own (MK900_ROOT=<folder>) and install a scanner there";
  }
  // A damaged registry is reported before the running units are examined.
  if (std::optional<std::string> damaged = mk900tools::damaged_registry()) return *damaged;
  // An MK900 among the running units takes precedence over any other unit. The first one found is
  // named in an install command, which carries its serial when its path is a USB interface path.
  const std::vector<RunningUnit> units = running_units();
  const auto mk900 = std::ranges::find_if(
      units, [](const RunningUnit& unit) { return mk900::unit_kind(unit.path) == mk900::UnitKind::mk900; });
  if (mk900 != units.end()) {
    return "no scanner is installed in " + root_text() + ": the MK900 " + mk900->path + " runs there; install it (" +
           in_root() + "mk900-install" + serial_option(mk900->path) + " --service)";
  }
  // Only non-MK900 units run, so all of them are listed and the user is pointed to the command
  // driver.
  if (!units.empty()) {
    std::string names;
    for (const RunningUnit& unit : units) names += (names.empty() ? "" : ", ") + mk900::unit_text(unit.path);
    return "no scanner is installed in " + root_text() + "; the units that run there are no MK900 (" + names +
           "): " + kOnlyMk900 + "; scan them with --via driver (" + in_root() + "mk900-scan --via driver --list)";
  }
  // The mistyped-root hint depends on root_problem() having run earlier in this process; otherwise
  // the flag stays false.
  const std::string made_now =
      g_root_made_now ? ". The root did not exist and was made just now: is MK900_ROOT spelt right?" : "";
  return "no scanner is installed in " + root_text() + ": start an emulated scanner there (" + in_root() +
         "mk900-devsim --daemon --serial <serial>) and install it (" + in_root() +
         "mk900-install --serial <serial> --service)" + made_now;
}

std::string nothing_found_by_driver() {
  // `aspi` decides both the trailing note and the reason given for ASPI targets.
  const bool aspi = aspi_layer_installed();
  const std::string no_aspi = aspi ? ""
                                   : "; the root has no ASPI layer (" + aspi_layer_path().string() +
                                         "), so no SCSI unit on an ASPI host adapter was looked for";
  const std::vector<RunningUnit> units = running_units();
  if (units.empty()) {
    return "no scanner found in " + root_text() + no_aspi + "; start the emulated scanner there with: " + in_root() +
           "mk900-devsim --daemon, or set MK900_ROOT to the root it runs in";
  }
  std::string why;
  for (const RunningUnit& unit : units) {
    const mk900::UnitKind kind = mk900::unit_kind(unit.path);
    // The default reason covers a plugged unit of a known kind that the driver still did not list.
    // The checks run in order, so an unplugged ASPI target is reported as unplugged.
    std::string reason = "the driver did not list it: it did not answer as a unit of the driver's device table";
    if (!unit.plugged) {
      reason = "it is unplugged";
    } else if (kind == mk900::UnitKind::aspi_target && !aspi) {
      reason = "it is reached through an ASPI layer, and the root has none (" + aspi_layer_path().string() + ")";
    } else if (kind == mk900::UnitKind::none) {
      reason = "it is no unit of the driver's device table";
    }
    // Each unit adds "; <unit> runs there, but <reason>", so the leading "; " also separates the
    // first reason from the root name.
    why += "; " + mk900::unit_text(unit.path) + " runs there, but " + reason;
  }
  return "no scanner found in " + root_text() + why;
}

std::optional<std::string> not_an_mk900(const std::string& wanted) {
  // The text is lower-cased before the prefix test, so "USB:..." also counts as a driver name.
  const auto driver_name = [&] {
    const std::string lower = mk900::ascii_lower(wanted);
    return std::ranges::any_of(kDriverNamePrefixes, [&](std::string_view prefix) { return lower.starts_with(prefix); });
  };
  for (const RunningUnit& unit : running_units()) {
    const auto usb = platform::parse_usb_interface_path(unit.path);
    // A unit counts as named when its interface path matches, its path equals the text exactly, or
    // its USB instance equals the lower-cased text. Only a match that is not an MK900 yields a
    // message.
    const bool named = platform::same_interface_path(unit.path, wanted) || unit.path == wanted ||
                       (usb && usb->instance == mk900::ascii_lower(wanted));
    if (named && mk900::unit_kind(unit.path) != mk900::UnitKind::mk900) {
      return "'" + wanted + "' is " + mk900::unit_text(unit.path) + ", no MK900: " + kOnlyMk900 +
             "; scan it with --via driver (see --via driver --list)";
    }
  }
  // Running units are checked first, so a running unit gets the more specific message. A
  // driver-style name is reported even when no unit runs.
  if (driver_name()) {
    return "'" + wanted + "' is a name of the command driver's list: " + kOnlyMk900 +
           "; scan it with --via driver --device " + wanted;
  }
  return std::nullopt;
}

std::optional<std::string> device_problem(const std::u16string& path) {
  const std::string text = platform::to_utf8(path);
  // An interface that is absent is reported before any attempt to open it.
  if (!present(text)) {
    return "the scanner " + text + " installed in " + root_text() +
           " is not connected: connect it, or start its emulated scanner there with: " + in_root() +
           "mk900-devsim --daemon" + serial_option(text);
  }
  // Two connections at once: the party that failed may have let one go as
  // it did, and an emulator at its limit then turns the second away.
  DWORD error = ERROR_SUCCESS;
  // The second open is tried only when the first succeeded, and it reuses `error`. If the first
  // open fails, its own error decides: ERROR_BUSY gives the message below, and any other error
  // gives nothing.
  const auto first = platform::StillImageDevice::open(text, platform::StillImageDevice::Mode::normal, error);
  const auto second =
      first ? platform::StillImageDevice::open(text, platform::StillImageDevice::Mode::normal, error) : nullptr;
  if (second || error != ERROR_BUSY) return std::nullopt;
  return "the emulated scanner " + text + " in " + root_text() +
         " turns connections away: it has as many open as it serves. End the programs that hold it open, or stop it (" +
         in_root() + "mk900-devsim stop" + serial_option(text) + ") and start it again";
}

std::string scan_failure(const std::u16string& path, const std::string& failure) {
  // A device that is still present means the scan failed for another reason, so the failure passes
  // through unchanged.
  if (present(platform::to_utf8(path))) return failure;
  return "the scanner was disconnected during the scan (" + failure + ")";
}

std::string service_failure(const std::string& hal_class, const std::string& failure) {
  const std::string service = class_service(hal_class);
  // Only a known service that the manager reports stopped adds the start hint.
  if (service.empty() || !service_stopped(service)) return failure;
  return "the scanner service " + service + " installed in " + root_text() + " is stopped and did not start (" +
         failure + "): start it with: " + in_root() + "mk900-sc start " + service;
}

ServiceRun service_run(const std::string& hal_class) {
  ServiceRun run;
  run.name = class_service(hal_class);
  const std::optional<SERVICE_STATUS_PROCESS> status = run.name.empty() ? std::nullopt : service_process(run.name);
  // pid stays 0 unless the service was running. A service that was stopped or starting when the
  // scan began therefore gets no restart check later.
  if (status && status->dwCurrentState == SERVICE_RUNNING) run.pid = status->dwProcessId;
  return run;
}

std::string service_scan_failure(const ServiceRun& before, const std::string& failure) {
  // Cases in order: no recorded process, or a service unknown now, gives the failure unchanged;
  // the same process still running gives it unchanged; a different non-zero process means
  // restarted; otherwise it stopped. For example, pid 1200 before and 1480 now reports a restart.
  if (before.pid == 0) return failure;
  const std::optional<SERVICE_STATUS_PROCESS> now = service_process(before.name);
  if (!now) return failure;
  const bool same = now->dwProcessId == before.pid;
  if (same && now->dwCurrentState == SERVICE_RUNNING) return failure;
  if (!same && now->dwProcessId != 0) {
    return "the scanner service " + before.name + " was restarted during the scan (" + failure + "): scan again";
  }
  // Stopped, or stopping: whoever stopped it may be starting it again (as
  // mk900-install --share-group does), which this process cannot know yet.
  return "the scanner service " + before.name + " stopped during the scan (" + failure +
         "): scan again once it runs (" + in_root() + "mk900-sc query " + before.name + ")";
}

std::string open_failure(const std::string& hal_class, const std::u16string& path, const std::string& failure,
                         HRESULT hr) {
  // ERROR_REQ_NOT_ACCEP passes the failure through without probing the device or the service.
  // Otherwise device_problem()'s message, when there is one, replaces the failure before
  // service_failure() may wrap it with its start hint.
  if (hr == HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP)) return failure;
  return service_failure(hal_class, device_problem(path).value_or(failure));
}

}  // namespace scantool
