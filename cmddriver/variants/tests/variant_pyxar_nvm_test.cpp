// CPyxar's NVM by address against the family-4 units: the new NVM (by
// model and device, with the day and the serial), the write test and its
// restore, edge values with the NVM flag, gamma samples, and the access
// control around the sequences.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/variants/pyxar_blocks.h"
#include "mk900/family4.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

// The family-4 flag byte that flag devices set to 1 before an NVM write and back to 0 after it.
constexpr WORD kFlag = mk900::family4::kNvmFlagAddress;

// A fixed day, so the date bytes that InitializeNVM writes are known in advance.
LocalDate fixed_day() { return {7, 4, 2026}; }

// Fixture that reads the unit's NVM and the NVM writes it took from the command log.
class PyxarNvm : public PyxarTest {
 protected:
  void start(const char* profile) {
    ASSERT_NO_FATAL_FAILURE(start_unit(profile));
    // Only the day function of the driver clock is given; the other member is null.
    set_driver_clock({nullptr, &fixed_day});
  }
  // The NVM writes the unit took: (address, bytes) of each SEND 0xD0 and the
  // SEND 0x85 after it.
  std::vector<std::pair<WORD, std::vector<BYTE>>> nvm_writes() {
    // Each SEND 0xD0 sets the current address from its first two bytes, big-endian, and each SEND
    // 0x85 is paired with the latest one; a 0x85 before any 0xD0 gets address 0.
    std::vector<std::pair<WORD, std::vector<BYTE>>> writes;
    WORD address = 0;
    for (const auto& r : commands()) {
      if (r.opcode() != SCSI_SEND10) continue;
      if (r.data_type() == 0xD0) address = static_cast<WORD>(load_be(r.data_out.data(), 2));
      if (r.data_type() == 0x85) writes.emplace_back(address, r.data_out);
    }
    return writes;
  }
  std::vector<BYTE> nvm(size_t at, size_t size) {
    // Copies size bytes of the model's NVM starting at the given offset.
    const auto all = model().nvm_bytes();
    return {all.begin() + static_cast<ptrdiff_t>(at), all.begin() + static_cast<ptrdiff_t>(at + size)};
  }
};

// PyxarNvmImage(engine, device-specific) builds a 2048-byte image: the checks pin single bytes,
// the run of 0xFF from 1792 to 2043 and the four fixed bytes at the end.
TEST(PyxarNvmImage, FixedModelAndDeviceBytes) {
  const auto plain = PyxarNvmImage(false, false);
  EXPECT_EQ(plain[71], 15);
  EXPECT_EQ(plain[575], 1);
  EXPECT_EQ(plain[1791], 0);
  EXPECT_TRUE(std::all_of(plain.begin() + 1792, plain.begin() + 2044, [](BYTE b) { return b == 0xFF; }));
  EXPECT_EQ(std::vector<BYTE>(plain.begin() + 2044, plain.end()), (std::vector<BYTE>{0xDE, 0xAD, 0xBE, 0xEF}));
  // 1790 zeros: all of the first 1792 bytes except the two at 71 and 575.
  EXPECT_EQ(std::count(plain.begin(), plain.begin() + 1792, 0), 1790);
  const auto engine = PyxarNvmImage(true, false);
  EXPECT_EQ(std::vector<BYTE>(engine.begin() + 1036, engine.begin() + 1052),
            (std::vector<BYTE>{10, 1, 0, 0, 0, 0, 0, 0, 10, 1, 20, 0xCA, 0xFF, 0xFF, 0xFF, 0}));
  const auto device = PyxarNvmImage(false, true);
  EXPECT_EQ(std::vector<BYTE>(device.begin() + 1193, device.begin() + 1202),
            (std::vector<BYTE>{0xFF, 0xFF, 0, 0, 0xA0, 0, 0, 0, 0xFF}));
  EXPECT_EQ(device[1257], 0xFF);
  EXPECT_EQ(device[1258], 0);
}

