// Faults, buttons, NVM persistence, image content and the control text of
// the MK900 model.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <future>
#include <thread>

#include "devsim/mk900.h"
#include "mk900_wire.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

using namespace std::chrono_literals;

class Mk900Behaviour : public platform::testing::RootTest {
 protected:
  Mk900Options options(PageKind page = PageKind::chart) {
    Mk900Options o;
    o.state_dir = root_.path() / "devsim";
    o.warm_up = 0ms;
    o.page = page;
    return o;
  }
  Fault fault(std::string_view text) {
    std::string error;
    auto f = parse_fault(text, error);
    EXPECT_TRUE(f) << error;
    return f.value_or(Fault{});
  }
};

TEST_F(Mk900Behaviour, SenseFaultsFireAtTheirCommandOnceOrEveryTime) {
  Mk900 device(options());
  device.add_fault(fault("sense 4 60 00 at 1b"));                 // lamp failure at SCAN, once
  device.add_fault(fault("sense 4 44 00 at 28:69 nth 2 every"));  // NVM from the second read on
  ASSERT_EQ(transact(device, kSetWindow, line_art_window()).status, 0);
  ASSERT_EQ(transact(device, kReserve).status, 0);
  auto scan = transact(device, kScan);
  EXPECT_EQ(scan.status, 2);
  EXPECT_EQ(scan.sense[2], 4);
  EXPECT_EQ(scan.sense[12], 0x60);
  EXPECT_EQ(device.nvm()[15], 0);  // the failed SCAN counted nothing
  EXPECT_EQ(transact(device, kScan).status, 0);

  EXPECT_EQ(transact(device, read_cdb(0x69, 128)).status, 0);
  for (int i = 0; i < 3; ++i) {
    auto x = transact(device, read_cdb(0x69, 128));
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(x.sense[12], 0x44);
  }
  EXPECT_EQ(transact(device, read_cdb(0x60, 32)).status, 0);  // other types untouched

  // The "0x45" form of an illegal request and a deferred-sense response code.
  device.clear_faults();
  device.add_fault(fault("sense 5 00 00 flags 40 at 00"));
  device.add_fault(fault("sense 4 44 00 response 71 at 00"));
  EXPECT_EQ(transact(device, kTestUnitReady).sense[2], 0x45);
  EXPECT_EQ(transact(device, kTestUnitReady).sense[0], 0x71);
  EXPECT_EQ(transact(device, kTestUnitReady).status, 0);
}

TEST_F(Mk900Behaviour, UnitAttentionAtPowerOnIsClearedBySense) {
  Mk900 device(options());
  device.add_fault(fault("sense 6 29 00 at 00"));
  auto h = device.open();
  auto first = transact(*h, kTestUnitReady);
  EXPECT_EQ(first.status, 2);
  EXPECT_EQ(first.sense[2], 6);
  EXPECT_EQ(first.sense[12], 0x29);
  EXPECT_EQ(transact(*h, kTestUnitReady).status, 0);
  // The log keeps the sense of the failed command.
  auto log = device.command_log();
  ASSERT_GE(log.size(), 2u);
  ASSERT_TRUE(log[0].sense);
  EXPECT_EQ((*log[0].sense)[12], 0x29);
  EXPECT_EQ(log[0].fault, "sense 06 29 00 at 00");
}

