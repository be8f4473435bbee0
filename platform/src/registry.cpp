/*
 * Implements RegKey over RegistryStore databases. A handle is either a predefined root (local
 * machine, current user or the classes view) or an opened key holding a row id in one store, plus
 * possibly a fallback row of the same key in a second store. The classes view lays the user's
 * Software\Classes over the machine's. Every operation calls bind_store to check rights and pick
 * the stores, runs its body in a transaction through Stores::run, and inside it calls locate() to
 * check the rows again, so a key deleted since it was opened fails with ERROR_KEY_DELETED. Reads
 * try the primary row before the fallback, writes go to the primary, and deletes touch both.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "platform/wide_string.h"
#include "posix/registry_store.h"
#include "registry_value.h"

namespace platform {
using detail::RegistryStore;
using detail::StoredValue;

namespace {

// The rights a key is checked against; the WOW64 view flags carry no right.
constexpr REGSAM kRightsMask = ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);

// Rejects names holding a NUL or text that try_to_utf16 cannot convert. Length is counted in
// UTF-16 units, so a character outside the basic plane counts as two.
bool valid_name(std::string_view name, size_t max_units) {
  if (name.find('\0') != std::string_view::npos) return false;
  auto units = try_to_utf16(name);
  return units && units->size() <= max_units;
}

bool valid_value_name(std::string_view name) { return valid_name(name, kMaxRegValueNameLength); }

// Splits a backslash-separated key path. One trailing backslash is allowed;
// a leading one, an empty component or an invalid name is not.
LONG split_key_path(std::string_view path, std::vector<std::string_view>& parts) {
  // "A\\B\\" gives {A, B}. "" and "\\" give no parts, which open treats as the parent itself.
  // "\\A" and "A\\\\B" fail on their empty component.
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
  // Example: for parts {A, B, C} where only A\B exists, the result is 2. `from` must be a real
  // row.
  size_t depth = 0;
  for (; depth < parts.size(); ++depth) {
    from = store.find_child(from, parts[depth]);
    if (from == 0) break;
  }
  return depth;
}

// Reuses existing components and adds the missing ones, returning the deepest row; it must run
// inside a write transaction.
int64_t create_path(RegistryStore& store, int64_t from, const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts) {
    const int64_t child = store.find_child(from, part);
    from = child != 0 ? child : store.add_child(from, part);
  }
  return from;
}

const std::vector<std::string_view> kClassesPath = {"Software", "Classes"};

// Names compared as the store compares them (ASCII case folding).
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
// A case-folded ordering; used with stable_sort, it keeps names that differ only in case in their
// prior order.
bool name_before(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// A key's row in the database that holds it; id 0 when there is none.
struct RegKey::Row {
  RegistryStore* store = nullptr;
  int64_t id = 0;
};

// primary is the row that writes go to; fallback is the same key in the other store and is read
// only where primary lacks something.
struct RegKey::Rows {
  Row primary;
  Row fallback;
};

// The databases a key's rows may live in: the user's hive first, then (for
// the classes view) the machine's. Transactions begin in this order.
struct RegKey::Stores {
  std::shared_ptr<RegistryStore> first;
  std::shared_ptr<RegistryStore> second;

  // Runs `body` in a transaction of each store.
  LONG run(bool write, const std::function<LONG()>& body) const {
    auto in = [write](RegistryStore& store, const std::function<LONG()>& inner) {
      return write ? store.write(inner) : store.read(inner);
    };
    if (!second || second == first) return in(*first, body);
    return in(*first, [&] { return in(*second, body); });
  }
  // Turns a raw store pointer back into its shared owner; any pointer other than second's is taken
  // as first.
  const std::shared_ptr<RegistryStore>& owning(const RegistryStore* store) const {
    return store == second.get() ? second : first;
  }
};

// A predefined root is open with every right; its stores are looked up again on each call.
RegKey::RegKey(RegRoot root) : access_(KEY_ALL_ACCESS), open_(true), predefined_(true), root_(root) {}

RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

// Replaces the key with a default-constructed one, dropping its store references.
void RegKey::close() { *this = RegKey(); }

// Rights in `needed` must all be in access_. Open, create and delete_key pass 0, so for them only
// the handle's validity is checked. Opened keys reuse their stores, while the classes root needs
// the user's store first and the machine's second.
LONG RegKey::bind_store(REGSAM needed, Stores& stores) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if ((access_ & needed) != needed) return ERROR_ACCESS_DENIED;
  if (!predefined_) {
    stores = {store_, fallback_store_};
    return ERROR_SUCCESS;
  }
  switch (root_) {
    case RegRoot::local_machine: return RegistryStore::current(stores.first);
    case RegRoot::current_user: return RegistryStore::current_user(stores.first);
    case RegRoot::classes_root: break;
  }
  if (LONG error = RegistryStore::current_user(stores.first)) return error;
  return RegistryStore::current(stores.second);
}

// For an opened key, checks that its rows still exist. If the primary is gone but the fallback
// remains, the fallback answers as primary: for example, a classes key whose user copy was deleted
// after opening still reads the machine copy.
LONG RegKey::locate(const Stores& stores, Rows& rows) const {
  RegistryStore* first = stores.first.get();
  RegistryStore* second = stores.second.get();
  if (predefined_) {
    switch (root_) {
      case RegRoot::local_machine: rows = {{first, RegistryStore::kLocalMachine}, {}}; return ERROR_SUCCESS;
      case RegRoot::current_user: rows = {{first, RegistryStore::kCurrentUser}, {}}; return ERROR_SUCCESS;
      case RegRoot::classes_root:
        rows = {{first, find_path(*first, RegistryStore::kCurrentUser, kClassesPath)},
                {second, find_path(*second, RegistryStore::kLocalMachine, kClassesPath)}};
    }
  } else {
    rows = {{first, first->key_exists(primary_) ? primary_ : 0},
            {second, fallback_ != 0 && second && second->key_exists(fallback_) ? fallback_ : 0}};
  }
  if (rows.primary.id == 0) std::swap(rows.primary, rows.fallback);
  return rows.primary.id != 0 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG RegKey::open(const RegKey& parent, std::string_view sub_key, REGSAM access) {
  return open_or_create(parent, sub_key, access, false, nullptr);
}

LONG RegKey::create(const RegKey& parent, std::string_view sub_key, REGSAM access, bool* created) {
  return open_or_create(parent, sub_key, access, true, created);
}

// Any failure closes this key, even when it was open before. Opening an existing key needs no
// right from the parent, only creating needs KEY_CREATE_SUB_KEY, and the transaction is a write
// one only when creating. An empty path yields a new handle to the parent's own rows.
LONG RegKey::open_or_create(const RegKey& parent, std::string_view sub_key, REGSAM access, bool create, bool* created) {
  std::vector<std::string_view> parts;
  Stores stores;
  LONG rc = split_key_path(sub_key, parts);
  if (rc == ERROR_SUCCESS) rc = parent.bind_store(0, stores);
  if (rc != ERROR_SUCCESS) {
    close();
    return rc;
  }
  Rows found;
  bool is_new = false;
  auto body = [&]() -> LONG {
    Rows base;
    if (LONG error = parent.locate(stores, base)) return error;
    const auto below = [&](const Row& row) {
      return Row{row.store, row.id ? find_path(*row.store, row.id, parts) : 0};
    };
    // The key is searched for below both parent rows, and a match in the primary outranks one in
    // the fallback.
    found = {below(base.primary), below(base.fallback)};
    if (found.primary.id == 0) std::swap(found.primary, found.fallback);
    if (found.primary.id != 0) return ERROR_SUCCESS;
    if (!create) return ERROR_FILE_NOT_FOUND;
    if ((parent.access_ & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    // In the classes view a new key goes to the user's hive only where the
    // user's hive holds more of its path than the machine's.
    Row home = base.primary;
    // Example for CLSID\X: if the user has nothing of the path (depth 0) and the machine has CLSID
    // (depth 1), or both have CLSID (a tie), the key is created in the machine's hive; only a user
    // depth of 1 against a machine depth of 0 puts it in the user's.
    if (base.fallback.id != 0 && existing_depth(*base.primary.store, base.primary.id, parts) <=
                                     existing_depth(*base.fallback.store, base.fallback.id, parts)) {
      home = base.fallback;
    }
    found = {{home.store, create_path(*home.store, home.id, parts)}, {}};
    is_new = true;
    return ERROR_SUCCESS;
  };
  rc = stores.run(create, body);
  if (rc != ERROR_SUCCESS) {
    close();
    return rc;
  }
  // *created is written only on success.
  if (created) *created = is_new;
  RegKey result;
  result.store_ = stores.owning(found.primary.store);
  result.primary_ = found.primary.id;
  if (found.fallback.id != 0) {
    result.fallback_store_ = stores.owning(found.fallback.store);
    result.fallback_ = found.fallback.id;
  }
  // The new handle gets the requested rights minus the view flags; it is not checked against the
  // parent's rights.
  result.access_ = access & kRightsMask;
  result.open_ = true;
  *this = std::move(result);
  return ERROR_SUCCESS;
}

// A value in the primary row hides one of the same name in the fallback, so the user's copy
// overrides the machine's.
LONG RegKey::read_stored(std::string_view name, StoredValue& value) const {
  if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
  Stores stores;
  if (LONG rc = bind_store(KEY_QUERY_VALUE, stores)) return rc;
  return stores.run(false, [&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(stores, rows)) return rc;
    const bool found = rows.primary.store->get_value(rows.primary.id, name, value) ||
                       (rows.fallback.id && rows.fallback.store->get_value(rows.fallback.id, name, value));
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Writes only to the primary row, even when the value so far exists only in the fallback.
LONG RegKey::write_stored(std::string_view name, const StoredValue& value) {
  if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
  Stores stores;
  if (LONG rc = bind_store(KEY_SET_VALUE, stores)) return rc;
  return stores.run(true, [&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(stores, rows)) return rc;
    rows.primary.store->put_value(rows.primary.id, name, value);
    return ERROR_SUCCESS;
  });
}

// With data null, *size receives the needed byte count. When *size is too small, ERROR_MORE_DATA
// is returned with *size set to the need. Example: REG_SZ "ab" needs 6 bytes (two UTF-16 units and
// a terminator), so *size 4 gets ERROR_MORE_DATA and becomes 6. The type is reported even without
// size.
LONG RegKey::query_value(std::string_view name, DWORD* type, BYTE* data, DWORD* size) const {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  StoredValue value;
  if (LONG rc = read_stored(name, value)) return rc;
  const std::vector<BYTE> raw = detail::raw_from_stored(value);
  if (type) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(raw.size());
  // Checked before *size is overwritten with the need.
  const bool fits = *size >= needed;
  *size = needed;
  if (data == nullptr) return ERROR_SUCCESS;
  if (!fits) return ERROR_MORE_DATA;
  if (!raw.empty()) std::memcpy(data, raw.data(), raw.size());
  return ERROR_SUCCESS;
}

LONG RegKey::set_value(std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  StoredValue value;
  // A malformed raw value, such as a REG_DWORD of the wrong size, is refused before any store is
  // touched.
  if (LONG rc = detail::stored_from_raw(type, data, size, value)) return rc;
  return write_stored(name, value);
}

LONG RegKey::get_string(std::string_view name, std::string& value) const {
  StoredValue stored;
  if (LONG rc = read_stored(name, stored)) return rc;
  // Only text up to the first NUL is returned.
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
  // The type must match exactly: a REG_QWORD is not narrowed into a DWORD.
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
  // Values face the same text checks as names: no NUL inside, and they must convert to UTF-16.
  if (value.find('\0') != std::string_view::npos || !try_to_utf16(value)) return ERROR_INVALID_PARAMETER;
  StoredValue stored;
  stored.type = type;
  stored.text = value;
  return write_stored(name, stored);
}

LONG RegKey::set_string(std::string_view name, std::u16string_view value, DWORD type) {
  auto text = try_to_utf8(value);
  // UTF-16 that cannot convert, such as a lone surrogate, is refused.
  if (!text) return ERROR_INVALID_PARAMETER;
  return set_string(name, std::string_view(*text), type);
}

LONG RegKey::set_multi_string(std::string_view name, const std::vector<std::string>& value) {
  StoredValue stored;
  stored.type = REG_MULTI_SZ;
  // Fails on an empty entry, an embedded NUL or text that cannot convert.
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

// Deletes from both rows, so a classes key loses the machine's copy of the value as well. It
// succeeds when either row held the value.
LONG RegKey::delete_value(std::string_view name) {
  if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
  Stores stores;
  if (LONG rc = bind_store(KEY_SET_VALUE, stores)) return rc;
  return stores.run(true, [&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(stores, rows)) return rc;
    const bool deleted = rows.primary.store->delete_value(rows.primary.id, name);
    const bool deleted_fallback = rows.fallback.id != 0 && rows.fallback.store->delete_value(rows.fallback.id, name);
    return deleted || deleted_fallback ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegKey::delete_key(std::string_view sub_key) {
  std::vector<std::string_view> parts;
  if (LONG rc = split_key_path(sub_key, parts)) return rc;
  // An empty path is refused so that a key cannot delete itself.
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  Stores stores;
  if (LONG rc = bind_store(0, stores)) return rc;
  return stores.run(true, [&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(stores, rows)) return rc;
    bool deleted = false;
    // The subtree is removed from every store where the path exists.
    for (const Row& base : {rows.primary, rows.fallback}) {
      if (const int64_t id = base.id != 0 ? find_path(*base.store, base.id, parts) : 0) {
        base.store->delete_tree(id);
        deleted = true;
      }
    }
    return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Each call rebuilds the list, so indices stay meaningful only while the keys are unchanged.
// Without a fallback, names come in child_names order and are not sorted.
LONG RegKey::enum_key(DWORD index, std::string& name) const {
  Stores stores;
  if (LONG rc = bind_store(KEY_ENUMERATE_SUB_KEYS, stores)) return rc;
  return stores.run(false, [&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(stores, rows)) return rc;
    // The primary's subkeys and those of the fallback it lacks, sorted.
    std::vector<std::string> names = rows.primary.store->child_names(rows.primary.id);
    if (rows.fallback.id != 0) {
      const size_t own = names.size();
      for (std::string& more : rows.fallback.store->child_names(rows.fallback.id)) {
        // Fallback names are compared only with the primary's own names, the first `own` entries.
        if (std::none_of(names.begin(), names.begin() + own, [&](auto& n) { return same_name(n, more); })) {
          names.push_back(std::move(more));
        }
      }
      std::stable_sort(names.begin(), names.end(), name_before);
    }
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    name = std::move(names[index]);
    return ERROR_SUCCESS;
  });
}

// Values are not sorted; each value's type comes from the row that listed it.
LONG RegKey::enum_value(DWORD index, std::string& name, DWORD* type) const {
  Stores stores;
  if (LONG rc = bind_store(KEY_QUERY_VALUE, stores)) return rc;
  return stores.run(false, [&]() -> LONG {
    Rows rows;
    if (LONG rc = locate(stores, rows)) return rc;
    // The primary's values in the order written, then those of the fallback
    // it lacks.
    auto values = rows.primary.store->value_names(rows.primary.id);
    if (rows.fallback.id != 0) {
      const size_t own = values.size();
      for (auto& more : rows.fallback.store->value_names(rows.fallback.id)) {
        if (std::none_of(values.begin(), values.begin() + own,
                         [&](auto& v) { return same_name(v.first, more.first); })) {
          values.push_back(std::move(more));
        }
      }
    }
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    name = std::move(values[index].first);
    if (type) *type = values[index].second;
    return ERROR_SUCCESS;
  });
}

}  // namespace platform
