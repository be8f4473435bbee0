// The shared-memory channel between the emulator backend and an emulator,
// with both ends in this process over a socket pair.
#include "platform/device/emulator_channel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace platform::emulator {
namespace {

// Builds a connected pair of channel ends. The emulator end creates the channel and sends its
// shared-memory descriptor over its socket in one frame. The client end reads that frame within 5
// s and attaches to the descriptor it received. Every test uses a fresh Ends, so no state carries
// from one case to the next.
struct Ends {
  UniqueFd client_socket, emulator_socket;
  std::unique_ptr<Channel> client, emulator;
  // Abandon flag that stays false, so a wait made through client_watch or emulator_watch ends only
  // on a reply, a hang-up or its deadline.
  const std::atomic<bool> never{false};

  Ends() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_socket.reset(fds[0]);
    emulator_socket.reset(fds[1]);
    UniqueFd shared, received;
    // create must come before the write, since the frame carries the descriptor that create filled
    // in.
    EXPECT_EQ(Channel::create(emulator, shared), ERROR_SUCCESS);
    EXPECT_EQ(write_channel_frame(emulator_socket.get(), shared.get()), ERROR_SUCCESS);
    EXPECT_EQ(read_channel_frame(client_socket.get(), received, deadline_after(std::chrono::seconds(5))),
              ERROR_SUCCESS);
    EXPECT_EQ(Channel::attach(std::move(received), client), ERROR_SUCCESS);
  }
  // A Watch pairs the socket whose hang-up ends a wait with the flag that abandons it.
  Channel::Watch client_watch() const { return {client_socket.get(), never}; }
  Channel::Watch emulator_watch() const { return {emulator_socket.get(), never}; }
};

// Gives a fresh 5 s deadline on each call, so every await gets its full time.
Deadline soon() { return deadline_after(std::chrono::seconds(5)); }

TEST(EmulatorChannel, RequestsAndRepliesPassInOrder) {
  Ends ends;
  std::thread emulator([&] {
    Frame request;
    // Each request must carry the 4-byte timeout {0,0,0,i}. The answer holds header.arg bytes,
    // each equal to i. For example, i = 5 gives 1005 bytes of value 5.
    for (BYTE i = 0; i < 100; ++i) {
      ASSERT_EQ(ends.emulator->await_request(request, ends.emulator_watch()), ERROR_SUCCESS);
      ASSERT_EQ(request.header.type, FrameType::read);
      ASSERT_EQ(request.payload, (std::vector<BYTE>{0, 0, 0, i}));
      ends.emulator->answer(FrameType::data, 0, std::vector<BYTE>(request.header.arg, i));
    }
  });
  for (BYTE i = 0; i < 100; ++i) {
    const BYTE timeout[] = {0, 0, 0, i};
    // max differs on every turn, so a reply matched to the wrong request would fail the size
    // check.
    const uint32_t max = 1000u + i;
    ends.client->post(FrameType::read, max, timeout);
    FrameHeader reply;
    ASSERT_EQ(ends.client->await_reply(reply, max, soon(), ends.client_watch()), ERROR_SUCCESS);
    auto data = ends.client->reply_payload(reply);
    ASSERT_EQ(data.size(), max);
    EXPECT_EQ(data.front(), i);
    EXPECT_EQ(data.back(), i);
  }
  emulator.join();
}

// What the client never takes from an emulator: a reply that does not fit
// the request, a descriptor that is not a sealed channel of the right size.
TEST(EmulatorChannel, ClientRefusesRepliesThatDoNotFit) {
  struct Case {
    const char* what;
    FrameType type;
    uint32_t length;
  };
  // The client asks for at most 8 bytes, so 9 bytes of data is too long. A status frame does not
  // answer a read, and 0x55 is not a frame type. kMaxRead + 1 exceeds any frame.
  for (const Case& c : {Case{"longer than asked", FrameType::data, 9}, Case{"status for a read", FrameType::status, 0},
                        Case{"unknown type", static_cast<FrameType>(0x55), 0},
                        Case{"longer than any frame", FrameType::data, kMaxRead + 1}}) {
    SCOPED_TRACE(c.what);
    Ends ends;
    const BYTE timeout[] = {0, 0, 0, 1};
    ends.client->post(FrameType::read, 8, timeout);
    Frame request;
    ASSERT_EQ(ends.emulator->await_request(request, ends.emulator_watch()), ERROR_SUCCESS);
    ends.emulator->answer(c.type, 0, std::vector<BYTE>(c.length));
    FrameHeader reply;
    // The client refuses every case here with ERROR_INVALID_DATA rather than taking part of the
    // reply.
    EXPECT_EQ(ends.client->await_reply(reply, 8, soon(), ends.client_watch()), ERROR_INVALID_DATA);
  }
}

