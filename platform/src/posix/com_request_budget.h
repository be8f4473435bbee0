// What one server connection has read and not yet answered: its requests
// from being read until their replies went out whole (a release until it
// ran), and their bytes, within kMaxUnansweredRequests and
// kMaxUnansweredBytes (com_local_server.h). The connection's reader takes a
// charge for each request once it knows the request's size, before it reads
// the body; past the bounds it waits, reading nothing more, until a charge
// comes back. It waits in poll on the socket beside a wake-up pipe, so that
// it still sees the client hang up, or the server shut the socket down, at
// once.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

namespace platform::detail {

class RequestBudget {
 public:
  // The part of the budget one request holds, given back when it goes.
  // Empty when default-made or moved from.
  class Charge {
   public:
    Charge() = default;
    Charge(Charge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Charge& operator=(Charge&& other) noexcept;
    ~Charge() { give_back(); }

   private:
    friend class RequestBudget;
    Charge(RequestBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    void give_back();

    RequestBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  RequestBudget();
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;
  // False when the wake-up pipe could not be made.
  bool valid() const { return wake_[0] >= 0; }

  // The charge of a request of `bytes`: at once within the bounds, and for a
  // request of any size while none is unanswered; otherwise once enough
  // came back (`waited` says whether it had to wait). Nothing when the
  // socket `fd` hung up or was shut down first. Every charge must go before
  // the budget does.
  std::optional<Charge> take(int fd, size_t bytes, bool& waited);

 private:
  bool fits(size_t bytes) const;
  void give_back(size_t bytes);

  std::mutex mutex_;
  size_t requests_ = 0;
  size_t bytes_ = 0;
  // Whether the reader waits in poll, to be woken through `wake_`.
  bool waiting_ = false;
  int wake_[2] = {-1, -1};
};

}  // namespace platform::detail
