// The registry: hierarchical keys holding typed values, kept in an SQLite
// database in the system root (SystemRoot::registry_db()).
//
// - Hives: HKEY_LOCAL_MACHINE, the machine's settings, which only the root's
//   owner may change (the members of a shared root read them; a change gives
//   ERROR_ACCESS_DENIED), and HKEY_CURRENT_USER, each user's own, kept in a
//   database of that user's (SystemRoot::users_dir()). HKEY_CLASSES_ROOT is a
//   view of HKLM\SOFTWARE\Classes overlaid by HKCU\Software\Classes: reads
//   look at the user's key first, enumerations merge both, writes go to the
//   user's key when it exists there and to the machine's key otherwise, and
//   a delete removes the key or value from both.
// - Key and value names compare without regard to ASCII case and keep the
//   case they were created with. The empty value name is the default value.
// - Names and string data are UTF-8 here; query_value() and set_value() use
//   the Windows data layout (UTF-16 strings with their terminators), as the
//   callers that check sizes and terminators expect.
// - Results are Windows error numbers, as the Reg* calls give them.
// - Several processes may use one database at once: every call is one
//   transaction, and what a call committed survives a crash of its process.
// - A database connection is opened lazily per database path, so a process
//   that changes MK900_ROOT gets the registry of the new root. An open key
//   stays bound to the database it was opened in. Keys do not survive fork():
//   in a child, a key inherited from the parent reports ERROR_INVALID_HANDLE;
//   keys opened in the child itself work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

using REGSAM = DWORD;

// Value types, with their Windows numbers.
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights. Reads need KEY_QUERY_VALUE, writes and deletes of values
// KEY_SET_VALUE, new subkeys KEY_CREATE_SUB_KEY, subkey enumeration
// KEY_ENUMERATE_SUB_KEYS; otherwise ERROR_ACCESS_DENIED. Opening an existing
// subkey and deleting a subkey need no right on the parent handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
// There is one view of the registry for 32-bit and 64-bit callers: these
// flags are accepted and have no effect.
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

// A typed read found the value with another type.
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

namespace platform {

// The longest key name component and value name, in UTF-16 units.
inline constexpr size_t kMaxRegKeyNameLength = 255;
inline constexpr size_t kMaxRegValueNameLength = 16383;

enum class RegRoot { classes_root, current_user, local_machine };

namespace detail {
class RegistryStore;
struct StoredValue;
}  // namespace detail

// An open registry key. Move-only; the handle closes when the object goes.
// A RegKey made from a RegRoot is that predefined key: always open, with
// every right, in the registry of the current root.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegRoot root);  // NOLINT(google-explicit-constructor): stands for the predefined HKEY values
  ~RegKey();
  RegKey(RegKey&&) noexcept;
  RegKey& operator=(RegKey&&) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens `sub_key` (backslash-separated; "" opens `parent` again) below
  // `parent`. ERROR_FILE_NOT_FOUND when it does not exist. On failure this
  // key is left closed. `parent` may be this key.
  LONG open(const RegKey& parent, std::string_view sub_key, REGSAM access = KEY_READ);
  // Opens `sub_key`, creating it and any missing keys on its path;
  // `*created` tells whether the key was new.
  LONG create(const RegKey& parent, std::string_view sub_key, REGSAM access = KEY_ALL_ACCESS, bool* created = nullptr);
  void close();
  bool is_open() const { return open_; }

  // Raw read with RegQueryValueEx semantics, data in the Windows layout:
  // `data` null and `size` given asks for the size; a `*size` too small
  // gives ERROR_MORE_DATA with `*size` set to the size needed; a missing
  // value gives ERROR_FILE_NOT_FOUND. `type` may be null.
  LONG query_value(std::string_view name, DWORD* type, BYTE* data, DWORD* size) const;
  // Raw write with RegSetValueEx semantics. String types take UTF-16 data
  // (an even size; the terminator may be included); REG_DWORD needs 4 bytes
  // and REG_QWORD 8. Malformed data gives ERROR_INVALID_PARAMETER.
  LONG set_value(std::string_view name, DWORD type, const BYTE* data, DWORD size);

  // Typed reads: ERROR_UNSUPPORTED_TYPE when the value has another type.
  // Strings accept REG_SZ and REG_EXPAND_SZ (not expanded) and end at the
  // first NUL.
  LONG get_string(std::string_view name, std::string& value) const;
  LONG get_string(std::string_view name, std::u16string& value) const;
  LONG get_multi_string(std::string_view name, std::vector<std::string>& value) const;
  LONG get_dword(std::string_view name, DWORD& value) const;
  LONG get_qword(std::string_view name, ULONGLONG& value) const;
  LONG get_binary(std::string_view name, std::vector<BYTE>& value) const;

  // Typed writes. `type` of set_string is REG_SZ or REG_EXPAND_SZ. Strings
  // must be valid UTF-8 without NUL; multi-string entries must not be empty.
  LONG set_string(std::string_view name, std::string_view value, DWORD type = REG_SZ);
  LONG set_string(std::string_view name, std::u16string_view value, DWORD type = REG_SZ);
  LONG set_multi_string(std::string_view name, const std::vector<std::string>& value);
  LONG set_dword(std::string_view name, DWORD value);
  LONG set_qword(std::string_view name, ULONGLONG value);
  LONG set_binary(std::string_view name, const std::vector<BYTE>& value);

  LONG delete_value(std::string_view name);
  // Deletes `sub_key` (not empty) with all its subkeys and values.
  LONG delete_key(std::string_view sub_key);

  // Enumeration by index from 0; ERROR_NO_MORE_ITEMS past the end. Subkeys
  // come sorted without regard to case, values in the order they were
  // first written.
  LONG enum_key(DWORD index, std::string& name) const;
  LONG enum_value(DWORD index, std::string& name, DWORD* type = nullptr) const;

 private:
  struct Row;
  struct Rows;
  struct Stores;
  LONG bind_store(REGSAM needed, Stores& stores) const;
  LONG locate(const Stores& stores, Rows& rows) const;
  LONG open_or_create(const RegKey& parent, std::string_view sub_key, REGSAM access, bool create, bool* created);
  LONG read_stored(std::string_view name, detail::StoredValue& value) const;
  LONG write_stored(std::string_view name, const detail::StoredValue& value);

  // The key's row and, for a key of the classes view present in both hives,
  // the machine's row that the user's row overlays (0 when there is none),
  // each with the database that holds it.
  std::shared_ptr<detail::RegistryStore> store_;
  std::shared_ptr<detail::RegistryStore> fallback_store_;
  int64_t primary_ = 0;
  int64_t fallback_ = 0;
  REGSAM access_ = 0;
  bool open_ = false;
  bool predefined_ = false;
  RegRoot root_ = RegRoot::local_machine;
};

}  // namespace platform

inline constexpr platform::RegRoot HKEY_CLASSES_ROOT = platform::RegRoot::classes_root;
inline constexpr platform::RegRoot HKEY_CURRENT_USER = platform::RegRoot::current_user;
inline constexpr platform::RegRoot HKEY_LOCAL_MACHINE = platform::RegRoot::local_machine;
