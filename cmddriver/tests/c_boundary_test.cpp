// The C boundary: an exception inside an export's operation, a driver-state
// export or a thread the driver started ends as the driver's last error and
// a log line, never in the caller; and the scan-parameter dumps, both written
// from one field table, keep their texts.
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmddriver/debug_log.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::count_in;
using cmddriver::testing::scan_page;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

// The MK900's class with operations that throw.
class ThrowingScanner : public CR2 {
 public:
  BOOL Initialize_Scanner() override { throw std::runtime_error("no start"); }
  BOOL Lamp_On(BYTE) override { throw std::logic_error("lamp broke"); }
  BOOL Get_ADF_Status(BYTE*) override { throw std::bad_alloc(); }
};

// The MK900's class with a page reader that throws on the data-in thread.
class ThrowingReader : public CR2 {
 public:
  DWORD ReadFromScanner() override { throw std::runtime_error("reader broke"); }
};

class BoundaryTest : public ScannerTest {
 protected:
  void start_with(std::unique_ptr<CScanner> scanner) {
    unit_ = std::make_unique<Unit>(cmddriver::testing::unit_options(devsim::Mk900Profile::mk900()));
    ScannerPeer::install(std::move(scanner));
    ASSERT_TRUE(InitializeDriver()) << gErrorCode;
    gErrorCode = 0;
  }
  void start_throwing() { start_with(std::make_unique<ThrowingScanner>()); }
};

TEST_F(BoundaryTest, AnExceptionInAForwardedOperationIsTheResourceError) {
  start_throwing();
  EXPECT_FALSE(LampOn());
  EXPECT_EQ(gErrorCode, kErrResource);
  const std::string log = log_text();
  // The frame's own lines stand around the guard's line.
  const size_t entry = log.find("==> LampOn()");
  const size_t caught = log.find("LampOn. ** exception: lamp broke **, gErrorCode = 250");
  const size_t exit = log.find("<== LampOn()=0");
  ASSERT_NE(caught, std::string::npos);
  EXPECT_LT(entry, caught);
  EXPECT_LT(caught, exit);
  EXPECT_NE(exit, std::string::npos);

  // A failed allocation stays the out-of-memory error, without a line of its own.
  BYTE status = 0;
  EXPECT_FALSE(GetADFStatus(&status));
  EXPECT_EQ(gErrorCode, kErrNoMemory);
  EXPECT_EQ(count_in(log_text(), "** exception:"), 1u);

  // The scanner object stays usable.
  gErrorCode = 0;
  ScannerAbility ability{};
  EXPECT_TRUE(GetScannerAbility(&ability));
  EXPECT_EQ(gErrorCode, 0u);
}

TEST_F(BoundaryTest, AnExceptionInADriverStateExportIsTheResourceError) {
  start_throwing();
  EXPECT_FALSE(InitializeScanner());
  EXPECT_EQ(gErrorCode, kErrResource);
  EXPECT_EQ(count_in(log_text(), "InitializeScanner. ** exception: no start **, gErrorCode = 250"), 1u);
  EXPECT_TRUE(TerminateDriver());
}

DWORD throwing_thread(void*) { throw std::runtime_error("stage broke"); }

TEST_F(BoundaryTest, AnExceptionLeavingADriverThreadEndsOnlyTheThread) {
  gErrorCode = 0;
  HTHREAD thread = nullptr;
  ASSERT_TRUE(GetPlatform()->CreateNewThread(&thread, throwing_thread, nullptr, nullptr));
  GetPlatform()->WaitThreadEnd(&thread);
  EXPECT_EQ(gErrorCode, kErrResource);
  EXPECT_EQ(count_in(log_text(), "CWinPlatform thread. ** exception: stage broke **, gErrorCode = 250"), 1u);
}

// A job thread that ends by an exception ends its page with the error and
// leaves nothing of the job waiting for it: the read fails at once, whether
// it reads the data-in thread's ring (grey) or the pack stage's that follows
// it (line-plane colour), and the job ends.
TEST_F(BoundaryTest, AJobThreadEndedByAnExceptionEndsItsPage) {
  start_with(std::make_unique<ThrowingReader>());
  for (const BYTE mode : {kScanModeGray, kScanModeColor}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ScanParam param = ScanParamBuilder().mode(mode).area(100, 60, 150).build();
    ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_FALSE(bounded([] {
      std::vector<BYTE> buffer(4096);
      ReadScanEx2Param r{};
      r.dwSize = sizeof(r);
      r.pBuffer = buffer.data();
      r.dwRequest = static_cast<DWORD>(buffer.size());
      return ReadScanEx2(&r);
    }));
    EXPECT_EQ(gErrorCode, kErrResource);
    EXPECT_EQ(ScannerPeer::inDriverJob(), FALSE);
    EXPECT_FALSE(bounded(StopScan));  // the page failed
    EXPECT_EQ(gErrorCode, kErrResource);
    EXPECT_TRUE(bounded(EndScanJob));
  }
  EXPECT_EQ(count_in(log_text(), "CWinPlatform thread. ** exception: reader broke **, gErrorCode = 250"), 2u);
}

