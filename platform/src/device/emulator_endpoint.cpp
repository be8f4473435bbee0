#include "platform/device/emulator_endpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/device/scsi_scanner.h"
#include "platform/device/usb_interface_path.h"
#include "platform/system_root.h"
#include "posix/owned_run_files.h"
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

// The status file of `base`, when a trusted file holds one that names this
// very instance; `writer` gets the user who wrote it.
std::optional<Endpoint> read_status(const fs::path& base, uid_t& writer) {
  UniqueFd file(::open(with_suffix(base, ".status").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!file.valid() || !detail::trusted_file(file.get()) || ::fstat(file.get(), &st) != 0) return std::nullopt;
  std::string text(kMaxStatusSize, '\0');
  const ssize_t n = ::read(file.get(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  writer = st.st_uid;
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

// The endpoint whose files are named after `base`, when its emulator runs:
// as its lock tells those who may open it (the root's owner, whose
// emulators hold it), or, for the other users of a shared root, while the
// process that wrote its status serves its control socket.
std::optional<Endpoint> running_endpoint(const fs::path& base) {
  const std::optional<bool> held = detail::lock_held(with_suffix(base, ".lock"));
  if (held && !*held) return std::nullopt;
  uid_t writer = 0;
  std::optional<Endpoint> endpoint = read_status(base, writer);
  if (!endpoint || held || detail::holds_socket(endpoint->control_socket, endpoint->pid, writer)) return endpoint;
  return std::nullopt;
}

std::vector<Endpoint> list_with_prefix(std::string_view prefix) {
  std::vector<Endpoint> endpoints;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SystemRoot::run_dir(), ec)) {
    const fs::path& file = entry.path();
    std::string name = file.filename().native();
    if (!name.starts_with(prefix) || file.extension() != ".status") continue;
    if (auto endpoint = running_endpoint(file.parent_path() / file.stem())) endpoints.push_back(std::move(*endpoint));
  }
  return endpoints;
}

// The endpoint whose files are named after `name`, when its emulator runs.
std::optional<Endpoint> find_endpoint(const std::string& name) {
  return running_endpoint(SystemRoot::run_dir() / name);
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

DWORD open_log(const fs::path& file, UniqueFd& out) { return detail::open_owner_log(file, out); }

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
  UniqueFd lock;
  if (DWORD error = detail::open_owner_lock(with_suffix(base, ".lock"), lock)) return error;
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
  if (!detail::replace_status_file(status_, {reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()}, 0600)) {
    return last_error();
  }
  return ERROR_SUCCESS;
}

}  // namespace platform::emulator
