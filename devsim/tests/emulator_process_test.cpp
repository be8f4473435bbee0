// The still-image layer against mk900-devsim processes.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "devsim/testing/device_test_support.h"
#include "platform/device/device_monitor.h"
#include "platform/device/emulator_channel.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/emulator_protocol.h"
#include "platform/device/still_image.h"
#include "platform/testing/temp_root.h"

namespace devsim {
namespace {

using platform::OverlappedIo;
using platform::StillImageDevice;
using Mode = StillImageDevice::Mode;
using testing::RunningEmulator;
namespace emu = platform::emulator;

// Records any open error as a test failure but still returns the handle, null on failure.
std::unique_ptr<StillImageDevice> open(const std::string& path, Mode mode = Mode::normal) {
  DWORD error = 0;
  auto device = StillImageDevice::open(path, mode, error);
  EXPECT_EQ(error, ERROR_SUCCESS);
  return device;
}

class EmulatorProcessTest : public platform::testing::RootTest {};

TEST_F(EmulatorProcessTest, TwoEmulatorsAreListedAndServeCommands) {
  // Two units with different serials, each served by its own daemon process.
  RunningEmulator first{std::string(mk900::kSerialUnit1)};
  RunningEmulator second("HVN90005678");
  ASSERT_TRUE(first.started() && second.started());
  auto devices = platform::enumerate_still_image_interfaces();
  // The listing is expected in the order the units were started.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].path, first.path());
  EXPECT_EQ(devices[1].path, second.path());

  // A second daemon for a serial already running must fail to start; its destructor then does
  // nothing because started() is false.
  RunningEmulator duplicate{std::string(mk900::kSerialUnit1)};
  EXPECT_FALSE(duplicate.started()) << "one emulator per instance";

  for (const auto& device : devices) {
    auto handle = open(device.path);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(testing::inquiry_ok(*handle));
    BYTE out[8];
    DWORD n = 0;
    ASSERT_EQ(handle->io_control(platform::IOCTL_GET_USB_DESCRIPTOR, {}, out, n), ERROR_SUCCESS);
    EXPECT_EQ(out[0] | out[1] << 8, 0xF4A1);  // host order
  }
}

// Two processes use the device at once, each with its own opens; a button
// press completes the one pending wait.
TEST_F(EmulatorProcessTest, TwoProcessesAtOnce) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  const std::string path = emulator.path();
  // Each process runs this many INQUIRY exchanges against the same unit.
  constexpr int kRounds = 40;

  // The child opens its own handle after the fork and reports only through its exit code; _exit
  // skips the atexit handlers and destructors copied from the parent.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DWORD error = 0;
    auto device = StillImageDevice::open(path, Mode::normal, error);
    bool ok = device != nullptr;
    for (int i = 0; ok && i < kRounds; ++i) ok = testing::inquiry_ok(*device);
    ::_exit(ok ? 0 : 1);
  }
  // The parent keeps a wait pending on an overlapped handle while it runs commands on a separate
  // normal handle.
  auto events = open(path, Mode::overlapped);
  ASSERT_TRUE(events);
  std::shared_ptr<OverlappedIo> request;
  std::promise<void> completed;
  ASSERT_EQ(events->io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, 8, request, [&] { completed.set_value(); }),
            ERROR_IO_PENDING);
  auto device = open(path);
  ASSERT_TRUE(device);
  // These run at the same time as the child's loop, each process on its own handle.
  for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(testing::inquiry_ok(*device)) << i;
  int status = 0;
  // Reap the child and require exit code 0, meaning all of its inquiries passed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  BYTE event[8];
  DWORD n = 0;
  // Without a press, none of the command traffic completed the wait.
  EXPECT_EQ(request->result(event, n, false), ERROR_IO_INCOMPLETE);
  // The press sent through the control program completes the one pending wait.
  EXPECT_EQ(emulator.ctl("press 2").exit_code, 0);
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(request->result(event, n, false), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(event, event + 8), (std::vector<BYTE>{0x81, 0x02, 0, 0, 0, 0, 0x01, 0}));
}