// Each profile gets the image of its own kind, then the day and the serial on top, and the whole
// NVM must match.
TEST_F(PyxarNvm, InitializeWritesTheNewNvmTheDayAndTheSerial) {
  struct Case {
    const char* profile;
    bool engine, specific;
  } cases[] = {{"x40", false, false}, {"x40-engine", true, false}, {"x41", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    ASSERT_NO_FATAL_FAILURE(start(c.profile));
    NvmInitData init{};
    // The serial fills all 24 bytes with no terminator, so none of its length is lost.
    std::memcpy(init.SN, "PX-0042-ABCDEFGHIJKLMNOP", 24);  // all 24 bytes, no zero
    ASSERT_TRUE(InitializeNVM(&init)) << gErrorCode;
    auto expected = PyxarNvmImage(c.engine, c.specific);
    // The fixed day's three fields, each as two big-endian bytes, go at offset 28.
    const BYTE date[6] = {0, 7, 0, 4, 0x07, 0xEA};
    std::copy(std::begin(date), std::end(date), expected.begin() + 28);
    // The serial goes at offset 46, all 24 bytes.
    std::memcpy(expected.data() + 46, init.SN, 24);
    EXPECT_TRUE(model().nvm_bytes() == std::vector<BYTE>(expected.begin(), expected.end()));
    const auto writes = nvm_writes();
    // 16 blocks of 128 bytes cover the 2048-byte image; block 15 starts at 15 * 128 = 1920.
    ASSERT_EQ(writes.size(), 18u);  // 16 blocks of 128, the day, the serial
    EXPECT_EQ(writes[15].first, 1920);
    // The unit and the driver state are torn down so the next profile starts fresh.
    TerminateDriver();
    unit_.reset();
    reset_driver_state();
  }
}

TEST_F(PyxarNvm, WriteTestPassesAndRestores) {
  ASSERT_NO_FATAL_FAILURE(start("x40"));
  const auto before = model().nvm_bytes();
  // TestNVM writes test values and restores them: the NVM must equal its starting bytes
  // afterwards.
  EXPECT_TRUE(TestNVM()) << gErrorCode;
  EXPECT_TRUE(model().nvm_bytes() == before);
  const auto writes = nvm_writes();
  // Six writes, of which the even ones carry the test values at 16, 28 and 36; the value 10 goes
  // out as {10, 0}.
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_EQ(writes[0], (std::pair<WORD, std::vector<BYTE>>{16, {10, 0}}));  // low byte first
  EXPECT_EQ(writes[2].first, 28);
  EXPECT_EQ(writes[4], (std::pair<WORD, std::vector<BYTE>>{36, {30, 0}}));
}

TEST_F(PyxarNvm, WriteTestFailsWhereTheNvmKeepsNothing) {
  ASSERT_NO_FATAL_FAILURE(start("x40"));
  set_debug_level(6);
  // The model drops every write, so the first read-back differs from the value written.
  ASSERT_EQ(model().control("nvm ignore-writes on"), "ok");
  const auto before = nvm(16, 2);
  EXPECT_FALSE(TestNVM());
  EXPECT_EQ(count_in(log_text(), "CPyxar::TestNVM.check 1 fail"), 1u);
  // Nothing was kept, so the NVM holds its earlier bytes.
  EXPECT_EQ(nvm(16, 2), before);
}

TEST_F(PyxarNvm, FailedReadBackStillRestoresTheValue) {
  ASSERT_NO_FATAL_FAILURE(start("x40"));
  const auto before = nvm(16, 2);
  // The fault string names READ(10) (opcode 28) and makes its second matching command fail with
  // sense.
  ASSERT_NO_FATAL_FAILURE(fault("sense 4 44 00 at 28:69 nth 2"));  // the first read-back
  EXPECT_FALSE(TestNVM());
  EXPECT_EQ(nvm(16, 2), before);
  const auto writes = nvm_writes();
  // Only the test write and the restore go out, and the restore carries the original two bytes.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].second, before);
}

TEST_F(PyxarNvm, EdgeValuesRoundTripByMethod) {
  ASSERT_NO_FATAL_FAILURE(start("x40"));
  EdgeData edge{};
  // Each field has distinct bytes, so a swapped or misplaced value shows in the NVM.
  edge.FBLeading = 0x0102, edge.FBLeftSide = 0x0304;
  edge.ADF_Leading = 0x0506, edge.ADF_Side = 0x0708;
  edge.ADF_ReverseLeading = 0x090A, edge.ADF_ReverseSide = 0x0B0C;
  struct Case {
    BYTE method;
    WORD address;
    std::vector<BYTE> pair;  // big-endian in the NVM
    // Member pointers select the two EdgeData fields that each method carries.
    WORD EdgeData::*first;
    WORD EdgeData::*second;
  } cases[] = {
      {0, 16, {1, 2, 3, 4}, &EdgeData::FBLeading, &EdgeData::FBLeftSide},
      {1, 20, {5, 6, 7, 8}, &EdgeData::ADF_Leading, &EdgeData::ADF_Side},
      {5, 24, {9, 10, 11, 12}, &EdgeData::ADF_ReverseLeading, &EdgeData::ADF_ReverseSide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.method));
    model().clear_log();
    // Methods 0, 1 and 5 put their pair at 16, 20 and 24, each as four big-endian bytes, in one
    // write.
    ASSERT_TRUE(SendEdgeData(&edge, c.method)) << gErrorCode;
    const auto writes = nvm_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, c.address);
    EXPECT_EQ(nvm(c.address, 4), c.pair);
    EdgeData back{};
    ASSERT_TRUE(ReadEdgeData(&back, c.method)) << gErrorCode;
    EXPECT_EQ(back.*c.first, edge.*c.first);
    EXPECT_EQ(back.*c.second, edge.*c.second);
  }
  model().clear_log();
  // An unknown method is refused with the not-supported code before any command is sent.
  EXPECT_FALSE(SendEdgeData(&edge, 4));
  EXPECT_EQ(gErrorCode, kErrNotSupported);
  EXPECT_FALSE(ReadEdgeData(&edge, 2));
  EXPECT_EQ(gErrorCode, kErrNotSupported);
  EXPECT_TRUE(commands().empty());
}

