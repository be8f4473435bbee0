#include "registry_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <new>

#include "platform/system_root.h"
#include "root_sharing.h"

namespace platform::detail {
namespace fs = std::filesystem;
namespace {

// How long a call waits for another process's write before it gives up.
constexpr int kBusyTimeoutMs = 30000;

constexpr char kCreateTables[] =
    "CREATE TABLE IF NOT EXISTS reg_key("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES reg_key(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS reg_value("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL REFERENCES reg_key(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data,"
    " UNIQUE(key, name));"
    "INSERT OR IGNORE INTO reg_key(id, parent, name) VALUES"
    " (1, NULL, 'HKEY_LOCAL_MACHINE'), (2, NULL, 'HKEY_CURRENT_USER');";
constexpr char kTablesMade[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('reg_key', 'reg_value')";
constexpr char kKeyExists[] = "SELECT 1 FROM reg_key WHERE id = ?1";
constexpr char kFindChild[] = "SELECT id FROM reg_key WHERE parent = ?1 AND name = ?2";
constexpr char kAddChild[] = "INSERT INTO reg_key(parent, name) VALUES (?1, ?2)";
constexpr char kDeleteTreeValues[] =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_key k JOIN tree t ON k.parent = t.id)"
    " DELETE FROM reg_value WHERE key IN tree";
constexpr char kDeleteTreeKeys[] =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_key k JOIN tree t ON k.parent = t.id)"
    " DELETE FROM reg_key WHERE id IN tree";
constexpr char kGetValue[] = "SELECT type, data FROM reg_value WHERE key = ?1 AND name = ?2";
constexpr char kPutValue[] =
    "INSERT INTO reg_value(key, name, type, data) VALUES (?1, ?2, ?3, ?4)"
    " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr char kDeleteValue[] = "DELETE FROM reg_value WHERE key = ?1 AND name = ?2";
// The transaction of every read and write, prepared once like the queries:
// compiled anew on every call they were half of what a read cost.
constexpr char kBegin[] = "BEGIN";
constexpr char kBeginImmediate[] = "BEGIN IMMEDIATE";
constexpr char kCommit[] = "COMMIT";
constexpr char kRollback[] = "ROLLBACK";
constexpr char kChildren[] = "SELECT name FROM reg_key WHERE parent = ?1 ORDER BY name COLLATE NOCASE";
constexpr char kValues[] = "SELECT name, type FROM reg_value WHERE key = ?1 ORDER BY id";

// Ends a transaction body with a Windows error.
struct StoreFailure {
  LONG error;
};

LONG error_from_sqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_SHARING_VIOLATION;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM: return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    default: return ERROR_BADDB;
  }
}

void check(int rc) {
  if (rc != SQLITE_OK) throw StoreFailure{error_from_sqlite(rc)};
}

// Connections a forked child inherited. SQLite must not use or close them
// there (closing could checkpoint or remove the parent's journal), so they
// stay reachable here until the child ends.
void keep_inherited(sqlite3* db) {
  static auto* inherited = new std::vector<sqlite3*>;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  inherited->push_back(db);
}

}  // namespace

// A cached prepared statement for one use: bindings and state are reset when
// it goes out of scope.
class RegistryStore::Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bind(int index, std::string_view text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, const std::vector<BYTE>& bytes) {
    static const BYTE kEmpty = 0;  // a null pointer would bind NULL instead of an empty blob
    check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // True when a row is ready, false when the statement is done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreFailure{error_from_sqlite(rc)};
  }
  int64_t column_int(int index) { return sqlite3_column_int64(stmt_, index); }
  std::string column_text(int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
  }
  std::vector<BYTE> column_blob(int index) {
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, index));
    return data ? std::vector<BYTE>(data, data + sqlite3_column_bytes(stmt_, index)) : std::vector<BYTE>();
  }

 private:
  sqlite3_stmt* stmt_;
};

