// mk900-devsim: one emulated scanner per process (the MK900, or a unit of
// another device family: --profile), visible to the still-image layer (or,
// with --scsi, to the SCSI scanner class as a scanner node or an ASPI
// target) of every process that uses the same system root.
//
//   mk900-devsim [--serial S] [--profile <name>] [--scsi scanner[:N] | --scsi aspi:A:I]
//                [--page chart|pattern|<png>] [--pace usb2] [--state-dir DIR] [--daemon]
//   mk900-devsim ctl [--serial S | --scsi scanner:N | --scsi aspi:A:I] <command...>
//   mk900-devsim stop [--serial S | --scsi scanner:N | --scsi aspi:A:I]
//   mk900-devsim list
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "devsim/device_server.h"
#include "devsim/profile_table.h"
#include "mk900/device_ids.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/emulator_protocol.h"
#include "platform/device/scsi_scanner.h"
#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "platform/system_root.h"

namespace {
namespace emu = platform::emulator;
namespace fs = std::filesystem;

constexpr auto kControlReplyTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(10);

constexpr char kUsage[] =
    "usage: mk900-devsim [--serial S] [--profile NAME] [--page chart|pattern|<png>]\n"
    "                    [--pace usb2] [--state-dir DIR] [--scsi scanner[:N] | --scsi aspi:A:I] [--daemon]\n"
    "       mk900-devsim ctl [--serial S | --scsi scanner:N | --scsi aspi:A:I] <command...>\n"
    "                    (ctl help lists the commands)\n"
    "       mk900-devsim stop [--serial S | --scsi scanner:N | --scsi aspi:A:I]\n"
    "       mk900-devsim list\n"
    "Runs one emulated scanner under the system root ($MK900_ROOT); the profile\n"
    "(default mk900) chooses the unit and its USB ids; --scsi attaches it as the\n"
    "SCSI scanner node \\\\.\\ScannerN (N 0-999, default the lowest free one) or\n"
    "as the target of SCSI id I (0-7) on host adapter A (0-15) of the ASPI layer:\n";

std::string usage_text() {
  std::string text = kUsage;
  for (const devsim::NamedProfile& profile : devsim::profile_table()) {
    std::string name(profile.name);
    name.resize(std::max<size_t>(name.size() + 1, 18), ' ');
    text += "  " + name + std::string(profile.summary) + "\n";
  }
  return text;
}

int usage() {
  std::cerr << usage_text();
  return 2;
}

std::string profile_names() {
  std::string names;
  for (const devsim::NamedProfile& profile : devsim::profile_table()) {
    names += (names.empty() ? "" : ", ") + std::string(profile.name);
  }
  return names;
}

// A bad argument, named, then the usage.
int bad_argument(const std::string& what) {
  std::cerr << "mk900-devsim: " << what << "\n";
  return usage();
}

// A serial is 1-23 letters and digits (NVM bytes 46-69, NUL-terminated); it also names files.
bool valid_serial(const std::string& serial) {
  if (serial.empty() || serial.size() > 23) return false;
  for (char c : serial) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

struct RunOptions {
  devsim::UnitOptions unit;
  const devsim::NamedProfile* profile = devsim::find_profile("mk900");
  bool daemon = false;
  // Attached as a SCSI scanner node: the node asked for, if one was; or as
  // an ASPI target at its address.
  bool scsi = false;
  std::optional<unsigned> scsi_node;
  std::optional<platform::AspiAddress> aspi;
};

// "scanner" or "scanner:N" with N 0-999, or "aspi:A:I".
bool parse_scsi_attachment(const std::string& text, RunOptions& options) {
  constexpr std::string_view kScanner = "scanner";
  if (text.starts_with("aspi:")) {
    options.scsi = true;
    options.aspi = platform::parse_aspi_target_path(text);
    return options.aspi.has_value();
  }
  if (!text.starts_with(kScanner)) return false;
  options.scsi = true;
  if (text.size() == kScanner.size()) return true;
  const std::string node = text.substr(kScanner.size());
  if (node.size() < 2 || node[0] != ':') return false;
  options.scsi_node = platform::parse_scsi_scanner_path("\\\\.\\Scanner" + node.substr(1));
  return options.scsi_node.has_value();
}

// Why another user of a shared root cannot run an emulator there.
constexpr char kOwnerOnly[] = "only the root's owner runs emulators in a shared root";

// What an emulator started in the background sends once it is listed: its
// interface path after this byte. When it cannot start it sends why instead.
constexpr char kReady = '\n';

// The options of a run; false with `error` naming the bad argument.
bool parse_run(const std::vector<std::string>& args, RunOptions& options, std::string& error) {
  options.unit.serial = std::string(mk900::kSerialUnit1);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string> v;
    if (arg == "--daemon") {
      options.daemon = true;
      continue;
    }
    if (arg != "--serial" && arg != "--profile" && arg != "--page" && arg != "--pace" && arg != "--state-dir" &&
        arg != "--scsi") {
      error = "unknown argument " + arg;
      return false;
    }
    if (!(v = value())) {
      error = arg + " needs a value";
      return false;
    }
    if (arg == "--serial") {
      if (!valid_serial(*v)) {
        error = "--serial " + *v + ": a serial is 1-23 letters and digits";
        return false;
      }
      options.unit.serial = *v;
    } else if (arg == "--profile") {
      options.profile = devsim::find_profile(*v);
      if (!options.profile) {
        error = "--profile " + *v + ": not one of " + profile_names();
        return false;
      }
    } else if (arg == "--page") {
      if (*v == "chart") {
        options.unit.page = devsim::PageKind::chart;
      } else if (*v == "pattern") {
        options.unit.page = devsim::PageKind::pattern;
      } else {
        options.unit.page = devsim::PageKind::png;
        options.unit.page_png = fs::absolute(*v);
      }
    } else if (arg == "--scsi") {
      if (!parse_scsi_attachment(*v, options)) {
        error = "--scsi " + *v + ": scanner, scanner:N with N 0-999, or aspi:A:I with A 0-15 and I 0-7";
        return false;
      }
    } else if (arg == "--pace") {
      if (*v != "usb2") {
        error = "--pace " + *v + ": the only pace is usb2";
        return false;
      }
      options.unit.usb2_pacing = true;
    } else {
      options.unit.state_dir = fs::absolute(*v);
    }
  }
  if (options.unit.state_dir.empty()) {
    options.unit.state_dir = platform::SystemRoot::root() / "devsim" / mk900::ascii_lower(options.unit.serial);
  }
  return true;
}

// Says on stderr why the emulator cannot start, and tells the program that
// started it in the background (`ready_fd`).
int fail_start(int ready_fd, const std::string& why) {
  std::cerr << "mk900-devsim: " << why << "\n";
  if (ready_fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(ready_fd, why.data(), why.size());
    ::close(ready_fd);
  }
  return 1;
}

// Runs the emulator until SIGTERM or SIGINT. `ready_fd`, when valid, gets
// kReady and the interface path once the device is listed, or why it cannot
// start.
int run(const RunOptions& options, int ready_fd) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // Blocked in every thread; the main thread takes them with sigwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string problem;
  if (!platform::make_own_folder(options.unit.state_dir, problem)) return fail_start(ready_fd, problem);
  std::unique_ptr<devsim::DeviceModel> model = options.profile->make(*options.profile, options.unit, problem);
  if (!model) return fail_start(ready_fd, "--page " + options.unit.page_png.string() + ": " + problem);
  std::string path = model->interface_path();
  std::unique_ptr<emu::Registration> registration;
  DWORD registered = ERROR_SUCCESS;
  if (!options.scsi) {
    registered = emu::Registration::create(path, registration);
  } else if (options.aspi) {
    path = platform::aspi_target_path(*options.aspi);
    registered = emu::Registration::create(path, registration);
  } else if (options.scsi_node) {
    path = platform::scsi_scanner_path(*options.scsi_node);
    registered = emu::Registration::create(path, registration);
  } else {
    // The lowest node no running emulator holds.
    registered = ERROR_ALREADY_EXISTS;
    for (unsigned node = 0; node <= platform::kMaxScsiScannerNode && registered == ERROR_ALREADY_EXISTS; ++node) {
      path = platform::scsi_scanner_path(node);
      registered = emu::Registration::create(path, registration);
    }
  }
  if (DWORD error = registered) {
    const std::string why =
        error == ERROR_ALREADY_EXISTS ? " is already running"
        : error == ERROR_ACCESS_DENIED
            ? ": cannot take its lock in " + platform::SystemRoot::run_dir().string() + " (" + kOwnerOnly + ")"
            : ": cannot register (error " + std::to_string(error) + ")";
    return fail_start(ready_fd, path + why);
  }
  std::unique_ptr<devsim::DeviceServer> server;
  if (DWORD error = devsim::DeviceServer::start(*model, *registration, server)) {
    return fail_start(ready_fd, "cannot serve the device in " + platform::SystemRoot::run_dir().string() +
                                    (error == ERROR_ACCESS_DENIED ? ": a file there is not a regular file (a link?)"
                                                                  : " (error " + std::to_string(error) + ")"));
  }
  if (ready_fd >= 0) {
    const std::string ready = kReady + path;
    [[maybe_unused]] ssize_t n = ::write(ready_fd, ready.data(), ready.size());
    ::close(ready_fd);
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.reset();
  registration.reset();
  return 0;
}

// Forks the emulator into the background and returns once it is listed.
int run_daemon(const RunOptions& options) {
  const fs::path log =
      platform::SystemRoot::run_dir() / ("stillimage-" + mk900::ascii_lower(options.unit.serial) + ".log");
  platform::UniqueFd log_file;
  if (DWORD error = emu::open_log(log, log_file)) {
    std::cerr << "mk900-devsim: cannot open the emulator's log " << log.string()
              << (error == ERROR_ACCESS_DENIED ? std::string(": access denied (") + kOwnerOnly + ")"
                                               : " (error " + std::to_string(error) + ")")
              << "\n";
    return 1;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(log_file.get(), 2);
    std::_Exit(run(options, pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  std::string told;
  char buffer[512];
  // The child closes its end after the message: read to the end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) told.append(buffer, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  if (!told.empty() && told[0] == kReady) {
    std::cout << told.substr(1) << "\n";
    return 0;
  }
  if (told.empty()) told = "the emulator did not start (see " + log.string() + ")";
  std::cerr << "mk900-devsim: " << told << "\n";
  return 1;
}

// The running emulator named by --serial (or, for a SCSI attachment, by
// --scsi scanner:N or aspi:A:I), or the only one; std::nullopt after saying
// why on stderr.
std::optional<emu::Endpoint> find_endpoint(const std::vector<std::string>& args, size_t& next) {
  std::optional<std::string> serial;
  next = 0;
  std::vector<emu::Endpoint> scsi_endpoints = emu::list_scsi_endpoints();
  const std::vector<emu::Endpoint> aspi_endpoints = emu::list_aspi_endpoints();
  scsi_endpoints.insert(scsi_endpoints.end(), aspi_endpoints.begin(), aspi_endpoints.end());
  if (args.size() >= 2 && args[0] == "--scsi") {
    RunOptions node;
    if (!parse_scsi_attachment(args[1], node) || (!node.scsi_node && !node.aspi)) {
      std::cerr << "mk900-devsim: --scsi " << args[1] << ": scanner:N with N 0-999, or aspi:A:I\n";
      return std::nullopt;
    }
    next = 2;
    const std::string path =
        node.aspi ? platform::aspi_target_path(*node.aspi) : platform::scsi_scanner_path(*node.scsi_node);
    for (auto& endpoint : scsi_endpoints) {
      if (endpoint.interface_path == path) return endpoint;
    }
    std::cerr << "mk900-devsim: no emulator of " << args[1] << " runs under " << platform::SystemRoot::root().string()
              << "\n";
    return std::nullopt;
  }
  if (args.size() >= 2 && args[0] == "--serial") {
    if (!valid_serial(args[1])) {
      std::cerr << "mk900-devsim: --serial " << args[1] << ": a serial is 1-23 letters and digits\n";
      return std::nullopt;
    }
    serial = args[1];
    next = 2;
  }
  std::vector<emu::Endpoint> endpoints = emu::list_endpoints();
  const std::string root = platform::SystemRoot::root().string();
  if (!serial) endpoints.insert(endpoints.end(), scsi_endpoints.begin(), scsi_endpoints.end());
  if (serial) {
    // A unit is found by its serial, the instance of its path, whatever its ids.
    const std::string instance = mk900::ascii_lower(*serial);
    for (auto& endpoint : endpoints) {
      auto parsed = platform::parse_usb_interface_path(endpoint.interface_path);
      if (parsed && parsed->instance == instance) return endpoint;
    }
    std::cerr << "mk900-devsim: no emulator of serial " << *serial << " runs under " << root << "\n";
    return std::nullopt;
  }
  if (endpoints.size() == 1) return endpoints[0];
  if (endpoints.empty()) {
    std::cerr << "mk900-devsim: no emulator runs under " << root << "\n";
    return std::nullopt;
  }
  std::cerr << "mk900-devsim: " << endpoints.size() << " emulators run under " << root << ":";
  for (const auto& endpoint : endpoints) {
    auto parsed = platform::parse_usb_interface_path(endpoint.interface_path);
    std::cerr << " " << (parsed ? parsed->instance : endpoint.interface_path);
  }
  std::cerr << "\nchoose one with --serial S, --scsi scanner:N or --scsi aspi:A:I (before the command)\n";
  return std::nullopt;
}

int control(const std::vector<std::string>& args) {
  size_t next = 0;
  std::optional<emu::Endpoint> endpoint = find_endpoint(args, next);
  if (!endpoint) return 1;
  std::string text;
  for (size_t i = next; i < args.size(); ++i) text += (text.empty() ? "" : " ") + args[i];
  if (text.empty() || text.size() > emu::kMaxControlText) return usage();
  platform::UniqueFd fd;
  if (platform::connect_root_server(endpoint->control_socket, fd) != ERROR_SUCCESS) {
    std::cerr << "mk900-devsim: cannot reach the emulator\n";
    return 1;
  }
  emu::Frame reply;
  auto bytes = std::span<const BYTE>(reinterpret_cast<const BYTE*>(text.data()), text.size());
  if (emu::write_frame(fd.get(), emu::FrameType::control, 0, bytes) != ERROR_SUCCESS ||
      emu::read_frame(fd.get(), reply, platform::deadline_after(kControlReplyTimeout)) != ERROR_SUCCESS ||
      !emu::reply_fits(reply, emu::FrameType::control)) {
    std::cerr << "mk900-devsim: no answer from the emulator\n";
    return 1;
  }
  std::string answer(reply.payload.begin(), reply.payload.end());
  std::cout << answer << (answer.ends_with('\n') || answer.empty() ? "" : "\n");
  return reply.header.arg == 0 ? 0 : 1;
}

// The emulator is the process listening on the device's control socket, as
// the kernel reports it for a connection; the status file's pid is only
// what the emulator wrote there.
int stop(const std::vector<std::string>& args) {
  size_t next = 0;
  std::optional<emu::Endpoint> endpoint = find_endpoint(args, next);
  if (!endpoint) return 1;
  if (next != args.size()) return usage();
  platform::UniqueFd connection;
  ucred listener{};
  socklen_t size = sizeof listener;
  if (platform::connect_root_server(endpoint->control_socket, connection) != ERROR_SUCCESS ||
      ::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &listener, &size) != 0 || listener.pid <= 0) {
    std::cerr << "mk900-devsim: cannot reach the emulator\n";
    return 1;
  }
  // Another user of a shared root scans with the emulator, never stops it.
  if (listener.uid != ::geteuid()) {
    std::cerr << "mk900-devsim: the emulator of " << endpoint->interface_path << " runs as uid " << listener.uid
              << ": only its owner may stop it\n";
    return 1;
  }
  // The process fd is taken while the connection shows the listener alive, so
  // it names the emulator and not a later process given the same number.
  platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, listener.pid, 0)));
  pollfd hang_up{connection.get(), POLLRDHUP, 0};
  if (!process.valid() || ::poll(&hang_up, 1, 0) != 0 ||
      ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0) != 0) {
    std::cerr << "mk900-devsim: the emulator ended before it was stopped\n";
    return 1;
  }
  pollfd gone{process.get(), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&gone, 1, static_cast<int>(std::chrono::milliseconds(kStopTimeout).count()));
  } while (rc < 0 && errno == EINTR);
  if (rc == 1) return 0;
  std::cerr << "mk900-devsim: the emulator did not stop\n";
  return 1;
}

