/*
 * Builds maker program-folder paths below the program-files folder and rejects sub-names that are
 * not one plain folder level. IsWow64System always reports false, and the x86 lookup returns the
 * native path.
 */
#include "maker_folders.h"

#include <filesystem>
#include <system_error>

#include "common/utilities.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

bool IsWow64System() { return false; }

bool IsPlainFolderName(std::u16string_view name) {
  if (name == u"." || name == u"..") return false;
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

bool GetMakerProgramFolder(const std::u16string& sub, std::u16string& out) {
  if (!IsPlainFolderName(sub)) return false;
  const std::filesystem::path folder = platform::SystemRoot::program_files_dir();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
  std::u16string text = platform::to_utf16(folder.string());
  if (text.back() != u'/') text += u'/';
  out = text + kMakerFolder + u'/' + sub + u'/';
  return true;
}

bool GetMakerProgramFolderX86(const std::u16string& sub, std::u16string& out) {
  // Without WOW64 the 32-bit folder is the native one.
  return GetMakerProgramFolder(sub, out);
}
