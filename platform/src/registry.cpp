#include "platform/registry.h"

#include <cstring>

#include "platform/wide_string.h"
#include "posix/registry_store.h"
#include "registry_value.h"

namespace platform {
using detail::RegistryStore;
using detail::StoredValue;

namespace {

// The rights a key is checked against; the WOW64 view flags carry no right.
constexpr REGSAM kRightsMask = ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);

bool valid_name(std::string_view name, size_t max_units) {
  if (name.find('\0') != std::string_view::npos) return false;
  auto units = try_to_utf16(name);
  return units && units->size() <= max_units;
}

bool valid_value_name(std::string_view name) { return valid_name(name, kMaxRegValueNameLength); }

// Splits a backslash-separated key path. One trailing backslash is allowed;
// a leading one, an empty component or an invalid name is not.
LONG split_key_path(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  while (true) {
    const size_t end = path.find('\\');
    std::string_view part = path.substr(0, end);
    if (part.empty() || !valid_name(part, kMaxRegKeyNameLength)) return ERROR_INVALID_PARAMETER;
    parts.push_back(part);
    if (end == std::string_view::npos) return ERROR_SUCCESS;
    path.remove_prefix(end + 1);
  }
}

// The row at `parts` below `from`, or 0.
int64_t find_path(RegistryStore& store, int64_t from, const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts) {
    if (from == 0) break;
    from = store.find_child(from, part);
  }
  return from;
}

// How many leading components of `parts` exist below `from`.
size_t existing_depth(RegistryStore& store, int64_t from, const std::vector<std::string_view>& parts) {
  size_t depth = 0;
  for (; depth < parts.size(); ++depth) {
    from = store.find_child(from, parts[depth]);
    if (from == 0) break;
  }
  return depth;
}

int64_t create_path(RegistryStore& store, int64_t from, const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts) {
    const int64_t child = store.find_child(from, part);
    from = child != 0 ? child : store.add_child(from, part);
  }
  return from;
}

const std::vector<std::string_view> kClassesPath = {"Software", "Classes"};

}  // namespace

struct RegKey::Rows {
  int64_t primary = 0;
  int64_t fallback = 0;
};

RegKey::RegKey(RegRoot root) : access_(KEY_ALL_ACCESS), open_(true), predefined_(true), root_(root) {}

RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

void RegKey::close() { *this = RegKey(); }

LONG RegKey::bind_store(REGSAM needed, std::shared_ptr<RegistryStore>& store) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if ((access_ & needed) != needed) return ERROR_ACCESS_DENIED;
  if (!predefined_) {
    store = store_;
    return ERROR_SUCCESS;
  }
  return RegistryStore::current(store);
}

