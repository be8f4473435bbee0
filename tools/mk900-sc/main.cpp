// mk900-sc: the service manager from the command line.
//
//   mk900-sc create <name> <image path> | start <name> | stop <name> | query <name>
//          | interrogate <name> | delete <name>
//   mk900-sc control <name> <number> | shutdown | device arrival|remove|query-remove-failed <interface path>
//          | session <1-8> [<session id>]
//
// Prints the service's state and the controls it accepts; on failure what
// failed, in words with the Windows error number, on stderr and exit status
// 1, also for a service that stops as it starts; a command line of no form
// above exits with 2 and says what is wrong with it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "root_texts.h"
#include "sc_command.h"

namespace {

constexpr char kUsage[] =
    "usage: mk900-sc <command> <service name> [<arguments>]\n"
    "Creates, starts, controls, queries and deletes services of the system root ($MK900_ROOT).\n"
    "A service is started from its image path, which must lie in the root's install folders.\n"
    "Commands:\n"
    "  create <name> <image path>   record a service that runs the program at <image path>\n"
    "  start <name>                 start the service and wait until it runs (exit 1 when it stops at once)\n"
    "  stop <name>                  ask the service to stop\n"
    "  query <name>                 print the service's state, its accepted controls and exit code\n"
    "  interrogate <name>           ask the service to report its state\n"
    "  delete <name>                remove the service (a running one goes when it stops)\n"
    "  control <name> <number>      send a control code\n"
    "  control <name> shutdown      tell the service the system shuts down\n"
    "  control <name> device arrival|remove|query-remove-failed <interface path>\n"
    "                               tell the service a device arrived, went or stays\n"
    "  control <name> session <1-8> [<session id>]\n"
    "                               tell the service a session changed\n"
    "The scanner services are named MK900HS_<instance>_<digit>, as mk900-install prints them.\n";

// Indexed by dwCurrentState, which runs from SERVICE_STOPPED (1) to SERVICE_PAUSED (7); slot 0 is
// empty so that each name sits at its state's number.
constexpr const char* kStateNames[] = {"",        "STOPPED",          "START_PENDING", "STOP_PENDING",
                                       "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};

struct AcceptName {
  DWORD bit;
  const char* name;
};
// Printed in this order for each bit set in dwControlsAccepted; accepted bits missing from the
// table are not printed.
constexpr AcceptName kAcceptNames[] = {
    {SERVICE_ACCEPT_STOP, "STOP"},
    {SERVICE_ACCEPT_PAUSE_CONTINUE, "PAUSE_CONTINUE"},
    {SERVICE_ACCEPT_SHUTDOWN, "SHUTDOWN"},
    {SERVICE_ACCEPT_PARAMCHANGE, "PARAMCHANGE"},
    {SERVICE_ACCEPT_NETBINDCHANGE, "NETBINDCHANGE"},
    {SERVICE_ACCEPT_HARDWAREPROFILECHANGE, "HARDWAREPROFILECHANGE"},
    {SERVICE_ACCEPT_POWEREVENT, "POWEREVENT"},
    {SERVICE_ACCEPT_SESSIONCHANGE, "SESSIONCHANGE"},
};

// Closes a service-manager handle.
class Handle {
 public:
  // Takes ownership of the handle even when it is null, which is how a failed open arrives; the
  // destructor then closes nothing.
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// Says what failed, in words, for the last error (a damaged registry by
// its file); exit status 1.
int failed(const std::string& what) {
  // Read before anything else runs, so the caller must call failed right after the failing call,
  // before another call can replace the last error.
  const DWORD error = platform::last_error();
  // For ERROR_BADDB, the damaged registry's text is shown when damaged_registry gives one; in
  // every other case the words come from error_text.
  const std::optional<std::string> damaged = error == ERROR_BADDB ? mk900tools::damaged_registry() : std::nullopt;
  std::cerr << "mk900-sc: " << what << ": " << damaged.value_or(mk900sc::error_text(error)) << "\n";
  return 1;
}

void print_status(const std::string& name, const SERVICE_STATUS& status) {
  const DWORD state = status.dwCurrentState;
  // A state outside the table prints its number with an empty name.
  std::cout << "SERVICE_NAME: " << name << "\n"
            << "STATE: " << state << " " << (state < std::size(kStateNames) ? kStateNames[state] : "") << "\n"
            << "CONTROLS:";
  for (const AcceptName& accept : kAcceptNames) {
    if (status.dwControlsAccepted & accept.bit) std::cout << " " << accept.name;
  }
  std::cout << "\nEXIT_CODE: " << status.dwWin32ExitCode << "\n";
}

// The end of the service's log, read without following a link nor waiting
// for a writer of a FIFO at its name; empty when it cannot be read.
std::string service_log_text(const std::string& name) {
  std::string file = name;
  // The log's name is the service name in lower case: a service "Svc_A" is read from "svc_a.log"
  // in the services folder.
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const platform::File log = platform::File::open(platform::SystemRoot::services_dir() / (file + ".log"),
                                                  platform::FileAccess::read, platform::FileCreation::open_existing,
                                                  platform::FileOptions{.follow_links = false, .plain_file = true});
  // A log that does not open, or whose size cannot be read, gives the empty text.
  const std::optional<ULONGLONG> size = log ? log.size() : std::nullopt;
  if (!size) return {};
  constexpr ULONGLONG kTail = 4096;
  // Reads at most the last 4096 bytes: a 10000-byte log is read from offset 5904, and a 100-byte
  // log is read whole from 0.
  std::string text(static_cast<size_t>(std::min(*size, kTail)), '\0');
  const std::optional<size_t> got = log.read_at(*size - text.size(), text.data(), text.size());
  // A short read keeps only what arrived, and a failed read leaves the text empty.
  text.resize(got.value_or(0));
  return text;
}

int run(const mk900sc::Command& command, const std::string& what) {
  // Every action needs the manager; a failure to open it is named on its own rather than as the
  // command.
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.get()) return failed("opening the service manager");
  const std::u16string name = platform::to_utf16(command.name);
  if (command.action == mk900sc::Action::create) {
    const std::u16string path = platform::to_utf16(command.image_path);
    // Uses the service name as its display name too, and passes null for the group, tag,
    // dependencies, account and password, so the service runs as LocalSystem and starts
    // automatically.
    Handle service(CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service.get()) return failed(what);
    std::cout << "created " << command.name << "\n";
    return 0;
  }
  // Every other action needs an existing service; a missing one fails here with "the service does
  // not exist".
  Handle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
  if (!service.get()) return failed(what);
  SERVICE_STATUS status{};
  switch (command.action) {
    case mk900sc::Action::remove:
      if (!DeleteService(service.get())) return failed(what);
      std::cout << "deleted " << command.name << "\n";
      return 0;
    // Starts without arguments; on success the status query below shows whether the service
    // already stopped.
    case mk900sc::Action::start:
      if (!StartServiceW(service.get(), 0, nullptr)) {
        // A process of the service that still stops is no running service.
        if (platform::last_error() == ERROR_SERVICE_ALREADY_RUNNING && QueryServiceStatus(service.get(), &status) &&
            status.dwCurrentState == SERVICE_STOP_PENDING) {
          std::cerr << "mk900-sc: " << what << " failed: the service is still stopping; start it once it has stopped ("
                    << mk900tools::in_root() << "mk900-sc query " << command.name << ")\n";
          return 1;
        }
        return failed(what);
      }
      break;
    case mk900sc::Action::control:
      // Stop and interrogate also arrive here; the status printed is the one the control call
      // filled in, with no second query.
      if (!platform::control_service_with_data(service.get(), command.control, command.event_type, command.event_data,
                                               &status)) {
        return failed(what);
      }
      print_status(command.name, status);
      return 0;
    // Start and query go on to the query below.
    default: break;
  }
  if (!QueryServiceStatus(service.get(), &status)) return failed(what);
  print_status(command.name, status);
  // A started service already reported as stopped counts as a failed start; the log's last line
  // before its exit line is given as the reason.
  if (command.action == mk900sc::Action::start && status.dwCurrentState == SERVICE_STOPPED) {
    const std::string reason = mk900sc::start_failure_reason(service_log_text(command.name));
    std::cerr << "mk900-sc: " << what << ": the service stopped as it started, with exit code "
              << status.dwWin32ExitCode << (reason.empty() ? "" : ": " + reason) << " (its output is logged in "
              << platform::SystemRoot::services_dir().string() << ")\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help is given only when it is the sole argument; "--help" next to other words reaches
  // parse_command and is reported as an unknown option.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  std::string error;
  const std::optional<mk900sc::Command> command = mk900sc::parse_command(args, error);
  if (!command) {
    std::cerr << "mk900-sc: " << error << " (see --help)\n";
    return 2;
  }
  // The root is checked only after parsing, so a wrong command line exits 2 without the root being
  // looked at; a refused root exits 1.
  if (std::string problem; !platform::SystemRoot::check(problem)) {
    std::cerr << "mk900-sc: refusing the system root: " << problem << "\n";
    return 1;
  }
  // `what` names the command in each message: "stop svc" for the arguments "stop svc".
  return run(*command, args[0] + " " + command->name);
}
