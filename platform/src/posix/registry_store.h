// The SQLite database behind the registry: one connection per database path
// and process, WAL journal, busy time-out, and every registry call run as one
// transaction under the connection's lock.
//
// Table reg_key holds the keys (the two hives are rows 1 and 2, with no
// parent); reg_value their values. Names are compared with NOCASE (ASCII
// case folding) and stored as written.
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

  // The store of the database at `path`, opened (and its tables made) on
  // first use in this process.
  static LONG open(const std::filesystem::path& path, std::shared_ptr<RegistryStore>& out);
  // The store of the current system root's registry.
  static LONG current(std::shared_ptr<RegistryStore>& out);

  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Runs `body` as one transaction (a write transaction takes the database's
  // write lock at once); commits when it returns ERROR_SUCCESS and rolls back
  // otherwise. Database failures inside `body` end it with their Windows
  // error. ERROR_INVALID_HANDLE in a process forked after the store opened.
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
  // The index-th subkey name of `primary` merged with those of `fallback`
  // that `primary` does not have; false past the end.
  bool child_name_at(int64_t primary, int64_t fallback, DWORD index, std::string& name);
  // Likewise for values: those of `primary` first, in the order written.
  bool value_name_at(int64_t primary, int64_t fallback, DWORD index, std::string& name, DWORD& type);

 private:
  class Statement;
  explicit RegistryStore(sqlite3* db);
  LONG run(bool write, const std::function<LONG()>& body);
  void exec(const char* sql);
  Statement prepare(const char* sql);
  void create_schema();

  sqlite3* db_;
  pid_t owner_pid_;
  std::mutex mutex_;
  // Prepared statements by their SQL text (each a constant of this file).
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace platform::detail
