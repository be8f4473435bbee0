// Exports given a null record (a structure the operation reads or fills, a
// value it hands back, a file name): every family's object answers FALSE
// with 151 before the device sees anything, where some families' operations
// used to write through the null pointer.
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "dovrin_fixture.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

using NullCall = std::pair<const char*, std::function<BOOL()>>;

// Each entry makes a single call that passes null for exactly one record, pointer or name. Every
// other argument in that call is valid.
std::vector<NullCall> null_record_calls() {
  // These buffers have static storage, so the lambdas can use them without capturing, and they
  // outlive the list that is returned. This keeps the null in each ReadFaxImage case the only bad
  // argument.
  static char name[40];
  static char path[] = "fax.bmp";
  return {
      {"CheckPushButton", [] { return CheckPushButton(nullptr); }},
      {"SelectDevice", [] { return SelectDevice(nullptr); }},
      {"ReadScanEx2 without a buffer",
       [] {
         // The size and request are set, while pBuffer stays null from value-initialisation. The
         // buffer is therefore the only missing piece.
         ReadScanEx2Param r{};
         r.dwSize = sizeof(r);
         r.dwRequest = 1000;
         return ReadScanEx2(&r);
       }},
      {"GetScannerStatus", [] { return GetScannerStatus(nullptr, nullptr, nullptr, nullptr); }},
      {"GetScannerStatusEx", [] { return GetScannerStatusEx(nullptr, nullptr, nullptr, nullptr); }},
      {"GetScannerAbility", [] { return GetScannerAbility(nullptr); }},
      {"GetScannerAbilityEx", [] { return GetScannerAbilityEx(nullptr); }},
      {"GetLogicalScannerAbility", [] { return GetLogicalScannerAbility(nullptr, 0); }},
      {"GetLogicalScannerAbilityEx", [] { return GetLogicalScannerAbilityEx(nullptr, 0); }},
      {"SetScanParameter", [] { return SetScanParameter(nullptr); }},
      {"GetADFStatus", [] { return GetADFStatus(nullptr); }},
      {"ReadScanEx", [] { return ReadScanEx(nullptr); }},
      {"ReadScanEx2", [] { return ReadScanEx2(nullptr); }},
      {"GetLightStatus", [] { return GetLightStatus(nullptr); }},
      {"SendUltraSonicConcernArea", [] { return SendUltraSonicConcernArea(nullptr); }},
      {"ReadNVMData", [] { return ReadNVMData(nullptr); }},
      {"WriteNVMData", [] { return WriteNVMData(nullptr); }},
      {"InitializeNVM", [] { return InitializeNVM(nullptr); }},
      {"ReadPushButton", [] { return ReadPushButton(nullptr); }},
      {"InitialButton", [] { return InitialButton(nullptr); }},
      {"ReadLcdInformation", [] { return ReadLcdInformation(nullptr); }},
      {"ReadAppList", [] { return ReadAppList(nullptr); }},
      {"ReadBackupInfo", [] { return ReadBackupInfo(nullptr); }},
      {"ReadLEDNumber", [] { return ReadLEDNumber(nullptr); }},
      {"SendEdgeData", [] { return SendEdgeData(nullptr, 0); }},
      {"ReadEdgeData", [] { return ReadEdgeData(nullptr, 0); }},
      {"GetRawDataInfo", [] { return GetRawDataInfo(nullptr); }},
      {"SendRawDataControl", [] { return SendRawDataControl(nullptr); }},
      {"ReadFlashRAMInfo", [] { return ReadFlashRAMInfo(nullptr); }},
      {"MFPReadFlashRAMInfo", [] { return MFPReadFlashRAMInfo(nullptr); }},
      {"DetectFirmwareStatus", [] { return DetectFirmwareStatus(nullptr); }},
      {"GetControlPanelParm", [] { return GetControlPanelParm(0, nullptr); }},
      {"ReadAsicRegister", [] { return ReadAsicRegister(0, nullptr); }},
      {"GetFirmwareVersion", [] { return GetFirmwareVersion(nullptr); }},
      {"ReadFaxImage without a path", [] { return ReadFaxImage(nullptr, name); }},
      {"ReadFaxImage without a name buffer", [] { return ReadFaxImage(path, nullptr); }},
      {"GetDeviceList without a list",
       [] {
         // The count points at a real variable, so only the list pointer is null.
         DWORD count = 0;
         return GetDeviceList(nullptr, &count, 0);
       }},
      {"GetDeviceList without a count",
       [] {
         DevInfo* list = nullptr;
         return GetDeviceList(&list, nullptr, 0);
       }},
  };
}

