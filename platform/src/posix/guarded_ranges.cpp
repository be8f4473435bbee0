/*
 * Records address ranges in a fixed table of slots that a SIGBUS handler scans without locks.
 * guard_range installs the handler on its first call, claims a free slot, writes the range and
 * only then marks the slot active, so the handler never sees a half-written range. The handler
 * replaces the faulting range with zero pages and sets the slot's flag for guarded_range_lost.
 * unguard_range returns the slot to the free pool.
 */
#include "guarded_ranges.h"

#include <sys/mman.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace platform::detail {
namespace {

// The table's fixed size: once every slot is claimed, guard_range returns -1.
constexpr int kSlots = 4096;

// kTaken marks a slot claimed whose range is still being written, so the handler skips it.
enum SlotState : int { kFree, kTaken, kActive };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<uintptr_t> begin{0};
  std::atomic<size_t> length{0};
  // Set only by the handler and cleared each time the slot is claimed again.
  std::atomic<bool> lost{false};
};

Slot g_slots[kSlots];
// The disposition that install_handler replaced, which pass_on hands faults to.
struct sigaction g_previous;
std::once_flag g_installed;

void pass_on(int signal, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(signal, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
  } else {
    // The default action: the faulting access repeats on return and ends
    // the process as it would have without this handler.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
  }
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != kActive) continue;
    const uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    const size_t length = slot.length.load(std::memory_order_relaxed);
    // Unsigned subtraction also rejects addresses below begin: with begin 0x1000 and length
    // 0x2000, address 0x2800 gives 0x1800 (inside), while 0x800 wraps to a huge value and is
    // skipped.
    if (address - begin >= length) continue;
    // MAP_FIXED swaps the pages in place, so the faulting access succeeds when the handler
    // returns.
    if (::mmap(reinterpret_cast<void*>(begin), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
               -1, 0) == MAP_FAILED) {
      // When the pages cannot be replaced, the fault goes on to the previous handler.
      break;
    }
    slot.lost.store(true, std::memory_order_release);
    return;
  }
  pass_on(signal, info, context);
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

int guard_range(void* begin, size_t length) {
  std::call_once(g_installed, install_handler);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    // The compare-exchange lets only one of several concurrent callers claim a given free slot.
    if (!slot.state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) continue;
    slot.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_relaxed);
    slot.length.store(length, std::memory_order_relaxed);
    slot.lost.store(false, std::memory_order_relaxed);
    // This release store pairs with the handler's acquire load, so begin, length and lost are
    // visible before the slot counts as active.
    slot.state.store(kActive, std::memory_order_release);
    return i;
  }
  return -1;
}

bool guarded_range_lost(int slot) { return g_slots[slot].lost.load(std::memory_order_acquire); }

void unguard_range(int slot) { g_slots[slot].state.store(kFree, std::memory_order_release); }

}  // namespace platform::detail