TEST_F(Mk900Behaviour, PipeFaults) {
  Mk900 device(options());
  auto h = device.open();
  // The command block write fails once; the retry goes through.
  device.add_fault(fault("cdb-write at 12"));
  EXPECT_EQ(transact(*h, inquiry_cdb(5)).error, ERROR_GEN_FAILURE);
  EXPECT_EQ(transact(*h, inquiry_cdb(5)).data.size(), 5u);
  // The data phase fails; the next command on the same handle works.
  device.add_fault(fault("transfer at 28:69"));
  EXPECT_EQ(transact(*h, read_cdb(0x69, 128)).error, ERROR_GEN_FAILURE);
  EXPECT_EQ(transact(*h, read_cdb(0x69, 128)).status, 0);
  // A data-out phase fails on its write and the command does not run.
  device.add_fault(fault("transfer at 2a:a4"));
  EXPECT_EQ(transact(*h, send_cdb(0xA4, 8), hex("09 00 00 00 00 00 00 00")).error, ERROR_GEN_FAILURE);
  EXPECT_EQ(device.led(), 1);
  // A stalled command: the host read times out.
  device.add_fault(fault("stall at 00"));
  ASSERT_EQ(h->bulk_write(kTestUnitReady), ERROR_SUCCESS);
  BYTE status = 0;
  size_t got = 0;
  EXPECT_EQ(h->bulk_read({&status, 1}, got, 50ms), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(transact(*h, kTestUnitReady).status, 0);
}

// A held command runs, but its answer waits for the faults to be cleared: a
// read before that times out and leaves the answer in place, and the read
// waiting when they are cleared gets the data the command gave, the same as
// without the hold.
TEST_F(Mk900Behaviour, AHeldCommandAnswersOnceTheFaultsAreCleared) {
  constexpr uint32_t kLength = 65296;
  std::vector<BYTE> held(kLength);
  {
    Mk900 device(options());
    ASSERT_TRUE(start_page(device, line_art_window()));
    device.add_fault(fault("hold at 28:00"));
    auto h = device.open();
    ASSERT_EQ(h->bulk_write(read_cdb(0x00, kLength)), ERROR_SUCCESS);
    size_t got = 0;
    EXPECT_EQ(h->bulk_read(held, got, 50ms), ERROR_SEM_TIMEOUT);
    EXPECT_FALSE(h->ready_transfer(held, got));
    EXPECT_EQ(device.command_log().back().fault, "hold at 28:00");
    auto waiting = std::async(std::launch::async, [&] { return h->bulk_read(held, got, 60s); });
    device.clear_faults();
    ASSERT_EQ(waiting.get(), ERROR_SUCCESS);
    EXPECT_EQ(got, kLength);
    BYTE status = 0xFF;
    ASSERT_EQ(h->bulk_read({&status, 1}, got, 1s), ERROR_SUCCESS);
    EXPECT_EQ(status, 0);
  }
  Mk900 device(options());
  ASSERT_TRUE(start_page(device, line_art_window()));
  EXPECT_EQ(transact(device, read_cdb(0x00, kLength)).data, held);
}

TEST_F(Mk900Behaviour, UnplugDuringAPageAndPlugAgain) {
  Mk900 device(options());
  ASSERT_TRUE(start_page(device, line_art_window()));
  device.add_fault(fault("unplug at 28:00 nth 2"));
  auto h = device.open();
  EXPECT_EQ(transact(*h, read_cdb(0x00, 65296)).status, 0);
  EXPECT_EQ(transact(*h, read_cdb(0x00, 65296)).error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(device.plugged());
  EXPECT_EQ(device.open(), nullptr);
  std::array<BYTE, 8> event{};
  EXPECT_EQ(h->wait_event(event, 10ms), ERROR_DEVICE_NOT_CONNECTED);

  device.plug();
  EXPECT_EQ(transact(*h, kTestUnitReady).error, ERROR_DEVICE_NOT_CONNECTED);  // old opens stay dead
  EXPECT_EQ(transact(device, kTestUnitReady).status, 0);
  EXPECT_EQ(transact(device, read_cdb(0x00, 212)).sense[12], 0x2C);  // power-on: no page, no window
}

TEST_F(Mk900Behaviour, ButtonEventsQueueFourAndCarryTheLed) {
  Mk900 device(options());
  auto h = device.open();
  std::array<BYTE, 8> event{};
  EXPECT_EQ(h->wait_event(event, 10ms), ERROR_SEM_TIMEOUT);

  device.press(2, false);
  ASSERT_EQ(h->wait_event(event, 1000ms), ERROR_SUCCESS);
  EXPECT_EQ(event, (std::array<BYTE, 8>{0x81, 0x02, 0, 0, 0, 0, 0x01, 0}));
  device.set_led(4);
  device.press(3, true);
  ASSERT_EQ(h->wait_event(event, 1000ms), ERROR_SUCCESS);
  EXPECT_EQ(event, (std::array<BYTE, 8>{0xC1, 0x03, 0, 0, 0, 0, 0x04, 0}));

  for (BYTE code = 1; code <= 5; ++code) device.press(code, false);  // the first is dropped
  for (BYTE code = 2; code <= 5; ++code) {
    ASSERT_EQ(h->wait_event(event, 1000ms), ERROR_SUCCESS);
    EXPECT_EQ(event[1], code);
  }

  device.fail_event_wait();
  EXPECT_EQ(h->wait_event(event, 1000ms), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(Mk900Behaviour, PendingWaitCompletesWhenPressedOrCancelled) {
  Mk900 device(options());
  auto waiter = device.open();
  std::array<BYTE, 8> event{};
  DWORD result = 0;
  std::thread t([&] { result = waiter->wait_event(event, 10000ms); });
  device.press(2, false);
  t.join();
  EXPECT_EQ(result, ERROR_SUCCESS);
  EXPECT_EQ(event[0], 0x81);

  std::thread t2([&] { result = waiter->wait_event(event, 10000ms); });
  // Cancel only reaches a wait in progress; repeat until the thread is in it.
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) waiter->cancel_event_wait();
  });
  t2.join();
  done = true;
  canceller.join();
  EXPECT_EQ(result, ERROR_OPERATION_ABORTED);
}

TEST_F(Mk900Behaviour, NvmSurvivesARecreatedModel) {
  {
    Mk900 device(options());
    auto block = transact(device, read_cdb(0x69, 128)).data;
    block[3] = 9;       // PadScanCount
    block[123] = 0x01;  // power-off time, low byte first
    ASSERT_EQ(transact(device, send_cdb(0x85, 128, 0x14), block).status, 0);
    ASSERT_EQ(transact(device, send_cdb(0xA2, 2), hex("00 F0")).status, 0);
    ASSERT_TRUE(start_page(device, line_art_window()));
  }
  Mk900 again(options());
  auto block = transact(again, read_cdb(0x69, 128)).data;
  EXPECT_EQ(block[3], 9);
  EXPECT_EQ(block[15], 1);  // FlatbedScanCount
  EXPECT_EQ(block[70], 0x00);
  EXPECT_EQ(block[71], 0xF0);
  EXPECT_EQ(block[123], 0x01);

  // Another unit in the same folder has its own block; without a folder the NVM is fresh.
  auto other_options = options();
  other_options.serial = "HVN90005678";
  Mk900 other(other_options);
  EXPECT_EQ(other.nvm()[3], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&other.nvm()[46])), "HVN90005678");
  Mk900 memory_only;
  EXPECT_EQ(memory_only.nvm()[3], 0);
}