// A wait whose handle closed takes no press: the press made right after the
// close goes to the next wait.
TEST_F(EmulatorProcessTest, AClosedHandlesWaitLeavesThePressToTheNext) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  // Polls the daemon's status until it reports exactly count pending waits, giving up after 10 s;
  // the trailing newline keeps a count of 1 from matching 10.
  auto waits_are = [&](int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (emulator.ctl("status").output.find("event waits " + std::to_string(count) + "\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  };
  auto closed = open(emulator.path(), Mode::overlapped);
  ASSERT_TRUE(closed);
  std::shared_ptr<OverlappedIo> request;
  ASSERT_EQ(closed->io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, 8, request, {}), ERROR_IO_PENDING);
  // The daemon must have taken the wait before the handle is closed, or the close would race the
  // wait's arrival.
  ASSERT_TRUE(waits_are(1));
  // The press goes out on a control connection made beforehand, so that it
  // comes right after the close.
  const std::vector<emu::Endpoint> endpoints = emu::list_endpoints();
  // One daemon gives one endpoint; its control socket is used directly rather than through the ctl
  // program.
  ASSERT_EQ(endpoints.size(), 1u);
  platform::UniqueFd control;
  // Connecting before the close leaves only the frame write between the close and the press.
  ASSERT_EQ(platform::connect_unix(endpoints[0].control_socket, control), ERROR_SUCCESS);
  const std::string press = "press 2";
  // Closing the handle drops its pending wait just before the press is sent.
  closed.reset();
  ASSERT_EQ(emu::write_frame(control.get(), emu::FrameType::control, 0,
                             std::span<const BYTE>(reinterpret_cast<const BYTE*>(press.data()), press.size())),
            ERROR_SUCCESS);
  emu::Frame reply;
  // Reading the reply confirms the daemon handled the press before the next wait is issued.
  ASSERT_EQ(emu::read_frame(control.get(), reply, platform::deadline_after(std::chrono::seconds(10))), ERROR_SUCCESS);

  std::promise<void> completed;
  auto next = open(emulator.path(), Mode::overlapped);
  ASSERT_TRUE(next);
  // request is reused for the new wait, which the press already made must complete.
  ASSERT_EQ(next->io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, 8, request, [&] { completed.set_value(); }),
            ERROR_IO_PENDING);
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  BYTE event[8];
  DWORD n = 0;
  ASSERT_EQ(request->result(event, n, false), ERROR_SUCCESS);
  EXPECT_EQ(event[0], 0x81);
}

TEST_F(EmulatorProcessTest, ControlReportsFailedCommands) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  auto help = emulator.ctl("help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("press"), std::string::npos);
  // An unknown control command makes ctl exit nonzero.
  EXPECT_NE(emulator.ctl("no-such-command").exit_code, 0);
  // A serial with no running unit makes ctl fail.
  EXPECT_NE(testing::run_program("mk900-devsim", {"ctl", "--serial", "HVN00000000", "help"}).exit_code, 0);
  // A serial holding a path element such as ".." is refused at start.
  EXPECT_NE(testing::run_program("mk900-devsim", {"--serial", "../x"}).exit_code, 0);
}

TEST_F(EmulatorProcessTest, UnplugCompletesAPendingWaitWithAnError) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  auto events = open(emulator.path(), Mode::overlapped);
  ASSERT_TRUE(events);
  std::shared_ptr<OverlappedIo> request;
  std::promise<void> completed;
  ASSERT_EQ(events->io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, 8, request, [&] { completed.set_value(); }),
            ERROR_IO_PENDING);
  // Unplugging through the control program ends the pending wait with an error and removes the
  // unit from the listing.
  EXPECT_EQ(emulator.ctl("unplug").exit_code, 0);
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  BYTE event[8];
  DWORD n = 0;
  DWORD error = request->result(event, n, false);
  EXPECT_NE(error, ERROR_SUCCESS);
  EXPECT_NE(error, ERROR_IO_INCOMPLETE);
  EXPECT_TRUE(platform::enumerate_still_image_interfaces().empty());

  // After plug the same path is listed again, opens, and serves commands.
  EXPECT_EQ(emulator.ctl("plug").exit_code, 0);
  ASSERT_EQ(platform::enumerate_still_image_interfaces().size(), 1u);
  auto device = open(emulator.path());
  ASSERT_TRUE(device);
  EXPECT_TRUE(testing::inquiry_ok(*device));
}

