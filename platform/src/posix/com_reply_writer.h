// The sending side of one server connection: its replies go out whole, one
// frame after another in the order given, and whoever gives one never waits
// for the client. What the socket takes at once is sent at once, on the
// giver's thread; the rest goes from the connection's own writer thread,
// started the first time a reply does not go at once. A client that takes
// no byte of a reply ready for it within the take time is taken for gone:
// the writer shuts the socket down, as a client that hangs up does, so that
// the connection's reader ends and its objects run down.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "../com_wire.h"
#include "com_request_budget.h"

namespace platform::detail {

// kReplyTakeTime, or the shorter time $MK900_REPLY_TAKE_MS gives.
std::chrono::milliseconds reply_take_time();

class ReplyWriter {
 public:
  // Writes to socket `fd`, which outlives the writer.
  ReplyWriter(int fd, std::chrono::milliseconds take_time) : fd_(fd), take_time_(take_time) {}
  ~ReplyWriter() { stop(); }
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  // Queues a frame; `charge` goes with it once it went whole or was
  // dropped (with the connection, which ends when no writer thread can be
  // started).
  void send(FrameKind kind, uint32_t call, std::vector<BYTE> body, RequestBudget::Charge charge);
  // Drops what is queued, refuses what comes later and joins the writer.
  // The caller shuts the socket down first, which wakes a writer waiting
  // for the client.
  void stop();

 private:
  struct Frame {
    std::array<BYTE, kFrameHeaderSize> header;
    std::vector<BYTE> body;
    size_t sent = 0;
    RequestBudget::Charge charge;
  };
  enum class Sent { kWhole, kPart, kBroken };

  // Sends what the socket takes of `frame` now; the caller holds `mutex_`.
  Sent send_now(Frame& frame);
  void write_queued();
  // Drops the queue for good and shuts the socket down; the caller holds
  // `mutex_`.
  void end();

  const int fd_;
  const std::chrono::milliseconds take_time_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable queued_;
  // Frames waiting for the socket, the first maybe sent in part.
  std::deque<Frame> frames_;
  // When the client last took a byte of the first frame (or when it came).
  std::chrono::steady_clock::time_point taken_;
  bool ended_ = false;
};

}  // namespace platform::detail
