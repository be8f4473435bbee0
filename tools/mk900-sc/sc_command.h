// The command line of mk900-sc, parsed into the one service-manager call it
// asks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace mk900sc {

enum class Action { create, start, query, control, remove };

struct Command {
  Action action = Action::query;
  std::string name;
  std::string image_path;  // create
  // control (stop and interrogate are controls too), with its event data.
  DWORD control = 0;
  DWORD event_type = 0;
  std::vector<BYTE> event_data;
};

// std::nullopt for a command line that is not one of the usage's forms,
// with `error` naming what is wrong with it.
std::optional<Command> parse_command(const std::vector<std::string>& args, std::string& error);

// The words for a Windows error number the service manager answers, with
// the number: "the service does not exist (error 1060)".
std::string error_text(DWORD error);

// The reason a service that stopped as it started gives in its log `text`:
// the last line before its exit line ("exit code 0x..."); empty when it
// gave none.
std::string start_failure_reason(const std::string& text);

}  // namespace mk900sc
