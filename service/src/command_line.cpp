/*
 * Joins the program's arguments into one line, picks the action the line asks for, and derives an
 * exit status from a result code.
 */
#include "service/command_line.h"

#include <array>
#include <utility>

#include "platform/wide_string.h"

namespace mk900service {
namespace {

constexpr std::array<std::pair<std::u16string_view, CommandAction>, 4> kRegistrationSwitches = {{
    {u"UnregServer", CommandAction::kUnregServer},
    {u"RegServer", CommandAction::kRegServer},
    {u"UnregServerPerUser", CommandAction::kUnregServerPerUser},
    {u"RegServerPerUser", CommandAction::kRegServerPerUser},
}};

// The word that starts at `start`, up to a blank, a tab or the end.
std::u16string_view word_at(std::u16string_view line, size_t start) {
  const size_t end = line.find_first_of(u" \t", start);
  return line.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
}

// Calls `match` with each switch word in the line's order until it says yes.
template <class Match>
bool find_switch(std::u16string_view line, Match match) {
  // A marker counts anywhere in the line, not only after a blank, and the word that follows it
  // must match whole.
  for (size_t at = line.find_first_of(u"-/"); at != std::u16string_view::npos; at = line.find_first_of(u"-/", at + 1)) {
    if (match(word_at(line, at + 1))) return true;
  }
  return false;
}

}  // namespace

std::u16string join_arguments(int argc, char** argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += u' ';
    line += platform::to_utf16(argv[i]);
  }
  return line;
}

// The first registration switch in line order wins, matched without regard to case. "Service"
// counts only when no registration switch is present, so "-Service /RegServer" gives kRegServer;
// with no matching switch the action stays kStart.
CommandAction scan_command_line(std::u16string_view line) {
  CommandAction action = CommandAction::kStart;
  find_switch(line, [&](std::u16string_view word) {
    for (const auto& [name, switch_action] : kRegistrationSwitches) {
      if (platform::equal_ignore_case_ascii(word, name)) {
        action = switch_action;
        return true;
      }
    }
    return false;
  });
  if (action == CommandAction::kStart &&
      find_switch(line, [](std::u16string_view word) { return platform::equal_ignore_case_ascii(word, u"Service"); })) {
    action = CommandAction::kService;
  }
  return action;
}

// Keeps the code's low byte as the status, but a nonzero code whose low byte is 0 becomes 1 so it
// still reads as an error: 0x80070005 gives 5, 0x80070100 gives 1.
int exit_status(HRESULT code) {
  const int low = static_cast<int>(static_cast<uint32_t>(code) & 0xFF);
  return code != 0 && low == 0 ? 1 : low;
}

}  // namespace mk900service
