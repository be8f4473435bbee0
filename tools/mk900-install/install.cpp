#include "install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "mk900/driven_units.h"
#include "platform/device/still_image.h"
#include "platform/device/still_image_registry.h"
#include "platform/file.h"
#include "platform/file_replacement.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace mk900install {
namespace {

// The root's sharing setting in its configuration file (system_root.h).
constexpr char kSharingSection[] = "Sharing";
constexpr char kSharingGroupKey[] = "Group";
// How long a running service is given to stop before it is started again.
constexpr auto kServiceStopWait = std::chrono::seconds(60);
namespace fs = std::filesystem;

Result failure(std::string error) {
  Result result;
  result.error = std::move(error);
  return result;
}

// Empty when the root could be shared with `share_group` (when given) and
// the root may be used.
std::string check_root(const std::string& share_group) {
  if (std::string problem; !share_group.empty() && !platform::SystemRoot::share_with_group(share_group, problem)) {
    return "cannot share the system root with group " + share_group + ": " + problem;
  }
  if (std::string problem; !platform::SystemRoot::check(problem)) return "refusing the system root: " + problem;
  return "";
}

// Empty when `path` names an MK900 and check_root passes.
std::string check_target(const std::string& path, const std::string& share_group = {}) {
  if (mk900::unit_kind(path) != mk900::UnitKind::mk900) return "not an MK900 interface path: " + path;
  return check_root(share_group);
}

// The folder of the running program, where the build puts its programs.
fs::path running_program_dir() {
  return platform::module_path_of(reinterpret_cast<const void*>(&running_program_dir)).parent_path();
}

// The target's folder entry as a regular file or nothing; anything else is
// refused so that a planted link never redirects the write.
std::string check_place(const fs::path& target) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular) return "";
  return target.string() + ": not a regular file, refusing to replace it";
}

std::string copy_into_place(const fs::path& source, const fs::path& target) {
  platform::File in = platform::File::open(source, platform::FileAccess::read, platform::FileCreation::open_existing);
  if (!in) return "cannot read " + source.string() + " (error " + std::to_string(platform::last_error()) + ")";
  platform::FileReplacement out = platform::FileReplacement::start(target, {.permissions = 0755});
  std::vector<char> buffer(1 << 20);
  for (ULONGLONG offset = 0; out;) {
    const auto got = in.read_at(offset, buffer.data(), buffer.size());
    if (!got) return "cannot read " + source.string() + " (error " + std::to_string(platform::last_error()) + ")";
    if (*got == 0) break;
    if (!out.file().append(buffer.data(), *got)) break;
    offset += *got;
  }
  if (!out || !out.commit()) {
    return "cannot write " + target.string() + " (error " + std::to_string(platform::last_error()) + ")";
  }
  // Readable by every user of the root whatever the umask; the system
  // folder is the owner's alone, so the name is still the copy.
  std::error_code ec;
  fs::permissions(target,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  if (ec) return target.string() + ": " + ec.message();
  return "";
}

// Empty when the members of a shared root may load a copy of `source`.
std::string check_shared_source(const fs::path& source) {
  std::error_code ec;
  const fs::perms perms = fs::status(source, ec).permissions();
  if (!ec && (perms & (fs::perms::group_write | fs::perms::others_write)) == fs::perms::none) return "";
  return source.string() + ": writable by group or others, refusing it for a shared root";
}

// Places a copy of `source` at `target`: a change to the installed file
// (its mode, its bytes) never reaches the build's file or another root
// installed from it.
std::string place_file(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    return "cannot find " + source.string() + (ec ? " (" + ec.message() + ")" : "");
  }
  if (std::string refused = check_place(target); !refused.empty()) return refused;
  if (platform::SystemRoot::shared()) {
    if (std::string refused = check_shared_source(source); !refused.empty()) return refused;
  }
  // The hard link that an earlier installer, which linked the build's files,
  // left under its hidden name when it was killed before its rename.
  fs::remove(target.parent_path() / ("." + target.filename().string() + ".new"), ec);
  return copy_into_place(source, target);
}

