// The engine wrappers of the binding against the fake driver: the page's line
// accounting, the window and gamma channels, paper and background, buttons.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "binding_fixture.h"

namespace {

using lldtest::BindingTest;
using lldtest::Calls;

// The line count is stored both as one DWORD and split into the 16-bit LineNum and HiWordLineNum.
// For example, 70000 lines give LineNum 4464 and HiWordLineNum 1.
ScanWindow Window(DWORD lines, DWORD bytes_per_line, DWORD flags = 0) {
  ScanWindow window{};
  window.Param.LineNum = static_cast<WORD>(lines);
  window.Param.HiWordLineNum = static_cast<WORD>(lines >> 16);
  window.BytesPerLine = bytes_per_line;
  window.LineCount = lines;
  window.OptionFlags = flags;
  return window;
}

// The outcome of one ReadImageData call: bytes returned, lines read so far for the page, and the
// end and cancelled flags.
struct Read {
  BOOL ok = FALSE;
  DWORD bytes = 0;
  DWORD so_far = 0;
  BYTE end = 0;
  BYTE cancelled = 0;
};

class EngineTest : public BindingTest {
 protected:
  void SetUp() override {
    UseFake("complete");
    ASSERT_TRUE(Load());
    // The calls made while loading are taken here, so each test's call list starts empty.
    TakeCalls();
  }
  Read ReadPage(DWORD wanted) {
    std::vector<BYTE> buffer(wanted);
    Read read;
    read.ok = binding_.ReadImageData(buffer.data(), wanted, &read.bytes, &read.so_far, &read.end, &read.cancelled);
    return read;
  }
};

TEST_F(EngineTest, APageIsStartedByItsFirstReadAndStoppedAtItsLastLine) {
  ASSERT_TRUE(binding_.SendScanParameter(Window(3, 4)));
  Read read = ReadPage(10);  // two whole lines fit
  EXPECT_TRUE(read.ok);
  // With 4 bytes per line, a 10-byte buffer takes only whole lines: 8 bytes, 2 lines. The 2 spare
  // bytes get no partial line.
  EXPECT_EQ(read.bytes, 8u);
  EXPECT_EQ(read.so_far, 2u);
  EXPECT_EQ(read.end, 0);
  read = ReadPage(10);  // the one line left
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, 4u);
  EXPECT_EQ(read.so_far, 3u);
  // end becomes 1 once so_far reaches the window's 3 lines.
  EXPECT_EQ(read.end, 1);
  // Sending the window produces only SetScanParameter; StartScan waits for the first read, and
  // StopScan follows the last line's ReadScan.
  EXPECT_EQ(TakeCalls(), (Calls{"SetScanParameter BGline=0", "StartScan", "ReadScan 8", "ReadScan 4", "StopScan"}));
}

TEST_F(EngineTest, AShortLineReportedReadEndsThePage) {
  // The fake reports a short read at 10 bytes per line. The page ends after 100 bytes, 10 lines of
  // the 100-line window.
  Configure({"short=1", "bpl=10"});
  ASSERT_TRUE(binding_.SendScanParameter(Window(100, 10, kWindowLengthDetection)));
  const Read read = ReadPage(200);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, 100u);
  EXPECT_EQ(read.so_far, 10u);
  EXPECT_EQ(read.end, 1);
  // With this option flag the read goes to ReadScanEx, asking for the whole 200 bytes in one call.
  EXPECT_EQ(TakeCalls(), (Calls{"SetScanParameter BGline=0", "StartScan", "ReadScanEx 200", "StopScan"}));
}

TEST_F(EngineTest, OverscanLinesPastTheLinesToReadAreReadAndDropped) {
  Configure({"bpl=10"});
  ScanWindow window = Window(4, 10, kWindowTopOverscan);
  window.TopOverscanLines = 2;  // the device sends 6 lines, 4 are wanted
  ASSERT_TRUE(binding_.SendScanParameter(window));
  const Read read = ReadPage(50);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, 40u);
  EXPECT_EQ(read.so_far, 4u);
  EXPECT_EQ(read.end, 1);
  // The first read asks for the 40 wanted bytes and the second for the 20 further device bytes (2
  // overscan lines of 10). Those 20 are read but not returned, so bytes stays 40.
  EXPECT_EQ(TakeCalls(),
            (Calls{"SetScanParameter BGline=0", "StartScan", "ReadScanEx 40", "ReadScanEx 20", "StopScan"}));
}

