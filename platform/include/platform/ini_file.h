// INI files read and written as the Windows profile functions do.
//
// - Sections and keys compare without regard to ASCII case; the first
//   section and the first key of a name count.
// - Lines are trimmed of blanks; lines starting with ';' are comments; a
//   value enclosed in a matching pair of quotes (" or ') is read without them.
// - Every call reads the file afresh; a missing file reads as empty. A write
//   replaces the file at once (a reader sees the old or the new file, never a
//   mix) and writes of several processes to one folder are serialised.
// - Files are UTF-8; written lines end in CR LF.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

class IniFile {
 public:
  // A bare file name ("HWProps.ini") names a file of the Windows folder; a
  // path with a folder is used as it stands.
  explicit IniFile(std::filesystem::path file);
  // The Windows INI file, "win.ini" in the Windows folder.
  static IniFile windows_ini();

  const std::filesystem::path& path() const { return path_; }

  // GetPrivateProfileString: the key's value, or `default_value` with its
  // trailing blanks removed when the section or key is absent.
  std::string get_string(std::string_view section, std::string_view key, std::string_view default_value = {}) const;
  // GetPrivateProfileInt: `default_value` when the key is absent or empty;
  // otherwise leading blanks, an optional sign and the decimal digits up to
  // the first other character ("0x10" reads 0, "abc" reads 0).
  UINT get_int(std::string_view section, std::string_view key, INT default_value) const;
  // GetPrivateProfileSectionNames: each section name once, in file order.
  std::vector<std::string> section_names() const;
  // GetPrivateProfileString with no key: the section's key names.
  std::vector<std::string> key_names(std::string_view section) const;
  // GetPrivateProfileSection: the section's lines as "key=value" (or the bare
  // text of a line without '='), comments and blank lines left out.
  std::vector<std::string> section(std::string_view section) const;

  // WritePrivateProfileString: sets the key, creating the file, the section
  // and the key as needed. Section and key must be non-empty; no name or
  // value may hold a line break, a section no ']' and a key no '='. Returns
  // false and sets last_error() on failure.
  bool write_string(std::string_view section, std::string_view key, std::string_view value);
  // WritePrivateProfileString with no value: removes the key (true also when
  // it was not there).
  bool delete_key(std::string_view section, std::string_view key);
  // WritePrivateProfileString with no key: removes the section and its lines.
  bool delete_section(std::string_view section);

 private:
  std::filesystem::path path_;
};

}  // namespace platform