// Transfers ahead come only with a write's or a read's reply that succeeded,
// and only as decode_ahead takes them.
TEST(EmulatorChannel, ClientTakesTransfersAheadOnlyWhereTheyFit) {
  struct Case {
    const char* what;
    FrameType request, reply;
    uint32_t error;
    std::vector<BYTE> payload, ahead;
    bool fits;
  };
  // The five ahead bytes that each fitting case expects to decode into one transfer of one byte.
  const std::vector<BYTE> status_ahead{0, 0, 0, 1, 0};
  const Case cases[] = {
      {"a read's data and status", FrameType::read, FrameType::data, 0, {1, 2}, status_ahead, true},
      {"a write's status", FrameType::write, FrameType::status, 0, {}, status_ahead, true},
      {"with a failed read", FrameType::read, FrameType::data, ERROR_GEN_FAILURE, {}, status_ahead, false},
      {"with a descriptor", FrameType::descriptor, FrameType::data, 0, std::vector<BYTE>(8), status_ahead, false},
      {"cut short", FrameType::read, FrameType::data, 0, {1}, {0, 0, 0, 9, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ends ends;
    const BYTE timeout[] = {0, 0, 0, 1}, block[] = {0x12};
    // A read posts a maximum of 8 and a timeout payload. A write posts a one-byte block, and a
    // descriptor request posts no payload.
    if (c.request == FrameType::read) {
      ends.client->post(c.request, 8, timeout);
    } else {
      ends.client->post(c.request, 0,
                        c.request == FrameType::write ? std::span<const BYTE>(block) : std::span<const BYTE>());
    }
    Frame request;
    ASSERT_EQ(ends.emulator->await_request(request, ends.emulator_watch()), ERROR_SUCCESS);
    ends.emulator->answer(c.reply, c.error, c.payload, c.ahead);
    FrameHeader reply;
    ASSERT_EQ(ends.client->await_reply(reply, 8, soon(), ends.client_watch()),
              c.fits ? ERROR_SUCCESS : ERROR_INVALID_DATA);
    // A refused reply leaves nothing to inspect.
    if (!c.fits) continue;
    ASSERT_EQ(ends.client->reply_ahead().count, 1u);
    EXPECT_EQ(ends.client->reply_ahead().transfers[0].size(), 1u);
    EXPECT_EQ(ends.client->reply_payload(reply).size(), c.payload.size());
  }
}

TEST(EmulatorChannel, AttachRefusesAnythingButASealedChannel) {
  // One page more than kDataSize: the smallest size attach takes. The too-small case below is one
  // page short of it.
  const size_t size = 4096 + Channel::kDataSize;
  // Makes a memfd of `bytes` bytes, adding `seals` only when they are nonzero.
  auto memfd = [](size_t bytes, unsigned seals) {
    UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
    if (seals != 0) {
      EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
  };
  // Shrink, grow and seal must all be set. A descriptor sealed only against growth is refused.
  const unsigned all = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  std::unique_ptr<Channel> channel;
  EXPECT_EQ(Channel::attach(memfd(size, 0), channel), ERROR_INVALID_DATA) << "not sealed: could shrink under us";
  EXPECT_EQ(Channel::attach(memfd(size, F_SEAL_GROW), channel), ERROR_INVALID_DATA);
  EXPECT_EQ(Channel::attach(memfd(size - 4096, all), channel), ERROR_INVALID_DATA) << "too small";
  // A pipe read end with its write end closed gives a descriptor that is not a file.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[1]);
  EXPECT_EQ(Channel::attach(UniqueFd(pipe_fds[0]), channel), ERROR_INVALID_DATA) << "not a file";
  // Right size and seals but zero-filled content: without the layout version that create writes,
  // attach refuses it.
  EXPECT_EQ(Channel::attach(memfd(size, all), channel), ERROR_INVALID_DATA)
      << "no layout version: an emulator built from other sources";
  UniqueFd made;
  std::unique_ptr<Channel> emulator;
  // Only a channel made by create attaches.
  ASSERT_EQ(Channel::create(emulator, made), ERROR_SUCCESS);
  EXPECT_EQ(Channel::attach(std::move(made), channel), ERROR_SUCCESS);
}

// A wait ends with the peer's hang-up, with the caller's abandon flag, or
// at its deadline, and an answer given before a hang-up is still taken.
TEST(EmulatorChannel, WaitsEndWithHangUpAbandonOrDeadline) {
  {
    Ends ends;
    ends.client->post(FrameType::descriptor, 0);
    // The emulator hangs up without answering, so the client's wait ends with ERROR_BROKEN_PIPE.
    ends.emulator_socket.reset();
    FrameHeader reply;
    EXPECT_EQ(ends.client->await_reply(reply, 0, soon(), ends.client_watch()), ERROR_BROKEN_PIPE);
  }
  {
    Ends ends;
    ends.client->post(FrameType::descriptor, 0);
    Frame request;
    ASSERT_EQ(ends.emulator->await_request(request, ends.emulator_watch()), ERROR_SUCCESS);
    const BYTE descriptor[8] = {};
    ends.emulator->answer(FrameType::data, 0, descriptor);
    // The answer is already in the channel before the hang-up, so the client still takes it.
    ends.emulator_socket.reset();
    FrameHeader reply;
    EXPECT_EQ(ends.client->await_reply(reply, 0, soon(), ends.client_watch()), ERROR_SUCCESS);
  }
  {
    Ends ends;
    std::atomic<bool> stop{false};
    // Sets the caller's flag after 20 ms, then calls wake so the blocked await_request is roused
    // to see it. The wait returns ERROR_OPERATION_ABORTED.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop = true;
      ends.emulator->wake();
    });
    Frame request;
    EXPECT_EQ(ends.emulator->await_request(request, {ends.emulator_socket.get(), stop}), ERROR_OPERATION_ABORTED);
    stopper.join();
  }
  {
    Ends ends;
    ends.client->post(FrameType::descriptor, 0);
    FrameHeader reply;
    // With no answer and no hang-up, the 30 ms deadline ends the wait with ERROR_SEM_TIMEOUT.
    EXPECT_EQ(ends.client->await_reply(reply, 0, deadline_after(std::chrono::milliseconds(30)), ends.client_watch()),
              ERROR_SEM_TIMEOUT);
  }
}

}  // namespace
}  // namespace platform::emulator
