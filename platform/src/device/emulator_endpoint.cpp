#include "platform/device/emulator_endpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/device/scsi_scanner.h"
#include "platform/device/usb_interface_path.h"
#include "platform/file_replacement.h"
#include "platform/system_root.h"
#include "posix/root_sharing.h"

namespace platform::emulator {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "stillimage-";
constexpr std::string_view kScsiPrefix = "scsiscanner-";
constexpr std::string_view kAspiPrefix = "aspitarget-";
constexpr size_t kMaxStatusSize = 4096;

std::string aspi_base_name(AspiAddress address) {
  return std::string(kAspiPrefix) + std::to_string(address.adapter) + "-" + std::to_string(address.id);
}

// The file names' base of a registered path; std::nullopt for a path that
// names neither a USB still-image interface, a SCSI scanner node nor an
// ASPI target.
std::optional<std::string> base_name(std::string_view path) {
  if (std::optional<UsbInterfacePath> usb = parse_usb_interface_path(path)) return std::string(kPrefix) + usb->instance;
  if (std::optional<unsigned> node = parse_scsi_scanner_path(path))
    return std::string(kScsiPrefix) + std::to_string(*node);
  if (std::optional<AspiAddress> address = parse_aspi_target_path(path)) return aspi_base_name(*address);
  return std::nullopt;
}

fs::path with_suffix(const fs::path& base, const char* suffix) { return fs::path(base.native() + suffix); }

// True when a live process holds the lock file of `base`.
bool held(const fs::path& base) {
  UniqueFd fd(::open(with_suffix(base, ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

std::optional<Endpoint> read_status(const fs::path& status_file, const fs::path& base) {
  std::ifstream in(status_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxStatusSize, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  Endpoint endpoint;
  bool ready = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view key(line.data(), eq), value(line.data() + eq + 1, line.size() - eq - 1);
    if (key == "path") {
      endpoint.interface_path = value;
    } else if (key == "pid") {
      endpoint.pid = static_cast<pid_t>(std::strtol(std::string(value).c_str(), nullptr, 10));
    } else if (key == "present") {
      endpoint.present = value == "1";
    } else if (key == "ready") {
      ready = value == "1";
    }
  }
  // The path must name this very instance: the file name, not the file's
  // text, decides which socket is used.
  if (!ready || base_name(endpoint.interface_path) != base.filename().native()) return std::nullopt;
  endpoint.socket = with_suffix(base, ".sock");
  endpoint.control_socket = with_suffix(base, ".ctl");
  return endpoint;
}

std::vector<Endpoint> list_with_prefix(std::string_view prefix) {
  std::vector<Endpoint> endpoints;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SystemRoot::run_dir(), ec)) {
    const fs::path& file = entry.path();
    std::string name = file.filename().native();
    if (!name.starts_with(prefix) || file.extension() != ".status") continue;
    fs::path base = file.parent_path() / file.stem();
    if (!held(base)) continue;
    if (auto endpoint = read_status(file, base)) endpoints.push_back(std::move(*endpoint));
  }
  return endpoints;
}

// The endpoint whose files are named after `name`, when its emulator runs.
std::optional<Endpoint> find_endpoint(const std::string& name) {
  const fs::path base = SystemRoot::run_dir() / name;
  if (!held(base)) return std::nullopt;
  return read_status(with_suffix(base, ".status"), base);
}

}  // namespace

std::vector<Endpoint> list_endpoints() {
  std::vector<Endpoint> endpoints = list_with_prefix(kPrefix);
  std::sort(endpoints.begin(), endpoints.end(),
            [](const Endpoint& a, const Endpoint& b) { return a.interface_path < b.interface_path; });
  return endpoints;
}

std::vector<Endpoint> list_scsi_endpoints() {
  std::vector<Endpoint> endpoints = list_with_prefix(kScsiPrefix);
  std::sort(endpoints.begin(), endpoints.end(), [](const Endpoint& a, const Endpoint& b) {
    return parse_scsi_scanner_path(a.interface_path) < parse_scsi_scanner_path(b.interface_path);
  });
  return endpoints;
}

std::optional<Endpoint> find_scsi_endpoint(unsigned node) {
  return find_endpoint(std::string(kScsiPrefix) + std::to_string(node));
}

std::vector<Endpoint> list_aspi_endpoints() {
  std::vector<Endpoint> endpoints = list_with_prefix(kAspiPrefix);
  std::sort(endpoints.begin(), endpoints.end(), [](const Endpoint& a, const Endpoint& b) {
    return parse_aspi_target_path(a.interface_path) < parse_aspi_target_path(b.interface_path);
  });
  return endpoints;
}

std::optional<Endpoint> find_aspi_endpoint(AspiAddress address) { return find_endpoint(aspi_base_name(address)); }

Registration::Registration(std::string path, fs::path base, UniqueFd lock)
    : path_(std::move(path)),
      lock_path_(with_suffix(base, ".lock")),
      status_(with_suffix(base, ".status")),
      socket_(with_suffix(base, ".sock")),
      control_(with_suffix(base, ".ctl")),
      lock_(std::move(lock)) {}

DWORD Registration::create(std::string_view interface_path, std::unique_ptr<Registration>& out) {
  const std::optional<std::string> name = base_name(interface_path);
  if (!name) return ERROR_INVALID_NAME;
  const fs::path base = SystemRoot::run_dir() / *name;
  UniqueFd lock(detail::open_or_create(with_suffix(base, ".lock"), detail::shares_files_in(base.parent_path())));
  if (!lock.valid()) return win32_error_from_errno(errno);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : win32_error_from_errno(errno);
  }
  out.reset(new Registration(std::string(interface_path), base, std::move(lock)));
  // Whatever a crashed predecessor left.
  std::error_code ec;
  fs::remove(out->status_, ec);
  fs::remove(out->socket_, ec);
  fs::remove(out->control_, ec);
  return ERROR_SUCCESS;
}

Registration::~Registration() {
  std::error_code ec;
  fs::remove(status_, ec);
  fs::remove(socket_, ec);
  fs::remove(control_, ec);
  fs::remove(lock_path_, ec);
}

DWORD Registration::publish(bool present) {
  std::ostringstream text;
  text << "path=" << path_ << "\npid=" << ::getpid() << "\npresent=" << (present ? 1 : 0) << "\nready=1\n";
  const std::string bytes = text.str();
  // The root may have been shared (or no longer) since this emulator began:
  // the file takes the modes of the sharing as it is now.
  detail::forget_root_sharing();
  if (!replace_file(status_, {reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()})) return last_error();
  return ERROR_SUCCESS;
}

}  // namespace platform::emulator
