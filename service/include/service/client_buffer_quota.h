// The named buffers that the scanners hold open for one client process
// (code 20), counted across all its connections and objects. Each one costs
// the service an open file, so a client past the bound is refused: its
// buffers cannot use up the files the service needs to serve everyone else.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Buffers one client process may have the service hold at once. A client
// needs a ring and a metadata buffer for each scan it runs.
inline constexpr size_t kMaxClientBuffersPerProcess = 16;

// One held buffer of a client process; the count drops when it goes.
class ClientBufferTicket {
 public:
  ClientBufferTicket() = default;
  // A ticket for one more buffer of `process_id`; an empty one when that
  // process holds kMaxClientBuffersPerProcess already.
  static ClientBufferTicket Take(DWORD process_id);
  ~ClientBufferTicket();
  ClientBufferTicket(ClientBufferTicket&& other) noexcept;
  ClientBufferTicket& operator=(ClientBufferTicket&& other) noexcept;
  ClientBufferTicket(const ClientBufferTicket&) = delete;
  ClientBufferTicket& operator=(const ClientBufferTicket&) = delete;

  explicit operator bool() const { return held_; }

 private:
  explicit ClientBufferTicket(DWORD process_id) : process_id_(process_id), held_(true) {}
  void Return();

  DWORD process_id_ = 0;
  bool held_ = false;
};
