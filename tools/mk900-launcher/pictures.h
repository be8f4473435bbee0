// The module's three pictures (GetPresentation 0 to 2) as PNG files with
// their transparency, read out of the icons the picture objects hold.
#pragma once

#include <filesystem>
#include <string>

#include "launcher/hardware_interface.h"

namespace launcherhost {

// Writes "<folder>/<short name>-<index>.png" for each picture, making the
// folder as make_output_folder() does (output_file.h); false with `error`
// naming the folder, picture or file that failed.
bool write_pictures(IHardwareInterface& module, const std::string& short_name, const std::filesystem::path& folder,
                    std::string& error);

}  // namespace launcherhost