LONG RegistryStore::open(const fs::path& path, Access access, std::shared_ptr<RegistryStore>& out) {
  static std::mutex mutex;
  static std::map<fs::path, std::shared_ptr<RegistryStore>> stores;
  std::lock_guard lock(mutex);
  if (auto it = stores.find(path); it != stores.end()) {
    if (it->second->owner_pid_ == ::getpid() && it->second->access_ == access) {
      out = it->second;
      return ERROR_SUCCESS;
    }
    stores.erase(it);  // inherited across fork(), or the user changed: this process needs its own connection
  }
  const int mode = access == Access::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return rc == SQLITE_NOMEM ? ERROR_OUTOFMEMORY : ERROR_CANTOPEN;
  }
  if (access == Access::kReadWrite && detail::root_sharing()->state == detail::SharingState::kShared) {
    // The log files stay when the last connection closes: a member could
    // not make them again in the root folder, nor read without them.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  std::shared_ptr<RegistryStore> store(new RegistryStore(db, access));
  try {
    std::lock_guard store_lock(store->mutex_);
    check(sqlite3_busy_timeout(db, kBusyTimeoutMs));
    if (access == Access::kReadWrite) store->create_schema();
  } catch (const StoreFailure& failure) {
    return failure.error;
  }
  stores[path] = store;
  out = std::move(store);
  return ERROR_SUCCESS;
}

LONG RegistryStore::current(std::shared_ptr<RegistryStore>& out) {
  if (DWORD refused = detail::root_allowed()) return static_cast<LONG>(refused);
  const fs::path db = SystemRoot::registry_db();
  if (DWORD error = detail::prepare_shared_registry(db)) return static_cast<LONG>(error);
  // The machine's settings are the owner's: the members only read them.
  const bool owner = SystemRoot::trusted_user(::geteuid());
  return open(db, owner ? Access::kReadWrite : Access::kReadOnly, out);
}

LONG RegistryStore::current_user(std::shared_ptr<RegistryStore>& out) {
  if (DWORD refused = detail::root_allowed()) return static_cast<LONG>(refused);
  const fs::path folder = SystemRoot::users_dir() / std::to_string(::geteuid());
  // The user's folder is made and checked once per process.
  static std::mutex mutex;
  static std::map<fs::path, pid_t> checked;
  std::unique_lock lock(mutex);
  if (auto found = checked.find(folder); found == checked.end() || found->second != ::getpid()) {
    std::string problem;
    if (!make_own_folder(folder, problem)) {
      // A member of a shared root cannot make their folder: the root's
      // owner does. Until then the member's hive is empty and refuses
      // changes, and the machine's classes and settings still serve them.
      const bool member = !SystemRoot::trusted_user(::geteuid());
      static std::once_flag said;
      std::call_once(said, [&] {
        std::fprintf(stderr, "mk900: no registry of this user: %s%s\n", problem.c_str(),
                     member ? " (the root's owner makes a member's folder; until then it is empty and read-only)" : "");
      });
      return member ? empty_hive(out) : ERROR_ACCESS_DENIED;
    }
    checked[folder] = ::getpid();
  }
  lock.unlock();
  return open(folder / "registry.sqlite3", Access::kReadWrite, out);
}

LONG RegistryStore::empty_hive(std::shared_ptr<RegistryStore>& out) {
  std::shared_ptr<RegistryStore> store;
  if (LONG error = open(":memory:", Access::kReadWrite, store)) return error;
  try {
    std::lock_guard store_lock(store->mutex_);
    store->exec("PRAGMA query_only=ON");
  } catch (const StoreFailure& failure) {
    return failure.error;
  }
  out = std::move(store);
  return ERROR_SUCCESS;
}

RegistryStore::RegistryStore(sqlite3* db, Access access) : db_(db), owner_pid_(::getpid()), access_(access) {}

