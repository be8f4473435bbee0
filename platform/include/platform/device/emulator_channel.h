// The shared-memory channel of one device connection to an emulator process.
//
// The emulator makes the channel when a client connects and passes it over
// the connection's socket (see emulator_protocol.h); from then on every
// request and its reply go through it, one at a time. The client writes a
// request frame (type, argument, payload) and bumps the request sequence;
// the emulator answers in the same memory and bumps the reply sequence.
// A waiting side spins for a short while before it sleeps (a futex), when
// the machine has processors to spare and its recent waits were short, so
// that a busy exchange costs neither a system call nor a scheduler wake-up;
// otherwise it sleeps at once. No payload passes through the kernel. The
// socket stays open for the connection's life: its hang-up is how each side
// learns the other has gone.
//
// The memory is shared with a process this one does not trust: every field
// of the other side is read once and checked before use, and the memory is
// sealed so that neither side can shrink it under the other.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>

#include "platform/device/emulator_protocol.h"
#include "platform/unix_socket.h"

namespace platform::emulator {

class Channel {
 public:
  // The data area holds the largest write or read payload.
  static constexpr size_t kDataSize = kMaxWrite;

  // Emulator side: a new channel, and the descriptor to pass to the client.
  static DWORD create(std::unique_ptr<Channel>& out, UniqueFd& shared);
  // Client side: maps a received descriptor once it is checked to be a
  // sealed shared-memory file of the channel's size.
  static DWORD attach(UniqueFd shared, std::unique_ptr<Channel>& out);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // What ends a wait besides its own event: the socket's hang-up
  // (ERROR_BROKEN_PIPE) or the caller's flag (ERROR_OPERATION_ABORTED),
  // which whoever raises it follows with wake(). A sleeping wait looks at
  // the socket every few tens of milliseconds; with socket -1 (when another
  // thread watches the hang-up and raises the flag) it sleeps until woken.
  struct Watch {
    int socket;
    const std::atomic<bool>& abandon;
  };

  // Client: posts a request (the payload is copied into the channel). The
  // previous request must have been answered.
  void post(FrameType type, uint32_t arg, std::span<const BYTE> payload = {}, uint32_t flags = 0);
  // Client: waits for the answer to the last posted request, checked with
  // reply_header_fits against it, and its transfers ahead with
  // may_carry_ahead and decode_ahead (ERROR_INVALID_DATA when it does not
  // fit). ERROR_SEM_TIMEOUT when the deadline passes first.
  DWORD await_reply(FrameHeader& reply, uint32_t max, const Deadline& deadline, const Watch& watch);
  // Client: the answered reply's payload and its transfers ahead (valid
  // until the next post).
  std::span<const BYTE> reply_payload(const FrameHeader& reply) const;
  const AheadTransfers& reply_ahead() const { return ahead_; }

  // Emulator: waits for the next request and copies it out of the channel.
  DWORD await_request(Frame& request, const Watch& watch);
  // Emulator: answers the request; `ahead` is the transfers sent ahead, as
  // decode_ahead reads them.
  void answer(FrameType type, uint32_t arg, std::span<const BYTE> payload = {}, std::span<const BYTE> ahead = {},
              uint32_t flags = 0);

  // Wakes a sleeping await_request or await_reply so that it looks at its
  // watch again.
  void wake();

  // The presence word: whether the emulated device is plugged in, as the
  // emulator last said (it says so when the channel is made and whenever it
  // sees the device come or go).
  void set_device_present(bool present);
  bool device_present() const;

  // True once the other side hung up `socket` (or sent on it, which neither
  // side does once the channel is in place).
  static bool hung_up(int socket);

 private:
  struct Shared;
  using Clock = std::chrono::steady_clock;

  // How long this side spins before it sleeps: none after waits that kept
  // outlasting the spin, nor when it has too few processors.
  class SpinBudget {
   public:
    Clock::duration limit();
    void learn(Clock::duration waited);

   private:
    unsigned waits_ = 0;
    bool allowed_ = false;
    unsigned outlasted_ = 0;  // waits in a row that outlasted the spin
  };

  Channel(Shared* shared, size_t size);
  DWORD await_change(std::atomic<uint32_t>& sequence, std::atomic<uint32_t>& own, const std::atomic<uint32_t>& peer,
                     uint32_t seen, const Deadline& deadline, const Watch& watch);

  Shared* shared_;
  size_t size_;
  uint32_t sequence_ = 0;  // the last request posted or taken
  FrameType posted_{};     // the client's last request type
  AheadTransfers ahead_;   // the client's last reply's
  SpinBudget spin_;
};

}  // namespace platform::emulator
