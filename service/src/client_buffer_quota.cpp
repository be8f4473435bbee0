#include "service/client_buffer_quota.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex g_counts_mutex;
// Buffers held per client process; a process with none has no entry.
std::map<DWORD, size_t> g_counts;

}  // namespace

ClientBufferTicket ClientBufferTicket::Take(DWORD process_id) {
  std::lock_guard lock(g_counts_mutex);
  size_t& held = g_counts[process_id];
  if (held >= kMaxClientBuffersPerProcess) return {};
  ++held;
  return ClientBufferTicket(process_id);
}

ClientBufferTicket::~ClientBufferTicket() { Return(); }

ClientBufferTicket::ClientBufferTicket(ClientBufferTicket&& other) noexcept
    : process_id_(other.process_id_), held_(std::exchange(other.held_, false)) {}

ClientBufferTicket& ClientBufferTicket::operator=(ClientBufferTicket&& other) noexcept {
  if (this != &other) {
    Return();
    process_id_ = other.process_id_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void ClientBufferTicket::Return() {
  if (!held_) return;
  held_ = false;
  std::lock_guard lock(g_counts_mutex);
  const auto it = g_counts.find(process_id_);
  if (it != g_counts.end() && --it->second == 0) g_counts.erase(it);
}
