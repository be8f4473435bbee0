/*
 * Provides shared helpers: C-locale wide formatting, a message-pumping wait that honours a
 * timeout, small wide-string edits, prepending a folder to the Path variable, and turning
 * Windows-style paths into paths under the platform system root. GetCommonFilesDir computes the
 * common-files folder and stores it in a mutex-guarded static buffer. CommonFilesDirBuffer hands
 * out a copy of that buffer, and PrependToPath reads it, so GetCommonFilesDir has to run first, as
 * AddCommonFilesToPath does. Directory creation maps the path through LinuxPathFromWindows, then
 * creates each missing parent in turn and can widen group permissions on what it made.
 */
#include "common/utilities.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <mutex>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/wformat.h"
#include "platform/wide_string.h"

namespace fs = std::filesystem;

namespace {

// GetCommonFilesDir refuses a folder whose length in UTF-16 units, trailing slash included, is
// this or more.
constexpr size_t kMaxCommonFilesBuffer = 260;
// Environment names are case-sensitive on Linux, so this names exactly "Path", not "PATH".
constexpr char16_t kPathVariable[] = u"Path";
// Each wait of WaitWithMessageLoop once the caller's time is used up.
constexpr DWORD kWaitAfterTimeUsedUpMs = 50;

// The module's instance handle as SetModuleInstance stored it.
std::atomic<void*> module_instance{nullptr};

// A function-local static is built on first use, so the mutex exists before any caller, whatever
// the order of static initialisation.
std::mutex& common_files_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds the folder last stored by GetCommonFilesDir and stays empty until a call succeeds; in this
// file it is touched only under common_files_mutex.
std::u16string& common_files_buffer() {
  static std::u16string buffer;
  return buffer;
}

bool is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

// Adds '/' unless the text already ends in '/' or '\\'; an empty folder becomes "/".
std::u16string with_trailing_separator(std::u16string folder) {
  if (folder.empty() || !is_separator(folder.back())) folder.push_back(u'/');
  return folder;
}

std::u16string folder_text(const fs::path& folder) { return platform::to_utf16(folder.string()); }

// For a common-files folder "/r/common" this gives "/r/common/" followed by kMakerFolder and a
// final '/'.
std::u16string maker_folder_under(const fs::path& folder) {
  return with_trailing_separator(folder_text(folder)) + kMakerFolder + u"/";
}

// Returns null when the variable is unset; the returned pointer belongs to the environment, and a
// later setenv can invalidate it.
const char* env_get(const char16_t* name) { return std::getenv(platform::to_utf8(platform::wide_view(name)).c_str()); }

// The overwrite flag 1 replaces any existing value; the result is true only when setenv returns 0.
bool env_set(const char16_t* name, std::u16string_view value) {
  return ::setenv(platform::to_utf8(platform::wide_view(name)).c_str(), platform::to_utf8(value).c_str(), 1) == 0;
}

// The error_code overload turns a missing path or a stat failure into false instead of throwing.
bool is_directory(const std::u16string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(platform::to_utf8(path)), ec);
}

}  // namespace

std::u16string FormatStringC(const char16_t* format, ...) {
  if (format == nullptr) return {};
  va_list args;
  va_start(args, format);
  std::u16string text = platform::vformat_wide(platform::FormatLocale::c, format, args);
  va_end(args);
  return text;
}

// Returns 0 without writing when the buffer is null, the size is 0 or the format is null.
int FormatBufferC(char16_t* buffer, size_t size, const char16_t* format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const int written = platform::vformat_wide_to(buffer, size, platform::FormatLocale::c, format, args);
  va_end(args);
  // A text that did not fit is cut and terminated; report what was written.
  return written >= 0 ? written : static_cast<int>(platform::wide_length(buffer));
}