RegistryStore::~RegistryStore() {
  if (owner_pid_ != ::getpid()) {
    keep_inherited(db_);
    return;
  }
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

namespace {

// The path of a hive's half of the classes view, which always exists.
std::array<const char*, 2> classes_path(int64_t hive) {
  return {hive == RegistryStore::kLocalMachine ? "SOFTWARE" : "Software", "Classes"};
}

}  // namespace

bool RegistryStore::schema_made() {
  Statement tables = prepare(kTablesMade);
  if (!tables.step() || tables.column_int(0) != 2) return false;
  for (int64_t hive : {kLocalMachine, kCurrentUser}) {
    if (!key_exists(hive)) return false;
    int64_t id = hive;
    for (const char* name : classes_path(hive)) {
      if ((id = find_child(id, name)) == 0) return false;
    }
  }
  return true;
}

void RegistryStore::create_schema() {
  // WAL lets readers run beside one writer; FULL synchronisation makes every
  // commit durable, so a crash loses nothing that was committed.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  // Every process opens the store, nearly always one made before: then it
  // takes no write lock and runs no statements of the schema.
  if (schema_made()) return;
  exec("BEGIN IMMEDIATE");
  try {
    exec(kCreateTables);
    for (int64_t hive : {kLocalMachine, kCurrentUser}) {
      int64_t id = hive;
      for (const char* name : classes_path(hive)) {
        const int64_t child = find_child(id, name);
        id = child != 0 ? child : add_child(id, name);
      }
    }
    exec("COMMIT");
  } catch (const StoreFailure&) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void RegistryStore::exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

RegistryStore::Statement RegistryStore::prepare(const char* sql) {
  sqlite3_stmt*& stmt = statements_[sql];
  if (stmt == nullptr) {
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      statements_.erase(sql);
      throw StoreFailure{error_from_sqlite(rc)};
    }
  }
  return Statement(stmt);
}

LONG RegistryStore::read(const std::function<LONG()>& body) { return run(false, body); }
LONG RegistryStore::write(const std::function<LONG()>& body) { return run(true, body); }

LONG RegistryStore::run(bool write, const std::function<LONG()>& body) {
  if (owner_pid_ != ::getpid()) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(mutex_);
  LONG result;
  try {
    prepare(write && access_ == Access::kReadWrite ? kBeginImmediate : kBegin).step();
    result = body();
    if (result == ERROR_SUCCESS) prepare(kCommit).step();
  } catch (const StoreFailure& failure) {
    result = failure.error;
  } catch (const std::bad_alloc&) {
    result = ERROR_OUTOFMEMORY;
  }
  if (!sqlite3_get_autocommit(db_)) roll_back();
  return result;
}

void RegistryStore::roll_back() {
  // Most reads end here: a key or value that is not there.
  try {
    prepare(kRollback).step();
  } catch (...) {
    sqlite3_exec(db_, kRollback, nullptr, nullptr, nullptr);  // a failure is not reported, as of any rollback here
  }
}

bool RegistryStore::key_exists(int64_t id) { return prepare(kKeyExists).bind(1, id).step(); }

int64_t RegistryStore::find_child(int64_t parent, std::string_view name) {
  Statement stmt = prepare(kFindChild);
  stmt.bind(1, parent).bind(2, name);
  return stmt.step() ? stmt.column_int(0) : 0;
}

int64_t RegistryStore::add_child(int64_t parent, std::string_view name) {
  prepare(kAddChild).bind(1, parent).bind(2, name).step();
  return sqlite3_last_insert_rowid(db_);
}

void RegistryStore::delete_tree(int64_t id) {
  prepare(kDeleteTreeValues).bind(1, id).step();
  prepare(kDeleteTreeKeys).bind(1, id).step();
}

bool RegistryStore::get_value(int64_t key, std::string_view name, StoredValue& out) {
  Statement stmt = prepare(kGetValue);
  stmt.bind(1, key).bind(2, name);
  if (!stmt.step()) return false;
  out = StoredValue{};
  out.type = static_cast<DWORD>(stmt.column_int(0));
  if (is_string_type(out.type)) {
    out.text = stmt.column_text(1);
  } else if (out.type == REG_DWORD || out.type == REG_QWORD) {
    out.number = static_cast<uint64_t>(stmt.column_int(1));
  } else {
    out.bytes = stmt.column_blob(1);
  }
  return true;
}

void RegistryStore::put_value(int64_t key, std::string_view name, const StoredValue& value) {
  Statement stmt = prepare(kPutValue);
  stmt.bind(1, key).bind(2, name).bind(3, static_cast<int64_t>(value.type));
  if (is_string_type(value.type)) {
    stmt.bind(4, std::string_view(value.text));
  } else if (value.type == REG_DWORD || value.type == REG_QWORD) {
    stmt.bind(4, static_cast<int64_t>(value.number));
  } else {
    stmt.bind(4, value.bytes);
  }
  stmt.step();
}

bool RegistryStore::delete_value(int64_t key, std::string_view name) {
  prepare(kDeleteValue).bind(1, key).bind(2, name).step();
  return sqlite3_changes(db_) > 0;
}

std::vector<std::string> RegistryStore::child_names(int64_t id) {
  Statement stmt = prepare(kChildren);
  stmt.bind(1, id);
  std::vector<std::string> names;
  while (stmt.step()) names.push_back(stmt.column_text(0));
  return names;
}

std::vector<std::pair<std::string, DWORD>> RegistryStore::value_names(int64_t id) {
  Statement stmt = prepare(kValues);
  stmt.bind(1, id);
  std::vector<std::pair<std::string, DWORD>> names;
  while (stmt.step()) names.emplace_back(stmt.column_text(0), static_cast<DWORD>(stmt.column_int(1)));
  return names;
}

}  // namespace platform::detail