TEST_F(PyxarNvm, FlagDevicesRaiseTheFlagAroundTheWriteAndAlwaysLowerIt) {
  for (const char* profile : {"x41", "x42"}) {
    SCOPED_TRACE(profile);
    ASSERT_NO_FATAL_FAILURE(start(profile));
    EdgeData edge{};
    edge.FBLeading = 7;
    // On x41 and x42 one edge write takes three NVM writes: flag 1, the pair at 16, flag 0.
    ASSERT_TRUE(SendEdgeData(&edge, 0)) << gErrorCode;
    const auto writes = nvm_writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (std::pair<WORD, std::vector<BYTE>>{kFlag, {1}}));
    EXPECT_EQ(writes[1].first, 16);
    EXPECT_EQ(writes[2], (std::pair<WORD, std::vector<BYTE>>{kFlag, {0}}));

    // An unknown method never raises it; a failed pair write lowers it again.
    model().clear_log();
    // Refused before any command, so the flag is never raised.
    EXPECT_FALSE(SendEdgeData(&edge, 4));
    EXPECT_TRUE(commands().empty());
    // The second SEND 0x85 after the log was cleared is the pair write that follows the flag, and
    // it fails.
    ASSERT_NO_FATAL_FAILURE(fault("sense 4 44 00 at 2a:85 nth 2"));
    EXPECT_FALSE(SendEdgeData(&edge, 0));
    // The flag is written back to 0 even though the pair write failed.
    EXPECT_EQ(nvm(kFlag, 1), std::vector<BYTE>{0});
    EXPECT_EQ(nvm_writes().back(), (std::pair<WORD, std::vector<BYTE>>{kFlag, {0}}));
    TerminateDriver();
    unit_.reset();
    reset_driver_state();
  }
}

