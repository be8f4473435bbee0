/*
 * Gives each thread a message queue, created on first use and found by thread id in a process-wide
 * table, which carries both posted thread messages and cross-apartment call deliveries. A delivery
 * is queued as a kCallDeliveryMessage whose wParam holds its call number. Taking that message out
 * parks the call in taken_, and DispatchMessage then runs it. pumping_wait and
 * MsgWaitForMultipleObjects add a queue event to their wait set, so a waiting thread wakes for
 * calls or messages. A queue accepts calls only between begin_apartment and end_apartment; ending
 * drops both queued and parked calls.
 */
#include "platform/message_queue.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "apartment.h"
#include "platform/event.h"
#include "platform/process.h"

namespace platform {
namespace {

// A queued message; a call delivery carries its call.
struct Entry {
  MSG msg;
  std::optional<CallDelivery> call;
};

// Both bounds at zero take every message; otherwise the range includes both ends, so 0x400 to
// 0x400 takes only 0x400.
bool in_range(UINT message, UINT filter_min, UINT filter_max) {
  return (filter_min == 0 && filter_max == 0) || (filter_min <= message && message <= filter_max);
}

DWORD message_time() {
  using namespace std::chrono;
  // The steady clock in milliseconds, truncated to 32 bits, so the value wraps around.
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class MessageQueue {
 public:
  MessageQueue()
      : input_(Event::create(true, false)), calls_(Event::create(true, false)), arrived_(Event::create(false, false)) {}

  // If any event failed to be created, own_queue records nothing and returns null.
  bool valid() const { return input_ && calls_ && arrived_; }
  Waitable* input() { return &input_; }
  Waitable* calls() { return &calls_; }
  Waitable* arrived() { return &arrived_; }

  void post(const MSG& msg) {
    std::lock_guard lock(mutex_);
    push(Entry{msg, std::nullopt});
  }

  bool post_call(CallDelivery& delivery) {
    std::lock_guard lock(mutex_);
    // A refused call leaves the delivery untouched with the caller.
    if (!takes_calls_) return false;
    // Call numbers start at 1 and count up per queue. The number travels in wParam so that
    // DispatchMessage can find the parked call.
    const MSG msg{nullptr, kCallDeliveryMessage, next_call_++, 0, message_time(), {}};
    push(Entry{msg, std::move(delivery)});
    return true;
  }

  // The first message in the range, taken out when `remove`; a taken call
  // waits in `taken_` for DispatchMessage.
  std::optional<MSG> peek(UINT filter_min, UINT filter_max, bool remove) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!in_range(it->msg.message, filter_min, filter_max)) continue;
      const MSG msg = it->msg;
      // A peek without removal leaves a call delivery in the queue.
      if (remove) {
        if (it->call) taken_.emplace(msg.wParam, std::move(*it->call));
        entries_.erase(it);
        update_events();
      }
      return msg;
    }
    return std::nullopt;
  }

  std::optional<CallDelivery> take_dispatched(WPARAM number) {
    std::lock_guard lock(mutex_);
    // Each parked call can be taken only once, so a second dispatch of the same message finds
    // nothing.
    auto node = taken_.extract(number);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  }

  std::optional<CallDelivery> take_first_call() {
    std::lock_guard lock(mutex_);
    // Plain messages are skipped and keep their order.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->call) continue;
      std::optional<CallDelivery> call = std::move(it->call);
      entries_.erase(it);
      update_events();
      return call;
    }
    return std::nullopt;
  }

  void set_takes_calls(bool takes) {
    std::vector<CallDelivery> dropped;
    {
      std::lock_guard lock(mutex_);
      takes_calls_ = takes;
      // Turning calls on changes nothing else.
      if (takes) return;
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->call) {
          dropped.push_back(std::move(*it->call));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      // Parked calls are dropped too, so a later DispatchMessage of their messages does nothing.
      for (auto& [number, call] : taken_) dropped.push_back(std::move(call));
      taken_.clear();
      update_events();
    }
    // Dropped outside the lock: a delivery's end may release objects.
  }

 private:
  void push(Entry entry) {
    entries_.push_back(std::move(entry));
    update_events();
    // arrived_ is set after the other events are updated, so a woken GetMessage finds the new
    // message.
    arrived_.set();
  }

  void update_events() {
    bool has_call = false;
    // Rescans the whole queue on each change.
    for (const Entry& e : entries_) has_call = has_call || e.call.has_value();
    entries_.empty() ? input_.reset() : input_.set();
    has_call ? calls_.set() : calls_.reset();
  }

  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::map<WPARAM, CallDelivery> taken_;
  // Set while the queue holds any message, and while it holds a call.
  Event input_;
  Event calls_;
  // Set at each new message, for GetMessage waiting for its range.
  Event arrived_;
  bool takes_calls_ = false;
  WPARAM next_call_ = 1;
};

// The queues of the process's threads by thread id.
struct Queues {
  std::mutex mutex;
  // Shared so that a poster holding a queue keeps it alive after its thread ends.
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> by_thread;
};

Queues& queues() {
  static Queues* all = new Queues;
  return *all;
}

std::shared_ptr<MessageQueue> queue_of(DWORD thread_id) {
  Queues& all = queues();
  std::lock_guard lock(all.mutex);
  auto it = all.by_thread.find(thread_id);
  return it == all.by_thread.end() ? nullptr : it->second;
}

// The calling thread's own queue, created on first use and removed from the
// table when the thread ends.
struct OwnQueue {
  std::shared_ptr<MessageQueue> queue;
  DWORD thread_id = 0;

