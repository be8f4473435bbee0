// The device control exports against the emulator: the exact commands, the
// answers without traffic, refusals and device failures.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmddriver/driver_clock.h"
#include "cmddriver/testing/scanner_fixture.h"

namespace {

using cmddriver::testing::count_in;
using cmddriver::testing::data_length;
using cmddriver::testing::is_command;
using cmddriver::testing::ScannerTest;

constexpr BYTE kRead = SCSI_READ10;
constexpr BYTE kSend = SCSI_SEND10;

int64_t g_now = 0;
int64_t fake_seconds() { return g_now; }

TEST_F(ScannerTest, SendsOfLampPowerSaveAndLed) {
  start();
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    BYTE data_type;
    std::vector<BYTE> data;
  } cases[] = {
      {"LampOn", [] { return LampOn(); }, kDataTypeLamp, {0x01}},
      {"LampOff", [] { return LampOff(); }, kDataTypeLamp, {0x00}},
      {"SetPowerSaveTime", [] { return SetPowerSaveTime(15); }, kDataTypePowerSave, {0x00, 0x0F}},
      {"SetLEDNumber", [] { return SetLEDNumber(7); }, kDataTypeLedNumberSend, {7, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model().clear_log();
    EXPECT_TRUE(c.call());
    const auto log = commands();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(is_command(log[0], kSend, c.data_type));
    EXPECT_EQ(log[0].dtq(), 0);
    EXPECT_EQ(log[0].data_out, c.data);
  }
  EXPECT_EQ(model().led(), 7);

  model().clear_log();
  BYTE led = 0;
  ASSERT_TRUE(ReadLEDNumber(&led));
  EXPECT_EQ(led, 7);
  const auto log = commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(is_command(log[0], kRead, kDataTypeLedNumber));
  EXPECT_EQ(log[0].dtq(), 0);
  EXPECT_EQ(data_length(log[0]), 16u);
}

TEST_F(ScannerTest, DeviceOperationsAreRefusedOrFailWithTheDevice) {
  start();
  gCtrlState = CTRL_JOB;
  BYTE byte = 0;
  EXPECT_FALSE(LampOn());
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_FALSE(GetLightStatus(&byte));
  EXPECT_FALSE(SetLEDNumber(1));
  EXPECT_TRUE(commands().empty());
  gCtrlState = CTRL_IDLE;

  devsim::Fault fault;
  fault.opcode = kSend;
  fault.data_type = kDataTypePowerSave;
  fault.key = 4;
  fault.asc = 0x44;
  model().add_fault(fault);
  EXPECT_FALSE(SetPowerSaveTime(30));
  EXPECT_EQ(gErrorCode, kErrScsiRequest);
}

TEST_F(ScannerTest, LightStatusHoldsAWarmingReportForTheWarmUpTime) {
  start();
  cmddriver::set_driver_clock({fake_seconds, nullptr});
  model().set_warm_up(std::chrono::minutes(10));
  model().set_lamp(devsim::LampState::warming);
  auto reads = [&] {
    size_t n = 0;
    for (const auto& r : commands()) n += is_command(r, kRead, kDataTypeLamp) ? 1 : 0;
    return n;
  };
  struct Step {
    int64_t now;
    size_t reads;  // device READs so far
  } steps[] = {
      {1000, 1},  // the device reports 2
      {1007, 1},  // held
      {1008, 2},  // the warm-up has passed: asked again (2 again, held from 1008)
      {900, 3},   // the clock went back: the hold ends, the device is asked
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    g_now = s.now;
    BYTE status = 0;
    ASSERT_TRUE(GetLightStatus(&status));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(reads(), s.reads);
  }
  // A ready report clears the remembered time.
  model().set_lamp(devsim::LampState::ready);
  g_now = 2000;
  BYTE status = 0;
  ASSERT_TRUE(GetLightStatus(&status));
  EXPECT_EQ(status, 1);
  g_now = 2001;
  ASSERT_TRUE(GetLightStatus(&status));
  EXPECT_EQ(reads(), 5u);
}

TEST_F(ScannerTest, FlatbedAnswersWithoutDeviceTraffic) {
  start();
  BYTE status = 0xFF;
  EXPECT_TRUE(GetADFStatus(&status));
  EXPECT_EQ(status, 0);
  BYTE accessories[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_TRUE(DetectOtherAccessories(accessories, 2));
  EXPECT_EQ(accessories[0], 0);
  EXPECT_EQ(accessories[1], 0);
  EXPECT_EQ(accessories[2], 0xAA);
  EXPECT_TRUE(SetSpeedMode(0));
  EXPECT_TRUE(SwitchStrip(1));
  EXPECT_TRUE(TuneScanLength(1, 100, 0));
  BYTE multifeed[16] = {};
  EXPECT_TRUE(ManageIntelligentMultiFeedData(1, sizeof(multifeed), multifeed));
  EXPECT_TRUE(ResetIntelligentMultiFeedData());
  BYTE area[8] = {};  // sensor 0 of a device without ultrasonic sensors
  EXPECT_TRUE(SendUltraSonicConcernArea(area));
  EXPECT_TRUE(commands().empty());
  EXPECT_NE(log_text().find("**** INVALID ultrasonic sensor index (0) !!! *****, just return"), std::string::npos);
}

// The concern-area entry lists only the position pairs the record counts; an
// odd count's last value is neither listed nor read. Each record ends where
// its count ends, so a read past it is a fault the sanitizer reports.
TEST_F(ScannerTest, ConcernAreaLogListsOnlyCountedPairs) {
  start();
  for (const WORD count : {WORD{3}, WORD{4}, WORD{1}, WORD{0}}) {
    SCOPED_TRACE(count);
    std::vector<BYTE> record(sizeof(ConcernAreaHeader) + sizeof(DWORD) * count);
    const ConcernAreaHeader head{0, count};
    std::memcpy(record.data(), &head, sizeof(head));
    for (WORD i = 0; i < count; ++i) {
      const DWORD position = 100u + i;
      std::memcpy(record.data() + sizeof(head) + sizeof(DWORD) * i, &position, sizeof(position));
    }
    const size_t before = count_in(log_text(), "Pos: [");
    EXPECT_TRUE(SendUltraSonicConcernArea(record.data()));
    EXPECT_EQ(count_in(log_text(), "Pos: [") - before, count / 2u);
  }
  const std::string log = log_text();
  EXPECT_EQ(count_in(log, "Pos: [100l, 101l]"), 2u);  // counts 3 and 4
  EXPECT_EQ(count_in(log, "Pos: [102l, 103l]"), 1u);  // count 4 only
}

// "DataSize" shows the first DWORD of the caller's buffer only when the
// buffer holds one: the sent data before the call, the read data after it.
TEST_F(ScannerTest, MultifeedDataSizeLineShowsOnlyABufferThatHoldsIt) {
  start(devsim::Mk900Profile::mk900_feeder());
  std::array<BYTE, 16> learned{};
  const DWORD value = 4321;
  std::memcpy(learned.data(), &value, sizeof(value));
  ASSERT_TRUE(ManageIntelligentMultiFeedData(1, sizeof(learned), learned.data()));
  std::array<BYTE, 16> read;
  read.fill(0x11);  // 286331153 until the device's data arrives
  ASSERT_TRUE(ManageIntelligentMultiFeedData(0, sizeof(read), read.data()));
  EXPECT_EQ(read, learned);
  // Sizes below a DWORD and no buffer at all: no line, and nothing is read
  // past the two bytes of the short buffer.
  ManageIntelligentMultiFeedData(0, 2, learned.data());
  ManageIntelligentMultiFeedData(1, 3, learned.data());
  const auto two = std::make_unique<BYTE[]>(2);
  ManageIntelligentMultiFeedData(0, 2, two.get());
  ManageIntelligentMultiFeedData(1, 0, nullptr);
  ManageIntelligentMultiFeedData(0, 0, nullptr);
  const std::string log = log_text();
  EXPECT_EQ(count_in(log, "DataSize=4321"), 2u);
  EXPECT_EQ(count_in(log, "DataSize=286331153"), 0u);
  EXPECT_EQ(count_in(log, "DataSize=0"), 0u);
}

// The commands of a call, without the REQUEST SENSE that follows a CHECK CONDITION.
std::vector<devsim::Mk900CommandRecord> without_sense(const std::vector<devsim::Mk900CommandRecord>& log) {
  std::vector<devsim::Mk900CommandRecord> out;
  for (const auto& r : log) {
    if (r.opcode() != SCSI_REQUEST_SENSE) out.push_back(r);
  }
  return out;
}

TEST_F(ScannerTest, FeederStatusFollowsTheFeederAndItsPaper) {
  start(devsim::Mk900Profile::mk900_feeder());
  devsim::Fault accessory_failure;
  accessory_failure.opcode = kRead;
  accessory_failure.data_type = kDataTypeAccessories;
  accessory_failure.key = 4;
  accessory_failure.asc = 0x44;
  struct Case {
    const char* name;
    bool attached;
    bool paper;
    bool accessory_read_fails;
    BOOL result;
    DWORD error;  // checked when the result is FALSE
    BYTE status;
    bool media_check;  // the paper is asked for
  } cases[] = {
      {"attached, tray empty", true, false, false, TRUE, 0, 0, true},
      {"attached, paper loaded", true, true, false, TRUE, 0, 1, true},
      // The MK900's feeder is optional: a detached feeder is no error, and no paper is asked for.
      {"detached", false, true, false, TRUE, 0, 0, false},
      {"accessory status fails", true, true, true, FALSE, kErrScsiRequest, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(model().set_feeder_attached(c.attached));
    ASSERT_TRUE(model().set_paper_loaded(c.paper));
    if (c.accessory_read_fails) model().add_fault(accessory_failure);
    model().clear_log();
    BYTE status = 0xFF;
    EXPECT_EQ(GetADFStatus(&status), c.result);
    if (!c.result) {
      EXPECT_EQ(gErrorCode, c.error);
    }
    EXPECT_EQ(status, c.status);
    const auto log = without_sense(commands());
    ASSERT_EQ(log.size(), c.media_check ? 2u : 1u);
    EXPECT_TRUE(is_command(log[0], kRead, kDataTypeAccessories));
    EXPECT_EQ(data_length(log[0]), 8u);
    EXPECT_EQ(log[0].dtq(), kDefaultReadDtq);
    if (c.media_check) {
      EXPECT_EQ(log[1].opcode(), SCSI_MEDIA_CHECK);
      EXPECT_EQ(log[1].cdb[3], 0);
      EXPECT_EQ(log[1].cdb[4], 1);
    }
  }
}

TEST_F(ScannerTest, AccessoriesReportTheAttachedFeeder) {
  start(devsim::Mk900Profile::mk900_feeder());
  struct Case {
    const char* name;
    bool attached;
    WORD size;
    std::array<BYTE, 3> expected;  // the caller's bytes after the call, from 0xAA each
  } cases[] = {
      {"attached, two bytes", true, 2, {1, 0, 0xAA}},
      {"attached, one byte", true, 1, {1, 0xAA, 0xAA}},
      {"attached, size 0", true, 0, {0xAA, 0xAA, 0xAA}},
      {"detached", false, 2, {0, 0, 0xAA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(model().set_feeder_attached(c.attached));
    model().clear_log();
    std::array<BYTE, 3> buffer{0xAA, 0xAA, 0xAA};
    EXPECT_TRUE(DetectOtherAccessories(buffer.data(), c.size));
    EXPECT_EQ(buffer, c.expected);
    const auto log = commands();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(is_command(log[0], kRead, kDataTypeAccessories));
    EXPECT_EQ(data_length(log[0]), c.size);
  }
}

TEST_F(ScannerTest, FeederStatusWithoutAccessoryReadAsksForPaper) {
  devsim::Mk900Profile profile = devsim::Mk900Profile::mk900_feeder();
  profile.inquiry[93] = 0x00;  // accessory status not readable: the feeder is assumed attached
  start(profile);
  ASSERT_TRUE(model().set_paper_loaded(true));
  BYTE status = 0xFF;
  EXPECT_TRUE(GetADFStatus(&status));
  EXPECT_EQ(status, 1);
  const auto log = commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].opcode(), SCSI_MEDIA_CHECK);
  EXPECT_EQ(log[0].cdb[4], 1);
}

TEST_F(ScannerTest, MultifeedDataRoundTripsThroughTheFeederUnit) {
  start(devsim::Mk900Profile::mk900_feeder());
  std::array<BYTE, 16> learned{};
  for (size_t i = 0; i < learned.size(); ++i) learned[i] = static_cast<BYTE>(0x10 + i);
  std::array<BYTE, 16> sent = learned;
  ASSERT_TRUE(ManageIntelligentMultiFeedData(1, sizeof(sent), sent.data()));
  EXPECT_EQ(sent, learned);  // the caller's data is sent as it is
  std::array<BYTE, 16> read{};
  ASSERT_TRUE(ManageIntelligentMultiFeedData(0, sizeof(read), read.data()));
  EXPECT_EQ(read, learned);
  ASSERT_TRUE(ResetIntelligentMultiFeedData());
  ASSERT_TRUE(ManageIntelligentMultiFeedData(0, sizeof(read), read.data()));
  EXPECT_EQ(read, (std::array<BYTE, 16>{}));

  const auto log = commands();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(is_command(log[0], kSend, kDataTypeMultifeedData));
  EXPECT_EQ(log[0].data_out, std::vector<BYTE>(learned.begin(), learned.end()));
  EXPECT_TRUE(is_command(log[1], kRead, kDataTypeMultifeedData));
  EXPECT_EQ(data_length(log[1]), 16u);
  EXPECT_TRUE(is_command(log[2], kSend, kDataTypeMultifeedReset));
  EXPECT_EQ(log[2].data_out, std::vector<BYTE>(8, 0));
  for (const auto& r : log) {
    EXPECT_EQ(r.dtq(), kDefaultReadDtq);
    EXPECT_EQ(r.status, 0);
  }

  // During a scan job the device is not disturbed.
  gCtrlState = CTRL_JOB;
  model().clear_log();
  EXPECT_FALSE(ResetIntelligentMultiFeedData());
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_TRUE(commands().empty());
  gCtrlState = CTRL_IDLE;
}

TEST_F(ScannerTest, OtherFamiliesOperationsAreNotSupported) {
  start();
  BYTE buffer[64] = {};
  EdgeData edge{};
  const std::function<BOOL()> calls[] = {
      [&] { return ReadEndorserNVMData(buffer); },
      [&] { return ReadEdgeData(&edge, 0); },
      [&] { return MFPReadFlashRAMInfo(buffer); },
      [&] { return MFPReadFlashRAMData(0, buffer, 4); },
  };
  for (const auto& call : calls) {
    gErrorCode = 0;
    EXPECT_FALSE(call());
    EXPECT_EQ(gErrorCode, kErrNotSupported);
  }
  EXPECT_TRUE(WriteFlashRAMData(buffer, 4, 0));
  EXPECT_TRUE(ReadUltraSonicRawData(buffer, sizeof(buffer)));
  EXPECT_TRUE(commands().empty());
}

}  // namespace