// Calls `function` (DllRegisterServer or DllUnregisterServer) of the
// server library `name` in the system folder; with `skip_missing` a library
// that is not there is passed over.
//
// The loader takes a file that this process holds already under another
// name (a hard link of it, as an older install placed files: the build's
// own, or the link of a root since removed) for the library loaded by that name, and
// the library would register the other path: such a file is first replaced
// by a copy of its own. A library that still knows itself by another path
// (the loader keeps each name it took for one) is a failure.
std::string call_server(std::string_view name, const char* function, bool skip_missing) {
  const fs::path file = platform::SystemRoot::system_dir() / name;
  std::error_code ec;
  if (skip_missing && !fs::exists(fs::symlink_status(file, ec))) return "";
  if (platform::loaded_under_another_name(file)) {
    if (std::string problem = copy_into_place(file, file); !problem.empty()) return problem;
  }
  platform::Module library = platform::Module::load(file.parent_path(), name);
  if (!library) return "cannot load " + file.string() + " (error " + std::to_string(platform::last_error()) + ")";
  auto* call = library.function<HRESULT()>(function);
  if (!call) return file.string() + ": no " + function;
  if (const fs::path loaded = platform::module_path_of(reinterpret_cast<const void*>(call));
      loaded != fs::canonical(file, ec)) {
    return file.string() + ": this process holds it as " + loaded.string();
  }
  if (const HRESULT hr = call(); FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return file.string() + ": " + function + " failed with " + code;
  }
  return "";
}

// call_server for each server library of kServerLibraries.
std::string call_servers(const char* function, bool skip_missing) {
  for (std::string_view name : kServerLibraries) {
    if (std::string problem = call_server(name, function, skip_missing); !problem.empty()) return problem;
  }
  return "";
}

extern "C" char** environ;

// Runs `program` with one switch and waits for it; empty when it ended with
// status 0. What it prints (its "exit code" line) is the user's to read only
// when it failed: it is kept from the terminal and told with the failure.
std::string run_program(const fs::path& program, const char* option) {
  const std::string file = program.string();
  char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>(option), nullptr};
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return "cannot run " + file + ": " + std::strerror(errno);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string printed;
  char chunk[4096];
  while (error == 0) {
    const ssize_t n = ::read(output[0], chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
    if (n > 0) printed.append(chunk, static_cast<size_t>(n));
  }
  ::close(output[0]);
  if (error != 0) return "cannot run " + file + ": " + std::strerror(error);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return file + " " + option +
         (WIFEXITED(status) ? " failed with exit status " + std::to_string(WEXITSTATUS(status))
                            : " was ended by signal " + std::to_string(WTERMSIG(status))) +
         (printed.empty() ? "" : ":\n" + printed);
}

// The model folder, where the configuration pages keep their files.
fs::path model_folder() { return platform::SystemRoot::program_files_dir() / mk900::kMakerName / mk900::kHalModel; }

// A colour profile's content: a placeholder, since the pages use only the
// names of the profile files.
std::string color_profile_text(std::string_view file) {
  std::string_view name = file.substr(0, file.size() - kColorProfiles[0].size());
  if (name.empty()) name = "Default";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ColorCorrection Profile=\"" + std::string(name) + "\"/>\n";
}

// Writes each colour profile that the model folder lacks.
std::string write_color_profiles() {
  const fs::path folder = model_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "cannot make " + folder.string() + ": " + ec.message();
  for (std::string_view name : kColorProfiles) {
    const fs::path file = folder / name;
    if (fs::exists(fs::symlink_status(file, ec))) continue;
    const std::string text = color_profile_text(name);
    if (!platform::replace_file(file, std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()), 0644)) {
      return "cannot write " + file.string() + " (error " + std::to_string(platform::last_error()) + ")";
    }
  }
  return "";
}