  ~OwnQueue() {
    if (!queue) return;
    // Calls are refused and dropped before the queue leaves the table. A poster that already holds
    // the queue can still add plain messages, but no calls.
    queue->set_takes_calls(false);
    Queues& all = queues();
    std::lock_guard lock(all.mutex);
    all.by_thread.erase(thread_id);
  }
};

thread_local OwnQueue t_queue;

MessageQueue* existing_own_queue() { return t_queue.queue.get(); }

// Created by any of PeekMessage, GetMessage, MsgWaitForMultipleObjects and begin_apartment. If an
// event fails, nothing is kept and the next call tries again. An older table entry with the same
// thread id is replaced.
MessageQueue* own_queue() {
  if (t_queue.queue) return t_queue.queue.get();
  auto queue = std::make_shared<MessageQueue>();
  if (!queue->valid()) return nullptr;
  t_queue.thread_id = current_thread_id();
  t_queue.queue = queue;
  Queues& all = queues();
  std::lock_guard lock(all.mutex);
  all.by_thread[t_queue.thread_id] = std::move(queue);
  return t_queue.queue.get();
}

// Runs one call with the runtime's reference to its object held until it
// has returned.
void run_call(CallDelivery call) {
  {
    // The caller's identity is in effect only while run executes.
    ScopedCallerIdentity scope(call.caller);
    if (call.run) call.run();
  }
  call.run = nullptr;
  call.target.reset();
}

}  // namespace

namespace detail {

void begin_apartment() {
  // Creates the queue if needed; without one the thread takes no calls.
  if (MessageQueue* queue = own_queue()) queue->set_takes_calls(true);
}

void end_apartment() {
  // Never creates a queue just to close it.
  if (MessageQueue* queue = existing_own_queue()) queue->set_takes_calls(false);
}

}  // namespace detail

BOOL deliver_call(DWORD thread_id, CallDelivery delivery) {
  const auto queue = queue_of(thread_id);
  // ERROR_INVALID_THREAD_ID covers both an unknown thread and one that is not taking calls.
  if (!queue || !queue->post_call(delivery)) {
    set_last_error(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

DWORD pumping_wait(std::span<Waitable* const> objects, DWORD timeout_ms) {
  MessageQueue* queue = existing_own_queue();
  if (!queue) return wait_for_any(objects, timeout_ms);
  // One slot is reserved for the calls event, so the limit is one below kMaximumWaitObjects.
  if (objects.size() >= kMaximumWaitObjects) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<Waitable*> all(objects.begin(), objects.end());
  all.push_back(queue->calls());
  const DWORD result = wait_for_any(all, timeout_ms);
  // With two objects the call index is WAIT_OBJECT_0 + 2. At most one call runs per wait, and the
  // call index is returned even if no call was left to take.
  const DWORD call_index = WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
  if (result != call_index) return result;
  if (auto call = queue->take_first_call()) run_call(std::move(*call));
  return call_index;
}

}  // namespace platform

using platform::MessageQueue;

BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto queue = platform::queue_of(thread_id);
  if (!queue) {
    platform::set_last_error(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // The queue is created by its own thread, so a thread that has never used messages cannot be
  // posted to.
  queue->post(MSG{nullptr, message, wparam, lparam, platform::message_time(), {}});
  return TRUE;
}

// The window handle is ignored and only the PM_REMOVE bit of remove is used. A null msg returns
// FALSE without setting an error.
BOOL PeekMessage(MSG* msg, HWND, UINT filter_min, UINT filter_max, UINT remove) {
  MessageQueue* queue = platform::own_queue();
  if (!msg || !queue) return FALSE;
  const auto found = queue->peek(filter_min, filter_max, (remove & PM_REMOVE) != 0);
  if (!found) return FALSE;
  *msg = *found;
  return TRUE;
}

BOOL GetMessage(MSG* msg, HWND, UINT filter_min, UINT filter_max) {
  MessageQueue* queue = platform::own_queue();
  if (!msg || !queue) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    // -1 follows the Win32 GetMessage convention for an error.
    return -1;
  }
  for (;;) {
    // A message outside the range still wakes the wait, so the queue is checked again after each
    // arrival. WM_QUIT is removed like any other message but returns 0.
    if (const auto found = queue->peek(filter_min, filter_max, true)) {
      *msg = *found;
      return msg->message == WM_QUIT ? 0 : 1;
    }
    queue->arrived()->wait(INFINITE);
  }
}

// Does nothing and always returns FALSE.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  MessageQueue* queue = platform::existing_own_queue();
  // Only call deliveries are acted on; a posted message with the same number but no parked call
  // does nothing.
  if (!msg || !queue || msg->message != platform::kCallDeliveryMessage) return 0;
  if (auto call = queue->take_dispatched(msg->wParam)) platform::run_call(std::move(*call));
  return 0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, platform::Waitable* const* handles, BOOL wait_all, DWORD timeout_ms,
                                DWORD wake_mask) {
  MessageQueue* queue = platform::own_queue();
  // Waiting for all objects is not supported.
  if (wait_all || (count > 0 && !handles) || count >= platform::kMaximumWaitObjects || !queue) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<platform::Waitable*> all(handles, handles + count);
  // Any nonzero wake_mask adds the input event whatever its bits. That event stays set while any
  // message is queued, so an unread message makes the wait return at once with index count.
  if (wake_mask != 0) all.push_back(queue->input());
  return platform::wait_for_any(all, timeout_ms);
}
