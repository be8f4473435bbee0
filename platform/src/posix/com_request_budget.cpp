/*
 * Counts a connection's unanswered requests, their bytes and their reply bytes, and makes the
 * reader wait in take() while they exceed the bounds. Each Charge returns its share once, on
 * destruction or move-assignment. give_back writes to a non-blocking pipe to wake a waiting
 * reader, then runs the reply hook outside the lock.
 */
#include "com_request_budget.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/com_local_server.h"

namespace platform::detail {

// The charge held before the assignment is returned first, so no share is counted twice.
RequestBudget::Charge& RequestBudget::Charge::operator=(Charge&& other) noexcept {
  if (this != &other) {
    give_back();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    reply_ = other.reply_;
    other.budget_ = nullptr;
  }
  return *this;
}

void RequestBudget::Charge::hold_reply(size_t bytes) {
  // A charge is converted at most once; an empty charge does nothing.
  if (!budget_ || reply_) return;
  budget_->hold_reply(bytes_, bytes);
  bytes_ = bytes;
  reply_ = true;
}

void RequestBudget::Charge::give_back() {
  if (budget_) budget_->give_back(bytes_, reply_);
  budget_ = nullptr;
}

RequestBudget::RequestBudget() {
  // On failure both ends stay -1, so valid() reports false.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

RequestBudget::~RequestBudget() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

bool RequestBudget::fits(size_t bytes) const {
  // When nothing is held, a request of any size fits, so an oversized lone request cannot wait
  // forever.
  return held_ == 0 || (held_ < kMaxUnansweredRequests && bytes_ + bytes <= kMaxUnansweredBytes);
}

std::optional<RequestBudget::Charge> RequestBudget::take(int fd, size_t bytes, bool& waited) {
  waited = false;
  std::unique_lock lock(mutex_);
  while (!fits(bytes)) {
    waited = true;
    waiting_ = true;
    lock.unlock();
    // No events asked of the socket: poll reports its hang-up and errors
    // all the same, and leaves what the client sent unread.
    pollfd waits[] = {{fd, 0, 0}, {wake_[0], POLLIN, 0}};
    const int polled = ::poll(waits, 2, -1);
    char drained[16];
    // The pipe is drained so that the next poll blocks again; fits() is rechecked after relocking.
    while (::read(wake_[0], drained, sizeof drained) > 0) {
    }
    lock.lock();
    waiting_ = false;
    if ((polled < 0 && errno != EINTR) || waits[0].revents != 0) return std::nullopt;
  }
  ++held_;
  bytes_ += bytes;
  return Charge(this, bytes);
}

bool RequestBudget::room_for_replies() {
  std::lock_guard lock(mutex_);
  return reply_bytes_ < kMaxUnansweredBytes;
}

void RequestBudget::hold_reply(size_t request_bytes, size_t reply_bytes) {
  std::lock_guard lock(mutex_);
  bytes_ = bytes_ - request_bytes + reply_bytes;
  reply_bytes_ += reply_bytes;
}

void RequestBudget::give_back(size_t bytes, bool reply) {
  {
    std::lock_guard lock(mutex_);
    --held_;
    bytes_ -= bytes;
    if (reply) reply_bytes_ -= bytes;
    if (waiting_) {
      const char byte = 0;
      // A full pipe drops the byte, which does no harm because an unread byte already wakes the
      // reader.
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
  }
  // The hook runs outside the lock so that it may call room_for_replies().
  if (reply && reply_gone_) reply_gone_();
}

}  // namespace platform::detail