TEST_F(EmulatorProcessTest, KilledEmulatorIsNotListedAndCanBeRestarted) {
  std::string path;
  {
    RunningEmulator emulator;
    ASSERT_TRUE(emulator.started());
    path = emulator.path();
    auto device = open(path);
    ASSERT_TRUE(device);
    int pid = emulator.pid();
    ASSERT_GT(pid, 0);
    // The pidfd is taken before the kill so that poll can wait for the process to end; it becomes
    // readable at exit.
    platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ASSERT_TRUE(process.valid());
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    pollfd gone{process.get(), POLLIN, 0};
    // poll returning 1 within 10 s means the process has exited.
    ASSERT_EQ(::poll(&gone, 1, 10000), 1);
    // Its socket and status files stay behind; the listing must not trust them.
    EXPECT_TRUE(platform::enumerate_still_image_interfaces().empty());
    std::vector<BYTE> data;
    BYTE status = 0;
    // The handle opened before the kill can no longer exchange anything.
    EXPECT_FALSE(testing::exchange(*device, {0x00}, 0, data, status)) << "the open of the dead emulator fails";
  }
  // The same default serial starts again despite the files left behind.
  RunningEmulator again;
  ASSERT_TRUE(again.started());
  auto device = open(again.path());
  ASSERT_TRUE(device);
  EXPECT_TRUE(testing::inquiry_ok(*device));
}

// The emulator sends a command's data-in phase and status byte along with
// the reply that makes them ready; the reads still get them as the device
// gives them: no read crosses from the data into the status, a read takes
// as much as it asks for, and a new command block drops what was not read.
TEST_F(EmulatorProcessTest, TransfersSentAheadReachTheReadsAsTheDeviceGivesThem) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  auto device = open(emulator.path());
  ASSERT_TRUE(device);
  std::vector<BYTE> whole;
  BYTE status = 0xFF;
  // A whole 160-byte INQUIRY in one exchange gives the reference bytes for the piecewise reads.
  ASSERT_TRUE(testing::exchange(*device, {0x12, 0, 0, 0, 160, 0}, 160, whole, status));
  ASSERT_EQ(status, 0);

  const std::vector<BYTE> inquiry{0x12, 0, 0, 0, 160, 0, 0, 0, 0, 0}, test_unit_ready(10, 0);
  DWORD n = 0;
  ASSERT_EQ(device->write(inquiry, n), ERROR_SUCCESS);
  std::vector<BYTE> pieces(1000, 0xEE);
  // The first read asks for only 5 bytes and gets exactly 5.
  ASSERT_EQ(device->read(std::span<BYTE>(pieces).first(5), n), ERROR_SUCCESS);
  ASSERT_EQ(n, 5u);
  // The next read offers 995 bytes but gets only 160 - 5 = 155, the rest of the data phase,
  // stopping before the status.
  ASSERT_EQ(device->read(std::span<BYTE>(pieces).subspan(5), n), ERROR_SUCCESS);
  ASSERT_EQ(n, 155u) << "the rest of the data phase, without its status";
  // The two pieces together equal the answer read in one go.
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), pieces.begin()));
  // Only now does a read return the single status byte.
  ASSERT_EQ(device->read(std::span<BYTE>(pieces), n), ERROR_SUCCESS);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(pieces[0], 0) << "the status byte";

  // An answer left half read, then the next command: only its status comes.
  ASSERT_EQ(device->write(inquiry, n), ERROR_SUCCESS);
  ASSERT_EQ(device->read(std::span<BYTE>(pieces).first(5), n), ERROR_SUCCESS);
  // A new command after only 5 of 160 bytes were read drops the other 155 and the first INQUIRY's
  // status.
  ASSERT_EQ(device->write(test_unit_ready, n), ERROR_SUCCESS);
  // The next read gets only the TEST UNIT READY status, one zero byte.
  ASSERT_EQ(device->read(std::span<BYTE>(pieces), n), ERROR_SUCCESS);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(pieces[0], 0);
  // Afterwards the device is still in step for a full exchange.
  EXPECT_TRUE(testing::inquiry_ok(*device));
}

