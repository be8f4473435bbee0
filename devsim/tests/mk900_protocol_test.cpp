// The MK900 model's command framing, command states and the serialisation of
// commands from several opens, through real handles and the still-image layer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "devsim/mk900.h"
#include "devsim/model_connection.h"
#include "mk900/device_ids.h"
#include "mk900_wire.h"
#include "platform/device/still_image.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

using namespace std::chrono_literals;

// The line-art letter page of the worked example: B 212, N 2200, read in 7
// blocks of 308 lines and one of 44.
constexpr uint32_t kLine = 212;
// 308 lines × 212 bytes = 65296 bytes a block, within the 65535 limit passed to read_page. The
// last block is 44 × 212 = 9328 bytes, and 7 × 308 + 44 = 2200 lines.
constexpr uint32_t kBlock = 308 * kLine;
constexpr uint32_t kLast = 44 * kLine;

// Returns true for an empty span.
bool all_zero(std::span<const BYTE> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](BYTE b) { return b == 0; });
}

// Repeats bulk_read until the span is full, each call with its own 10 s timeout. Partial reads add
// up, and the first error is returned at once.
DWORD read_exact(DeviceHandle& h, std::span<BYTE> out) {
  for (size_t done = 0; done < out.size();) {
    size_t got = 0;
    if (DWORD e = h.bulk_read(out.subspan(done), got, 10s)) return e;
    done += got;
  }
  return ERROR_SUCCESS;
}