// Deletes `file`; empty when it is gone.
std::string remove_if_there(const fs::path& file) {
  if (!platform::remove_file(file) && platform::last_error() != ERROR_FILE_NOT_FOUND) {
    return "cannot remove " + file.string() + " (error " + std::to_string(platform::last_error()) + ")";
  }
  return "";
}

bool another_mk900_installed() {
  const auto ids = platform::installed_usb_device_ids();
  return std::find(ids.begin(), ids.end(), platform::UsbDeviceIds{mk900::kVendorId, mk900::kProductId}) != ids.end();
}

fs::path service_program(const std::string& instance, int digit) {
  return platform::SystemRoot::windows_dir() / service_program_name(instance, digit);
}

// An installed service program: its instance and digit.
struct InstalledService {
  std::string instance;
  int digit = 0;
};

// The service programs in the Windows folder, by their names
// (service_program_name()).
std::vector<InstalledService> installed_services() {
  std::vector<InstalledService> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::SystemRoot::windows_dir(), ec)) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view kPrefix = "MK900HS_", kSuffix = ".exe";
    // MK900HS_<instance>_<digit>.exe
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() < kPrefix.size() + kSuffix.size() + 3) {
      continue;
    }
    const std::string middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const char digit = middle.back();
    if (middle[middle.size() - 2] != '_' || digit < '0' || digit > '9') continue;
    found.push_back({middle.substr(0, middle.size() - 2), digit - '0'});
  }
  return found;
}

// Empty when no other instance's service has `digit`; else why the digit
// cannot be used and which one to use instead.
std::string digit_clash(const std::string& instance, int digit) {
  const std::vector<InstalledService> services = installed_services();
  const auto other = std::ranges::find_if(
      services, [&](const InstalledService& s) { return s.digit == digit && s.instance != instance; });
  if (other == services.end()) return "";
  std::string advice = "every digit is taken; remove a service first (--remove --service)";
  for (int free = 0; free <= 9; ++free) {
    if (std::ranges::none_of(services, [&](const InstalledService& s) { return s.digit == free; })) {
      advice = "install this scanner's service with --digit " + std::to_string(free);
      break;
    }
  }
  return "the service digit " + std::to_string(digit) + " is taken by " +
         fs::path(service_program_name(other->instance, digit)).stem().string() + " (scanner " + other->instance +
         "), which serves the same class: " + advice;
}

// Starts the installed service through the service manager and returns
// once it runs: empty, or what went wrong.
std::string start_service(const fs::path& program) {
  const std::u16string name = platform::to_utf16(program.stem().string());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS) : nullptr;
  std::string problem;
  SERVICE_STATUS status{};
  if (!service || !StartServiceW(service, 0, nullptr)) {
    problem = "cannot start the service " + program.stem().string() + " (error " +
              std::to_string(platform::last_error()) + ")";
  } else if (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_RUNNING) {
    problem = "the service " + program.stem().string() + " stopped as it started (exit code " +
              std::to_string(status.dwWin32ExitCode) + ", see its log)";
  }
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return problem;
}

