// mk900-devsim: one emulated MK900 per process, visible to the still-image
// layer of every process that uses the same system root.
//
//   mk900-devsim [--serial S] [--profile mk900|feeder|line-planes]
//                [--page chart|pattern|<png>] [--pace usb2] [--state-dir DIR] [--daemon]
//   mk900-devsim ctl [--serial S] <command...>
//   mk900-devsim stop [--serial S]
//   mk900-devsim list
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "devsim/device_server.h"
#include "devsim/mk900.h"
#include "mk900/device_ids.h"
#include "platform/emulator_endpoint.h"
#include "platform/emulator_protocol.h"
#include "platform/still_image.h"
#include "platform/system_root.h"

namespace {
namespace emu = platform::emulator;
namespace fs = std::filesystem;

constexpr auto kControlReplyTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(10);

int usage() {
  std::cerr << "usage: mk900-devsim [--serial S] [--profile mk900|feeder|line-planes] [--page chart|pattern|<png>]\n"
               "                    [--pace usb2] [--state-dir DIR] [--daemon]\n"
               "       mk900-devsim ctl [--serial S] <command...>\n"
               "       mk900-devsim stop [--serial S]\n"
               "       mk900-devsim list\n";
  return 2;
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
  devsim::Mk900Options model;
  bool daemon = false;
};

std::optional<RunOptions> parse_run(const std::vector<std::string>& args) {
  RunOptions options;
  options.model.serial = std::string(mk900::kSerialUnit1);
  bool state_dir_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--daemon") {
      options.daemon = true;
    } else if (arg == "--serial") {
      auto v = value();
      if (!v || !valid_serial(*v)) return std::nullopt;
      options.model.serial = *v;
    } else if (arg == "--profile") {
      auto v = value();
      auto profile = v ? devsim::Mk900Profile::named(*v) : std::nullopt;
      if (!profile) return std::nullopt;
      options.model.profile = *profile;
    } else if (arg == "--page") {
      auto v = value();
      if (!v) return std::nullopt;
      if (*v == "chart") {
        options.model.page = devsim::PageKind::chart;
      } else if (*v == "pattern") {
        options.model.page = devsim::PageKind::pattern;
      } else {
        options.model.page = devsim::PageKind::png;
        options.model.page_png = fs::absolute(*v);
      }
    } else if (arg == "--pace") {
      auto v = value();
      if (!v || *v != "usb2") return std::nullopt;
      options.model.usb2_pacing = true;
    } else if (arg == "--state-dir") {
      auto v = value();
      if (!v) return std::nullopt;
      options.model.state_dir = fs::absolute(*v);
      state_dir_given = true;
    } else {
      return std::nullopt;
    }
  }
  if (!state_dir_given) {
    options.model.state_dir = platform::SystemRoot::root() / "devsim" / mk900::ascii_lower(options.model.serial);
  }
  return options;
}

// Runs the emulator until SIGTERM or SIGINT. `ready_fd`, when valid, gets
// one byte once the device is listed.
int run(const RunOptions& options, int ready_fd) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // Blocked in every thread; the main thread takes them with sigwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  fs::create_directories(options.model.state_dir, ec);
  devsim::Mk900 model(options.model);
  std::unique_ptr<emu::Registration> registration;
  if (DWORD error = emu::Registration::create(model.interface_path(), registration)) {
    std::cerr << "mk900-devsim: cannot register " << model.interface_path()
              << (error == ERROR_ALREADY_EXISTS ? ": already running\n" : "\n");
    return 1;
  }
  std::unique_ptr<devsim::DeviceServer> server;
  if (DWORD error = devsim::DeviceServer::start(model, *registration, server)) {
    std::cerr << "mk900-devsim: cannot listen (error " << error << ")\n";
    return 1;
  }
  if (ready_fd >= 0) {
    BYTE ok = 1;
    [[maybe_unused]] ssize_t n = ::write(ready_fd, &ok, 1);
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
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
  std::string path = mk900::interface_path(options.model.serial);
  fs::path log = platform::SystemRoot::run_dir() / ("stillimage-" + mk900::ascii_lower(options.model.serial) + ".log");
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDWR);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(log_fd >= 0 ? log_fd : null_fd, 2);
    std::_Exit(run(options, pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  BYTE ok = 0;
  ssize_t n;
  do {
    n = ::read(pipe_fds[0], &ok, 1);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (n != 1) {
    std::cerr << "mk900-devsim: the emulator did not start (see " << log.string() << ")\n";
    return 1;
  }
  std::cout << path << "\n";
  return 0;
}

// The running emulator named by --serial, or the only one.
std::optional<emu::Endpoint> find_endpoint(const std::vector<std::string>& args, size_t& next) {
  std::optional<std::string> serial;
  next = 0;
  if (args.size() >= 2 && args[0] == "--serial") {
    if (!valid_serial(args[1])) return std::nullopt;
    serial = args[1];
    next = 2;
  }
  std::vector<emu::Endpoint> endpoints = emu::list_endpoints();
  if (serial) {
    std::string path = mk900::interface_path(*serial);
    for (auto& endpoint : endpoints) {
      if (endpoint.interface_path == path) return endpoint;
    }
    return std::nullopt;
  }
  if (endpoints.size() == 1) return endpoints[0];
  return std::nullopt;
}

int control(const std::vector<std::string>& args) {
  size_t next = 0;
  std::optional<emu::Endpoint> endpoint = find_endpoint(args, next);
  if (!endpoint) {
    std::cerr << "mk900-devsim: no such emulator running (give --serial when several run)\n";
    return 1;
  }
  std::string text;
  for (size_t i = next; i < args.size(); ++i) text += (text.empty() ? "" : " ") + args[i];
  if (text.empty() || text.size() > emu::kMaxControlText) return usage();
  platform::UniqueFd fd;
  if (platform::connect_unix(endpoint->control_socket, fd) != ERROR_SUCCESS) {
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

int stop(const std::vector<std::string>& args) {
  size_t next = 0;
  std::optional<emu::Endpoint> endpoint = find_endpoint(args, next);
  if (!endpoint || next != args.size()) {
    std::cerr << "mk900-devsim: no such emulator running\n";
    return 1;
  }
  // The emulator is not our child: its exit is seen through a process fd.
  platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, endpoint->pid, 0)));
  if (!process.valid() || ::kill(endpoint->pid, SIGTERM) != 0) return 1;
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
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "ctl") return control({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "stop") return stop({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "list") return args.size() == 1 ? list() : usage();
  std::optional<RunOptions> options = parse_run(args);
  if (!options) return usage();
  return options->daemon ? run_daemon(*options) : run(*options, -1);
}
