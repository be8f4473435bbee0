// CKelsor against the OEM model's unit: the OEM NVM layout both ways, the
// block InitializeNVM composes, the edge values written by address, and the
// access control's refusal of every device operation during a scan job.
#include <cstring>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/variants.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

// Host-order fields of the caller's 128-byte buffer.
template <typename T>
T field(const NvmData& block, size_t offset) {
  // Copies sizeof(T) bytes at the offset with memcpy instead of casting the pointer, so fields at
  // any offset (for example the WORD at 90) read without alignment trouble, in the host's own byte
  // order.
  T value{};
  std::memcpy(&value, reinterpret_cast<const BYTE*>(&block) + offset, sizeof(T));
  return value;
}
template <typename T>
void set_field(NvmData& block, size_t offset, T value) {
  std::memcpy(reinterpret_cast<BYTE*>(&block) + offset, &value, sizeof(T));
}
// Reads `width` bytes of the emulator's NVM copy as a big-endian number, so a 2-byte field at 16
// is `nvm[16] << 8 | nvm[17]`.
DWORD device_be(const std::array<BYTE, 128>& nvm, size_t offset, size_t width) {
  return load_be(nvm.data() + offset, width);
}

class DriverFamilyKelsor : public VariantTest {
 protected:
  // Each test starts with the driver already running on the kelsor unit; a test that needs another
  // INQUIRY must shut this one down first.
  void SetUp() override {
    VariantTest::SetUp();
    start_unit("kelsor");
  }
};

TEST_F(DriverFamilyKelsor, NvmRoundTripsInTheOemLayout) {
  // The multi-byte fields the class converts, with a value each.
  const std::pair<size_t, size_t> converted[] = {{0, 4},  {4, 4},  {8, 4},  {12, 4}, {16, 2}, {18, 2}, {20, 2},
                                                 {22, 2}, {24, 2}, {26, 2}, {28, 2}, {30, 2}, {32, 2}, {34, 2},
                                                 {36, 2}, {38, 2}, {40, 2}, {42, 2}, {70, 2}, {76, 2}, {78, 2},
                                                 {80, 2}, {82, 2}, {84, 4}, {90, 2}};
  NvmData block{};
  BYTE* bytes = reinterpret_cast<BYTE*>(&block);
  // i * 3 + 1 gives all 128 bytes distinct values (3 shares no factor with 256), so a field
  // swapped, shifted or left unconverted cannot match by chance; for example bytes 16 and 17 are
  // 49 and 52.
  for (size_t i = 0; i < sizeof(block); ++i) bytes[i] = static_cast<BYTE>(i * 3 + 1);
  ASSERT_TRUE(WriteNVMData(&block));
  const auto nvm = model().nvm();
  // For each converted field, the device's big-endian value must equal the caller's host-order
  // value, which shows the driver converted it on the way out.
  for (auto [offset, width] : converted) {
    SCOPED_TRACE(offset);
    const DWORD host = width == 2 ? field<WORD>(block, offset) : field<DWORD>(block, offset);
    EXPECT_EQ(device_be(nvm, offset, width), host);
  }
  // Bytes and texts pass unchanged (CCDType, SN, the OEM bytes, the rest).
  for (size_t offset : {44, 45, 46, 69, 72, 73, 74, 75, 88, 89, 92, 127})
    EXPECT_EQ(nvm[offset], bytes[offset]) << offset;
  // A plain write goes out with a dtq of 0; InitializeNVM's write below uses kNvmDriverDtq
  // instead.
  EXPECT_EQ(commands().back().dtq(), 0);

  NvmData back{};
  // Reading back converts the fields again, so the caller gets exactly the 128 bytes it wrote.
  ASSERT_TRUE(ReadNVMData(&back));
  EXPECT_EQ(std::memcmp(&back, &block, sizeof(block)), 0);
}