// An open on a connection kept from an earlier open sends nothing itself,
// yet fails while the device is unplugged, through the control socket or by
// an injected removal, and works again once it is plugged in.
TEST_F(EmulatorProcessTest, KeptConnectionRefusesTheOpenOfAnUnpluggedDevice) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  const std::string path = emulator.path();
  // The handle is a temporary, destroyed at the end of this statement.
  ASSERT_TRUE(open(path));  // closed at once: its connection is kept
  // Returns only the open's error; any handle is dropped at once.
  auto open_error = [&] {
    DWORD error = 0;
    auto device = StillImageDevice::open(path, Mode::normal, error);
    return error;
  };
  EXPECT_EQ(emulator.ctl("unplug").exit_code, 0);
  EXPECT_EQ(open_error(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(emulator.ctl("plug").exit_code, 0);
  auto device = open(path);
  ASSERT_TRUE(device);
  EXPECT_TRUE(testing::inquiry_ok(*device));

  // The injected fault makes the next INQUIRY fail and leaves the device unplugged, as the open
  // after the close shows.
  EXPECT_EQ(emulator.ctl("fault unplug at 12").exit_code, 0);
  EXPECT_FALSE(testing::inquiry_ok(*device));
  // Only after the handle is closed does a new open go through the kept connection and meet the
  // unplugged state.
  device.reset();
  EXPECT_EQ(open_error(), ERROR_DEVICE_NOT_CONNECTED);
  // plug ends the unplugged state the fault left.
  EXPECT_EQ(emulator.ctl("plug").exit_code, 0);
  device = open(path);
  ASSERT_TRUE(device);
  EXPECT_TRUE(testing::inquiry_ok(*device));
}

// An open closed inside a command (a CHECK CONDITION whose sense nobody
// read) gives the device back at once: another open's command runs.
TEST_F(EmulatorProcessTest, OpenClosedInsideACommandLetsOthersIn) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  auto first = open(emulator.path()), second = open(emulator.path());
  ASSERT_TRUE(first && second);
  std::vector<BYTE> data;
  BYTE status = 0;
  // The exchange itself succeeds, but status 2 is CHECK CONDITION, and the sense data is never
  // requested.
  ASSERT_TRUE(testing::exchange(*first, {0xFF}, 0, data, status));
  ASSERT_EQ(status, 2) << "an unknown command";
  // Closing first while its command still awaits a sense request must free the unit so that
  // second's INQUIRY runs.
  first.reset();
  EXPECT_TRUE(testing::inquiry_ok(*second)) << "the closed open kept the device";
}

