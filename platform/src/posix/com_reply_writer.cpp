/*
 * Sends a connection's reply frames whole and in order without making the giver wait for the
 * client. send() writes what the socket takes at once on the caller's thread and queues the rest.
 * A writer thread, started on the first queued frame, sends the queue and waits in poll between
 * tries. end(), under mutex_, drops the queue and shuts the socket down, which makes send() refuse
 * later frames and makes the writer return.
 */
#include "com_reply_writer.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <system_error>

#include "com_channel.h"
#include "platform/com_local_server.h"

namespace platform::detail {

// Only a plain decimal string that is nonzero and below the bound is used. With a bound B, "250"
// gives 250 ms when 250 < B, while "250ms", "0", " 5" or any value ≥ B give B.
std::chrono::milliseconds reply_take_time() {
  const std::chrono::milliseconds bound = kReplyTakeTime;
  const char* text = std::getenv(kReplyTakeTimeVariable);
  if (!text || *text < '0' || *text > '9') return bound;
  char* end = nullptr;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  if (*end != '\0' || ms == 0 || ms >= static_cast<unsigned long long>(bound.count())) return bound;
  return std::chrono::milliseconds(ms);
}

// The frame is built before the lock, so a frame dropped here gives its charge back only after
// mutex_ is released.
void ReplyWriter::send(FrameKind kind, uint32_t call, std::vector<BYTE> body, RequestBudget::Charge charge) {
  const FrameHeader header{static_cast<uint32_t>(body.size()), kind, 0, call};
  Frame frame{encode_header(header), std::move(body), 0, std::move(charge)};
  std::lock_guard lock(mutex_);
  if (ended_) return;
  if (frames_.empty()) {
    const Sent sent = send_now(frame);
    if (sent == Sent::kWhole) return;
    // Once ended_ is set, the frame is dropped and its charge goes back.
    if (sent == Sent::kBroken) return end();
    // Ready from now: the client's time to take it starts.
    taken_ = std::chrono::steady_clock::now();
  }
  frames_.push_back(std::move(frame));
  // A failed thread start ends the connection, and this frame's charge goes back with the cleared
  // queue.
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { write_queued(); });
    } catch (const std::system_error&) {
      return end();
    }
  }
  queued_.notify_one();
}

// The join happens outside the lock because the writer must take mutex_ to see ended_ and return.
void ReplyWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    end();
  }
  if (writer_.joinable()) writer_.join();
}

// frame.sent counts header bytes first, then body bytes. With sent = header size + 3, the header
// span is empty and the body starts at byte 3.
ReplyWriter::Sent ReplyWriter::send_now(Frame& frame) {
  std::span<const BYTE> header(frame.header);
  std::span<const BYTE> body(frame.body);
  const size_t of_header = std::min(frame.sent, header.size());
  header = header.subspan(of_header);
  body = body.subspan(frame.sent - of_header);
  size_t sent = 0;
  const DWORD error = send_available(fd_, header, body, sent);
  frame.sent += sent;
  if (sent > 0) taken_ = std::chrono::steady_clock::now();
  if (error != ERROR_SUCCESS) return Sent::kBroken;
  return frame.sent == frame.header.size() + frame.body.size() ? Sent::kWhole : Sent::kPart;
}

void ReplyWriter::write_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return ended_ || !frames_.empty(); });
    if (ended_) return;
    const Sent sent = send_now(frames_.front());
    if (sent == Sent::kBroken) return end();
    if (sent == Sent::kWhole) {
      frames_.pop_front();
      continue;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(taken_ + take_time_ - std::chrono::steady_clock::now());
    // The client took nothing of a reply for the whole take time.
    if (left.count() <= 0) return end();
    lock.unlock();
    // Wakes when the client took some, or at the socket's shutdown.
    pollfd wait{fd_, POLLOUT, 0};
    ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    lock.lock();
  }
}

void ReplyWriter::end() {
  ended_ = true;
  frames_.clear();
  // Shutting the socket down also wakes a writer blocked in poll.
  shut_down(fd_);
  queued_.notify_all();
}

}  // namespace platform::detail
