// The SQLite databases behind the registry: one connection per database path
// and process, WAL journal, busy time-out, and every registry call run as one
// transaction under the connection's lock.
//
// The machine's database (SystemRoot::registry_db()) holds HKEY_LOCAL_MACHINE;
// each user's own database (Users/<uid>/registry.sqlite3 in the root) holds
// that user's HKEY_CURRENT_USER. Only the root's owner writes the machine's
// database: the members of a shared root open it read-only.
//
// Table reg_key holds the keys (the two hives are rows 1 and 2, with no
// parent; a machine's database uses row 1, a user's row 2); reg_value their
// values. Names are compared with NOCASE (ASCII case folding) and stored as
// written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/types.h"
#include "registry_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::detail {

class RegistryStore {
 public:
  static constexpr int64_t kLocalMachine = 1;
  static constexpr int64_t kCurrentUser = 2;

  enum class Access { kReadWrite, kReadOnly };
  // The store of the database at `path`, opened (and, read-write, its tables
  // made) on first use in this process.
  static LONG open(const std::filesystem::path& path, Access access, std::shared_ptr<RegistryStore>& out);
  // The store of the current system root's machine registry: read-only
  // unless this process runs as the root's owner.
  static LONG current(std::shared_ptr<RegistryStore>& out);
  // The store of this process's user's own hive in the current root. A
  // member of a shared root whose folder the root's owner has not made (or
  // whose folder another user holds) gets empty_hive().
  static LONG current_user(std::shared_ptr<RegistryStore>& out);
  // An empty hive of this process that refuses every change
  // (ERROR_ACCESS_DENIED).
  static LONG empty_hive(std::shared_ptr<RegistryStore>& out);

  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Runs `body` as one transaction (a write transaction takes the database's
  // write lock at once); commits when it returns ERROR_SUCCESS and rolls back
  // otherwise. Database failures inside `body` end it with their Windows
  // error. ERROR_INVALID_HANDLE in a process forked after the store opened.
  // In a read-only store a write runs as a read, and any change it tries
  // fails with ERROR_ACCESS_DENIED.
  LONG read(const std::function<LONG()>& body);
  LONG write(const std::function<LONG()>& body);

  // Queries for use inside a body. Ids are row ids; 0 means none.
  bool key_exists(int64_t id);
  int64_t find_child(int64_t parent, std::string_view name);
  int64_t add_child(int64_t parent, std::string_view name);
  void delete_tree(int64_t id);
  bool get_value(int64_t key, std::string_view name, StoredValue& out);
  void put_value(int64_t key, std::string_view name, const StoredValue& value);
  bool delete_value(int64_t key, std::string_view name);
  // The subkey names of `id`, sorted without regard to ASCII case.
  std::vector<std::string> child_names(int64_t id);
  // The names and types of the values of `id`, in the order written.
  std::vector<std::pair<std::string, DWORD>> value_names(int64_t id);

 private:
  class Statement;
  RegistryStore(sqlite3* db, Access access);
  LONG run(bool write, const std::function<LONG()>& body);
  void exec(const char* sql);
  // Ends the open transaction without its changes; never throws.
  void roll_back();
  Statement prepare(const char* sql);
  // Makes the tables and the keys that always exist where they are missing.
  void create_schema();
  // Whether all create_schema makes is there.
  bool schema_made();

  sqlite3* db_;
  pid_t owner_pid_;
  Access access_;
  std::mutex mutex_;
  // Prepared statements by their SQL text (each a constant of this file).
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace platform::detail
