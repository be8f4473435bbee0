// The service program's command line: its arguments joined by single
// blanks, scanned for switches. A switch is the word after any "-" or "/"
// (up to a blank, a tab or the end), compared without regard to case. The
// first of the four registration words in the line is acted on; only when
// there is none does "Service" count.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace mk900service {

enum class CommandAction {
  kStart,  // no registration switch
  kUnregServer,
  kRegServer,
  kUnregServerPerUser,
  kRegServerPerUser,
  kService,
};

std::u16string join_arguments(int argc, char** argv);
CommandAction scan_command_line(std::u16string_view line);

// The process's exit status for the program's result (an HRESULT, a
// registry error or -1): its low 8 bits, as the system keeps them, or 1 for
// a failure whose low 8 bits are all zero, so that no failure reads as
// success.
int exit_status(HRESULT code);

}  // namespace mk900service