TEST_F(EngineTest, AFailedReadStopsThePageWithTheDriversReason) {
  // The fake fails ReadScan with status 2010. The binding reads GetScannerStatusEx and maps 2010
  // to error 31.
  Configure({"fail=ReadScan", "status=2010"});
  ASSERT_TRUE(binding_.SendScanParameter(Window(3, 4)));
  EXPECT_FALSE(ReadPage(8).ok);
  EXPECT_EQ(binding_.GetLastLLDError(), 31u);
  EXPECT_EQ(TakeCalls(),
            (Calls{"SetScanParameter BGline=0", "StartScan", "ReadScan 8", "GetScannerStatusEx", "StopScan"}));

  // With the device option on, a cancelled read ends the page instead.
  binding_.SetDeviceOptions(1, 0);
  // The failure configuration is still in place; only the device option turns the outcome into a
  // cancelled end with no bytes.
  const Read read = ReadPage(8);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.end, 1);
  EXPECT_EQ(read.cancelled, 1);
  EXPECT_EQ(read.bytes, 0u);
}

TEST_F(EngineTest, WindowAndGammaTablesGoOutAsTheDriverExpects) {
  // With ScanMethod 0 the driver gets BGline 0 whatever is asked; with method 1 the 20 background
  // lines pass through.
  const struct {
    BYTE method;
    BYTE background_lines;
    std::string sent;
  } windows[] = {{0, 20, "SetScanParameter BGline=0"}, {1, 20, "SetScanParameter BGline=20"}};
  for (const auto& w : windows) {
    ScanWindow window = Window(10, 10);
    window.Param.ScanMethod = w.method;
    window.Param.BGline = w.background_lines;
    EXPECT_TRUE(binding_.SendScanParameter(window));
    EXPECT_EQ(TakeCalls(), Calls{w.sent});
  }
  BYTE table[256] = {};
  EXPECT_TRUE(binding_.SendGammaTables(table, table, table, 256, 0));
  // One SetGammaTable call goes out per channel, numbered 1 to 3, each with the 256-entry length.
  EXPECT_EQ(TakeCalls(), (Calls{"SetGammaTable 1 256", "SetGammaTable 2 256", "SetGammaTable 3 256"}));
  Configure({"fail=SetGammaTable"});
  EXPECT_FALSE(binding_.SendGammaTables(table, table, table, 256, 0));
  // After the first channel fails, the others are not sent and the driver status is read instead.
  EXPECT_EQ(TakeCalls(), (Calls{"SetGammaTable 1 256", "GetScannerStatusEx"}));
}

TEST_F(EngineTest, PreferredExportsAreUsedWhenBound) {
  NvmData nvm{};
  EXPECT_TRUE(binding_.SendNVRAM(&nvm));
  EXPECT_TRUE(binding_.SendPowerSavingTime(15));
  EXPECT_TRUE(binding_.SetPowerOffTimer(240));
  EXPECT_TRUE(binding_.SetLamp(1));
  EXPECT_TRUE(binding_.ReleaseUnit());
  // Each wrapper reaches one export of the complete fake, except ReleaseUnit, which issues both
  // DoCancel and StopScan.
  EXPECT_EQ(TakeCalls(), (Calls{"SetNVRAMValue 128 6", "SetPowerSavingTime 15", "SendPowerOffTime 240", "LampOn",
                                "DoCancel", "StopScan"}));
}

TEST_F(BindingTest, WithoutTheOptionalExportsTheirOperationsFallBackOrFail) {
  UseFake("no_optional");
  ASSERT_TRUE(Load());
  TakeCalls();
  BYTE status = 0;
  EXPECT_TRUE(binding_.ReadADFStatus(&status));
  // Without the optional exports, ADF status and paper presence are answered with 1 and no driver
  // call, as the call list below shows.
  EXPECT_EQ(status, 1);
  BYTE present = 0;
  EXPECT_TRUE(binding_.GetPaperStatus(0, &present));
  EXPECT_EQ(present, 1);
  NvmData nvm{};
  EXPECT_TRUE(binding_.SendNVRAM(&nvm));
  EXPECT_TRUE(binding_.SendPowerSavingTime(15));
  EXPECT_TRUE(binding_.SetPowerOffTimer(240));  // nothing to send
  // SendNVRAM and SendPowerSavingTime fall back to WriteNVMData and SetPowerSaveTime.
  // SetPowerOffTimer makes no call and still returns TRUE.
  EXPECT_EQ(TakeCalls(), (Calls{"WriteNVMData", "SetPowerSaveTime 15"}));

  // The operations that have no fallback fail as a failed engine call does.
  BYTE raster[16] = {};
  DWORD length = sizeof(raster);
  EXPECT_FALSE(binding_.ReadBackgroundRaster(raster, &length));
  EXPECT_FALSE(binding_.TuneScanLength(0, 100, 0));
  EXPECT_FALSE(binding_.SetLamp(1));
  // Each refused operation reads the plain GetScannerStatus, as a failed engine call does in this
  // variant.
  EXPECT_EQ(TakeCalls(), (Calls{"GetScannerStatus", "GetScannerStatus", "GetScannerStatus"}));
}