TEST_F(DriverFamilyKelsor, NvmIsReadWhateverTheInquirySays) {
  // The unit started by SetUp is torn down and the globals reset, so the same profile can start
  // again with an altered INQUIRY.
  TerminateDriver();
  unit_.reset();
  reset_driver_state();
  auto options = devsim::mk900_unit_options("kelsor");
  options->profile.inquiry[52] = 0;  // AbilityEx3: no NVM bit
  options->profile.inquiry[95] = 0;  // AbilityEx6
  start_selected(*options);
  NvmData block{};
  ASSERT_TRUE(ReadNVMData(&block));
  // 6515 is the profile's stored value at 90, and a single logged command means the read went out
  // without any capability check first.
  EXPECT_EQ(field<WORD>(block, 90), 6515);
  EXPECT_EQ(commands().size(), 1u);
}

// A fixed day makes the date fields InitializeNVM writes at 28, 30 and 32 (in that order) the same
// on every run.
cmddriver::LocalDate fixed_day() { return {3, 14, 2026}; }

TEST_F(DriverFamilyKelsor, InitializeNvmComposesTheOemBlock) {
  set_driver_clock({nullptr, &fixed_day});
  struct Case {
    DWORD data_size;
    const char* serial;  // in the NVM afterwards
  } cases[] = {{55, "KLS0001"}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_size);
    NvmInitData init{};
    init.DataSize = c.data_size;
    std::memcpy(init.SN, "KLS0001", 7);
    std::memcpy(init.EN, "ENG", 3);
    init.CSIC_Code = 4;
    init.RegionCode = 5;
    init.CountryCode = 6;
    init.CCDType = 9;
    init.MacAddress[0] = 0xAA;
    // Clearing the log makes commands().back() the last command InitializeNVM sent.
    model().clear_log();
    ASSERT_TRUE(InitializeNVM(&init)) << gErrorCode;
    const auto nvm = model().nvm();
    std::array<BYTE, 128> expected{};
    auto put = [&](size_t offset, DWORD value, size_t width) { store_be(expected.data() + offset, value, width); };
    // 101 to 106 are the six edge words already in the unit's NVM at 16 to 26; the composed block
    // keeps them.
    for (size_t i = 0; i < 6; ++i) put(16 + 2 * i, 101 + i, 2);  // edges of the unit's NVM
    put(28, 3, 2);
    put(30, 14, 2);
    put(32, 2026, 2);
    put(40, 1003, 2);
    put(42, 997, 2);
    expected[44] = 2;  // CCDType and ScanSpeed of the current NVM, not the record's
    expected[45] = 3;
    // Only the serial's own characters are copied; the rest of the field stays zero.
    std::memcpy(&expected[46], c.serial, std::strlen(c.serial));
    put(70, 15, 2);
    expected[72] = 1;
    expected[73] = 5;
    expected[74] = 6;
    for (size_t i = 0; i < 4; ++i) put(76 + 2 * i, 201 + i, 2);
    expected[88] = 1;
    put(90, 6515, 2);
    // The whole image is compared, so any init field not placed above (EN, CSIC_Code, MacAddress)
    // must not show up anywhere in the NVM.
    EXPECT_EQ(nvm, expected);
    const auto last = commands().back();
    // The composed block goes out as one 128-byte NVM write, tagged with the driver's dtq.
    EXPECT_TRUE(is_command(last, SCSI_SEND10, kDataTypeNvmWrite));
    EXPECT_EQ(last.dtq(), kNvmDriverDtq);
    EXPECT_EQ(last.data_out.size(), 128u);
  }
}