// Image content: the exact platen pattern.
TEST_F(Mk900Behaviour, PatternPageInEveryLayout) {
  auto check = [&](Mk900Profile profile, const std::vector<BYTE>& window, uint32_t b, uint32_t n, auto expect) {
    auto o = options(PageKind::pattern);
    o.profile = profile;
    Mk900 device(o);
    ASSERT_TRUE(start_page(device, window));
    auto page = read_page(device, b, n, 65535);
    ASSERT_EQ(page.size(), size_t{b} * n);
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t k = 0; k < b; ++k)
        ASSERT_EQ(page[size_t{j} * b + k], expect(j, k)) << "line " << j << " byte " << k;
    }
  };
  // Colour 150 dpi from (1/1200 in) 240, 120: X = 120 + 4i, Y = 60 + 4j.
  check(Mk900Profile::mk900(), make_window(150, 5, 8, 0x60, 3 * 300, 40, 240, 120), 900, 40,
        [](uint32_t j, uint32_t k) {
          const uint32_t x = 120 + 4 * (k / 3), y = 60 + 4 * j;
          const uint32_t c[3] = {x % 256, y % 256, (x + y) % 256};
          return static_cast<BYTE>(c[k % 3]);
        });
  // Line planes: all R, then all G, then all B.
  check(Mk900Profile::mk900_line_planes(), make_window(300, 5, 8, 0x60, 3 * 100, 10), 300, 10,
        [](uint32_t j, uint32_t k) {
          const uint32_t x = 2 * (k % 100), y = 2 * j;
          const uint32_t c[3] = {x % 256, y % 256, (x + y) % 256};
          return static_cast<BYTE>(c[k / 100]);
        });
  // Grey from the red channel (ADF 0x48) and from the mean (0x70 = flatbed + 0x30).
  check(Mk900Profile::mk900(), make_window(600, 2, 8, 0x48, 400, 8), 400, 8,
        [](uint32_t, uint32_t k) { return static_cast<BYTE>(k % 256); });
  check(Mk900Profile::mk900(), make_window(600, 2, 8, 0x70, 400, 8), 400, 8,
        [](uint32_t j, uint32_t k) { return static_cast<BYTE>((k % 256 + j % 256 + (k + j) % 256) / 3); });
  // Line art from red at 600 dpi, threshold 128: pixels 0-127 black in each 256.
  check(Mk900Profile::mk900(), make_window(600, 0, 1, 0x48, 64, 4), 64, 4,
        [](uint32_t, uint32_t k) { return static_cast<BYTE>((k * 8) % 256 < 128 ? 0xFF : 0x00); });
  // Inverted (RIF 0x83).
  auto inverted = make_window(600, 0, 1, 0x48, 64, 4);
  inverted[8 + 29] = 0x83;
  check(Mk900Profile::mk900(), inverted, 64, 4,
        [](uint32_t, uint32_t k) { return static_cast<BYTE>((k * 8) % 256 < 128 ? 0x00 : 0xFF); });
}

TEST_F(Mk900Behaviour, HalftoneUsesTheDitherMatrixAndDiffusion) {
  auto o = options(PageKind::solid);
  o.solid_rgb = {100, 100, 100};
  Mk900 device(o);
  ASSERT_TRUE(start_page(device, make_window(300, 1, 1, 0x50, 1, 8)));
  auto page = read_page(device, 1, 8, 65535);
  // Matrix 0, row 0: 127 201 174 147 120 46 73 100 -> black where 100 < t.
  EXPECT_EQ(page[0], 0b11111000);
  EXPECT_EQ(page[2], 0b00001111);  // row 2: 53 19 26 90 194 228 221 151
  ASSERT_EQ(transact(device, kRelease).status, 0);

  auto diffusion = make_window(300, 1, 1, 0x50, 32, 1);
  diffusion[8 + 28] = 2;
  ASSERT_TRUE(start_page(device, diffusion));
  auto row = read_page(device, 32, 1, 65535);
  int black = 0;
  for (BYTE b : row) black += std::popcount(b);
  EXPECT_NEAR(black, 256 * 155 / 255, 3);  // the mean grey is kept
}

}  // namespace
}  // namespace devsim::testing