// The error code is cleared before each call, so each 151 must come from that call alone.
void expect_each_refused_with_151() {
  for (const auto& [call_name, call] : null_record_calls()) {
    SCOPED_TRACE(call_name);
    gErrorCode = 0;
    EXPECT_FALSE(call());
    EXPECT_EQ(gErrorCode, kErrBadValue);
  }
}

// The parameter is a family's unit name and is passed straight to start_unit.
class NullRecords : public VariantTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(NullRecords, AreRefusedWith151AndNothingIsSent) {
  // ASSERT_NO_FATAL_FAILURE stops this test if the unit fails to start, rather than running the
  // calls against no device.
  ASSERT_NO_FATAL_FAILURE(start_unit(GetParam()));
  // The log is cleared after start-up, so commands() afterwards holds only what the null calls
  // sent.
  model().clear_log();
  expect_each_refused_with_151();
  EXPECT_TRUE(commands().empty());
  EXPECT_LT(ScannerPeer::apPage(), 0);  // no read started a page
}

// One instance runs per family name, and the name itself becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(EveryEmulatedFamily, NullRecords,
                         ::testing::Values("mk900", "brantel", "kelsor", "prnu", "d2", "x40"),
                         [](const auto& info) { return std::string(info.param); });

class DovrinNullRecords : public DovrinTest {};

// The same list is run against a Dovrin unit. Its start leaves an empty command log, which must
// stay empty.
TEST_F(DovrinNullRecords, AreRefusedWith151AndNothingIsSent) {
  devsim::FramedUnit& unit = start_v30();
  expect_each_refused_with_151();
  EXPECT_TRUE(unit.command_log().empty());
}

// A job that hands out both sides of a sheet per read: a read without its
// rear buffer is refused before the read starts the sheet, on each family
// whose units read both sides at once; with the buffer the sheet comes.
TEST_F(NullRecords, ABothSidesReadWithoutItsRearBufferIsRefused) {
  // Each family starts its own unit and tears it down at the end of the loop, so the next family
  // starts fresh.
  for (const char* unit : {"cont", "brantel", "d2"}) {
    SCOPED_TRACE(unit);
    ASSERT_NO_FATAL_FAILURE(start_unit(unit));
    ASSERT_TRUE(model().load_sheets(1, 0));
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(64, 64, 300).method(kScanMethodFeederDuplex).build();
    // Setting both flags asks for a job that hands out both sides of the sheet on each read.
    p.ExtScanParam = kExtScanValid | kExtScanBothSides;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    model().clear_log();
    std::vector<BYTE> front(4096), rear(4096);
    // pRearBuffer stays null from value-initialisation, while the front buffer and request are
    // set.
    ReadScanEx2Param r{};
    r.dwSize = sizeof(r);
    r.pBuffer = front.data();
    r.dwRequest = static_cast<DWORD>(front.size());
    gErrorCode = 0;
    EXPECT_FALSE(ReadScanEx2(&r));
    EXPECT_EQ(gErrorCode, kErrBadValue);
    EXPECT_TRUE(commands().empty());
    EXPECT_LT(ScannerPeer::apPage(), 0);
    // With the rear buffer supplied, the same read is accepted and fills the whole request.
    r.pRearBuffer = rear.data();
    EXPECT_TRUE(ReadScanEx2(&r)) << gErrorCode;
    EXPECT_EQ(r.dwEffective, r.dwRequest);
    // The job ends, the driver terminates and the unit is dropped, in that order, before the next
    // family starts.
    EXPECT_TRUE(bounded(EndScanJob));
    TerminateDriver();
    unit_.reset();
  }
}

// The family-5 class reads the 24 coefficients of the filter it enables; the
// others keep no filter and take the call whatever it points at.
TEST_F(NullRecords, AFilterEnabledWithoutItsCoefficientsIsRefusedByTheClassThatReadsThem) {
  // Only the d2 unit is started here.
  ASSERT_NO_FATAL_FAILURE(start_unit("d2"));
  gErrorCode = 0;
  // Enabling the filter with null coefficients is refused with 151, but disabling it with null is
  // accepted.
  EXPECT_FALSE(Send2DConvolutionFilter(1, nullptr));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  EXPECT_TRUE(Send2DConvolutionFilter(0, nullptr));
}

}  // namespace
}  // namespace cmddriver::testing
