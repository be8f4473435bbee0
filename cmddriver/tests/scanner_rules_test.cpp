// Pixel bounds, gamma format, the general operation's tags and the state the
// scanner object keeps for the next job.
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "cmddriver/machine_configuration.h"
#include "cmddriver/scanner.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;

TEST(PixelBounds, ApplicationBoundsAreLimitedUnlessTheQuirkSaysNot) {
  InquiryData q{};
  q.LineartPixelBound = 16;
  q.HalftonePixelBound = 4;
  q.ErrorDiffusionPixelBound = 12;
  q.GrayPixelBound = 16;
  q.ColorPixelBound = 16;
  MachineQuirks quirks;
  PixelBounds table{};
  cmddriver::compute_pixel_bounds(q, quirks, table);
  const BYTE device[] = {16, 12, 16, 16, 16, 0, 16, 0};
  const BYTE applied[] = {8, 8, 1, 2, 2, 0, 2, 0};
  for (size_t mode = 0; mode < kScanModeCount; ++mode) {
    EXPECT_EQ(table[mode].DeviceBound, device[mode]) << mode;
    EXPECT_EQ(table[mode].APBound, applied[mode]) << mode;
  }
  quirks.bDriverNotDoPixelBound = 1;
  cmddriver::compute_pixel_bounds(q, quirks, table);
  EXPECT_EQ(table[2].APBound, 16);
  EXPECT_EQ(table[0].APBound, 16);
}

TEST(GammaFormat, TableTypesGiveSizeWidthAndIdentity) {
  const GammaFormat four_k = cmddriver::gamma_format_for(3, {});
  EXPECT_EQ(four_k.wTableSize, 4096);
  EXPECT_EQ(four_k.wEntryWidth, 1);
  const std::vector<BYTE> table = cmddriver::identity_gamma(four_k);
  for (int value = 0; value < 256; ++value) EXPECT_EQ(std::count(table.begin(), table.end(), value), 16) << value;
  EXPECT_EQ(table[4095], 255);

  const GammaFormat words = cmddriver::gamma_format_for(7, {});
  EXPECT_EQ(words.wTableSize, 512);
  const std::vector<BYTE> wide = cmddriver::identity_gamma(words);
  EXPECT_EQ(wide[2 * 200], 0);
  EXPECT_EQ(wide[2 * 200 + 1], 200);

  EXPECT_EQ(cmddriver::gamma_format_for(128, {}).wTableSize, 256);
  const GammaFormat kept = cmddriver::gamma_format_for(5, {512, 2});
  EXPECT_EQ(kept.wTableSize, 512);
  EXPECT_EQ(cmddriver::gamma_format_for(5, {}).wEntryWidth, 0);  // unknown: left unchanged
}

TEST(QuirkTable, OnlyTheSupportedDeviceGetsItsRule) {
  MachineQuirks quirks;
  const std::string other = cmddriver::apply_quirk_table({0x1234, 0x5678, "Other"}, quirks);
  EXPECT_EQ(other, "SetMachineConfiguration:\n");
  EXPECT_EQ(quirks.bHalvorn, 0u);
  cmddriver::apply_quirk_table({mk900::kVendorId, mk900::kProductId, "Pagemoor900"}, quirks);
  EXPECT_EQ(quirks.bHalvorn, 1u);
  EXPECT_EQ(quirks.bADFIsOptional, 1u);
  EXPECT_EQ(quirks.bDriverDoGamma, 0u);
}