// Input that is not the protocol ends its connection, nothing more.
TEST_F(EmulatorProcessTest, MalformedInputDoesNotHurtTheServer) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  auto endpoints = emu::list_endpoints();
  ASSERT_EQ(endpoints.size(), 1u);
  // Each read gets its own fresh 10 s deadline from this helper.
  const auto deadline = [] { return platform::deadline_after(std::chrono::seconds(10)); };

  // Control socket: frames on the socket itself.
  const std::vector<std::vector<BYTE>> frames = {
      {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // unknown type
      {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},       // a device request
      {0x06, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0},       // control longer than allowed
      {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1, 2},  // truncated control
      {0x06},                                           // truncated header
  };
  // Each input goes on its own connection, whose write side is then shut so the server sees the
  // end of input right after it.
  for (const auto& input : frames) {
    platform::UniqueFd fd;
    ASSERT_EQ(platform::connect_unix(endpoints[0].control_socket, fd), ERROR_SUCCESS);
    ASSERT_EQ(platform::send_all(fd.get(), input), ERROR_SUCCESS);
    ::shutdown(fd.get(), SHUT_WR);
    emu::Frame reply;
    // The server answers nothing and closes the connection.
    EXPECT_NE(emu::read_frame(fd.get(), reply, deadline()), ERROR_SUCCESS);
  }

  // Device socket: requests through the channel, and bytes on the socket.
  struct Case {
    const char* what;
    emu::FrameType type;
    uint32_t arg;
    std::vector<BYTE> payload;
    uint32_t flags = 0;
  };
  // Each request is framed by the channel yet breaks a rule; the server must drop the connection,
  // which await_reply reports as ERROR_BROKEN_PIPE.
  const std::vector<Case> requests = {
      {"unknown type", static_cast<emu::FrameType>(0xFF), 0, {}},
      {"a reply as request", emu::FrameType::data, 0, {1}},
      {"read of 0 bytes", emu::FrameType::read, 0, {0, 0, 0, 0}},
      {"read over the bound", emu::FrameType::read, emu::kMaxRead + 1, {0, 0, 0, 0}},
      {"read without time-out", emu::FrameType::read, 8, {}},
      {"control on the device channel", emu::FrameType::control, 0, {'h', 'e', 'l', 'p'}},
      {"reopen with a release", emu::FrameType::release, 0, {}, emu::kReopenFirst},
      {"unknown flag", emu::FrameType::write, 0, {0x12}, 2},
  };
  // A device connection first receives a frame carrying a descriptor, which is attached as the
  // request channel; fd stays open for the checks on the socket itself.
  auto connect_device = [&](platform::UniqueFd& fd, std::unique_ptr<emu::Channel>& channel) {
    platform::UniqueFd shared;
    ASSERT_EQ(platform::connect_unix(endpoints[0].socket, fd), ERROR_SUCCESS);
    ASSERT_EQ(emu::read_channel_frame(fd.get(), shared, deadline()), ERROR_SUCCESS);
    ASSERT_EQ(emu::Channel::attach(std::move(shared), channel), ERROR_SUCCESS);
  };
  // The stop flag given to await_reply is never set, so only the server's reply or its close ends
  // the wait.
  const std::atomic<bool> never{false};
  for (const Case& c : requests) {
    SCOPED_TRACE(c.what);
    platform::UniqueFd fd;
    std::unique_ptr<emu::Channel> channel;
    connect_device(fd, channel);
    channel->post(c.type, c.arg, c.payload, c.flags);
    emu::FrameHeader reply;
    EXPECT_EQ(channel->await_reply(reply, 8, deadline(), {fd.get(), never}), ERROR_BROKEN_PIPE);
  }
  {
    // Nothing but the channel may pass on a device socket after its start.
    platform::UniqueFd fd;
    std::unique_ptr<emu::Channel> channel;
    connect_device(fd, channel);
    const BYTE junk[] = {1, 2, 3};
    ASSERT_EQ(platform::send_all(fd.get(), junk), ERROR_SUCCESS);
    emu::Frame frame;
    // Bytes written straight to the socket after the channel is set up make the server close it,
    // so the read meets end of file.
    EXPECT_EQ(emu::read_frame(fd.get(), frame, deadline()), ERROR_HANDLE_EOF);
  }
  // After all the bad input the unit still serves a fresh open and the control socket still
  // answers.
  auto device = open(emulator.path());
  ASSERT_TRUE(device);
  EXPECT_TRUE(testing::inquiry_ok(*device));
  EXPECT_EQ(emulator.ctl("help").exit_code, 0);
}

TEST_F(EmulatorProcessTest, MonitorReportsArrivalAndRemoval) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<platform::DeviceChange> changes;
  // Takes the next reported change, waiting up to 10 s; on time-out it returns an arrival with an
  // empty path, which fails the path checks that follow.
  auto next = [&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return !changes.empty(); });
    if (changes.empty()) return platform::DeviceChange{platform::DeviceChange::Kind::arrival, ""};
    auto change = changes.front();
    changes.pop_front();
    return change;
  };
  // The callback may run on another thread, so changes are queued under the mutex and the waiter
  // is notified.
  platform::DeviceMonitor monitor([&](const platform::DeviceChange& change) {
    std::lock_guard lock(mutex);
    changes.push_back(change);
    changed.notify_all();
  });
  std::string path;
  {
    RunningEmulator emulator;
    ASSERT_TRUE(emulator.started());
    path = emulator.path();
    auto arrival = next();
    EXPECT_EQ(arrival.kind, platform::DeviceChange::Kind::arrival);
    EXPECT_EQ(arrival.interface_path, path);
  }
  auto removal = next();
  EXPECT_EQ(removal.kind, platform::DeviceChange::Kind::removal);
  EXPECT_EQ(removal.interface_path, path);
}

}  // namespace
}  // namespace devsim
