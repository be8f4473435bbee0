/*
 * Turns mk900-sc's arguments into one Command, puts Windows error numbers the service manager
 * returns into words, and picks a failure reason out of a service log's tail. parse_command checks
 * the verb first, then the service name, then what follows the name; parse_control handles the
 * forms that follow "control". Each failure path writes its message to `error` and returns no
 * command. error_text and start_failure_reason are pure string functions that main.cpp calls after
 * a call fails.
 */
#include "sc_command.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "platform/device/still_image.h"
#include "platform/service_manager.h"
#include "platform/wide_string.h"

namespace mk900sc {
namespace {

// The only session event numbers parse_control accepts, so "session 0" and "session 9" are
// rejected.
constexpr DWORD kFirstSessionEvent = 1;  // WTS_CONSOLE_CONNECT
constexpr DWORD kLastSessionEvent = 8;   // WTS_SESSION_UNLOCK

struct DeviceEventName {
  const char* name;
  DWORD type;
};
// The word after "device" must match one of these names exactly; each name maps to the DBT_ event
// type that is sent.
constexpr DeviceEventName kDeviceEvents[] = {
    {"arrival", DBT_DEVICEARRIVAL},
    {"remove", DBT_DEVICEREMOVECOMPLETE},
    {"query-remove-failed", DBT_DEVICEQUERYREMOVEFAILED},
};

// from_chars into a DWORD rejects a sign, spaces, trailing text and overflow: "12x" and
// "4294967296" both give std::nullopt, and so does "-1", because an unsigned parse takes no minus.
std::optional<DWORD> number(const std::string& text) {
  DWORD value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "control <name> ..." after the name; false with `error` saying why.
bool parse_control(const std::vector<std::string>& rest, Command& command, std::string& error) {
  // "shutdown" counts only when it is the sole word; "shutdown now" falls through to the final
  // error, "too many arguments after control shutdown".
  if (rest.size() == 1 && rest[0] == "shutdown") {
    command.control = SERVICE_CONTROL_SHUTDOWN;
    return true;
  }
  if (!rest.empty() && rest[0] == "device") {
    // Set before the size check, so a wrong word count after "device" reports this general
    // message.
    error = "control device needs arrival, remove or query-remove-failed and an interface path";
    if (rest.size() != 3) return false;
    for (const DeviceEventName& event : kDeviceEvents) {
      if (rest[1] != event.name) continue;
      command.control = SERVICE_CONTROL_DEVICEEVENT;
      command.event_type = event.type;
      // The record carries the still-image interface class and the path as given on the command
      // line.
      command.event_data = platform::device_interface_record(*platform::parse_guid(platform::kStillImageClassGuid),
                                                             platform::to_utf16(rest[2]));
      return true;
    }
    error = "unknown device event '" + rest[1] + "' (arrival, remove or query-remove-failed)";
    return false;
  }
  if (!rest.empty() && rest[0] == "session") {
    // The session id is optional: "session 5" gives event 5 with session 0; "session 5 x" makes
    // `session` empty and is rejected below.
    const std::optional<DWORD> event = rest.size() >= 2 ? number(rest[1]) : std::nullopt;
    const std::optional<DWORD> session = rest.size() == 3 ? number(rest[2]) : DWORD{0};
    if (rest.size() > 3 || !event || !session || *event < kFirstSessionEvent || *event > kLastSessionEvent) {
      error = "control session needs an event number from 1 to 8 and, after it, a session id";
      return false;
    }
    command.control = SERVICE_CONTROL_SESSIONCHANGE;
    command.event_type = *event;
    command.event_data = platform::session_record(*session);
    return true;
  }
  // Any other single word that parses as a number is sent as a raw control code, with no range
  // check here.
  const std::optional<DWORD> code = rest.size() == 1 ? number(rest[0]) : std::nullopt;
  if (code) {
    command.control = *code;
    return true;
  }
  // For example, no words after the name give the first message, and "control svc 7 8" gives "too
  // many arguments after control 7".
  error = rest.empty()       ? "control needs a control number, shutdown, device or session"
          : rest.size() == 1 ? "'" + rest[0] + "' is no control number, shutdown, device or session"
                             : "too many arguments after control " + rest[0];
  return false;
}

struct ErrorWords {
  DWORD error;
  const char* words;
};
// Errors not listed here print only their number; file-not-found and path-not-found share their
// words.
constexpr ErrorWords kErrorWords[] = {
    {ERROR_ACCESS_DENIED, "permission denied"},
    {ERROR_INVALID_NAME, "the service name is not valid"},
    {ERROR_CALL_NOT_IMPLEMENTED, "the service does not handle this control"},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "the service did not answer in time"},
    {ERROR_SERVICE_ALREADY_RUNNING, "the service is already running"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "the service does not exist"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "the service cannot take this control now"},
    {ERROR_SERVICE_NOT_ACTIVE, "the service is not running"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "the service is marked for deletion and goes when it stops"},
    {ERROR_SERVICE_EXISTS, "a service of that name exists already"},
    {ERROR_FILE_NOT_FOUND, "the service's program does not exist"},
    {ERROR_PATH_NOT_FOUND, "the service's program does not exist"},
};

}  // namespace

std::optional<Command> parse_command(const std::vector<std::string>& args, std::string& error) {
  // The verb is checked before the name, so "mk900-sc foo" reports an unknown command and "-x"
  // reports an unknown option.
  constexpr const char* kVerbs[] = {"create", "start", "stop", "query", "interrogate", "delete", "control"};
  if (args.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  const std::string& verb = args[0];
  if (std::ranges::find(kVerbs, verb) == std::end(kVerbs)) {
    error = (verb.starts_with("-") ? "unknown option '" : "unknown command '") + verb + "'";
    return std::nullopt;
  }
  if (args.size() < 2 || args[1].empty()) {
    error = verb + " needs a service name";
    return std::nullopt;
  }
  Command command;
  command.name = args[1];
  // The words after the service name; their meaning depends on the verb.
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (verb == "create") {
    if (rest.size() != 1 || rest[0].empty()) {
      error = "create needs a service name and an image path, and nothing more";
      return std::nullopt;
    }
    command.action = Action::create;
    command.image_path = rest[0];
  } else if (verb == "control") {
    if (!parse_control(rest, command, error)) return std::nullopt;
    command.action = Action::control;
  } else if (!rest.empty()) {
    error = "too many arguments: " + verb + " takes only a service name";
    return std::nullopt;
  } else if (verb == "start") {
    command.action = Action::start;
  } else if (verb == "stop" || verb == "interrogate") {
    // Stop and interrogate go out as controls, so run prints the status that the control call
    // returns.
    command.action = Action::control;
    command.control = verb == "stop" ? SERVICE_CONTROL_STOP : SERVICE_CONTROL_INTERROGATE;
  } else if (verb == "query") {
    command.action = Action::query;
  } else {
    // Only "delete" reaches this branch.
    command.action = Action::remove;
  }
  return command;
}

std::string error_text(DWORD error) {
  const std::string number = "error " + std::to_string(error);
  // Looks entries up by their error field: 5 gives "permission denied (error 5)", and an unlisted
  // 87 gives "error 87".
  const auto known = std::ranges::find(kErrorWords, error, &ErrorWords::error);
  return known == std::end(kErrorWords) ? number : std::string(known->words) + " (" + number + ")";
}

std::string start_failure_reason(const std::string& text) {
  // Takes the last exit line in the tail. When there is none, or when it starts the text, there is
  // no line before it to use.
  const size_t exit_line = text.rfind("exit code 0x");
  if (exit_line == std::string::npos || exit_line == 0) return {};
  // The line before it, without its newline.
  const size_t end = exit_line - 1;
  // Trace for "boot\nno config\nexit code 0x1": exit_line is 15, end is 14, and the newline found
  // at 4 makes begin 5, so the line is "no config". When end is 0, the line is empty.
  const size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  const size_t begin = newline == std::string::npos ? 0 : newline + 1;
  const std::string line = text.substr(begin, end - begin);
  // The exit line of an earlier run gives no reason for this one.
  return line.starts_with("exit code 0x") ? std::string() : line;
}

}  // namespace mk900sc
