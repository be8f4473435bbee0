// Change notification for the entries of one folder, as
// FindFirstChangeNotification and ReadDirectoryChangesW give it: an entry
// created, removed, renamed into or out of the folder, or written and closed
// is reported by name. One thread waits; any thread may stop the watch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/unix_socket.h"

namespace platform {

class FolderWatch {
 public:
  enum class Wait { changed, timed_out, stopped, failed };

  // Watches `folder`, which must exist. When the folder cannot be watched,
  // watching() is false with last_error() set, and wait() reports only its
  // time-out and stop() (or fails when the watch could not be set up at all).
  explicit FolderWatch(const std::filesystem::path& folder);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool watching() const { return watch_.valid(); }

  // Waits until entries change, `timeout_ms` passes or the watch is stopped.
  // On `changed`, `names` holds the names of the entries that changed since
  // the last wait, each once, in the order of their first change; it is
  // empty when the system lost track of the changes (the folder itself went
  // away, or too many changes came at once). `failed` sets last_error().
  Wait wait(std::vector<std::string>& names, DWORD timeout_ms = INFINITE);
  // Ends the wait in progress and every later one with `stopped`.
  void stop();

 private:
  UniqueFd watch_;
  UniqueFd stop_;
};

}  // namespace platform