// Waits (bounded) until `count` opens wait for another open's command to end.
bool opens_waiting(Mk900& device, unsigned count) {
  // Polls the "status" control text for ", <count> waiting", yielding between polls. It gives up
  // after 10 s and returns false, so a test cannot hang on it.
  const std::string want = ", " + std::to_string(count) + " waiting";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (device.control("status").find(want) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class Mk900Protocol : public platform::testing::RootTest {
 protected:
  Mk900Protocol() : device_(options()) {}
  Mk900Options options() {
    Mk900Options o;
    o.state_dir = root_.path() / "devsim";
    o.warm_up = 0ms;
    return o;
  }
  // Reads the page with no warm-up as the baseline for later reads. read_page gets limit 65535:
  // 65535 / 212 = 309 lines, rounded down to an even 308, which matches kBlock.
  std::vector<BYTE> reference_page() {
    EXPECT_TRUE(start_page(device_, line_art_window()));
    auto page = read_page(device_, kLine, 2200, 65535);
    EXPECT_EQ(transact(device_, kRelease).status, 0);
    return page;
  }
  Mk900 device_;
};

TEST_F(Mk900Protocol, CommandsWhileScanningDoNotDisturbThePage) {
  const auto reference = reference_page();
  ASSERT_EQ(reference.size(), size_t{kLine} * 2200);
  // From here on a 60 s warm-up and a lamp forced to warming apply, so the page is read while the
  // lamp is not ready. Commands are slipped in after the first five READs.
  device_.set_warm_up(60s);
  ASSERT_TRUE(start_page(device_, line_art_window()));
  device_.set_lamp(LampState::warming);
  std::vector<BYTE> page;
  for (int i = 0; i < 8; ++i) {
    // Seven READs of kBlock and one of kLast cover exactly 2200 lines, so the page ends by count
    // on the eighth.
    auto x = transact(device_, read_cdb(0x00, i < 7 ? kBlock : kLast));
    ASSERT_EQ(x.status, 0) << "read " << i;
    page.insert(page.end(), x.data.begin(), x.data.end());
    switch (i) {
      case 0:
        EXPECT_EQ(transact(device_, kTestUnitReady).status, 0);  // GOOD whatever the lamp does
        EXPECT_EQ(transact(device_, inquiry_cdb(160)).status, 0);
        break;
      case 1:
        EXPECT_EQ(transact(device_, read_cdb(0x69, 128)).status, 0);
        EXPECT_EQ(transact(device_, read_cdb(0xA0, 1)).data, hex("02"));
        break;
      case 2:
        EXPECT_EQ(transact(device_, send_cdb(0xA4, 8), hex("03 00 00 00 00 00 00 00")).status, 0);
        EXPECT_EQ(transact(device_, kReserve).status, 0);
        break;
      case 3:  // refused, but the page goes on
        // During a page, SET WINDOW and SCAN are refused with 0x2C. The unknown opcode 0x55 at
        // step 4 gets 0x20 instead.
        EXPECT_EQ(transact(device_, kSetWindow, make_window(300, 2, 8, 0x50, 2548, 10)).sense[12], 0x2C);
        EXPECT_EQ(transact(device_, kScan).sense[12], 0x2C);
        break;
      case 4: EXPECT_EQ(transact(device_, Cdb{0x55}).sense[12], 0x20); break;
      default: break;
    }
  }
  // The assembled page must match the baseline byte for byte, despite the commands and the lamp
  // state in between.
  EXPECT_TRUE(page == reference);
  EXPECT_EQ(device_.led(), 3);

  // The page ended by count: READY, with the window held.
  auto after = transact(device_, read_cdb(0x00, kLine));
  EXPECT_EQ(after.sense[12], 0x2C);
  EXPECT_TRUE(all_zero(after.data));
  EXPECT_EQ(transact(device_, kScan).status, 0);
}

TEST_F(Mk900Protocol, ReadingPastAWholePageIsASequenceErrorNotAnEndOfPage) {
  const auto reference = reference_page();
  ASSERT_TRUE(start_page(device_, line_art_window()));
  for (int i = 0; i < 7; ++i) ASSERT_EQ(transact(device_, read_cdb(0x00, kBlock)).status, 0);
  // An eighth full-size READ is still answered with kBlock bytes: the first kLast are the page's
  // last lines and the rest are zeros. It carries sense 0x2C/00 rather than an end-of-page sense.
  auto over = transact(device_, read_cdb(0x00, kBlock));
  ASSERT_EQ(over.data.size(), kBlock);
  EXPECT_EQ(over.status, 2);
  EXPECT_EQ(over.sense[0], 0x70);
  EXPECT_EQ(over.sense[2], 0);
  EXPECT_EQ(over.sense[12], 0x2C);
  EXPECT_EQ(over.sense[13], 0);
  EXPECT_TRUE(std::equal(over.data.begin(), over.data.begin() + kLast, reference.end() - kLast));
  EXPECT_TRUE(all_zero(std::span(over.data).subspan(kLast)));
  EXPECT_EQ(transact(device_, read_cdb(0x00, kLine)).sense[12], 0x2C);  // no data left
}

TEST_F(Mk900Protocol, SmallCommandsAnswerAtTheFullLength) {
  const auto block = transact(device_, inquiry_cdb(160)).data;
  struct Case {
    const char* name;
    Cdb cdb;
    BYTE status;
    std::vector<BYTE> data;
  };
  // The 160-byte INQUIRY block padded with zeros to 200 bytes: asking past the block returns zeros
  // beyond it.
  auto inquiry_200 = block;
  inquiry_200.resize(200, 0);
  // The expected reply when no sense is pending: 32 bytes, all zero except byte 0 = 0x70 and byte
  // 7 = 24.
  auto no_sense = std::vector<BYTE>(32);
  no_sense[0] = 0x70;
  no_sense[7] = 24;
  const Case cases[] = {
      {"inquiry with page code byte", Cdb{0x12, 1, 0, 0, 5}, 2, std::vector<BYTE>(5)},
      {"inquiry past the block", inquiry_cdb(200), 0, inquiry_200},
      {"media check 2 bytes", Cdb{0x08, 0, 0, 0, 2}, 0, hex("00 00")},
      {"request sense with nothing pending", Cdb{0x03, 0, 0, 0, 32}, 0, no_sense},
      {"accessory status 1 byte", read_cdb(0x64, 1), 0, hex("00")},
      {"ultrasonic raw data", read_cdb(0x9C, 40), 2, std::vector<BYTE>(40)},
      {"multifeed data", read_cdb(0x8D, 16), 2, std::vector<BYTE>(16)},
  };
  // Every case, including the refused ones, must return exactly the requested number of data
  // bytes. Refusals are filled with zeros and carry sense 0x24.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = transact(device_, c.cdb);
    ASSERT_EQ(x.error, ERROR_SUCCESS);
    EXPECT_EQ(x.status, c.status);
    EXPECT_EQ(x.data, c.data);
    if (c.status) {
      EXPECT_EQ(x.sense[12], 0x24);
    }
  }
}

TEST_F(Mk900Protocol, FramingOfUnknownAndRefusedCommands) {
  auto h = device_.open();
  ASSERT_TRUE(h);
  std::array<BYTE, 64> buffer{};
  size_t got = 0;
  // An unknown opcode has no data phase whatever bytes 4-8 say: the status comes at once.
  ASSERT_EQ(h->bulk_write(Cdb{0x55, 0, 0, 0, 0x20, 0, 0, 0, 0x80, 0}), ERROR_SUCCESS);
  ASSERT_EQ(h->bulk_read(buffer, got, 1s), ERROR_SUCCESS);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], 2);
  auto sense = transact(*h, Cdb{0x03, 0, 0, 0, 32});
  EXPECT_EQ(sense.data[2], 0);
  EXPECT_EQ(sense.data[12], 0x20);

  // A refused SEND still takes its whole data-out block before the status.
  ASSERT_EQ(h->bulk_write(send_cdb(0x8B, 128, 0x0A0D)), ERROR_SUCCESS);
  EXPECT_EQ(h->bulk_read(buffer, got, 20ms), ERROR_SEM_TIMEOUT);
  ASSERT_EQ(h->bulk_write(std::vector<BYTE>(100)), ERROR_SUCCESS);
  EXPECT_EQ(h->bulk_read(buffer, got, 20ms), ERROR_SEM_TIMEOUT);
  ASSERT_EQ(h->bulk_write(std::vector<BYTE>(28)), ERROR_SUCCESS);
  ASSERT_EQ(h->bulk_read(buffer, got, 1s), ERROR_SUCCESS);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(transact(*h, Cdb{0x03, 0, 0, 0, 32}).data[12], 0x24);
}

