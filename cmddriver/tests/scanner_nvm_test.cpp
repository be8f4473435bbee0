// The NVM operations through the C API against the emulator's persistent NVM.
#include <array>
#include <cstring>
#include <string>

#include "cmddriver/byte_order.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/testing/scanner_fixture.h"

namespace {

using cmddriver::testing::data_length;
using cmddriver::testing::is_command;
using cmddriver::testing::ScannerTest;

// Short aliases for the two SCSI opcodes, used with is_command to sort the emulator's command log
// into NVM reads and NVM writes.
constexpr BYTE kRead = SCSI_READ10;
constexpr BYTE kSend = SCSI_SEND10;

// Every test here starts with the emulated scanner already running. The C API calls therefore
// reach the emulator's persistent NVM, and model().nvm() lets a test check the stored bytes
// directly.
class NvmTest : public ScannerTest {
 protected:
  void SetUp() override {
    // The base fixture's SetUp runs before start() so that the unit is started on a prepared
    // fixture.
    ScannerTest::SetUp();
    start();
  }

  // The SENDs of the NVM block in the command log.
  std::vector<devsim::Mk900CommandRecord> nvm_sends() {
    // Only the NVM-write SENDs are collected. The READ that some operations issue first is left
    // out, so a test counts the writes alone.
    std::vector<devsim::Mk900CommandRecord> sends;
    for (const auto& r : commands()) {
      if (is_command(r, kSend, kDataTypeNvmWrite)) sends.push_back(r);
    }
    return sends;
  }