// SetMemberOfStructure(2, 2) takes a selector byte, a sample count and host-order 16-bit samples
// from byte 4; the cases show the addresses each selector reaches and that samples go out
// big-endian.
TEST_F(PyxarNvm, GammaSamplesGoToTheirAddresses) {
  ASSERT_NO_FATAL_FAILURE(start("x40"));
  struct Case {
    const char* name;
    BYTE selector0, samples;
    DWORD length;
    std::vector<std::pair<WORD, std::vector<BYTE>>> writes;
  } cases[] = {
      {"no samples", 0, 0, 4, {{72, {0, 0, 0, 0xFF, 0, 1, 0, 1}}}},
      {"four, mode clear",
       0x18,
       4,
       20,
       {{128, {0, 1, 0, 2, 0, 3, 0, 4}}, {144, {0, 5, 0, 6, 0, 7, 0, 8}}, {78, {4, 1}}}},
      {"four, mode set, channel 2",
       0x30,
       4,
       0,
       {{96, {0, 1, 0, 2, 0, 3, 0, 4}}, {144, {0, 5, 0, 6, 0, 7, 0, 8}}, {78, {4, 1}}}},
      {"two, mode set, channel 1", 0x28, 2, 0, {{80, {0, 1, 0, 2}}, {144, {0, 3, 0, 4}}, {78, {2, 1}}}},
      {"two, mode set, channel 3", 0x38, 2, 0, {{112, {0, 1, 0, 2}}, {144, {0, 3, 0, 4}}, {78, {2, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes 0 and 1 are the selector and the count; bytes 2 and 3 stay 0.
    BYTE data[20] = {c.selector0, c.samples, 0, 0};
    for (WORD k = 0; k < 8; ++k) {
      const WORD value = static_cast<WORD>(k + 1);  // host order, as the caller gives them
      std::memcpy(data + 4 + 2 * k, &value, 2);
    }
    // A copy to check that the call leaves the caller's buffer as it was.
    BYTE copy[20];
    std::memcpy(copy, data, sizeof(copy));
    model().clear_log();
    DWORD transferred = 0;
    // With selector 0x18 the first four samples go to 128; 0x28, 0x30 and 0x38 send them to 80, 96
    // and 112; samples 5 to 8 go to 144, and the count with a 1 goes to 78.
    ASSERT_TRUE(SetMemberOfStructure(2, 2, data, c.length, &transferred)) << gErrorCode;
    EXPECT_EQ(nvm_writes(), c.writes);
    EXPECT_EQ(std::memcmp(data, copy, sizeof(copy)), 0);  // the caller's data as they were
  }
  // Mode set without a channel: nothing written.
  BYTE no_channel[20] = {0x20, 4};
  DWORD none = 0;
  model().clear_log();
  // Selector 0x20 with no channel bits fails and writes nothing.
  EXPECT_FALSE(SetMemberOfStructure(2, 2, no_channel, sizeof(no_channel), &none));
  EXPECT_TRUE(nvm_writes().empty());
  // A length below what the samples need: nothing sent.
  BYTE short_data[12] = {0, 4};
  model().clear_log();
  DWORD transferred = 0;
  // Four samples mean eight values, 4 + 8 * 2 = 20 bytes; 12 bytes are refused with the bad-value
  // code.
  EXPECT_FALSE(SetMemberOfStructure(2, 2, short_data, sizeof(short_data), &transferred));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  // Null data with length 0 is refused the same way.
  EXPECT_FALSE(SetMemberOfStructure(2, 2, nullptr, 0, &transferred));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  // Both refusals happen before any command is sent.
  EXPECT_TRUE(commands().empty());
  // From now on the device gets no colour filter.
  ScanParam p = ScanParamBuilder().mode(kScanModeGray).area(64, 16, 300).build();
  p.ColorFilter = 2;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  // The filter of 2 given here does not reach the device's parameters.
  EXPECT_EQ(ScannerPeer::ap().ColorFilter, 0);
}

}  // namespace
}  // namespace cmddriver::testing