TEST_F(Mk900Protocol, AnotherOpenWaitsUntilTheCheckConditionsSenseIsRead) {
  auto a = device_.open();
  ASSERT_EQ(a->bulk_write(Cdb{0x55}), ERROR_SUCCESS);
  BYTE status = 0;
  ASSERT_EQ(read_exact(*a, {&status, 1}), ERROR_SUCCESS);
  ASSERT_EQ(status, 2);

  Exchange other;
  // b's TEST UNIT READY on its own open must block until a has read its sense. Otherwise it would
  // clear the pending 0x20 sense.
  std::thread b([&] { other = transact(device_, kTestUnitReady); });
  const bool waited = opens_waiting(device_, 1);
  // The other open's TUR would clear the pending sense; it runs after the REQUEST SENSE.
  auto sense = transact(*a, Cdb{0x03, 0, 0, 0, 32});
  b.join();
  // Checked only after join, because a failed ASSERT would return while b is still joinable, and
  // std::thread's destructor would then call std::terminate.
  ASSERT_TRUE(waited);
  EXPECT_EQ(sense.data[12], 0x20);
  EXPECT_EQ(other.status, 0);
  auto log = device_.command_log();
  // The log holds the refused 0x55, then a's REQUEST SENSE, then b's TEST UNIT READY (opcode
  // 0x00), in that order.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].opcode(), 0x03);
  EXPECT_EQ(log[2].opcode(), 0x00);
}