  // Reads the stored bytes as a big-endian value straight from the device image, independent of
  // the driver's conversion. load_be works byte by byte, so odd offsets such as 73 and 81 are read
  // correctly.
  DWORD device_dword(size_t offset) { return cmddriver::load_be(model().nvm().data() + offset, 4); }
  WORD device_word(size_t offset) { return static_cast<WORD>(cmddriver::load_be(model().nvm().data() + offset, 2)); }
};

// A read issues exactly one 128-byte NVM READ with the default qualifier and hands back the fields
// in host order.
TEST_F(NvmTest, ReadConvertsTheDeviceBlockToHostOrder) {
  NvmData nvm{};
  ASSERT_TRUE(ReadNVMData(&nvm));
  // The unary + promotes the byte-sized fields to int, so a failure prints a number rather than a
  // character.
  EXPECT_EQ(+nvm.BornMonth, 12);
  EXPECT_EQ(+nvm.BornDay, 28);
  EXPECT_EQ(+nvm.BornYear, 2010);
  EXPECT_EQ(+nvm.PowerSavingTime, 15);
  EXPECT_STREQ(nvm.SN, "HVN90001234");
  const auto log = commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(is_command(log[0], kRead, kDataTypeNvm));
  EXPECT_EQ(log[0].dtq(), kDefaultReadDtq);
  EXPECT_EQ(data_length(log[0]), 128u);
  EXPECT_NE(log_text().find("============= Read NVM Data ============"), std::string::npos);
}

TEST_F(NvmTest, WriteStoresNumbersBigEndianIncludingTheUnalignedCounters) {
  NvmData nvm{};
  ASSERT_TRUE(ReadNVMData(&nvm));
  // Each byte of these values differs, so a swapped or shifted byte is visible. For example,
  // device_dword(73) gives 0x01020304 only if the bytes stored at 73..76 are 01 02 03 04.
  nvm.RollerCount = 0x01020304;
  nvm.JamCount = 7;
  nvm.FlatbedScanCount = 0xA0B0C0D0;
  nvm.SideEdgeADFRearPage = 0x1234;
  nvm.Reserved2[1] = 0x5A;  // bytes 121-127 pass through unconverted
  // This snapshot is used twice: once to show that the write left the caller's record untouched,
  // and once to compare against the record read back afterwards.
  const NvmData before = nvm;
  ASSERT_TRUE(WriteNVMData(&nvm));
  EXPECT_EQ(std::memcmp(&nvm, &before, sizeof(nvm)), 0);  // the caller's record is not changed
  EXPECT_EQ(device_dword(73), 0x01020304u);
  EXPECT_EQ(device_dword(81), 7u);
  EXPECT_EQ(device_dword(12), 0xA0B0C0D0u);
  EXPECT_EQ(device_word(26), 0x1234);
  EXPECT_EQ(model().nvm()[122], 0x5A);
  // A single write sends the whole block in one SEND.
  ASSERT_EQ(nvm_sends().size(), 1u);
  EXPECT_EQ(nvm_sends()[0].dtq(), 0);  // the export's qualifier

  NvmData again{};
  ASSERT_TRUE(ReadNVMData(&again));
  // The read converts back to host order, so the round trip matches the original record byte for
  // byte, including the reserved bytes.
  EXPECT_EQ(std::memcmp(&again, &before, sizeof(again)), 0);
}

TEST_F(NvmTest, SetNvramValueByType) {
  // The text is longer than the 16-byte name field, so the check after the loop expects only its
  // first 16 bytes to be stored.
  const std::string name = "ABCDEFGHIJKLMNOPQRST";  // 20 bytes
  struct Case {
    WORD type;
    std::vector<BYTE> buffer;
    bool sends;
    WORD dtq;
  };
  // The value is copied in host byte order, matching the native DWORD the API receives. The device
  // must still hold it big-endian at offset 73.
  const DWORD roller = 0x00C0FFEE;
  std::vector<BYTE> roller_bytes(4);
  std::memcpy(roller_bytes.data(), &roller, 4);
  // Types 1, 9 and 14 each write one field with the qualifier given. Type 12 succeeds without any
  // SEND.
  const Case cases[] = {
      {1, {name.begin(), name.end()}, true, 0x13},
      {9, roller_bytes, true, 0x12},
      {14, {0x77}, true, 0x13},
      {12, {1, 2, 3, 4}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The log is cleared for each case, so nvm_sends sees only that case's write.
    model().clear_log();
    std::vector<BYTE> buffer = c.buffer;
    EXPECT_TRUE(SetNVRAMValue(buffer.data(), static_cast<DWORD>(buffer.size()), c.type));
    const auto sends = nvm_sends();
    // ASSERT rather than EXPECT, so sends[0] is never indexed when no SEND was made.
    ASSERT_EQ(sends.size(), c.sends ? 1u : 0u);
    if (c.sends) {
      EXPECT_EQ(sends[0].dtq(), c.dtq);
    }
  }
  // Each case changes only its own field. After the loop, the block therefore holds the name, the
  // roller count and the type-14 byte together.
  const auto nvm = model().nvm();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&nvm[102]), 16), name.substr(0, 16));
  EXPECT_EQ(nvm[118], 0);  // nothing past the 16 bytes
  EXPECT_EQ(device_dword(73), roller);
  EXPECT_EQ(nvm[119], 0x77);

  // A shorter text clears the rest of the field.
  BYTE shorter[4] = {'W', 'X', 'Y', 'Z'};
  // A 4-byte text written over the earlier 16-byte one.
  ASSERT_TRUE(SetNVRAMValue(shorter, sizeof(shorter), 1));
  const auto after = model().nvm();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[102]), 16), std::string("WXYZ") + std::string(12, '\0'));

  // Type 0 zeroes the whole block.
  model().clear_log();
  // The length is 0 and the buffer is not used. Type 0 still writes the whole block.
  ASSERT_TRUE(SetNVRAMValue(shorter, 0, 0));
  EXPECT_EQ(nvm_sends().at(0).dtq(), kNvmDriverDtq);
  // The SEND carries all 128 bytes as zero, using the driver's qualifier.
  EXPECT_EQ(nvm_sends().at(0).data_out, std::vector<BYTE>(128, 0));
}