TEST_F(EngineTest, BackgroundRasterNeedsABufferAndALength) {
  BYTE raster[16] = {};
  DWORD length = 0;
  EXPECT_FALSE(binding_.ReadBackgroundRaster(raster, &length));
  // A zero length is refused with error 15 before any driver call, and a null buffer or null
  // length also makes no call.
  EXPECT_EQ(binding_.GetLastLLDError(), 15u);
  EXPECT_FALSE(binding_.ReadBackgroundRaster(nullptr, &length));
  EXPECT_FALSE(binding_.ReadBackgroundRaster(raster, nullptr));
  EXPECT_TRUE(TakeCalls().empty());
  length = sizeof(raster);
  EXPECT_TRUE(binding_.ReadBackgroundRaster(raster, &length));
  // The check on the last byte shows that the full 16-byte length was filled.
  EXPECT_EQ(raster[15], 0x33);
}

TEST_F(EngineTest, ButtonsAreInitialisedOnceAndTheirFailuresMapToNoConnection) {
  ASSERT_TRUE(binding_.Initialize());
  ButtonStatus status{};
  EXPECT_TRUE(binding_.PollButtons(&status));
  EXPECT_EQ(status.Read.Event[0], 1);
  EXPECT_TRUE(binding_.PollButtons(&status));
  // InitialButton and ResetPushButton run only before the first poll; later polls only read.
  EXPECT_EQ(TakeCalls(), (Calls{"InitialButton", "ResetPushButton", "ReadPushButton", "ReadPushButton"}));

  Configure({"fail=ReadPushButton", "status=2023"});
  EXPECT_FALSE(binding_.PollButtons(&status));
  // The driver status is reported as 2019 here, not the configured 2023, and both map to 0x8000,
  // the code for no connection.
  EXPECT_EQ(binding_.GetDriverStatus(), 2019u);
  EXPECT_EQ(binding_.GetLastLLDError(), 0x8000u);

  // A C++ exception inside the driver does not leave the binding.
  Configure({"throw=ReadPushButton"});
  binding_.SetLastLLDError(0);
  EXPECT_FALSE(binding_.PollButtons(&status));
  EXPECT_EQ(binding_.GetLastLLDError(), 0x8000u);

  // The open count back at 0 initialises the buttons anew at the next poll.
  Configure({});
  // ReleaseOpen brings the open count to 0, which makes the next poll initialise the buttons
  // again.
  binding_.ReleaseOpen();
  EXPECT_EQ(binding_.GetOpenCount(), 0);
  TakeCalls();
  EXPECT_TRUE(binding_.PollButtons(&status));
  EXPECT_EQ(TakeCalls(), (Calls{"InitialButton", "ResetPushButton", "ReadPushButton"}));
}

TEST_F(BindingTest, EveryEngineOperationFailsWithNoConnectionWhileUnloaded) {
  ScannerAbilityEx inquiry{};
  NvmData nvm{};
  BYTE byte = 0;
  DWORD dword = 0;
  ButtonStatus buttons{};
  // Every operation on a binding that never loaded must return FALSE and set 0x8000. The error is
  // cleared before each operation so a leftover value cannot pass.
  const std::vector<std::function<BOOL()>> operations = {
      [&] { return binding_.Initialize(); },
      [&] { return binding_.Inquiry(&inquiry); },
      [&] { return binding_.ReadNVRAM(&nvm); },
      [&] { return binding_.SendNVRAM(&nvm); },
      [&] { return binding_.SendScanParameter(ScanWindow{}); },
      [&] { return binding_.ReadImageData(&byte, 1, &dword, &dword, &byte, &byte); },
      [&] { return binding_.ReleaseUnit(); },
      [&] { return binding_.GetPaperStatus(0, &byte); },
      [&] { return binding_.SetLamp(1); },
      [&] { return binding_.ReadBackgroundRaster(&byte, &dword); },
      [&] { return binding_.PollButtons(&buttons); },
      [&] { return binding_.SendPowerSavingTime(1); },
  };
  for (size_t i = 0; i < operations.size(); ++i) {
    binding_.SetLastLLDError(0);
    EXPECT_FALSE(operations[i]()) << i;
    EXPECT_EQ(binding_.GetLastLLDError(), 0x8000u) << i;
  }
}

}  // namespace