TEST_F(ScannerTest, GeneralOperationServesATagOnlyIntoABufferThatHoldsIt) {
  start();
  // Tag 11 is 32 bits wide: one byte of room gets nothing.
  BYTE one[4] = {0, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(GeneralOperation(1, 11, 0, 1, one));
  EXPECT_EQ(one[1], 0xEE);

  // The internal name within wDataCount bytes.
  char name[8];
  std::memset(name, 'x', sizeof(name));
  EXPECT_TRUE(GeneralOperation(1, 10, 0, 4, name));
  EXPECT_EQ(std::string(name, 4), std::string("Pag\0", 4));
  EXPECT_EQ(name[4], 'x');

  // The maker's overscan tags answer 0.
  WORD overscan = 0xFFFF;
  EXPECT_TRUE(GeneralOperation(1, 1, 7, 1, &overscan));
  EXPECT_EQ(overscan, 0);

  // A JPEG table moves only whole: 32 bytes of room neither store nor fill.
  BYTE table[64];
  for (int i = 0; i < 64; ++i) table[i] = static_cast<BYTE>(i + 1);
  BYTE small[64] = {};
  std::memset(small, 0x55, sizeof(small));
  EXPECT_TRUE(GeneralOperation(2, 0x4001, 0, 32, small));
  BYTE read[64];
  EXPECT_TRUE(GeneralOperation(1, 0x4001, 0, 64, read));
  EXPECT_EQ(read[0], 0);  // still the table of a new object
  EXPECT_TRUE(GeneralOperation(1, 0x4001, 0, 32, small));
  EXPECT_EQ(small[40], 0x55);

  // SEND and READ of the one-byte type round-trip; 16-bit elements stay swapped.
  BYTE sent[64];
  std::memcpy(sent, table, sizeof(sent));
  EXPECT_TRUE(GeneralOperation(2, 0x4001, 0, 64, sent));
  EXPECT_TRUE(GeneralOperation(1, 0x4001, 0, 64, read));
  EXPECT_EQ(std::memcmp(read, table, 64), 0);
  std::memcpy(sent, table, sizeof(sent));
  EXPECT_TRUE(GeneralOperation(2, 0x4002, 3, 32, sent));
  EXPECT_TRUE(GeneralOperation(1, 0x4002, 3, 32, read));
  EXPECT_EQ(read[0], table[1]);
  EXPECT_EQ(read[1], table[0]);

  // A SEND of a plain tag changes nothing.
  WORD value = 0x1234;
  EXPECT_TRUE(GeneralOperation(2, 1, 7, 1, &value));
  EXPECT_EQ(value, 0x1234);
  EXPECT_TRUE(commands().empty());
}

// The scanner object with its job state and next-job records in reach.
class ProbeScanner : public CR2 {
 public:
  using CScanner::bInAPJobState;
  using CScanner::bInDriverJobState;
  using CScanner::dwAPPage;
  using CScanner::dwIOPage;
  using CScanner::m_pAPparam;
  using CScanner::m_Tuning;
};

class ProbeTest : public ScannerTest {
 protected:
  // Starts a probe object on a unit with `profile` (the factory's own object is not used).
  void start_probe(devsim::Mk900Profile profile) {
    unit_ = std::make_unique<Unit>(cmddriver::testing::unit_options(std::move(profile)));
    CScanner::GetScannerObject();  // selects the unit
    CScanner::ReleaseScannerObject();
    probe_ = std::make_unique<ProbeScanner>();
    ASSERT_TRUE(probe_->Initialize_Driver());
    model().clear_log();
  }
  void TearDown() override {
    probe_.reset();
    ScannerTest::TearDown();
  }
  std::unique_ptr<ProbeScanner> probe_;
};

TEST_F(ProbeTest, ConcernAreaKeepsOnlyTheBytesOfTheRecord) {
  start_probe(devsim::Mk900Profile::mk900_feeder());  // two ultrasonic sensors
  ASSERT_EQ(ScannerPeer::concernAreas(*probe_).size(), 16u);
  BYTE full[12] = {1, 0, 2, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4};
  EXPECT_TRUE(probe_->Send_UltraSonic_Concern_Area(full));
  EXPECT_EQ(std::memcmp(ScannerPeer::concernAreas(*probe_).data() + 8, full, 8), 0);
  // A record with no items is 4 bytes long: the rest of the area is zero.
  BYTE empty[4] = {1, 0, 0, 0};
  EXPECT_TRUE(probe_->Send_UltraSonic_Concern_Area(empty));
  const BYTE expected[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(ScannerPeer::concernAreas(*probe_).data() + 8, expected, 8), 0);
}

// A scanner object without a transport refuses its device operations at once
// with 129 and enters no access control.
TEST_F(ProbeTest, DeviceOperationsWithoutATransportRefuseWithNoDevice) {
  ProbeScanner bare;
  const std::pair<const char*, std::function<BOOL()>> operations[] = {
      {"Lamp_On", [&] { return bare.Lamp_On(1); }},
      {"Set_Power_Save_Time", [&] { return bare.Set_Power_Save_Time(15); }},
      {"Get_LED_Number",
       [&] {
         BYTE number = 0;
         return bare.Get_LED_Number(&number);
       }},
  };
  for (const auto& [name, operation] : operations) {
    gErrorCode = 0;
    EXPECT_FALSE(operation()) << name;
    EXPECT_EQ(gErrorCode, kErrNoDevice) << name;
    EXPECT_EQ(gCtrlState, CTRL_IDLE) << name;
  }
}

TEST_F(ProbeTest, JobStateAnswersWithoutTheDevice) {
  start_probe(devsim::Mk900Profile::mk900_feeder());
  probe_->bInAPJobState = TRUE;
  probe_->dwAPPage = 0;
  probe_->dwIOPage = 1;
  BYTE status = 0;
  EXPECT_TRUE(probe_->Get_Light_Status(&status));
  EXPECT_EQ(status, 1);
  status = 0;
  EXPECT_TRUE(probe_->Get_ADF_Status(&status));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(probe_->Tune_Scan_Length(1, 100, 1));
  EXPECT_TRUE(commands().empty());
  // All pages read: the device is asked again.
  probe_->dwAPPage = 1;
  EXPECT_TRUE(probe_->Get_Light_Status(&status));
  EXPECT_EQ(commands().size(), 1u);
}

TEST_F(ProbeTest, TuningIsStoredOnlyWithTheAbilityBits) {
  devsim::Mk900Profile profile = devsim::Mk900Profile::mk900_feeder();
  profile.inquiry[94] = 0x04;  // AbilityEx5 bit 2, cleared by the maker's quirk
  start_probe(profile);
  probe_->m_pAPparam->ScanMethod = kScanMethodFeederFront;
  EXPECT_TRUE(probe_->Tune_Scan_Length(3, 200, 1));
  EXPECT_EQ(probe_->m_Tuning[0].Dtq, 0);
  EXPECT_EQ(probe_->m_Tuning[0].Value[0], 0);
  EXPECT_EQ(probe_->m_Tuning[0].DataType, kDataTypeTuningFirst);
}

}  // namespace
