#include "platform/device/emulator_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "posix/futex.h"

namespace platform::emulator {
namespace {

using Clock = std::chrono::steady_clock;

// How long a side spins for the other's answer before it sleeps: about
// twice what the emulator takes to serve a large READ on a quiet machine
// (30-50 us), so that neither side sleeps between the commands of a page
// while processors are to spare. A longer spin (400 us) bought no wall time
// and cost every road 15-25 % more CPU a page, spun away in waits that end
// in a sleep anyway. A side whose waits keep lasting longer sleeps at once
// (see SpinBudget).
constexpr std::chrono::nanoseconds kSpin = std::chrono::microseconds(100);
// How many waits in a row that outlast the spin make the next ones sleep at
// once: one alone is a peer held up for a moment (by the machine's other
// work, a slow spool write), which the next wait does not repeat.
constexpr unsigned kOutlastedToSleep = 2;
// Spinning needs the other side running on another processor. With two
// processors it still pays: a command is one exchange, the other side's
// answer comes within the spin while it runs, and a side that keeps waiting
// longer (the processors taken by other work) sleeps at once (see
// SpinBudget), as does one whose peer sleeps.
constexpr int kProcessorsToSpin = 2;
// How many waits pass before the processors this thread may use are
// counted again (the affinity can change while a connection lives).
constexpr unsigned kRecountEvery = 256;
// A sleeping side that watches its socket looks at it (and at the abandon
// flag) at least this often.
constexpr std::chrono::milliseconds kWatchSlice{50};
constexpr size_t kHeaderArea = 4096;
constexpr unsigned kSealsNeeded = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr uint32_t kAwake = 0, kAsleep = 1;
// The channel's layout and the meaning of its fields; a client refuses a
// channel of another version (an emulator built from other sources).
constexpr uint32_t kLayoutVersion = 2;

bool processors_to_spin() {
  const auto allowed = static_cast<int>(available_processors());
  return std::min<int>(allowed, static_cast<int>(std::thread::hardware_concurrency())) >= kProcessorsToSpin;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// A frame's header fields in the channel.
// The transfers sent ahead follow the payload in the data area.
struct Slot {
  std::atomic<uint32_t> type, arg, length, ahead, flags;
};

// The channel's first page; the data area follows it. Each sequence word
// has beside it the state of the side that waits for it to move: kAsleep
// while that side sleeps, which is also the word it sleeps on, so that the
// side that moves the sequence (or wake()) resets it and wakes the sleeper
// without a wake-up getting lost between the sleeper's last look and its
// sleep.
struct Channel::Shared {
  alignas(64) std::atomic<uint32_t> request_sequence;
  std::atomic<uint32_t> emulator_state;
  alignas(64) std::atomic<uint32_t> reply_sequence;
  std::atomic<uint32_t> client_state;
  alignas(64) Slot request;
  alignas(64) Slot reply;
  alignas(64) std::atomic<uint32_t> device_present;
  std::atomic<uint32_t> version;  // kLayoutVersion, set by the emulator

  BYTE* data() { return reinterpret_cast<BYTE*>(this) + kHeaderArea; }
};

namespace {

// Sets `state` awake and wakes its side if it slept.
void rouse(std::atomic<uint32_t>& state) {
  if (state.load() != kAwake && state.exchange(kAwake) != kAwake) detail::futex_wake_all(state);
}

}  // namespace

Clock::duration Channel::SpinBudget::limit() {
  if (waits_++ % kRecountEvery == 0) allowed_ = processors_to_spin();
  return allowed_ && outlasted_ < kOutlastedToSleep ? kSpin : Clock::duration::zero();
}

void Channel::SpinBudget::learn(Clock::duration waited) {
  // The waits of one side alternate between kinds (a status byte comes back
  // at once, a READ's block after the emulator made it): a budget scaled to
  // the last wait would cut short the very waits spinning is for, so every
  // wait spins the whole spin until waits keep outlasting it (a peer that
  // is slow for a while: an application reading slowly), and again once one
  // ends within it.
  outlasted_ = waited > kSpin ? std::min(outlasted_ + 1, kOutlastedToSleep) : 0;
}

// Waits until `sequence` moves on from `seen`: spins first while the spin
// budget and the other side (`peer`: its state; one that sleeps itself will
// not answer soon) allow, then sleeps with `own` set kAsleep.
DWORD Channel::await_change(std::atomic<uint32_t>& sequence, std::atomic<uint32_t>& own,
                            const std::atomic<uint32_t>& peer, uint32_t seen, const Deadline& deadline,
                            const Watch& watch) {
  const auto start = Clock::now();
  const auto spin = spin_.limit();
  if (spin > Clock::duration::zero()) {
    const auto spin_end = start + spin;
    for (unsigned i = 1;; ++i) {
      if (sequence.load(std::memory_order_acquire) != seen) {
        spin_.learn(Clock::now() - start);
        return ERROR_SUCCESS;
      }
      cpu_relax();
      if (i % 64 == 0 && (Clock::now() >= spin_end || peer.load(std::memory_order_relaxed) == kAsleep)) break;
    }
  }
  for (;;) {
    if (sequence.load(std::memory_order_acquire) != seen) {
      spin_.learn(Clock::now() - start);
      return ERROR_SUCCESS;
    }
    if (watch.abandon) return ERROR_OPERATION_ABORTED;
    std::optional<std::chrono::nanoseconds> slice;
    if (watch.socket >= 0) {
      // A peer that answered and then went away still counts as answered.
      if (hung_up(watch.socket)) {
        return sequence.load(std::memory_order_acquire) != seen ? ERROR_SUCCESS : ERROR_BROKEN_PIPE;
      }
      slice = kWatchSlice;
    }
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
      if (left <= std::chrono::nanoseconds::zero()) return ERROR_SEM_TIMEOUT;
      slice = slice ? std::min(*slice, left) : left;
    }
    own.store(kAsleep);
    if (sequence.load() == seen && !watch.abandon) detail::futex_wait(own, kAsleep, slice);
    own.store(kAwake);
  }
}

namespace {

// Writes a frame into `slot` and the data area (what does not fit the area
// is cut).
void put_frame(Slot& slot, BYTE* data, FrameType type, uint32_t arg, std::span<const BYTE> payload,
               std::span<const BYTE> ahead = {}, uint32_t flags = 0) {
  const size_t length = std::min(payload.size(), Channel::kDataSize);
  const size_t ahead_length = std::min(ahead.size(), Channel::kDataSize - length);
  if (length != 0) std::memcpy(data, payload.data(), length);
  if (ahead_length != 0) std::memcpy(data + length, ahead.data(), ahead_length);
  slot.type.store(static_cast<uint32_t>(type), std::memory_order_relaxed);
  slot.arg.store(arg, std::memory_order_relaxed);
  slot.length.store(static_cast<uint32_t>(length), std::memory_order_relaxed);
  slot.ahead.store(static_cast<uint32_t>(ahead_length), std::memory_order_relaxed);
  slot.flags.store(flags, std::memory_order_relaxed);
}

// The header the other side wrote into `slot`, each field read once;
// std::nullopt for an unknown type or a length over the type's bound.
std::optional<FrameHeader> take_header(const Slot& slot) {
  const uint32_t type = slot.type.load(std::memory_order_relaxed);
  const FrameHeader header{static_cast<FrameType>(type), slot.arg.load(std::memory_order_relaxed),
                           slot.length.load(std::memory_order_relaxed), slot.flags.load(std::memory_order_relaxed)};
  if (type > 0xFF || !header_within_bounds(header)) return std::nullopt;
  return header;
}

// Moves `sequence` on and wakes the side waiting for it if that sleeps.
void publish(std::atomic<uint32_t>& sequence, std::atomic<uint32_t>& waiter, uint32_t value) {
  sequence.store(value);
  rouse(waiter);
}

}  // namespace

Channel::Channel(Shared* shared, size_t size) : shared_(shared), size_(size) {}

Channel::~Channel() { ::munmap(shared_, size_); }

DWORD Channel::create(std::unique_ptr<Channel>& out, UniqueFd& shared) {
  static_assert(sizeof(Shared) <= kHeaderArea);
  const size_t size = kHeaderArea + kDataSize;
  UniqueFd fd(::memfd_create("mk900-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid() || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 ||
      ::fcntl(fd.get(), F_ADD_SEALS, kSealsNeeded) != 0) {
    return win32_error_from_errno(errno);
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return win32_error_from_errno(errno);
  out.reset(new Channel(static_cast<Shared*>(p), size));
  out->shared_->version.store(kLayoutVersion);
  shared = std::move(fd);
  return ERROR_SUCCESS;
}

DWORD Channel::attach(UniqueFd shared, std::unique_ptr<Channel>& out) {
  const size_t size = kHeaderArea + kDataSize;
  struct stat st {};
  const int seals = ::fcntl(shared.get(), F_GET_SEALS);
  if (::fstat(shared.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size || seals < 0 ||
      (static_cast<unsigned>(seals) & kSealsNeeded) != kSealsNeeded) {
    return ERROR_INVALID_DATA;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, shared.get(), 0);
  if (p == MAP_FAILED) return win32_error_from_errno(errno);
  out.reset(new Channel(static_cast<Shared*>(p), size));
  if (out->shared_->version.load() != kLayoutVersion) {
    out.reset();
    return ERROR_INVALID_DATA;
  }
  out->sequence_ = out->shared_->request_sequence.load();
  return ERROR_SUCCESS;
}

void Channel::post(FrameType type, uint32_t arg, std::span<const BYTE> payload, uint32_t flags) {
  put_frame(shared_->request, shared_->data(), type, arg, payload, {}, flags);
  posted_ = type;
  publish(shared_->request_sequence, shared_->emulator_state, ++sequence_);
}

DWORD Channel::await_reply(FrameHeader& reply, uint32_t max, const Deadline& deadline, const Watch& watch) {
  for (;;) {
    const uint32_t seen = shared_->reply_sequence.load(std::memory_order_acquire);
    if (seen == sequence_) break;
    if (DWORD error = await_change(shared_->reply_sequence, shared_->client_state, shared_->emulator_state, seen,
                                   deadline, watch)) {
      return error;
    }
  }
  const std::optional<FrameHeader> header = take_header(shared_->reply);
  if (!header || !reply_header_fits(*header, posted_, max)) return ERROR_INVALID_DATA;
  const uint32_t ahead_length = shared_->reply.ahead.load(std::memory_order_relaxed);
  if (ahead_length > kMaxAhead || (ahead_length != 0 && !may_carry_ahead(posted_, header->arg))) {
    return ERROR_INVALID_DATA;
  }
  const std::optional<AheadTransfers> ahead = decode_ahead({shared_->data() + header->length, ahead_length});
  if (!ahead) return ERROR_INVALID_DATA;
  ahead_ = *ahead;
  reply = *header;
  return ERROR_SUCCESS;
}

std::span<const BYTE> Channel::reply_payload(const FrameHeader& reply) const {
  return {shared_->data(), std::min<size_t>(reply.length, kDataSize)};
}

DWORD Channel::await_request(Frame& request, const Watch& watch) {
  for (;;) {
    const uint32_t seen = shared_->request_sequence.load(std::memory_order_acquire);
    if (seen != sequence_) {
      sequence_ = seen;
      break;
    }
    if (DWORD error = await_change(shared_->request_sequence, shared_->emulator_state, shared_->client_state, seen,
                                   std::nullopt, watch)) {
      return error;
    }
  }
  const std::optional<FrameHeader> header = take_header(shared_->request);
  if (!header) return ERROR_INVALID_DATA;
  request.header = *header;
  request.payload.assign(shared_->data(), shared_->data() + request.header.length);
  return ERROR_SUCCESS;
}

void Channel::answer(FrameType type, uint32_t arg, std::span<const BYTE> payload, std::span<const BYTE> ahead,
                     uint32_t flags) {
  put_frame(shared_->reply, shared_->data(), type, arg, payload, ahead, flags);
  publish(shared_->reply_sequence, shared_->client_state, sequence_);
}

void Channel::wake() {
  rouse(shared_->emulator_state);
  rouse(shared_->client_state);
}

void Channel::set_device_present(bool present) { shared_->device_present.store(present ? 1 : 0); }

bool Channel::device_present() const { return shared_->device_present.load() != 0; }

bool Channel::hung_up(int socket) {
  pollfd entry{socket, POLLIN | POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0;
}

}  // namespace platform::emulator