// Waits on one object while pumping messages. A return of kCallRan restarts the wait with the time
// left, measured with tick_count64. Once that time is spent, the loop keeps waiting in 50 ms
// slices until any other result comes back. For example, with a 200 ms timeout, a call after 120
// ms leaves 80 ms; a second call after 90 ms sets used_up.
DWORD WaitWithMessageLoop(platform::Waitable& object, DWORD timeout_ms) {
  platform::Waitable* const objects[] = {&object};
  // One past the index of the only object; every other result ends the loop and is returned as it
  // is.
  constexpr DWORD kCallRan = WAIT_OBJECT_0 + 1;
  DWORD remaining = timeout_ms;
  bool used_up = false;
  for (;;) {
    const ULONGLONG start = platform::tick_count64();
    const DWORD result = platform::pumping_wait(objects, used_up ? kWaitAfterTimeUsedUpMs : remaining);
    if (result != kCallRan) return result;
    // An INFINITE timeout is never decremented, so it stays infinite across restarts.
    if (used_up || remaining == INFINITE) continue;
    const ULONGLONG spent = platform::tick_count64() - start;
    // The cast cannot truncate here, because spent is below a DWORD value.
    if (spent < remaining) {
      remaining -= static_cast<DWORD>(spent);
    } else {
      used_up = true;
    }
  }
}

void SetModuleInstance(void* instance) { module_instance.store(instance); }

// Edits a null-terminated text in place and returns the number of replacements; a null text gives
// 0, and from == u'\0' never matches because the loop stops at the terminator.
int ReplaceChar(char16_t* text, char16_t from, char16_t to) {
  int count = 0;
  for (char16_t* c = text; c != nullptr && *c != u'\0'; ++c) {
    if (*c == from) {
      *c = to;
      ++count;
    }
  }
  return count;
}

// Upper-cases ASCII letters only, so "ab1é" becomes "AB1é".
std::u16string ToUpper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

// On failure the buffer keeps whatever text it held before; the lock covers only the store.
bool GetCommonFilesDir() {
  std::u16string folder = maker_folder_under(platform::SystemRoot::common_files_dir());
  if (folder.size() >= kMaxCommonFilesBuffer) return false;
  std::lock_guard lock(common_files_mutex());
  common_files_buffer() = std::move(folder);
  return true;
}

// Returns a copy under the lock, so a later GetCommonFilesDir cannot change text a caller already
// holds; the copy is empty before any success.
std::u16string CommonFilesDirBuffer() {
  std::lock_guard lock(common_files_mutex());
  return common_files_buffer();
}

// The marker variable records that the prepend was done, so a second call with the same marker
// returns true without touching Path. Returns false when the marker is null, Path is unset or a
// setenv fails.
bool PrependToPath(const char16_t* marker) {
  if (marker == nullptr) return false;
  if (env_get(marker) != nullptr) return true;
  const char* old_path = env_get(kPathVariable);
  if (old_path == nullptr) return false;
  // With buffer "/r/common/M/" and Path "a;b", the new value is "/r/common/M/;a;b".
  const std::u16string path = CommonFilesDirBuffer() + u";" + platform::to_utf16(old_path);
  if (!env_set(kPathVariable, path)) return false;
  // The marker is set only after Path changed, so a failed Path update leaves it unset and a later
  // call tries again.
  return env_set(marker, u"true");
}

// Short-circuit evaluation leaves Path alone when the folder cannot be stored.
bool AddCommonFilesToPath(const char16_t* marker) { return GetCommonFilesDir() && PrependToPath(marker); }