// Stops the service of `program` when it runs and starts it again, adding
// its name to `restarted`; false with `problem` saying what went wrong.
bool restart_if_running(const fs::path& program, std::vector<std::string>& restarted, std::string& problem) {
  const std::string name = program.stem().string();
  const std::u16string wide = platform::to_utf16(name);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, wide.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  bool running = service && QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
  if (running && !ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    problem = "cannot stop the service " + name + " (error " + std::to_string(platform::last_error()) + ")";
  }
  const auto until = std::chrono::steady_clock::now() + kServiceStopWait;
  while (running && problem.empty() && QueryServiceStatus(service, &status) &&
         status.dwCurrentState != SERVICE_STOPPED) {
    if (std::chrono::steady_clock::now() >= until) {
      problem = "the service " + name + " did not stop";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  if (running && problem.empty()) problem = start_service(program);
  if (running && problem.empty()) restarted.push_back(name);
  return problem.empty();
}

// The friendly name of the instance of `interface_path`: the one it has when
// it is installed, else the model's name, numbered " #<n>" with the
// smallest n from 2 that no other instance carries when another one has it.
std::string friendly_name_for(const std::string& interface_path) {
  const std::string own = platform::find_still_image_instance(interface_path);
  platform::RegKey keys;
  std::vector<std::string> taken;
  if (keys.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey) == ERROR_SUCCESS) {
    std::string name;
    for (DWORD index = 0; keys.enum_key(index, name) == ERROR_SUCCESS; ++index) {
      platform::RegKey key;
      std::string friendly;
      if (key.open(keys, name) != ERROR_SUCCESS || key.get_string("FriendlyName", friendly) != ERROR_SUCCESS) continue;
      if (name == own) return friendly;
      taken.push_back(friendly);
    }
  }
  std::string candidate(mk900::kFriendlyName);
  for (int n = 2; std::ranges::find(taken, candidate) != taken.end(); ++n) {
    candidate = std::string(mk900::kFriendlyName) + " #" + std::to_string(n);
  }
  return candidate;
}

// The folder of the data-source copy that serves the instance `instance`.
fs::path twain_copy_folder(const std::string& instance) {
  return platform::SystemRoot::twain_dir() / mk900::kMakerName / instance;
}

}  // namespace

fs::path library_source(const Options& options) {
  return options.library_dir.empty() ? running_program_dir().parent_path() / "lib" : options.library_dir;
}

std::string service_program_name(const std::string& instance, int digit) {
  return "MK900HS_" + instance + "_" + std::to_string(digit) + ".exe";
}

Result share_root(const Options& options) {
  const std::string before =
      platform::IniFile(platform::SystemRoot::config_file()).get_string(kSharingSection, kSharingGroupKey);
  std::string problem;
  if (!platform::SystemRoot::share_with_group(options.share_group, problem)) {
    return failure("cannot share the system root with group " + options.share_group + ": " + problem);
  }
  Result result;
  // A running service keeps the sharing it started with: it serves the
  // shared root once started again.
  if (before != options.share_group) {
    for (const InstalledService& service : installed_services()) {
      const fs::path program = service_program(service.instance, service.digit);
      if (!restart_if_running(program, result.restarted, problem)) return failure(problem);
    }
  }
  result.ok = true;
  return result;
}

Result install(const Options& options) {
  if (std::string problem = check_target(options.interface_path, options.share_group); !problem.empty()) {
    return failure(problem);
  }
  const fs::path from = library_source(options);
  for (std::string_view name : kSystemLibraries) {
    const std::string problem = place_file(from / name, platform::SystemRoot::system_dir() / name);
    if (!problem.empty()) return failure(problem);
  }
  if (std::string problem = call_servers("DllRegisterServer", false); !problem.empty()) return failure(problem);
  if (std::string problem = write_color_profiles(); !problem.empty()) return failure(problem);
  Result result;
  const LONG error =
      platform::install_still_image_instance(options.interface_path,
                                             {{"FriendlyName", friendly_name_for(options.interface_path)},
                                              {"HAL_MODEL", std::string(mk900::kHalModel)},
                                              {"Vendor", std::string(mk900::kBrandVendor)}},
                                             result.instance, result.changed);
  if (error != ERROR_SUCCESS)
    return failure("cannot write the registry instance (error " + std::to_string(error) + ")");
  result.ok = true;
  return result;
}

Result install_driver(const Options& options) {
  if (std::string problem = check_root(options.share_group); !problem.empty()) return failure(problem);
  const fs::path from = library_source(options);
  for (std::string_view name : kDriverLibraries) {
    const std::string problem = place_file(from / name, platform::SystemRoot::system_dir() / name);
    if (!problem.empty()) return failure(problem);
  }
  Result result;
  result.ok = true;
  return result;
}

