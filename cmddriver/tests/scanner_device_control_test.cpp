// The device control exports against the emulator: the exact commands, the
// answers without traffic, refusals and device failures.
#include <cstring>
#include <functional>
#include <string>

#include "scanner_fixture.h"

namespace {

using scanner_testing::data_length;
using scanner_testing::is_command;
using scanner_testing::ScannerTest;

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
      {"LampOn", [] { return LampOn(); }, 0xA0, {0x01}},
      {"LampOff", [] { return LampOff(); }, 0xA0, {0x00}},
      {"SetPowerSaveTime", [] { return SetPowerSaveTime(15); }, 0xA2, {0x00, 0x0F}},
      {"SetLEDNumber", [] { return SetLEDNumber(7); }, 0xA4, {7, 0, 0, 0, 0, 0, 0, 0}},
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
  EXPECT_TRUE(is_command(log[0], kRead, 0xA1));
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
  fault.data_type = 0xA2;
  fault.key = 4;
  fault.asc = 0x44;
  model().add_fault(fault);
  EXPECT_FALSE(SetPowerSaveTime(30));
  EXPECT_EQ(gErrorCode, 154u);
}

TEST_F(ScannerTest, LightStatusHoldsAWarmingReportForTheWarmUpTime) {
  start();
  cmddriver::set_driver_clock({fake_seconds, nullptr});
  model().set_warm_up(std::chrono::minutes(10));
  model().set_lamp(devsim::LampState::warming);
  auto reads = [&] {
    size_t n = 0;
    for (const auto& r : commands()) n += is_command(r, kRead, 0xA0) ? 1 : 0;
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

TEST_F(ScannerTest, FeederStatusOnTheFeederProfile) {
  // Accessory status readable: the device reports no feeder attached, which
  // the MK900 takes as an optional feeder that is absent.
  start(scanner_testing::feeder_profile());
  BYTE status = 0xFF;
  EXPECT_TRUE(GetADFStatus(&status));
  EXPECT_EQ(status, 0);
  auto log = commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(is_command(log[0], kRead, 0x64));
  EXPECT_EQ(data_length(log[0]), 8u);
  EXPECT_EQ(log[0].dtq(), kDefaultReadDtq);

  model().clear_log();
  BYTE accessories[2] = {0xAA, 0xAA};
  EXPECT_TRUE(DetectOtherAccessories(accessories, 0));
  EXPECT_EQ(accessories[0], 0xAA);  // nothing written for size 0
  EXPECT_TRUE(DetectOtherAccessories(accessories, 2));
  EXPECT_EQ(accessories[0], 0);
  log = commands();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(data_length(log[1]), 2u);
}

TEST_F(ScannerTest, FeederStatusWithoutAccessoryReadAsksForPaper) {
  devsim::Mk900Profile profile = scanner_testing::feeder_profile();
  profile.inquiry[93] = 0x00;  // accessory status not readable: feeder assumed attached
  start(profile);
  BYTE status = 0xFF;
  EXPECT_TRUE(GetADFStatus(&status));
  EXPECT_EQ(status, 0);  // no paper
  const auto log = commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].opcode(), SCSI_MEDIA_CHECK);
  EXPECT_EQ(log[0].cdb[4], 1);
}

TEST_F(ScannerTest, MultifeedCommandsReachADeviceWithTheCapability) {
  devsim::Mk900Profile profile = scanner_testing::feeder_profile();
  profile.inquiry[149] = 0x80;  // AbilityEx9 bit 7
  start(profile);
  BYTE data[16] = {1, 2, 3};
  // The MK900 model does not know these data types: the device's refusal is the result.
  EXPECT_FALSE(ManageIntelligentMultiFeedData(1, sizeof(data), data));
  EXPECT_FALSE(ManageIntelligentMultiFeedData(0, sizeof(data), data));
  EXPECT_FALSE(ResetIntelligentMultiFeedData());
  std::vector<devsim::Mk900CommandRecord> log;
  for (const auto& r : commands()) {
    if (r.opcode() != SCSI_REQUEST_SENSE) log.push_back(r);
  }
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(is_command(log[0], kSend, 0x8D));
  EXPECT_EQ(data_length(log[0]), 16u);
  EXPECT_EQ(log[0].dtq(), kDefaultReadDtq);
  EXPECT_TRUE(is_command(log[1], kRead, 0x8D));
  EXPECT_TRUE(is_command(log[2], kSend, 0xA5));
  EXPECT_EQ(log[2].data_out, std::vector<BYTE>(8, 0));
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
