// The MK900 with a sheet feeder: its INQUIRY variant, the accessory status,
// the media check, learned multifeed data and ultrasonic raw data, through
// real handles; and the profile chosen on the emulator's command line.
#include <gtest/gtest.h>

#include "devsim/mk900.h"
#include "devsim/testing/device_test_support.h"
#include "mk900_wire.h"
#include "platform/device/still_image.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

// Media check blocks with an allocation length of 1 or 2 in byte 4; transact sizes the data-in
// phase from that byte, so each reply has exactly that many bytes.
constexpr Cdb kMediaCheck1{0x08, 0, 0, 0, 1};
constexpr Cdb kMediaCheck2{0x08, 0, 0, 0, 2};

class Mk900Feeder : public platform::testing::RootTest {
 protected:
  // device_ is built from options(), which reads root_; that works because the RootTest base is
  // constructed before any member.
  Mk900Feeder() : device_(options()) {}
  Mk900Options options() {
    Mk900Options o;
    o.state_dir = root_.path() / "devsim";
    o.warm_up = std::chrono::milliseconds(0);
    o.profile = Mk900Profile::mk900_feeder();
    return o;
  }
  // Runs one exchange on a fresh handle. It records a non-fatal failure unless the transfer
  // succeeded with status 0, printing sense bytes 12 and 13 when it fails, and returns the data
  // either way.
  std::vector<BYTE> good(const Cdb& cdb, std::span<const BYTE> out = {}) {
    auto x = transact(device_, cdb, out);
    EXPECT_EQ(x.error, ERROR_SUCCESS);
    EXPECT_EQ(x.status, 0) << "sense " << int(x.sense[12]) << "/" << int(x.sense[13]);
    return x.data;
  }
  Mk900 device_;
};

TEST(Mk900FeederProfile, DiffersFromTheMk900OnlyInTheFeederBytes) {
  const auto mk900 = Mk900Profile::mk900().inquiry;
  const auto feeder = mk900_unit_options("feeder");
  ASSERT_TRUE(feeder);
  // Multi-byte fields are big-endian: bytes 85–86 are 0x09F6 = 9·256 + 246 = 2550, and bytes 87–88
  // are 0x1068 = 16·256 + 104 = 4200.
  const std::pair<size_t, BYTE> changed[] = {
      {36, 0x80},               // Ability: feeder source
      {62, 0xE0},               // ScannerType: flatbed and feeder
      {85, 0x09},  {86, 0xF6},  // ADFMaxWidth 2550
      {87, 0x10},  {88, 0x68},  // ADFMaxLength 4200
      {93, 0x80},               // AbilityEx4 bit 7: accessory status
      {128, 0x01},              // AbilityEx7 bit 0: ultrasonic raw data
      {147, 2},                 // UltrasonicSensorCount
      {149, 0x80},              // AbilityEx9 bit 7: multifeed data
  };
  auto expected = mk900;
  // Starts from the plain MK900 block and overwrites only the listed offsets, so a change at any
  // other offset fails the comparison.
  for (auto [offset, value] : changed) expected[offset] = value;
  EXPECT_EQ(feeder->profile.inquiry, expected);
  EXPECT_TRUE(feeder->profile.has_feeder());
  EXPECT_EQ(feeder->profile.calibration_format, Mk900Profile::mk900().calibration_format);

  // Profile lookup by name is exact: "Feeder", which differs only in case, and the empty string
  // both yield no options.
  EXPECT_EQ(mk900_unit_options("mk900")->profile.inquiry, mk900);
  EXPECT_TRUE(mk900_unit_options("line-planes")->profile.line_planes());
  EXPECT_FALSE(mk900_unit_options("Feeder"));
  EXPECT_FALSE(mk900_unit_options(""));
}

TEST_F(Mk900Feeder, AccessoryStatusAndMediaCheckFollowTheFeederAndItsPaper) {
  struct Step {
    const char* name;
    const char* command;  // control command before the reads; null for none
    std::vector<BYTE> accessories;
    std::vector<BYTE> media;  // media check of 2 bytes
  } steps[] = {
      {"power-on: attached, empty", nullptr, hex("01 00 00 00 00 00 00 00"), hex("00 00")},
      {"paper loaded", "paper loaded", hex("01 00 00 00 00 00 00 00"), hex("01 00")},
      {"feeder taken off", "feeder detached", hex("00 00 00 00 00 00 00 00"), hex("00 00")},
      {"feeder back", "feeder attached", hex("01 00 00 00 00 00 00 00"), hex("01 00")},
      {"tray emptied", "paper empty", hex("01 00 00 00 00 00 00 00"), hex("00 00")},
  };
  // Steps run in order on one device, so state carries over. In "feeder back" the media check
  // reads 01 again because the paper loaded two steps earlier survives detaching, even though a
  // detached feeder reports 00.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.command) {
      ASSERT_EQ(device_.control(s.command), "ok");
    }
    EXPECT_EQ(good(read_cdb(0x64, 8)), s.accessories);
    // A one-byte allocation must return the first byte of the eight-byte answer; a shorter length
    // truncates the reply but does not change it.
    EXPECT_EQ(good(read_cdb(0x64, 1)), std::vector<BYTE>(s.accessories.begin(), s.accessories.begin() + 1));
    EXPECT_EQ(good(kMediaCheck2), s.media);
    EXPECT_EQ(good(kMediaCheck1), std::vector<BYTE>(s.media.begin(), s.media.begin() + 1));
  }
  // rfind(…, 0) == 0 is a prefix test. "paper" with no state and "feeder on" must both be answered
  // with text starting with "error".
  EXPECT_NE(device_.control("status").find("feeder attached, paper empty"), std::string::npos);
  EXPECT_EQ(device_.control("paper").rfind("error", 0), 0u);
  EXPECT_EQ(device_.control("feeder on").rfind("error", 0), 0u);
}

