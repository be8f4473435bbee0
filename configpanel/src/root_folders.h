// Windows paths that name the system drive's own folders. The system root
// stands in for the system drive: its Windows, Program Files and
// ProgramData folders are the machine's, so a value written on Windows
// ("C:\Program Files\Halvorn\MK900\") names the root's folder, not one of
// the other drive folders ("drives/c") where LinuxPathFromWindows puts
// drive paths.
#pragma once

#include <filesystem>
#include <string_view>

// `path` (Windows form) in the root's own folder when it lies on drive C:
// below "Windows", "Program Files", "Program Files (x86)" (the same folder:
// there is no WOW64) or "ProgramData", compared without case as Windows
// does; otherwise as LinuxPathFromWindows maps it.
std::filesystem::path RootPathFromWindows(std::u16string_view path);
