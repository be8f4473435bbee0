#include "sc_command.h"

#include <charconv>

#include "platform/device/still_image.h"
#include "platform/service_manager.h"
#include "platform/wide_string.h"

namespace mk900sc {
namespace {

constexpr DWORD kFirstSessionEvent = 1;  // WTS_CONSOLE_CONNECT
constexpr DWORD kLastSessionEvent = 8;   // WTS_SESSION_UNLOCK

struct DeviceEventName {
  const char* name;
  DWORD type;
};
constexpr DeviceEventName kDeviceEvents[] = {
    {"arrival", DBT_DEVICEARRIVAL},
    {"remove", DBT_DEVICEREMOVECOMPLETE},
    {"query-remove-failed", DBT_DEVICEQUERYREMOVEFAILED},
};

std::optional<DWORD> number(const std::string& text) {
  DWORD value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "control <name> ..." after the name.
bool parse_control(const std::vector<std::string>& rest, Command& command) {
  if (rest.size() == 1 && rest[0] == "shutdown") {
    command.control = SERVICE_CONTROL_SHUTDOWN;
    return true;
  }
  if (rest.size() == 3 && rest[0] == "device") {
    for (const DeviceEventName& event : kDeviceEvents) {
      if (rest[1] != event.name) continue;
      command.control = SERVICE_CONTROL_DEVICEEVENT;
      command.event_type = event.type;
      command.event_data = platform::device_interface_record(*platform::parse_guid(platform::kStillImageClassGuid),
                                                             platform::to_utf16(rest[2]));
      return true;
    }
    return false;
  }
  if ((rest.size() == 2 || rest.size() == 3) && rest[0] == "session") {
    const std::optional<DWORD> event = number(rest[1]);
    const std::optional<DWORD> session = rest.size() == 3 ? number(rest[2]) : DWORD{0};
    if (!event || !session || *event < kFirstSessionEvent || *event > kLastSessionEvent) return false;
    command.control = SERVICE_CONTROL_SESSIONCHANGE;
    command.event_type = *event;
    command.event_data = platform::session_record(*session);
    return true;
  }
  if (rest.size() == 1) {
    const std::optional<DWORD> code = number(rest[0]);
    if (!code) return false;
    command.control = *code;
    return true;
  }
  return false;
}

}  // namespace

std::optional<Command> parse_command(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].empty()) return std::nullopt;
  Command command;
  command.name = args[1];
  const std::string& verb = args[0];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (verb == "create" && rest.size() == 1 && !rest[0].empty()) {
    command.action = Action::create;
    command.image_path = rest[0];
  } else if (verb == "control" && parse_control(rest, command)) {
    command.action = Action::control;
  } else if (!rest.empty()) {
    return std::nullopt;
  } else if (verb == "start") {
    command.action = Action::start;
  } else if (verb == "stop" || verb == "interrogate") {
    command.action = Action::control;
    command.control = verb == "stop" ? SERVICE_CONTROL_STOP : SERVICE_CONTROL_INTERROGATE;
  } else if (verb == "query") {
    command.action = Action::query;
  } else if (verb == "delete") {
    command.action = Action::remove;
  } else {
    return std::nullopt;
  }
  return command;
}

}  // namespace mk900sc
