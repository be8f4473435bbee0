// The buffers that the scanners hold open for the clients of one user: the
// named mappings of a client that code 20 keeps and the rings that code 16
// makes, counted across all that user's processes, connections and objects.
// Each costs the service an open file, so a member of a shared root past the
// bound is refused: its buffers cannot use up the files the service needs
// to serve everyone else, however many processes it runs. The root's owner
// and the administrator, whose connections no per-user bound limits either,
// have no bound here.
#pragma once

#include <cstddef>

#include "platform/caller_identity.h"

// Buffers the clients of one member may have the service hold at once. A
// client needs a ring and a metadata buffer for each scan it runs: eight
// scans at once fit.
inline constexpr size_t kMaxClientBuffersPerUser = 16;

// The answer to a member past the bound.
inline constexpr DWORD kErrorTooManyClientBuffers = ERROR_TOO_MANY_OPEN_FILES;

// One held buffer of a client's user; the count drops when it goes.
class ClientBufferTicket {
 public:
  ClientBufferTicket() = default;
  // A ticket for one more buffer of `caller`'s user; an empty one when that
  // user is a member who holds kMaxClientBuffersPerUser already.
  static ClientBufferTicket Take(const platform::CallerIdentity& caller);
  ~ClientBufferTicket();
  ClientBufferTicket(ClientBufferTicket&& other) noexcept;
  ClientBufferTicket& operator=(ClientBufferTicket&& other) noexcept;
  ClientBufferTicket(const ClientBufferTicket&) = delete;
  ClientBufferTicket& operator=(const ClientBufferTicket&) = delete;

  explicit operator bool() const { return held_; }

 private:
  ClientBufferTicket(DWORD user_id, bool counted) : user_id_(user_id), held_(true), counted_(counted) {}
  void Return();

  DWORD user_id_ = 0;
  bool held_ = false;
  // Whether the ticket counts against its user (a member's).
  bool counted_ = false;
};
