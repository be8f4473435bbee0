// What one server connection holds for its client: its requests from being
// read until they ran (a release until it ran), and its replies from being
// made until they went out whole, and their bytes, within
// kMaxUnansweredRequests and kMaxUnansweredBytes (com_local_server.h). The
// connection's reader takes a charge for each request once it knows the
// request's size, before it reads the body; past the bounds it waits,
// reading nothing more, until a charge comes back. The charge goes on with
// the request's reply, then counting the reply's bytes, so that replies the
// client leaves unread keep the reader waiting too; and a request that is
// due to run while the replies held reach kMaxUnansweredBytes waits until
// some went (room_for_replies). The reader waits in poll on the socket
// beside a wake-up pipe, so that it still sees the client hang up, or the
// server shut the socket down, at once.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace platform::detail {

class RequestBudget {
 public:
  // The part of the budget one request, then its reply, holds, given back
  // when it goes. Empty when default-made or moved from.
  class Charge {
   public:
    Charge() = default;
    Charge(Charge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_), reply_(other.reply_) {
      other.budget_ = nullptr;
    }
    Charge& operator=(Charge&& other) noexcept;
    ~Charge() { give_back(); }

    // From now on the charge counts the request's reply of `bytes` in place
    // of the request.
    void hold_reply(size_t bytes);

   private:
    friend class RequestBudget;
    Charge(RequestBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    void give_back();

    RequestBudget* budget_ = nullptr;
    size_t bytes_ = 0;
    bool reply_ = false;
  };

  RequestBudget();
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;
  // False when the wake-up pipe could not be made.
  bool valid() const { return wake_[0] >= 0; }

  // The charge of a request of `bytes`: at once within the bounds, and for a
  // request of any size while nothing is held; otherwise once enough came
  // back (`waited` says whether it had to wait). Nothing when the socket
  // `fd` hung up or was shut down first. Every charge must go before the
  // budget does.
  std::optional<Charge> take(int fd, size_t bytes, bool& waited);

  // Whether a request may run now: the replies held are below
  // kMaxUnansweredBytes. A lone reply of any size still goes out.
  bool room_for_replies();
  // Runs after each reply's charge came back, on the thread that gave it
  // back and without the budget's lock: where the connection runs the
  // requests that waited for room. Set before the first charge is taken.
  void on_reply_gone(std::function<void()> hook) { reply_gone_ = std::move(hook); }

 private:
  bool fits(size_t bytes) const;
  void give_back(size_t bytes, bool reply);
  void hold_reply(size_t request_bytes, size_t reply_bytes);

  std::mutex mutex_;
  size_t held_ = 0;
  size_t bytes_ = 0;
  size_t reply_bytes_ = 0;
  // Whether the reader waits in poll, to be woken through `wake_`.
  bool waiting_ = false;
  int wake_[2] = {-1, -1};
  std::function<void()> reply_gone_;
};

}  // namespace platform::detail