Result remove(const Options& options) {
  if (std::string problem = check_target(options.interface_path); !problem.empty()) return failure(problem);
  Result result;
  result.instance = platform::find_still_image_instance(options.interface_path);
  const LONG error = platform::remove_still_image_instance(options.interface_path);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    return failure("cannot remove the registry instance (error " + std::to_string(error) + ")");
  }
  result.changed = error == ERROR_SUCCESS;
  // The instance's data-source copy goes with it.
  if (!result.instance.empty()) {
    const fs::path folder = twain_copy_folder(result.instance);
    if (std::string problem = remove_if_there(folder / kTwainSourceLibrary); !problem.empty()) return failure(problem);
    std::error_code ec;
    fs::remove(folder, ec);
  }
  if (!another_mk900_installed()) {
    // A library that is gone has no registration left to undo.
    if (std::string problem = call_servers("DllUnregisterServer", true); !problem.empty()) return failure(problem);
    for (std::string_view name : kSystemLibraries) {
      if (std::string problem = remove_if_there(platform::SystemRoot::system_dir() / name); !problem.empty()) {
        return failure(problem);
      }
    }
    for (std::string_view name : kColorProfiles) {
      if (std::string problem = remove_if_there(model_folder() / name); !problem.empty()) return failure(problem);
    }
  }
  result.ok = true;
  return result;
}

Result install_service(const Options& options) {
  if (options.digit < 0 || options.digit > 9) return failure("not a service digit: " + std::to_string(options.digit));
  if (std::string problem = check_target(options.interface_path); !problem.empty()) return failure(problem);
  // A refused install changes nothing: the clash is found before the
  // instance is written (a device not yet installed has no service, so any
  // service with the digit is another instance's).
  if (std::string clash = digit_clash(platform::find_still_image_instance(options.interface_path), options.digit);
      !clash.empty()) {
    return failure(clash);
  }
  Result result = install(options);
  if (!result.ok) return result;
  const fs::path from = options.program_dir.empty() ? running_program_dir() : options.program_dir;
  const fs::path program = service_program(result.instance, options.digit);
  const fs::path library_from = library_source(options);
  if (std::string problem =
          place_file(library_from / kInProcClientLibrary, platform::SystemRoot::system_dir() / kInProcClientLibrary);
      !problem.empty()) {
    return failure(problem);
  }
  if (std::string problem = call_server(kInProcClientLibrary, "DllRegisterServer", false); !problem.empty()) {
    return failure(problem);
  }
  if (std::string problem = place_file(from / "MK900HS", program); !problem.empty()) return failure(problem);
  if (std::string problem = run_program(program, "-Service"); !problem.empty()) return failure(problem);
  if (std::string problem = start_service(program); !problem.empty()) return failure(problem);
  return result;
}

Result install_config_panel(const Options& options) {
  if (std::string problem; !platform::SystemRoot::check(problem)) {
    return failure("refusing the system root: " + problem);
  }
  const fs::path from = library_source(options);
  if (std::string problem =
          place_file(from / kConfigPanelLibrary, platform::SystemRoot::system_dir() / kConfigPanelLibrary);
      !problem.empty()) {
    return failure(problem);
  }
  Result result;
  result.ok = true;
  return result;
}