TEST_F(Mk900Feeder, MultifeedDataIsKeptUntilReset) {
  // Before anything is sent, a 16-byte read of the multifeed data returns all zeros.
  EXPECT_EQ(good(read_cdb(0x8D, 16)), std::vector<BYTE>(16));  // nothing learned yet

  const auto learned = hex("11 22 33 44 55 66 77 88 99 AA");
  // The send's data is the 10-byte block. Reads then return that block cut to their length (4 →
  // first four bytes) or padded with zeros (16 → ten bytes plus six zeros).
  good(send_cdb(0x8D, 10, 0x0A0D), learned);
  EXPECT_EQ(good(read_cdb(0x8D, 10)), learned);
  auto longer = learned;
  longer.resize(16, 0);
  EXPECT_EQ(good(read_cdb(0x8D, 16)), longer);  // zero padded past the kept block
  EXPECT_EQ(good(read_cdb(0x8D, 4)), hex("11 22 33 44"));

  // Malformed blocks are refused and change nothing.
  struct Bad {
    const char* name;
    Cdb cdb;
    std::vector<BYTE> out;
  } bad[] = {
      {"reset of 4 bytes", send_cdb(0xA5, 4, 0x0A0D), std::vector<BYTE>(4)},
      {"data past the device's memory", send_cdb(0x8D, 4097, 0x0A0D), std::vector<BYTE>(4097, 0xEE)},
  };
  // Each malformed send must fail with status 2 and sense byte 12 of 0x24. The read at 118 then
  // checks that the kept block is unchanged.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    auto x = transact(device_, b.cdb, b.out);
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(x.sense[12], 0x24);
  }
  EXPECT_EQ(good(read_cdb(0x8D, 10)), learned);

  // A reset of exactly 8 bytes is accepted, unlike the 4-byte one above, and clears the kept block
  // to zeros.
  good(send_cdb(0xA5, 8, 0x0A0D), std::vector<BYTE>(8));
  EXPECT_EQ(good(read_cdb(0x8D, 10)), std::vector<BYTE>(10));
}

TEST_F(Mk900Feeder, UltrasonicRawDataInterleavesTheSensors) {
  // Even offsets carry 80, 81, 82 and odd offsets 90, 91, 92, one sequence per sensor of the two
  // the feeder INQUIRY reports. A 256-byte request is answered at full length.
  EXPECT_EQ(good(read_cdb(0x9C, 6)), hex("80 90 81 91 82 92"));
  EXPECT_EQ(good(read_cdb(0x9C, 256)).size(), 256u);
}

TEST(Mk900FlatbedUnit, HasNoFeederToControl) {
  platform::testing::TempRoot root;
  // A default-constructed Mk900 has no feeder. Paper and feeder controls fail, the media check
  // still answers one zero byte, and the reset send is refused with 0x24.
  Mk900 device;
  EXPECT_FALSE(device.set_paper_loaded(true));
  EXPECT_EQ(device.control("paper loaded"), "error: this unit has no sheet feeder");
  EXPECT_EQ(device.control("feeder detached"), "error: this unit has no sheet feeder");
  EXPECT_EQ(transact(device, kMediaCheck1).data, hex("00"));
  auto reset = transact(device, send_cdb(0xA5, 8, 0x0A0D), std::vector<BYTE>(8));
  EXPECT_EQ(reset.status, 2);
  EXPECT_EQ(reset.sense[12], 0x24);
}

class Mk900FeederProcess : public platform::testing::RootTest {};

TEST_F(Mk900FeederProcess, ProfileIsChosenOnTheCommandLine) {
  // An unknown profile name makes the emulator program exit non-zero.
  EXPECT_NE(run_program("mk900-devsim", {"--profile", "adf"}).exit_code, 0);

  RunningEmulator emulator(std::string(mk900::kSerialUnit1), {"--profile", "feeder"});
  ASSERT_TRUE(emulator.started());
  // The control command goes to the running process. The handle is then opened through the
  // still-image layer at the emulator's path, not on an in-process object.
  ASSERT_EQ(emulator.ctl("paper loaded").exit_code, 0);
  DWORD error = 0;
  auto handle = platform::StillImageDevice::open(emulator.path(), platform::StillImageDevice::Mode::normal, error);
  ASSERT_TRUE(handle) << error;
  std::vector<BYTE> data;
  BYTE status = 0xFF;
  ASSERT_TRUE(exchange(*handle, {0x12, 0, 0, 0, 160}, 160, data, status));
  // Byte 62 is 0xE0, the ScannerType value in the feeder profile's INQUIRY. The media check
  // returns 01 because of the earlier "paper loaded".
  EXPECT_EQ(data[62], 0xE0);
  ASSERT_TRUE(exchange(*handle, {0x08, 0, 0, 0, 1}, 1, data, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(data, hex("01"));
}

}  // namespace
}  // namespace devsim::testing
