// The model's text control interface: one command line in, reply text out
// ("ok", a listing, or "error: ..."). "help" lists the commands.
#pragma once

#include <string>
#include <string_view>

namespace devsim {

class Device;

std::string run_control(Device& device, std::string_view command_line);

}  // namespace devsim
