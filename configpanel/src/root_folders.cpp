/*
 * Maps a Windows path to a local one: when the first folder after C: is a listed system folder,
 * the rest is rebuilt under the matching platform folder; any other path goes to
 * LinuxPathFromWindows.
 */
#include "root_folders.h"

#include <QtCore/QString>
#include <array>

#include "common/utilities.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace {

struct RootFolder {
  const char* name;  // on the system drive
  std::filesystem::path (*folder)();
};
// Both Program Files names lead to the same platform folder.
const std::array<RootFolder, 4> kRootFolders = {{
    {"Windows", &platform::SystemRoot::windows_dir},
    {"Program Files", &platform::SystemRoot::program_files_dir},
    {"Program Files (x86)", &platform::SystemRoot::program_files_dir},
    {"ProgramData", &platform::SystemRoot::common_app_data_dir},
}};

}  // namespace

std::filesystem::path RootPathFromWindows(std::u16string_view path) {
  const QString text = QString::fromStdU16String(std::u16string(path)).replace('\\', '/');
  if (text.startsWith("C:/", Qt::CaseInsensitive)) {
    const QString rest = text.mid(3);
    const qsizetype end = rest.indexOf('/');
    const QString first = end < 0 ? rest : rest.left(end);
    for (const RootFolder& root : kRootFolders) {
      if (first.compare(QLatin1String(root.name), Qt::CaseInsensitive) != 0) continue;
      const std::filesystem::path folder = root.folder();
      // For example C:\Program Files\App\x becomes program_files_dir()/App/x, and C:\Windows alone
      // gives windows_dir() itself.
      return end < 0 ? folder : folder / rest.mid(end + 1).toStdString();
    }
  }
  return std::filesystem::path(platform::to_utf8(LinuxPathFromWindows(path)));
}