int list() {
  for (const auto& device : platform::enumerate_still_image_interfaces()) {
    std::cout << device.path << (device.driver_key.empty() ? "" : "  " + device.driver_key) << "\n";
  }
  for (const auto& endpoint : emu::list_scsi_endpoints()) std::cout << endpoint.interface_path << "\n";
  for (const auto& endpoint : emu::list_aspi_endpoints()) std::cout << endpoint.interface_path << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage_text();
    return 0;
  }
  if (std::string problem; !platform::SystemRoot::check(problem)) {
    std::cerr << "mk900-devsim: refusing the system root: " << problem << "\n";
    return 1;
  }
  // Asking after emulators makes nothing: a root that does not exist has none.
  const bool asks = !args.empty() && (args[0] == "ctl" || args[0] == "stop" || args[0] == "list");
  if (std::error_code ec; asks && !fs::exists(platform::SystemRoot::location(), ec)) {
    std::cerr << "mk900-devsim: no emulator runs under " << platform::SystemRoot::location().string()
              << ": the system root does not exist\n";
    return 1;
  }
  if (!args.empty() && args[0] == "ctl") return control({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "stop") return stop({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "list") return args.size() == 1 ? list() : usage();
  RunOptions options;
  if (std::string error; !parse_run(args, options, error)) return bad_argument(error);
  return options.daemon ? run_daemon(options) : run(options, -1);
}