LONG RegKey::locate(RegistryStore& store, Rows& rows) const {
  if (predefined_) {
    switch (root_) {
      case RegRoot::local_machine: rows = {RegistryStore::kLocalMachine, 0}; return ERROR_SUCCESS;
      case RegRoot::current_user: rows = {RegistryStore::kCurrentUser, 0}; return ERROR_SUCCESS;
      case RegRoot::classes_root:
        rows = {find_path(store, RegistryStore::kCurrentUser, kClassesPath),
                find_path(store, RegistryStore::kLocalMachine, kClassesPath)};
    }
  } else {
    rows = {store.key_exists(primary_) ? primary_ : 0, fallback_ != 0 && store.key_exists(fallback_) ? fallback_ : 0};
  }
  if (rows.primary == 0) std::swap(rows.primary, rows.fallback);
  return rows.primary != 0 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG RegKey::open(const RegKey& parent, std::string_view sub_key, REGSAM access) {
  return open_or_create(parent, sub_key, access, false, nullptr);
}

LONG RegKey::create(const RegKey& parent, std::string_view sub_key, REGSAM access, bool* created) {
  return open_or_create(parent, sub_key, access, true, created);
}

LONG RegKey::open_or_create(const RegKey& parent, std::string_view sub_key, REGSAM access, bool create, bool* created) {
  std::vector<std::string_view> parts;
  std::shared_ptr<RegistryStore> store;
  LONG rc = split_key_path(sub_key, parts);
  if (rc == ERROR_SUCCESS) rc = parent.bind_store(0, store);
  if (rc != ERROR_SUCCESS) {
    close();
    return rc;
  }
  Rows found;
  bool is_new = false;
  auto body = [&]() -> LONG {
    Rows base;
    if (LONG error = parent.locate(*store, base)) return error;
    found = {find_path(*store, base.primary, parts), base.fallback ? find_path(*store, base.fallback, parts) : 0};
    if (found.primary == 0) std::swap(found.primary, found.fallback);
    if (found.primary != 0) return ERROR_SUCCESS;
    if (!create) return ERROR_FILE_NOT_FOUND;
    if ((parent.access_ & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    // In the classes view a new key goes to the user's hive only where the
    // user's hive holds more of its path than the machine's.
    int64_t home = base.primary;
    if (base.fallback != 0 &&
        existing_depth(*store, base.primary, parts) <= existing_depth(*store, base.fallback, parts)) {
      home = base.fallback;
    }
    found = {create_path(*store, home, parts), 0};
    is_new = true;
    return ERROR_SUCCESS;
  };
  rc = create ? store->write(body) : store->read(body);
  if (rc != ERROR_SUCCESS) {
    close();
    return rc;
  }
  if (created) *created = is_new;
  RegKey result;
  result.store_ = std::move(store);
  result.primary_ = found.primary;
  result.fallback_ = found.fallback;
  result.access_ = access & kRightsMask;
  result.open_ = true;
  *this = std::move(result);
  return ERROR_SUCCESS;
}

LONG RegKey::read_stored(std::string_view name, StoredValue& value) const {
  if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegistryStore> store;
  if (LONG rc = bind_store(KEY_QUERY_VALUE, store)) return rc;
  return store->read([&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(*store, rows)) return rc;
    const bool found =
        store->get_value(rows.primary, name, value) || (rows.fallback && store->get_value(rows.fallback, name, value));
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegKey::write_stored(std::string_view name, const StoredValue& value) {
  if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegistryStore> store;
  if (LONG rc = bind_store(KEY_SET_VALUE, store)) return rc;
  return store->write([&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(*store, rows)) return rc;
    store->put_value(rows.primary, name, value);
    return ERROR_SUCCESS;
  });
}

LONG RegKey::query_value(std::string_view name, DWORD* type, BYTE* data, DWORD* size) const {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  StoredValue value;
  if (LONG rc = read_stored(name, value)) return rc;
  const std::vector<BYTE> raw = detail::raw_from_stored(value);
  if (type) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(raw.size());
  const bool fits = *size >= needed;
  *size = needed;
  if (data == nullptr) return ERROR_SUCCESS;
  if (!fits) return ERROR_MORE_DATA;
  if (!raw.empty()) std::memcpy(data, raw.data(), raw.size());
  return ERROR_SUCCESS;
}

LONG RegKey::set_value(std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  StoredValue value;
  if (LONG rc = detail::stored_from_raw(type, data, size, value)) return rc;
  return write_stored(name, value);
}

LONG RegKey::get_string(std::string_view name, std::string& value) const {
  StoredValue stored;
  if (LONG rc = read_stored(name, stored)) return rc;
  if (stored.type != REG_SZ && stored.type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  value = detail::first_string(stored);
  return ERROR_SUCCESS;
}

LONG RegKey::get_string(std::string_view name, std::u16string& value) const {
  std::string text;
  if (LONG rc = get_string(name, text)) return rc;
  value = to_utf16(text);
  return ERROR_SUCCESS;
}

LONG RegKey::get_multi_string(std::string_view name, std::vector<std::string>& value) const {
  StoredValue stored;
  if (LONG rc = read_stored(name, stored)) return rc;
  if (stored.type != REG_MULTI_SZ) return ERROR_UNSUPPORTED_TYPE;
  value = detail::split_multi_string(stored.text);
  return ERROR_SUCCESS;
}

LONG RegKey::get_dword(std::string_view name, DWORD& value) const {
  StoredValue stored;
  if (LONG rc = read_stored(name, stored)) return rc;
  if (stored.type != REG_DWORD) return ERROR_UNSUPPORTED_TYPE;
  value = static_cast<DWORD>(stored.number);
  return ERROR_SUCCESS;
}

LONG RegKey::get_qword(std::string_view name, ULONGLONG& value) const {
  StoredValue stored;
  if (LONG rc = read_stored(name, stored)) return rc;
  if (stored.type != REG_QWORD) return ERROR_UNSUPPORTED_TYPE;
  value = stored.number;
  return ERROR_SUCCESS;
}

LONG RegKey::get_binary(std::string_view name, std::vector<BYTE>& value) const {
  StoredValue stored;
  if (LONG rc = read_stored(name, stored)) return rc;
  if (stored.type != REG_BINARY) return ERROR_UNSUPPORTED_TYPE;
  value = std::move(stored.bytes);
  return ERROR_SUCCESS;
}

LONG RegKey::set_string(std::string_view name, std::string_view value, DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  if (value.find('\0') != std::string_view::npos || !try_to_utf16(value)) return ERROR_INVALID_PARAMETER;
  StoredValue stored;
  stored.type = type;
  stored.text = value;
  return write_stored(name, stored);
}

LONG RegKey::set_string(std::string_view name, std::u16string_view value, DWORD type) {
  auto text = try_to_utf8(value);
  if (!text) return ERROR_INVALID_PARAMETER;
  return set_string(name, std::string_view(*text), type);
}

LONG RegKey::set_multi_string(std::string_view name, const std::vector<std::string>& value) {
  StoredValue stored;
  stored.type = REG_MULTI_SZ;
  if (!detail::join_multi_string(value, stored.text)) return ERROR_INVALID_PARAMETER;
  return write_stored(name, stored);
}

LONG RegKey::set_dword(std::string_view name, DWORD value) {
  StoredValue stored;
  stored.type = REG_DWORD;
  stored.number = value;
  return write_stored(name, stored);
}

LONG RegKey::set_qword(std::string_view name, ULONGLONG value) {
  StoredValue stored;
  stored.type = REG_QWORD;
  stored.number = value;
  return write_stored(name, stored);
}

LONG RegKey::set_binary(std::string_view name, const std::vector<BYTE>& value) {
  StoredValue stored;
  stored.type = REG_BINARY;
  stored.bytes = value;
  return write_stored(name, stored);
}

LONG RegKey::delete_value(std::string_view name) {
  if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegistryStore> store;
  if (LONG rc = bind_store(KEY_SET_VALUE, store)) return rc;
  return store->write([&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(*store, rows)) return rc;
    const bool deleted = store->delete_value(rows.primary, name);
    const bool deleted_fallback = rows.fallback != 0 && store->delete_value(rows.fallback, name);
    return deleted || deleted_fallback ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegKey::delete_key(std::string_view sub_key) {
  std::vector<std::string_view> parts;
  if (LONG rc = split_key_path(sub_key, parts)) return rc;
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegistryStore> store;
  if (LONG rc = bind_store(0, store)) return rc;
  return store->write([&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(*store, rows)) return rc;
    bool deleted = false;
    for (int64_t base : {rows.primary, rows.fallback}) {
      if (const int64_t id = base != 0 ? find_path(*store, base, parts) : 0) {
        store->delete_tree(id);
        deleted = true;
      }
    }
    return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegKey::enum_key(DWORD index, std::string& name) const {
  std::shared_ptr<RegistryStore> store;
  if (LONG rc = bind_store(KEY_ENUMERATE_SUB_KEYS, store)) return rc;
  return store->read([&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(*store, rows)) return rc;
    return store->child_name_at(rows.primary, rows.fallback, index, name) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
  });
}

LONG RegKey::enum_value(DWORD index, std::string& name, DWORD* type) const {
  std::shared_ptr<RegistryStore> store;
  if (LONG rc = bind_store(KEY_QUERY_VALUE, store)) return rc;
  return store->read([&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(*store, rows)) return rc;
    DWORD found_type = 0;
    if (!store->value_name_at(rows.primary, rows.fallback, index, name, found_type)) return ERROR_NO_MORE_ITEMS;
    if (type) *type = found_type;
    return ERROR_SUCCESS;
  });
}

}  // namespace platform
