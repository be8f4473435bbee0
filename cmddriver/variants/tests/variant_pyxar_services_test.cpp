// CPyxar's device services against an x40 unit: the blocks they build (as
// pure functions and once each as the unit receives them), what they read
// back, and the refusal of every service in the job state (the NVM
// sequences among them: their writes by address run under one access
// control).
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmddriver/data_types.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/raw_control_blocks.h"
#include "cmddriver/variants/pyxar_blocks.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

// Copies a fixed-size encoder result into a vector so EXPECT_EQ can compare it with a brace list
// of any length and print both sides when they differ.
template <size_t N>
std::vector<BYTE> vec(const std::array<BYTE, N>& a) {
  return {a.begin(), a.end()};
}

TEST(PyxarBlocks, EncodersAsPureFunctions) {
  // Nine coefficients give the 18 expected bytes below.
  const LONG matrix[9] = {12500, -5000, 10000, 0, -10000, 1, 25000, -1, 9999};
  EXPECT_EQ(vec(PyxarColorMatrixBlock(matrix)),
            (std::vector<BYTE>{0x05, 0x00, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x10,
                               0x00, 0x03, 0xFF}));
  // +127 keeps its own code; -1 is 0x81.
  const BYTE coefficients[5] = {1, 0xFF, 0, 126, 127};
  // The block lists the coefficients in reverse order and then the divisor: 127→0x7F, 126→0x7E,
  // 0→0x00, 0xFF (−1)→0x81, 1→0x01, then 9.
  EXPECT_EQ(vec(PyxarConvolutionBlock(coefficients, 9)), (std::vector<BYTE>{0x7F, 0x7E, 0x00, 0x81, 0x01, 0x09}));
  const BYTE extremes[5] = {0x80, 0x81, 0x7F, 0, 0};
  // Reversed again: −127 (0x81) becomes 0xFF and −128 (0x80) stays 0x80, with the two zeros first
  // and the divisor 0xFF passed through unchanged.
  EXPECT_EQ(vec(PyxarConvolutionBlock(extremes, 0xFF)), (std::vector<BYTE>{0, 0, 0x7F, 0xFF, 0x80, 0xFF}));

  // Steps sit big-endian in bytes 2–4, and a negative count sets 0x80 on the top byte over its
  // magnitude: −0x10203 gives 0x81 0x02 0x03.
  struct Move {
    LONG steps;
    std::vector<BYTE> block;
  } moves[] = {
      {0x123456, {0, 0, 0x12, 0x34, 0x56, 0, 0, 0}},
      {-0x10203, {0, 0, 0x81, 0x02, 0x03, 0, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Move& m : moves) EXPECT_EQ(vec(OpticalUnitBlock(m.steps)), m.block) << m.steps;
  RawDataControl control{};
  control.resolution = 600;
  control.rExposure = 1, control.gExposure = 2, control.bExposure = 3;
  control.rGain = 4, control.gGain = 5, control.bGain = 6;
  control.RawDataMode = 4;
  // Resolution 600 is 0x0258 big-endian, followed by the exposures r,g,b, the gains r,g,b, the
  // mode 4, the second argument 7 and six zero bytes, 16 bytes in all.
  EXPECT_EQ(vec(RawControlBlock(control, 7)),
            (std::vector<BYTE>{0x02, 0x58, 1, 2, 3, 4, 5, 6, 4, 7, 0, 0, 0, 0, 0, 0}));
}

class PyxarServices : public PyxarTest {
 protected:
  void SetUp() override {
    PyxarTest::SetUp();
    // Every test here begins with an x40 unit running; a fatal failure in start_x40 stops SetUp
    // before the test body.
    ASSERT_NO_FATAL_FAILURE(start_x40());
  }
  // The data of the one SEND of `type` the unit received (and its qualifier).
  std::vector<BYTE> one_send(BYTE type, WORD* dtq = nullptr) {
    // Exactly one SEND10 of this type is expected. On none it returns empty without indexing, and
    // leaves *dtq untouched, so a caller's 0xFFFF sentinel then fails its check.
    const auto sends = sent(SCSI_SEND10, type);
    EXPECT_EQ(sends.size(), 1u);
    if (sends.empty()) return {};
    if (dtq != nullptr) *dtq = sends[0].dtq();
    return sends[0].data_out;
  }
};

TEST_F(PyxarServices, BlocksReachTheUnit) {
  // Preset to 0xFFFF so that a missing SEND cannot satisfy the later EXPECT_EQ(dtq, 0).
  WORD dtq = 0xFFFF;
  ASSERT_TRUE(SetConvolution(1, 0xFF, 0, 126, 127, 9)) << gErrorCode;
  EXPECT_EQ(one_send(0x89, &dtq), (std::vector<BYTE>{0x7F, 0x7E, 0x00, 0x81, 0x01, 0x09}));
  EXPECT_EQ(dtq, 0);

  ASSERT_TRUE(SendFinishCmd()) << gErrorCode;
  // SendFinishCmd sends type 0xC2 with ten zero bytes.
  EXPECT_EQ(one_send(0xC2), std::vector<BYTE>(10, 0));

  PyxarColorMatrix matrix{3, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}};
  ASSERT_TRUE(ScannerPeer::scanner().Set_Color_Matrix(&matrix)) << gErrorCode;
  EXPECT_EQ(one_send(kDataTypeColorMatrix), vec(PyxarColorMatrixBlock(matrix.coefficients)));
  // The log is cleared so the next check sees only what the rejected call sends.
  model().clear_log();
  matrix.count = 2;
  // A count of 2 is refused with kErrBadValue before any command reaches the unit.
  EXPECT_FALSE(ScannerPeer::scanner().Set_Color_Matrix(&matrix));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  EXPECT_TRUE(commands().empty());
}

TEST_F(PyxarServices, CarriageMovesFromWhereItWasLeft) {
  RawDataControl control{};
  control.resolution = 300;
  control.rExposure = 9;
  control.RawDataMode = 4;
  // Each block encodes the move from the carriage's last accepted position: 0→300 is +300
  // (0x012C), 300→100 is −200 (0x80 0x00 0xC8), 100→500 is +400 (0x0190) but refused, so 100→400
  // is +300 again.
  struct Step {
    LONG to;
    const char* fault;  // on the move's SEND
    std::vector<BYTE> block;
  } steps[] = {
      {300, nullptr, {0, 0, 0x00, 0x01, 0x2C, 0, 0, 0}},
      {100, nullptr, {0, 0, 0x80, 0x00, 0xC8, 0, 0, 0}},
      {500, "sense 4 44 00 at 2a:88", {0, 0, 0x00, 0x01, 0x90, 0, 0, 0}},  // refused: still at 100
      {400, nullptr, {0, 0, 0x00, 0x01, 0x2C, 0, 0, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.to);
    if (s.fault != nullptr) {
      // The fault hits the move's own SEND, so the block still reaches the unit while
      // SendRawDataControl returns FALSE.
      ASSERT_NO_FATAL_FAILURE(fault(s.fault));
    }
    model().clear_log();
    control.carriageSteps = s.to;
    EXPECT_EQ(SendRawDataControl(&control), s.fault == nullptr ? TRUE : FALSE);
    EXPECT_EQ(one_send(kDataTypeOpticalUnit), s.block);
  }
  model().clear_log();
  WORD dtq = 0xFFFF;
  // ShadingCalibration(5) sends the last control given (carriage at 400 by now) encoded with 5 as
  // the second argument.
  ASSERT_TRUE(ShadingCalibration(5)) << gErrorCode;
  EXPECT_EQ(one_send(kDataTypeRawControl, &dtq), vec(RawControlBlock(control, 5)));
  EXPECT_EQ(dtq, 0);
}

TEST_F(PyxarServices, ApplicationListRegistersAndFirmware) {
  WORD dtq = 0xFFFF;
  ASSERT_TRUE(SendApplistKey()) << gErrorCode;
  // The key, the list with its checksum and the list value go as type 0xC1, told apart only by
  // their qualifiers 2, 1 and 0.
  EXPECT_EQ(one_send(0xC1, &dtq), (std::vector<BYTE>{'p', 'x', 'a', 'l'}));
  EXPECT_EQ(dtq, 2);
  model().clear_log();
  BYTE list[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(SendApplistAndCheckSum(sizeof(list), list)) << gErrorCode;
  EXPECT_EQ(one_send(0xC1, &dtq), std::vector<BYTE>(list, list + 6));
  EXPECT_EQ(dtq, 1);
  model().clear_log();
  ASSERT_TRUE(SendAppList(0x1234)) << gErrorCode;
  EXPECT_EQ(one_send(0xC1, &dtq), (std::vector<BYTE>{0x12, 0x34, 0, 0}));
  EXPECT_EQ(dtq, 0);
  DWORD checksum = 0;
  ASSERT_TRUE(ReadAppList(&checksum)) << gErrorCode;
  BYTE read_back[4];
  // The DWORD is compared as raw bytes, which ties the check to the bytes the unit returned and
  // not to host byte order.
  std::memcpy(read_back, &checksum, 4);
  EXPECT_EQ(std::vector<BYTE>(read_back, read_back + 4), (std::vector<BYTE>{0x12, 0x34, 0, 0}));

  model().clear_log();
  // The register address goes big-endian ahead of the value.
  ASSERT_TRUE(SendAsicRegister(0x0102, 0x5A)) << gErrorCode;
  EXPECT_EQ(one_send(0xB0), (std::vector<BYTE>{0x01, 0x02, 0x5A}));
  BYTE value = 0;
  ASSERT_TRUE(ReadAsicRegister(0x0102, &value)) << gErrorCode;
  EXPECT_EQ(value, 0x5A);
  // The read carries the register address as its READ10 qualifier.
  EXPECT_EQ(sent(SCSI_READ10, 0xB0).at(0).dtq(), 0x0102);
  // A device that locks its registers gets no write.
  ScannerPeer::inquiry().AbilityEx4 |= 0x08;
  model().clear_log();
  EXPECT_FALSE(SendAsicRegister(0x0102, 0x11));
  EXPECT_EQ(gErrorCode, kErrRegisterLocked);
  EXPECT_TRUE(commands().empty());

  ASSERT_EQ(model().control("fwstatus 258 772 1286"), "ok");  // 01 02, 03 04, 05 06 at bytes 1-6
  BYTE status[8] = {};
  ASSERT_TRUE(DetectFirmwareStatus(status)) << gErrorCode;
  // The sixth status byte comes first, followed by bytes 1–5, then two zeros.
  EXPECT_EQ(std::vector<BYTE>(status, status + 8), (std::vector<BYTE>{0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00}));

  // Prefilled with 'x' so the zero checks prove that the call clears every 32-byte slot it leaves
  // empty: slot 0 and slots 5–15.
  std::vector<char> version(512, 'x');
  ASSERT_TRUE(GetFirmwareVersion(version.data())) << gErrorCode;
  EXPECT_EQ(std::string(version.data(), 32), std::string(32, '\0'));
  EXPECT_STREQ(&version[32], "X40 main 1.05");
  EXPECT_STREQ(&version[64], "X40 engine 2.10");
  EXPECT_STREQ(&version[96], "X40 panel 0.90 build 20261215 r");  // cut to 31 characters
  EXPECT_STREQ(&version[128], "X40 fax 1.00");
  EXPECT_EQ(std::string(&version[160], 352), std::string(352, '\0'));
}

TEST_F(PyxarServices, JobStateRefusesEveryBracketedService) {
  RawDataControl control{};
  BYTE list[4] = {};
  DWORD checksum = 0;
  BYTE value = 0;
  BYTE status[8] = {};
  std::vector<char> version(512);
  FlashRAMInfo info{};
  std::vector<BYTE> flash(64);
  PanelInfo panel{};
  char text[100] = "text";
  BYTE length = sizeof(text);
  NvmInitData init{};
  EdgeData edge{};
  BYTE samples[20] = {0x18, 4};
  DWORD transferred = 0;
  // Each entry pairs a trace name with one service call whose arguments are valid enough that only
  // the job state can refuse it.
  const std::pair<const char*, std::function<BOOL()>> services[] = {
      {"InitializeNVM", [&] { return InitializeNVM(&init); }},
      {"TestNVM", [] { return TestNVM(); }},
      {"SendEdgeData", [&] { return SendEdgeData(&edge, 0); }},
      {"ReadEdgeData", [&] { return ReadEdgeData(&edge, 0); }},
      {"SetMemberOfStructure", [&] { return SetMemberOfStructure(2, 2, samples, sizeof(samples), &transferred); }},
      {"ReadFlashRAMInfo", [&] { return ReadFlashRAMInfo(&info); }},
      {"DownLoadFirmware", [] { return DownLoadFirmware(nullptr); }},
      {"ReadFaxImage", [&] { return ReadFaxImage(text, text); }},
      {"ReadFlashRAMData", [&] { return ReadFlashRAMData(flash.data(), 64, 7); }},
      {"WriteFlashRAMData", [&] { return WriteFlashRAMData(flash.data(), 64, 7); }},
      {"ReadLcdInformation", [&] { return ReadLcdInformation(&panel); }},
      {"GetLCD_String", [&] { return GetLCD_String(text, &length); }},
      {"SetLCD_String", [&] { return SetLCD_String(text, 4); }},
      {"SetControlPanelParm", [] { return SetControlPanelParm(0, 1); }},
      {"GetControlPanelParm", [&] { return GetControlPanelParm(0, &value); }},
      {"SetConvolution", [] { return SetConvolution(1, 2, 3, 4, 5, 6); }},
      {"SendFinishCmd", [] { return SendFinishCmd(); }},
      {"SendRawDataControl", [&] { return SendRawDataControl(&control); }},
      {"ShadingCalibration", [] { return ShadingCalibration(1); }},
      {"SendApplistKey", [] { return SendApplistKey(); }},
      {"SendApplistAndCheckSum", [&] { return SendApplistAndCheckSum(sizeof(list), list); }},
      {"SendAppList", [] { return SendAppList(1); }},
      {"ReadAppList", [&] { return ReadAppList(&checksum); }},
      {"SendAsicRegister", [] { return SendAsicRegister(1, 2); }},
      {"ReadAsicRegister", [&] { return ReadAsicRegister(1, &value); }},
      {"DetectFirmwareStatus", [&] { return DetectFirmwareStatus(status); }},
      {"GetFirmwareVersion", [&] { return GetFirmwareVersion(version.data()); }},
  };
  // The state is set directly, with no job started, so any refusal comes from the state check
  // alone.
  gCtrlState = CTRL_JOB;
  for (const auto& [name, call] : services) {
    SCOPED_TRACE(name);
    // Reset each time so an earlier kErrBusy cannot satisfy this service's check.
    gErrorCode = 0;
    EXPECT_FALSE(call());
    EXPECT_EQ(gErrorCode, kErrBusy);
  }
  // An empty command log after the loop shows that all services refused before any I/O.
  gCtrlState = CTRL_IDLE;
  EXPECT_TRUE(commands().empty());
}

}  // namespace
}  // namespace cmddriver::testing