// Each length is shorter than the value its type writes, down to 0 for types 14 and 15. Each must
// be refused with kErrBadParameter before anything is sent.
TEST_F(NvmTest, SetNvramValueRefusesABufferShorterThanTheValue) {
  struct Case {
    WORD type;
    DWORD length;
  } cases[] = {{7, 5}, {8, 3}, {9, 2}, {10, 1}, {14, 0}, {15, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    model().clear_log();
    // The error code is reset so that a stale code cannot satisfy the check below.
    gErrorCode = 0;
    BYTE buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(SetNVRAMValue(buffer, c.length, c.type));
    EXPECT_EQ(gErrorCode, kErrBadParameter);
    EXPECT_TRUE(nvm_sends().empty());
  }
}

TEST_F(NvmTest, InitializeKeepsTheEdgesAndStartsTheCountersAgain) {
  // A fixed clock returning month 3, day 14, year 2024 makes the birth date written by the
  // initialisation predictable.
  cmddriver::set_driver_clock({nullptr, [] { return cmddriver::LocalDate{3, 14, 2024}; }});
  NvmData nvm{};
  ASSERT_TRUE(ReadNVMData(&nvm));
  // Edges and counters are made nonzero, so the read afterwards shows which fields are kept (the
  // edges) and which are started again (the counters and first-scan year).
  nvm.LeadingEdgeFlatbed = 11;
  nvm.SideEdgeADFRearPage = 66;
  nvm.PadScanCount = 5;
  nvm.RollerCount = 9;
  nvm.FirstScanYear = 2011;
  ASSERT_TRUE(WriteNVMData(&nvm));

  NvmInitData init{};
  // DataSize is set to the size of the record before the call.
  init.DataSize = sizeof(init);
  std::memset(init.SN, 'S', sizeof(init.SN));  // no terminator: cut at 23 characters
  std::memcpy(init.EN, "EN-0001", 7);
  init.CCDType = 3;
  init.FunctionCode = 9;
  model().clear_log();
  ASSERT_TRUE(InitializeNVM(&init));
  // The initialisation writes the block in one SEND with the driver's qualifier.
  ASSERT_EQ(nvm_sends().size(), 1u);
  EXPECT_EQ(nvm_sends()[0].dtq(), kNvmDriverDtq);

  NvmData fresh{};
  ASSERT_TRUE(ReadNVMData(&fresh));
  EXPECT_EQ(+fresh.LeadingEdgeFlatbed, 11);
  EXPECT_EQ(+fresh.SideEdgeADFRearPage, 66);
  EXPECT_EQ(+fresh.PadScanCount, 0u);
  EXPECT_EQ(+fresh.RollerCount, 0u);
  EXPECT_EQ(+fresh.FirstScanYear, 0);
  EXPECT_EQ(+fresh.BornMonth, 3);
  EXPECT_EQ(+fresh.BornDay, 14);
  EXPECT_EQ(+fresh.BornYear, 2024);
  // The power-saving time comes back as 15, the same value the fresh emulator reports.
  EXPECT_EQ(+fresh.PowerSavingTime, 15);
  // The 24 unterminated 'S' bytes are stored as 23 characters plus a terminator.
  EXPECT_EQ(std::string(fresh.SN), std::string(23, 'S'));
  EXPECT_EQ(fresh.CCDType, 3);
  EXPECT_EQ(fresh.FunctionCode, 9);
  // The unterminated caller texts print at most their width.
  EXPECT_NE(log_text().find("pNvmData->SN=" + std::string(24, 'S') + "\r\n"), std::string::npos);
}

// TestNVM reads, writes the test block, reads it back, then writes the original again: four
// commands in that order.
TEST_F(NvmTest, TestNvmWritesTheTestDatesAndRestoresTheBlock) {
  const auto original = model().nvm();
  ASSERT_TRUE(TestNVM());
  const auto log = commands();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(is_command(log[0], kRead, kDataTypeNvm));
  EXPECT_TRUE(is_command(log[1], kSend, kDataTypeNvmWrite));
  EXPECT_TRUE(is_command(log[2], kRead, kDataTypeNvm));
  EXPECT_TRUE(is_command(log[3], kSend, kDataTypeNvmWrite));
  EXPECT_EQ(log[1].dtq(), kNvmDriverDtq);
  // These are six big-endian words (2, 1, 3, 5, 4, 6) starting at byte 28 of the first SEND's
  // data.
  const BYTE dates[] = {0, 2, 0, 1, 0, 3, 0, 5, 0, 4, 0, 6};
  EXPECT_TRUE(std::equal(std::begin(dates), std::end(dates), log[1].data_out.begin() + 28));
  // The final SEND puts the original block back, so the device ends unchanged.
  EXPECT_EQ(model().nvm(), original);
}

TEST_F(NvmTest, TestNvmRestoresTheBlockWhenTheReadBackFails) {
  const auto original = model().nvm();
  devsim::Fault fault;
  fault.opcode = kRead;
  fault.data_type = kDataTypeNvm;
  // The fault fails only the second NVM READ, the read-back, with a check condition.
  fault.nth = 2;
  fault.key = 4;
  fault.asc = 0x44;
  model().add_fault(fault);
  EXPECT_FALSE(TestNVM());
  // Even after the failed read-back, a second SEND restores the block.
  EXPECT_EQ(nvm_sends().size(), 2u);
  EXPECT_EQ(model().nvm(), original);  // no test dates left in the device
}

TEST_F(NvmTest, EdgeDataChangesOnlyTheEdgesOfItsScanMethod) {
  EdgeData edge{};
  edge.FBLeading = 1;
  edge.FBLeftSide = 2;
  edge.ADF_Leading = 3;
  edge.ADF_ReverseLeading = 4;
  edge.ADF_Side = 5;
  edge.ADF_ReverseSide = 6;
  // Method 5 stores only the two ADF reverse edges. The four other edge words, at offsets 16..23,
  // become 0.
  ASSERT_TRUE(SendEdgeData(&edge, 5));
  EXPECT_EQ(nvm_sends().at(0).dtq(), kNvmDriverDtq);
  const WORD expected[] = {0, 0, 0, 0, 4, 6};
  // The six edge words lie back to back from offset 16, two bytes each.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(device_word(16 + 2 * i), expected[i]) << i;

  model().clear_log();
  // Method 2 is refused with kErrBadValue, and nothing is written.
  EXPECT_FALSE(SendEdgeData(&edge, 2));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  EXPECT_TRUE(nvm_sends().empty());
}

// This uses ScannerTest directly because the unit must be started with the feeder profile.
TEST_F(ScannerTest, UltrasonicRawDataComesFromTheFeederUnit) {
  start(devsim::Mk900Profile::mk900_feeder());
  // The unit's two sensors' samples, interleaved.
  const std::vector<BYTE> expected = {0x80, 0x90, 0x81, 0x91, 0x82, 0x92};
  // The buffer is prefilled with 0xAA so that any byte the call does not fill shows up.
  std::vector<BYTE> buffer(expected.size(), 0xAA);
  ASSERT_TRUE(ReadUltraSonicRawData(buffer.data(), static_cast<DWORD>(buffer.size())));
  EXPECT_EQ(buffer, expected);
  const auto log = commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(is_command(log[0], kRead, kDataTypeUltrasonicRaw));
  // The READ asks for exactly the caller's buffer length.
  EXPECT_EQ(data_length(log[0]), expected.size());
  EXPECT_EQ(log[0].dtq(), kDefaultReadDtq);
}

TEST_F(NvmTest, NvmCommandsAreRefusedDuringAScanJob) {
  // gCtrlState is global. Setting it to CTRL_JOB makes the NVM calls refuse with kErrBusy before
  // any command is sent.
  gCtrlState = CTRL_JOB;
  NvmData nvm{};
  EXPECT_FALSE(ReadNVMData(&nvm));
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_FALSE(WriteNVMData(&nvm));
  EXPECT_TRUE(commands().empty());
  // The state is restored so that later tests start idle.
  gCtrlState = CTRL_IDLE;
}

}  // namespace
