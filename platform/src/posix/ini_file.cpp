/*
 * Reads and edits INI-style profile files. Each call reads the whole file into lines, parses lines
 * on demand with parse_line, and matches section and key names with ASCII case folding. Writes go
 * through edit_file, which holds an exclusive flock on the file's folder, rereads the lines,
 * applies a change, and rewrites the file only when the change reports an edit. A bare file name
 * is placed under SystemRoot::windows_dir().
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/file_replacement.h"
#include "platform/system_root.h"
#include "platform/unix_socket.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Only spaces and tabs are trimmed; read_lines has already removed the line ends.
constexpr std::string_view kBlanks = " \t";
// Skipped at the very start of the file, so it is never part of the first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trim_right(std::string_view text) {
  const size_t end = text.find_last_not_of(kBlanks);
  // An all-blank text yields an empty view, never a view of blanks.
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kBlanks);
  return begin == std::string_view::npos ? std::string_view() : trim_right(text.substr(begin));
}

// Folds ASCII letters only, so the bytes of any other character must match exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// One line of the file, as the profile functions see it. The views point
// into the line's text.
struct Line {
  enum class Kind { other, section, entry };
  Kind kind = Kind::other;
  std::string_view name;   // section name or key
  std::string_view value;  // the text after '=', trimmed, quotes kept
  // Tells a bare "key" line from "key=", so section() can reproduce either form.
  bool has_equals = false;
};

Line parse_line(std::string_view raw) {
  std::string_view text = trim(raw);
  Line line;
  if (text.empty() || text.front() == ';') return line;
  if (text.front() == '[') {
    text.remove_prefix(1);
    line.kind = Line::Kind::section;
    // The name ends at the first ']', or runs to the end of the line when there is none: "[ Foo
    // ]x" gives "Foo".
    line.name = trim(text.substr(0, text.find(']')));
    return line;
  }
  line.kind = Line::Kind::entry;
  const size_t equals = text.find('=');
  // Without '=', substr with npos takes the whole text, so a bare "key" line still counts as an
  // entry with an empty value.
  line.name = trim(text.substr(0, equals));
  if (equals != std::string_view::npos) {
    line.value = trim(text.substr(equals + 1));
    line.has_equals = true;
  }
  return line;
}

std::string_view unquote(std::string_view value) {
  // Strips one matching pair only: "'abc'" gives abc, while "\"abc'" and a lone quote character
  // stay unchanged.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The file's lines without their line ends (LF or CR LF); none when the file
// cannot be read.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  if (!in) return lines;
  std::ostringstream content;
  content << in.rdbuf();
  std::string_view text = content.view();
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  // A trailing newline adds no empty last line: "a\r\nb\n" gives the lines a and b.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Lines (header, end) of the first section of `name`.
struct SectionRange {
  size_t header;
  size_t end;
};

std::optional<SectionRange> find_section(const std::vector<std::string>& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line line = parse_line(lines[i]);
    if (line.kind != Line::Kind::section || !equal_ignore_case(line.name, name)) continue;
    size_t end = i + 1;
    while (end < lines.size() && parse_line(lines[end]).kind != Line::Kind::section) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

// Index of the first line of `key` in the section, or the section's end.
size_t find_entry(const std::vector<std::string>& lines, const SectionRange& range, std::string_view key) {
  for (size_t i = range.header + 1; i < range.end; ++i) {
    const Line line = parse_line(lines[i]);
    // Only the first matching key counts, for reads and writes alike; later duplicates are passed
    // over.
    if (line.kind == Line::Kind::entry && equal_ignore_case(line.name, key)) return i;
  }
  return range.end;
}

bool fail(DWORD error) {
  set_last_error(error);
  return false;
}

bool fail_errno() { return fail(win32_error_from_errno(errno)); }

// Writes `lines` in place of the file's content, keeping its permissions.
bool write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::string content;
  // Every line is written with CR LF, so a file that used bare LF line ends is converted.
  for (const std::string& line : lines) content.append(line).append("\r\n");
  struct stat old_stat;
  // Keeps the permission bits, including the set-ID and sticky bits, of an existing file; a new
  // file gets 0644.
  const unsigned mode = ::stat(path.c_str(), &old_stat) == 0 ? (old_stat.st_mode & 07777) : 0644;
  return replace_file(path, {reinterpret_cast<const BYTE*>(content.data()), content.size()}, mode);
}

// Applies `change` to the file's lines under a lock on its folder, so that
// writers in other processes do not lose each other's changes. `change`
// returns whether it changed anything; an unchanged file is not rewritten.
bool edit_file(const fs::path& path, const std::function<bool(std::vector<std::string>&)>& change) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A missing folder maps to ERROR_PATH_NOT_FOUND, and any other errno goes through
  // win32_error_from_errno.
  if (dir.get() < 0) return errno == ENOENT ? fail(ERROR_PATH_NOT_FOUND) : fail_errno();
  while (::flock(dir.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  // The file is read only after the lock is taken, so the change works on the latest contents.
  std::vector<std::string> lines = read_lines(path);
  // Returns success without writing when nothing changed, as when a missing key is deleted.
  if (!change(lines)) return true;
  return write_lines(path, lines);  // the lock ends when `dir` closes
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool valid_section(std::string_view section) {
  // A ']' is refused because parse_line would cut the name there.
  return !section.empty() && !has_line_break(section) && section.find(']') == std::string_view::npos;
}

bool valid_key(std::string_view key) {
  // '=' would split the key, a leading ';' would turn the line into a comment, and a leading '['
  // would make it a header.
  return !key.empty() && !has_line_break(key) && key.find('=') == std::string_view::npos && key.front() != ';' &&
         key.front() != '[';
}

}  // namespace

IniFile::IniFile(fs::path file) : path_(file.has_parent_path() ? std::move(file) : SystemRoot::windows_dir() / file) {}

IniFile IniFile::windows_ini() { return IniFile("win.ini"); }

std::string IniFile::get_string(std::string_view section, std::string_view key, std::string_view default_value) const {
  const std::vector<std::string> lines = read_lines(path_);
  if (auto range = find_section(lines, trim(section))) {
    const size_t index = find_entry(lines, *range, trim(key));
    // A matching line with no '=' returns an empty string, not the default.
    if (index != range->end) return std::string(unquote(parse_line(lines[index]).value));
  }
  // The default has only its trailing blanks removed.
  return std::string(trim_right(default_value));
}

UINT IniFile::get_int(std::string_view section, std::string_view key, INT default_value) const {
  const std::string text = get_string(section, key);
  if (text.empty()) return static_cast<UINT>(default_value);
  std::string_view rest = text;
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
  const bool negative = rest.starts_with('-');
  if (negative || rest.starts_with('+')) rest.remove_prefix(1);
  UINT value = 0;  // wraps around as a 32-bit value, as the Windows call does
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    // Parsing stops at the first non-digit: "12ab" gives 12, and "-5" gives 0u - 5, which read as
    // INT is -5.
    value = value * 10 + static_cast<UINT>(c - '0');
  }
  return negative ? 0u - value : value;
}

std::vector<std::string> IniFile::section_names() const {
  std::vector<std::string> names;
  for (const std::string& text : read_lines(path_)) {
    const Line line = parse_line(text);
    if (line.kind != Line::Kind::section) continue;
    bool seen = false;
    // Names are deduplicated case-insensitively, keeping the first spelling seen.
    for (const std::string& name : names) seen = seen || equal_ignore_case(name, line.name);
    if (!seen) names.emplace_back(line.name);
  }
  return names;
}

std::vector<std::string> IniFile::key_names(std::string_view section) const {
  std::vector<std::string> names;
  const std::vector<std::string> lines = read_lines(path_);
  if (auto range = find_section(lines, trim(section))) {
    for (size_t i = range->header + 1; i < range->end; ++i) {
      const Line line = parse_line(lines[i]);
      // Duplicate keys and keys without '=' are all listed.
      if (line.kind == Line::Kind::entry) names.emplace_back(line.name);
    }
  }
  return names;
}

std::vector<std::string> IniFile::section(std::string_view section) const {
  std::vector<std::string> entries;
  const std::vector<std::string> lines = read_lines(path_);
  if (auto range = find_section(lines, trim(section))) {
    for (size_t i = range->header + 1; i < range->end; ++i) {
      const Line line = parse_line(lines[i]);
      if (line.kind != Line::Kind::entry) continue;
      std::string entry(line.name);
      // Rebuilt from the trimmed name and value, quotes kept, so blanks around '=' are dropped.
      if (line.has_equals) entry.append("=").append(line.value);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  if (!valid_section(section) || !valid_key(key) || has_line_break(value)) return fail(ERROR_INVALID_PARAMETER);
  return edit_file(path_, [&](std::vector<std::string>& lines) {
    auto range = find_section(lines, section);
    if (!range) {
      // A missing section is appended at the end of the file with its key, which creates the file
      // when it is absent.
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(std::string(key) + "=" + std::string(value));
      return true;
    }
    const size_t index = find_entry(lines, *range, key);
    if (index != range->end) {
      // Keep the key as it was first written.
      lines[index] = std::string(parse_line(lines[index]).name) + "=" + std::string(value);
      return true;
    }
    // A new key goes after the section's last line that is not blank.
    size_t at = range->end;
    while (at > range->header + 1 && trim(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + std::string(value));
    return true;
  });
}

bool IniFile::delete_key(std::string_view section, std::string_view key) {
  section = trim(section);
  key = trim(key);
  if (!valid_section(section) || !valid_key(key)) return fail(ERROR_INVALID_PARAMETER);
  return edit_file(path_, [&](std::vector<std::string>& lines) {
    auto range = find_section(lines, section);
    if (!range) return false;
    const size_t index = find_entry(lines, *range, key);
    if (index == range->end) return false;
    // Only the first occurrence of the key is removed.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  });
}

bool IniFile::delete_section(std::string_view section) {
  section = trim(section);
  if (!valid_section(section)) return fail(ERROR_INVALID_PARAMETER);
  return edit_file(path_, [&](std::vector<std::string>& lines) {
    auto range = find_section(lines, section);
    if (!range) return false;
    // Removes the header and its body; a later section with the same name stays.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                lines.begin() + static_cast<std::ptrdiff_t>(range->end));
    return true;
  });
}

}  // namespace platform