// Writes "<app data>/<company>/" plus the trimmed and converted sub folder and a '/' into out,
// even when creation then fails. A sub of "\\Diag\\Logs\\" gives ".../Diag/Logs/", and an empty
// sub stops at the company folder.
bool GetCommonAppDataDir(const char16_t* company, const char16_t* sub, std::u16string& out, bool create, bool grant) {
  out = with_trailing_separator(folder_text(platform::SystemRoot::common_app_data_dir())) +
        std::u16string(platform::wide_view(company)) + u"/";
  std::u16string_view rest = platform::wide_view(sub);
  // At most one separator is removed at each end, so "//x" keeps one.
  if (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
  if (!rest.empty()) out += LinuxPathFromWindows(rest) + u"/";
  // Clears the last error before any creation is attempted.
  platform::set_last_error(ERROR_SUCCESS);
  return create ? CreateDirectoryChain(out, grant) : true;
}

// Only the part up to and including the last '/' is created, so "/a/b/f.txt" makes "/a" and then
// "/a/b". Grant applies only to folders this call created. A path without '/' returns false.
bool CreateDirectoryChain(const std::u16string& path, bool grant) {
  const std::u16string linux_path = LinuxPathFromWindows(path);
  const size_t last = linux_path.rfind(u'/');
  if (last == std::u16string::npos) return false;
  const std::u16string directory = linux_path.substr(0, last + 1);
  if (is_directory(directory)) return true;
  // The search starts at index 1, so a leading root '/' never yields an empty prefix.
  for (size_t end = directory.find(u'/', 1); end != std::u16string::npos; end = directory.find(u'/', end + 1)) {
    const std::u16string prefix = directory.substr(0, end);
    if (is_directory(prefix)) continue;
    // A failed mkdir is not reported by itself; the final is_directory check decides the result,
    // so a folder that some other process made also counts.
    if (::mkdir(platform::to_utf8(prefix).c_str(), 0755) == 0 && grant) GrantUsersAccess(prefix);
  }
  return is_directory(directory);
}

// Adds group read, write and execute to the existing permission bits. Because it uses lstat, a
// symbolic link counts as not a directory and gets false.
bool GrantUsersAccess(const std::u16string& folder) {
  const std::string path = platform::to_utf8(folder);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXG) == 0;
}

// Computes the same folder as GetCommonFilesDir, but returns it without storing it.
bool GetCommonFilesX86Dir(std::u16string& out) {
  out = maker_folder_under(platform::SystemRoot::common_files_dir());
  return true;
}

std::u16string GetFileVersionString(const std::u16string& path) {
  const auto file = platform::try_to_utf8(LinuxPathFromWindows(path));
  const auto version = file && !file->empty() ? platform::read_file_version(fs::path(*file)) : std::nullopt;
  if (!version) return u"X, X, X, X";
  return FormatStringC(u"%u, %u, %u, %u", unsigned{version->major}, unsigned{version->minor}, unsigned{version->build},
                       unsigned{version->revision});
}

// Encodes in the current C locale through wcrtomb, using the fact that wchar_t holds a full code
// point on Linux. A character that cannot be encoded becomes '?', and the shift state is reset.
std::string WideToMultiByte(std::u16string_view text) {
  std::string out;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    // A high surrogate followed by a low one is joined; for example, D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate goes through as it stands.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(code), &state);
    if (n == static_cast<size_t>(-1)) {
      out.push_back('?');
      state = {};
    } else {
      out.append(bytes, n);
    }
  }
  return out;
}

// Turns every backslash into '/'. Only a leading drive letter with ':' is remapped:
// "C:\\Data\\a.txt" becomes "<root>/drives/c/Data/a.txt", "d:" becomes "<root>/drives/d/", and any
// other path keeps its form, including relative ones.
std::u16string LinuxPathFromWindows(std::u16string_view path) {
  std::u16string out(path);
  for (char16_t& c : out) {
    if (c == u'\\') c = u'/';
  }
  const bool has_drive =
      out.size() >= 2 && out[1] == u':' && ((out[0] >= u'a' && out[0] <= u'z') || (out[0] >= u'A' && out[0] <= u'Z'));
  if (!has_drive) return out;
  // Upper-casing first and then shifting by 'a' - 'A' lower-cases the letter whichever case it
  // came in.
  const char16_t letter = ToUpper(out.substr(0, 1))[0] - u'A' + u'a';
  std::u16string rest = out.substr(2);
  if (rest.empty() || rest.front() != u'/') rest.insert(rest.begin(), u'/');
  return with_trailing_separator(folder_text(platform::SystemRoot::root() / "drives")) + letter + rest;
}