// The application's record at level 2, one field a line in record order, and
// the device's record of the first page at level 6, from the same table.
TEST_F(BoundaryTest, ScanParameterDumpsKeepTheirTexts) {
  start();
  ScanParam param = ScanParamBuilder().mode(kScanModeGray).area(100, 60, 150).build();
  param.Contrast = -5;
  param.UltraSonicIntension = -3;
  param.IntelligentMultiFeedStyle = 1;
  scan_page(param, 4096);
  const std::string log = log_text();
  for (const char* line : {"===========AP.ScanParameter===========\r\n", "AP.ScanParam.Left           =0\r\n",
                           "AP.ScanParam.Width          =100\r\n", "AP.ScanParam.Contrast       =-5\r\n",
                           "AP.ScanParam.IntelligentMultiFeedStyle=1\r\n", "AP.ScanParam.UltraSonicIntension  =-3\r\n",
                           "AP.ScanParam.EnableBatchScan=0\r\n", "AP.ScanParam.ExtSize        =0\r\n",
                           "AP.ScanParam.out byTotalPages   =", "===========FW.ScanParameter===========\r\n",
                           "FW.ScanParam.Left           =", "FW.ScanParam.UltraSonicIntension=",
                           "FW.ScanParam.IntelligentMultiFeedStyle="}) {
    EXPECT_EQ(count_in(log, line), 1u) << line;
  }
  EXPECT_EQ(count_in(log, "AP.ScanParam."), 38u + 1u);
  EXPECT_EQ(count_in(log, "FW.ScanParam."), 38u);
}

// The ability and edge dumps at level 6 (the last of each): their texts and
// arrays around the rows of their tables, each value in its own conversion.
TEST_F(BoundaryTest, AbilityAndEdgeDumpsKeepTheirTexts) {
  start();
  ScannerAbility ability{};
  ScannerAbilityEx ability_ex{};
  ASSERT_TRUE(GetScannerAbility(&ability));
  ASSERT_TRUE(GetScannerAbilityEx(&ability_ex));
  EdgeData edge{};
  edge.FBLeading = 1;
  edge.ADF_ReverseSide = 6;
  edge.wShadingTarget[2] = 250;
  ASSERT_TRUE(SendEdgeData(&edge, 0));
  const std::string log = log_text();
  const size_t ability_head = log.rfind("===========ScannerAbility===========\r\n");
  const size_t ex_head = log.rfind("===========ScannerAbilityEx===========\r\n");
  ASSERT_NE(ability_head, std::string::npos);
  ASSERT_NE(ex_head, std::string::npos);
  const std::string ability_dump = log.substr(ability_head, ex_head - ability_head);
  const std::string ex_dump = log.substr(ex_head, log.find("pEdgeData->", ex_head) - ex_head);
  for (const char* line : {"FWversion = ", "OpticalRes = 600\r\n", "ScanMethod = 0x",
                           "ButtonNumber = ", "====================================\r\n"}) {
    EXPECT_EQ(count_in(ability_dump, line), 1u) << line;
  }
  for (const char* line :
       {"PortAddress = USB\r\n", "HalftoneIndex[1] = 2\r\n", "ScannerCapability = 0x03a10000\r\n",
        "DriverFunctionSupport = 0xfa412bd7\r\n", "MaxColorYRes = 600\r\n", "ImageType = 0x0080\r\n",
        "ScanMethod = 0x0080\r\n", "ScannerCapability2 = 0x00000081\r\n", "MaxShadingTarget = 250\r\n",
        "YCbCrCapability = 0x", "ScannerCapability3 = 0x00000000\r\n", "Reserve[4] = 0\r\n"}) {
    EXPECT_EQ(count_in(ex_dump, line), 1u) << line;
  }
  for (const char* line : {"pEdgeData->FBLeading = 1\r\n", "pEdgeData->ADF_ReverseSide = 6\r\n",
                           "pEdgeData->bySensorIndex = 0\r\n", "pEdgeData->wShadingTarget[2] = 250\r\n"}) {
    EXPECT_EQ(count_in(log, line), 1u) << line;
  }
}

}  // namespace
