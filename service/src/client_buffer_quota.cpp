/*
 * Limits how many client buffers each non-trusted user may hold at once, using a mutex-guarded
 * count per user. A ticket from Take counts one buffer until it is destroyed or overwritten, and a
 * trusted user's ticket is never counted.
 */
#include "service/client_buffer_quota.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/system_root.h"

namespace {

std::mutex g_counts_mutex;
// Buffers held per member; a member with none has no entry.
std::map<DWORD, size_t> g_counts;

}  // namespace

ClientBufferTicket ClientBufferTicket::Take(const platform::CallerIdentity& caller) {
  if (platform::SystemRoot::trusted_user(caller.user_id)) return ClientBufferTicket(caller.user_id, false);
  std::lock_guard lock(g_counts_mutex);
  size_t& held = g_counts[caller.user_id];
  // At the limit an empty ticket means refused; the entry was already nonzero, so no zero entry is
  // left.
  if (held >= kMaxClientBuffersPerUser) return {};
  ++held;
  return ClientBufferTicket(caller.user_id, true);
}

ClientBufferTicket::~ClientBufferTicket() { Return(); }

// The source gives up held_, so only one ticket returns the count.
ClientBufferTicket::ClientBufferTicket(ClientBufferTicket&& other) noexcept
    : user_id_(other.user_id_), held_(std::exchange(other.held_, false)), counted_(other.counted_) {}

ClientBufferTicket& ClientBufferTicket::operator=(ClientBufferTicket&& other) noexcept {
  if (this != &other) {
    Return();
    user_id_ = other.user_id_;
    held_ = std::exchange(other.held_, false);
    counted_ = other.counted_;
  }
  return *this;
}

void ClientBufferTicket::Return() {
  if (!held_) return;
  held_ = false;
  if (!counted_) return;
  std::lock_guard lock(g_counts_mutex);
  const auto it = g_counts.find(user_id_);
  if (it != g_counts.end() && --it->second == 0) g_counts.erase(it);
}