TEST_F(Mk900Protocol, AnotherOpenWaitsForAWholeDataPhase) {
  const auto reference = reference_page();
  ASSERT_TRUE(start_page(device_, line_art_window()));
  device_.clear_log();
  auto a = device_.open();
  std::vector<BYTE> data(kBlock);
  ASSERT_EQ(a->bulk_write(read_cdb(0x00, kBlock)), ERROR_SUCCESS);
  // a is stopped after 1000 bytes of its READ's data phase. b's command must wait for the rest and
  // the status byte.
  ASSERT_EQ(read_exact(*a, std::span(data).first(1000)), ERROR_SUCCESS);

  Exchange other;
  std::thread b([&] { other = transact(device_, kTestUnitReady); });
  const bool waited = opens_waiting(device_, 1);
  const size_t logged_while_waiting = device_.command_log().size();
  ASSERT_EQ(read_exact(*a, std::span(data).subspan(1000)), ERROR_SUCCESS);
  BYTE status = 0xFF;
  ASSERT_EQ(read_exact(*a, {&status, 1}), ERROR_SUCCESS);
  b.join();
  ASSERT_TRUE(waited);
  // clear_log ran just before a's READ, so a count of one shows b's command did not reach the
  // device while it waited.
  EXPECT_EQ(logged_while_waiting, 1u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(other.status, 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reference.begin()));

  // An open closed inside its command lets the others go on; unplugging ends their wait.
  ASSERT_EQ(a->bulk_write(read_cdb(0x00, kBlock)), ERROR_SUCCESS);
  std::thread c([&] { other = transact(device_, kTestUnitReady); });
  ASSERT_TRUE(opens_waiting(device_, 1));
  a.reset();
  c.join();
  EXPECT_EQ(other.status, 0);

  a = device_.open();
  ASSERT_EQ(a->bulk_write(kTestUnitReady), ERROR_SUCCESS);
  std::thread d([&] { other = transact(device_, kTestUnitReady); });
  ASSERT_TRUE(opens_waiting(device_, 1));
  device_.unplug();
  d.join();
  EXPECT_EQ(other.error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(Mk900Protocol, NvmSerialIsTheUpperCasedInstancePart) {
  auto o = options();
  o.serial = "hvn4242x";
  Mk900 unit(o);
  EXPECT_EQ(unit.interface_path(), "\\\\?\\usb#vid_f4a1&pid_f900#hvn4242x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  auto nvm = transact(unit, read_cdb(0x69, 128)).data;
  // The interface path keeps the serial as given, while NVM bytes 46–69 (24 bytes) hold it
  // upper-cased and NUL-padded: 8 characters plus 16 NULs.
  EXPECT_EQ(std::string(nvm.begin() + 46, nvm.begin() + 70), std::string("HVN4242X") + std::string(16, '\0'));

  // A 24-character serial fills the field, but byte 69, the field's last byte, stays 0.
  o.serial = std::string(24, 'A');  // too long: the last byte of the field stays NUL
  o.state_dir = root_.path() / "long";
  EXPECT_EQ(Mk900(o).nvm()[69], 0);
}

TEST_F(Mk900Protocol, DescriptorRequestAnswersTheIdentityInHostOrder) {
  // registration lives for the whole test, covering the open by interface path through the
  // still-image layer.
  InProcessModel registration(device_);
  DWORD error = 0;
  auto h = platform::StillImageDevice::open(device_.interface_path(), platform::StillImageDevice::Mode::normal, error);
  ASSERT_TRUE(h);
  BYTE out[8] = {};
  DWORD returned = 0;
  ASSERT_EQ(h->io_control(platform::IOCTL_GET_USB_DESCRIPTOR, {}, out, returned), ERROR_SUCCESS);
  ASSERT_EQ(returned, 8u);
  const uint16_t expected[4] = {0xF4A1, 0xF900, 0x0100, 0x0409};
  // memcmp compares against the array's in-memory layout, so the four 16-bit values are expected
  // in host byte order, not a fixed wire order.
  EXPECT_EQ(std::memcmp(out, expected, 8), 0);
  EXPECT_EQ(device_.interface_path(),
            "\\\\?\\usb#vid_f4a1&pid_f900#hvn90001234#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
}

}  // namespace
}  // namespace devsim::testing