TEST_F(DriverFamilyKelsor, AnUnterminatedSerialLogsItsTwentyFourCharacters) {
  NvmInitData init{};
  init.DataSize = sizeof(init);
  // 24 characters fill SN with no terminator; the log line must end right after them with CRLF, so
  // the logger is bounded by the field's size. EN's 16 characters test the same bound.
  std::memcpy(init.SN, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
  std::memcpy(init.EN, "0123456789ABCDEF", 16);
  init.CSIC_Code = 'Z';
  ASSERT_TRUE(InitializeNVM(&init));
  const std::string log = log_text();
  EXPECT_NE(log.find("pNvmData->SN=ABCDEFGHIJKLMNOPQRSTUVWX\r\n"), std::string::npos);
  EXPECT_NE(log.find("pNvmData->EN=0123456789ABCDEF\r\n"), std::string::npos);
}

TEST_F(DriverFamilyKelsor, EdgeValuesGoToTheirNvmAddress) {
  EdgeData edge{};
  // Each edge word has distinct bytes, so swapped words or swapped halves of a word show up in the
  // NVM.
  edge.FBLeading = 0x0102;
  edge.FBLeftSide = 0x0304;
  edge.ADF_Leading = 0x0506;
  edge.ADF_Side = 0x0708;
  edge.ADF_ReverseLeading = 0x090A;
  edge.ADF_ReverseSide = 0x0B0C;
  struct Case {
    BYTE method;
    size_t address;
    WORD first, second;
  } cases[] = {{kScanMethodFlatbed, 16, 0x0102, 0x0304},
               {kScanMethodFeederFront, 20, 0x0506, 0x0708},
               {kScanMethodFeederRear, 24, 0x090A, 0x0B0C}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.method));
    model().clear_log();
    const auto before = model().nvm();
    ASSERT_TRUE(SendEdgeData(&edge, c.method));
    const auto log = commands();
    // Exactly two commands: a SEND10 that sets the NVM address, then a 4-byte write of the two
    // words.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(is_command(log[0], SCSI_SEND10, kDataTypeNvmAddress));
    EXPECT_EQ(load_be(log[0].data_out.data(), 2), c.address);
    EXPECT_TRUE(is_command(log[1], SCSI_SEND10, kDataTypeNvmWrite));
    EXPECT_EQ(log[1].data_out.size(), 4u);
    // Only the four bytes at the address may change; the rest of the NVM must stay as it was
    // before.
    auto expected = before;
    store_be(expected.data() + c.address, c.first, 2);
    store_be(expected.data() + c.address + 2, c.second, 2);
    EXPECT_EQ(model().nvm(), expected);
  }
  model().clear_log();
  // Duplex has no edge address, so it is refused with kErrBadValue before any command reaches the
  // unit.
  EXPECT_FALSE(SendEdgeData(&edge, kScanMethodFeederDuplex));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  EXPECT_TRUE(commands().empty());
  EXPECT_NE(log_text().find("CKelsor::Send_Edge_Data. ** unknown ScanMethod fail **, gErrorCode = 151"),
            std::string::npos);
}

TEST_F(DriverFamilyKelsor, EveryDeviceOperationIsRefusedDuringAScanJob) {
  NvmData block{};
  NvmInitData init{};
  init.DataSize = sizeof(init);
  EdgeData edge{};
  struct Case {
    const char* name;
    // Captureless lambdas convert to this single function-pointer type, which lets all four calls
    // share one loop.
    BOOL (*call)(NvmData*, NvmInitData*, EdgeData*);
  } cases[] = {
      {"ReadNVMData", [](NvmData* b, NvmInitData*, EdgeData*) { return ReadNVMData(b); }},
      {"WriteNVMData", [](NvmData* b, NvmInitData*, EdgeData*) { return WriteNVMData(b); }},
      {"InitializeNVM", [](NvmData*, NvmInitData* i, EdgeData*) { return InitializeNVM(i); }},
      {"SendEdgeData", [](NvmData*, NvmInitData*, EdgeData* e) { return SendEdgeData(e, kScanMethodFlatbed); }},
  };
  // Setting the control state to a job in progress makes every device call below be refused with
  // kErrBusy.
  gCtrlState = CTRL_JOB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing gErrorCode first makes sure each call sets kErrBusy itself rather than leaving an
    // earlier value.
    gErrorCode = 0;
    EXPECT_FALSE(c.call(&block, &init, &edge));
    EXPECT_EQ(gErrorCode, kErrBusy);
  }
  gCtrlState = CTRL_IDLE;
  // None of the refused calls sent any command to the unit.
  EXPECT_TRUE(commands().empty());
}

}  // namespace
}  // namespace cmddriver::testing