Result remove_service(const Options& options) {
  if (options.digit < 0 || options.digit > 9) return failure("not a service digit: " + std::to_string(options.digit));
  if (std::string problem = check_target(options.interface_path); !problem.empty()) return failure(problem);
  Result result;
  result.instance = platform::find_still_image_instance(options.interface_path);
  const fs::path program = service_program(result.instance, options.digit);
  std::error_code ec;
  if (!result.instance.empty() && fs::is_regular_file(fs::symlink_status(program, ec))) {
    if (std::string problem = run_program(program, "-UnregServer"); !problem.empty()) return failure(problem);
    if (!platform::remove_file(program)) {
      return failure("cannot remove " + program.string() + " (error " + std::to_string(platform::last_error()) + ")");
    }
    result.changed = true;
  }
  if (installed_services().empty()) {
    // A client library that is gone has no registration left to undo.
    if (std::string problem = call_server(kInProcClientLibrary, "DllUnregisterServer", true); !problem.empty()) {
      return failure(problem);
    }
    for (std::string_view name : {kInProcClientLibrary, kConfigPanelLibrary}) {
      if (std::string problem = remove_if_there(platform::SystemRoot::system_dir() / name); !problem.empty()) {
        return failure(problem);
      }
    }
  }
  result.ok = true;
  return result;
}

}  // namespace mk900install

namespace mk900install {

Result install_launcher(const Options& options) {
  if (std::string problem = check_target(options.interface_path); !problem.empty()) return failure(problem);
  Result result;
  result.instance = platform::find_still_image_instance(options.interface_path);
  if (result.instance.empty()) return failure("no such device is installed: " + options.interface_path);
  const fs::path from = library_source(options);
  const fs::path folder = twain_copy_folder(result.instance);
  const fs::path copy = folder / kTwainSourceLibrary;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failure("cannot create " + folder.string() + ": " + ec.message());
  // Always a copy: the loader hands a hard link of a loaded library that
  // library, state and all, so the units would share one source.
  if (std::string problem = check_place(copy); !problem.empty()) return failure(problem);
  if (std::string problem = copy_into_place(from / kTwainSourceLibrary, copy); !problem.empty()) {
    return failure(problem);
  }
  platform::RegKey key;
  const std::string key_path = std::string(platform::kStillImageClassKey) + "\\" + result.instance;
  if (LONG error = key.open(HKEY_LOCAL_MACHINE, key_path, KEY_ALL_ACCESS); error != ERROR_SUCCESS) {
    return failure("cannot open the registry instance (error " + std::to_string(error) + ")");
  }
  for (const char* name : {"TWAIN_DS_PATH", "TWAIN_64_PATH"}) {
    if (LONG error = key.set_string(name, copy.string()); error != ERROR_SUCCESS) {
      return failure(std::string("cannot write ") + name + " (error " + std::to_string(error) + ")");
    }
  }
  if (std::string problem = place_file(from / kLauncherLibrary, platform::SystemRoot::system_dir() / kLauncherLibrary);
      !problem.empty()) {
    return failure(problem);
  }
  if (std::string problem = call_server(kLauncherLibrary, "DllRegisterServer", false); !problem.empty()) {
    return failure(problem);
  }
  result.ok = result.changed = true;
  return result;
}

Result remove_launcher(const Options& options) {
  if (std::string problem = check_target(options.interface_path); !problem.empty()) return failure(problem);
  // A plug-in that is gone has no registration left to undo.
  if (std::string problem = call_server(kLauncherLibrary, "DllUnregisterServer", true); !problem.empty()) {
    return failure(problem);
  }
  if (std::string problem = remove_if_there(platform::SystemRoot::system_dir() / kLauncherLibrary); !problem.empty()) {
    return failure(problem);
  }
  Result result;
  result.instance = platform::find_still_image_instance(options.interface_path);
  if (result.instance.empty()) {
    result.ok = true;
    return result;
  }
  const fs::path folder = twain_copy_folder(result.instance);
  if (std::string problem = remove_if_there(folder / kTwainSourceLibrary); !problem.empty()) return failure(problem);
  std::error_code ec;
  fs::remove(folder, ec);
  if (ec) return failure("cannot remove " + folder.string() + ": " + ec.message());
  platform::RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\" + result.instance,
               KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    key.delete_value("TWAIN_DS_PATH");
    key.delete_value("TWAIN_64_PATH");
  }
  result.ok = result.changed = true;
  return result;
}

}  // namespace mk900install
