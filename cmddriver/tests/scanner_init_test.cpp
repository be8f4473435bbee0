// Driver start on the emulated MK900 through the C API: the configuration
// sequence, the quirk labels, the ability records and their device traffic.
#include <cstring>
#include <string>

#include "cmddriver/testing/scanner_fixture.h"
#include "platform/mutex.h"

namespace {

using cmddriver::testing::ScannerTest;

// Without start() no unit is plugged in, so InitializeDriver has no device to open and has to fail
// with kErrNoDevice.
TEST_F(ScannerTest, InitializeDriverWithoutDeviceFailsWith129) {
  EXPECT_FALSE(InitializeDriver());
  EXPECT_EQ(gErrorCode, kErrNoDevice);
}

TEST_F(ScannerTest, InitializeConfiguresTheMk900UnderTheDeviceLock) {
  // The unit is built by hand instead of through start(), which would also run InitializeDriver
  // and clear the log; here the configuration traffic has to stay in the log.
  unit_ = std::make_unique<Unit>(cmddriver::testing::unit_options(devsim::Mk900Profile::mk900()));
  ASSERT_TRUE(InitializeDriver());
  // The configuration ends with TUR and the two INQUIRY phases; InitializeScanner adds nothing.
  const auto log = commands();
  // Only the last three records are checked, counted from the end, so whatever the start sends
  // before them may change without breaking the test.
  ASSERT_GE(log.size(), 3u);
  const auto& tur = log[log.size() - 3];
  const auto& short_inquiry = log[log.size() - 2];
  const auto& inquiry = log[log.size() - 1];
  EXPECT_EQ(tur.opcode(), SCSI_TEST_UNIT_READY);
  EXPECT_EQ(short_inquiry.opcode(), SCSI_INQUIRY);
  // Byte 4 of an INQUIRY CDB is its allocation length: the configuration first asks for 5 bytes,
  // then for the 160-byte record.
  EXPECT_EQ(short_inquiry.cdb[4], 5);
  EXPECT_EQ(inquiry.opcode(), SCSI_INQUIRY);
  EXPECT_EQ(inquiry.cdb[4], 160);
  // Clearing here splits the start traffic from the three calls below, each of which has to
  // succeed without sending a command.
  model().clear_log();
  EXPECT_TRUE(InitializeScanner());
  EXPECT_TRUE(Send2DConvolutionFilter(1, nullptr));
  EXPECT_TRUE(SendFinishCmd());
  EXPECT_TRUE(commands().empty());

  const std::string text = log_text();
  // The configuration entry writes each quirk label on its own line after four tabs, so this find
  // depends on the labels' exact text, spacing and order.
  EXPECT_NE(text.find("SetMachineConfiguration:\n\t\t\t\tForce No BatchScan,\n\t\t\t\tU-Shape ADF scanner,\n"
                      "\t\t\t\tHALVORN,\n\t\t\t\tForce read accessories,\n\t\t\t\tADF is optional,\n"
                      "\t\t\t\tNo_READ_MODELNAME_FROM_NVRAM,\n"),
            std::string::npos);
  EXPECT_NE(text.find("============= Inquiry ============="), std::string::npos);
  EXPECT_NE(text.find("VendorIdent              = HALVORN "), std::string::npos);
  EXPECT_NE(text.find("CScanner::Initialize_Driver() = 1"), std::string::npos);
}

TEST_F(ScannerTest, ConfigurationFailsWhenTheDeviceFails) {
  unit_ = std::make_unique<Unit>(cmddriver::testing::unit_options(devsim::Mk900Profile::mk900()));
  // A TUR refused with "not ready" after the enumeration probe's TUR.
  devsim::Fault fault;
  // Sense key 2 is NOT READY; with `every` set, the refusal is meant for each TEST UNIT READY
  // after the fault is added.
  fault.opcode = SCSI_TEST_UNIT_READY;
  fault.key = 2;
  fault.asc = 0x04;
  fault.ascq = 0x01;
  fault.every = true;
  DevInfo* list = nullptr;
  DWORD count = 0;
  // The enumeration runs before the fault is added, so its probe TUR still passes and only the
  // configuration's TUR meets the refusal.
  ASSERT_TRUE(GetDeviceList(&list, &count, 0));
  DestroyDeviceList(list);
  model().add_fault(fault);
  model().clear_log();
  EXPECT_FALSE(InitializeDriver());
  EXPECT_EQ(gErrorCode, kErrDeviceNotReady);
  // The configuration stops at the refused TUR, so no INQUIRY reaches the device.
  for (const auto& r : commands()) EXPECT_NE(r.opcode(), SCSI_INQUIRY);
  EXPECT_NE(log_text().find("SetMachineConf. error = 101"), std::string::npos);
}

TEST_F(ScannerTest, AbilityRecordsMatchTheMk900Profile) {
  // start() leaves the log empty, so the two records checked at the end come only from the two
  // ability calls.
  start();
  ScannerAbility a{};
  ASSERT_TRUE(GetScannerAbility(&a));
  // Model and FWversion are fixed-width fields with no terminator, so they are compared over
  // exactly 8 and 4 bytes; the Ex record's strings are terminated and use EXPECT_STREQ.
  EXPECT_EQ(std::string(a.Model, 8), "Pagemoor");
  EXPECT_EQ(std::string(a.FWversion, 4), "1.00");
  // Unary plus turns each field into an arithmetic prvalue, so EXPECT_EQ prints a BYTE as a number
  // rather than a character and binds its reference to a copy instead of the struct member.
  EXPECT_EQ(+a.OpticalRes, 600);
  EXPECT_EQ(+a.MaxXRes, 600);
  EXPECT_EQ(+a.MaxYRes, 600);
  EXPECT_EQ(+a.DataWidth, 0x88);
  EXPECT_EQ(+a.HasExtendAbility, 1);
  EXPECT_EQ(+a.ImageType, 0x80);
  EXPECT_EQ(+a.ScanMethod, 0x80);
  EXPECT_EQ(+a.FlatbedMaxWidth, 3570);
  EXPECT_EQ(+a.FlatbedMaxLength, 5100);
  EXPECT_EQ(+a.ADFMaxWidth, 0);
  EXPECT_EQ(+a.ADFMaxLength, 0);
  EXPECT_EQ(+a.HalftoneNum, 3);
  EXPECT_EQ(+a.HighShadow, 0);
  EXPECT_EQ(+a.Invert, 0);
  EXPECT_EQ(+a.TransparencyMaxWidth, 0);
  EXPECT_EQ(+a.TransparencyMaxLength, 0);
  EXPECT_EQ(+a.ButtonNumber, 0);

  ScannerAbilityEx x{};
  ASSERT_TRUE(GetScannerAbilityEx(&x));
  EXPECT_STREQ(x.VendorName, "HALVORN");
  EXPECT_STREQ(x.ModelName, "Pagemoor900");
  EXPECT_STREQ(x.FirmwareVersion, "1.00");
  EXPECT_STREQ(x.PortType, "USB");
  EXPECT_STREQ(x.PortAddress, "USB");
  const BYTE halftone[8] = {1, 2, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(x.HalftoneIndex, halftone, 8), 0);
  // The capability and support words are compared whole, so a change of any single bit fails the
  // test.
  EXPECT_EQ(+x.ScannerCapability, 0x03A10000u);
  EXPECT_EQ(+x.DriverFunctionSupport, 0xFA412BD7u);
  EXPECT_EQ(+x.ScannerCapability2, 0x00000081u);
  EXPECT_EQ(+x.DriverFunctionSupport2, 0x00000004u);
  EXPECT_EQ(+x.ScannerCapability3, 0u);
  EXPECT_EQ(+x.ScanMethod, 0x0080);
  EXPECT_EQ(+x.ImageType, 0x0080);
  EXPECT_EQ(+x.ChannelsPerPixel, 3);
  EXPECT_EQ(+x.BitsPerChannel, 8);
  EXPECT_EQ(+x.HalftoneNum, 2);
  EXPECT_EQ(+x.ErrorDiffusionNum, 1);
  EXPECT_EQ(+x.LineartPixelBound, 8);
  EXPECT_EQ(+x.GrayPixelBound, 4);
  EXPECT_EQ(+x.ColorPixelBound, 4);
  EXPECT_EQ(+x.HalftonePixelBound, 8);
  EXPECT_EQ(+x.ErrorDiffusionPixelBound, 8);
  EXPECT_EQ(+x.Gray4bitsPixelBound, 8);
  EXPECT_EQ(+x.OpticalRes, 600);
  EXPECT_EQ(+x.MaxGrayXRes, 600);
  EXPECT_EQ(+x.MaxColorYRes, 600);
  EXPECT_EQ(+x.FlatbedMaxWidth, 3570);
  EXPECT_EQ(+x.FlatbedMaxLength, 5100);
  EXPECT_EQ(+x.MaxShadingTarget, 250);
  EXPECT_EQ(+x.ButtonNumber, 2);
  EXPECT_EQ(+x.ExtIndex, 0);
  EXPECT_EQ(+x.UltraSonicSensorCount, 0);
  EXPECT_EQ(+x.TransparencyMaxWidth, 0);

  // Each call sends its TEST UNIT READY and nothing else: no NVM and no accessory read.
  const auto log = commands();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) EXPECT_EQ(r.opcode(), SCSI_TEST_UNIT_READY);
}

TEST_F(ScannerTest, FeederProfileReportsTheFeederWithoutReadingTheAccessories) {
  start(devsim::Mk900Profile::mk900_feeder());
  ScannerAbility a{};
  ASSERT_TRUE(GetScannerAbility(&a));
  // The flatbed profile reports ScanMethod 0x80 and ADF sizes of 0; the feeder profile widens the
  // method to 0xE0 and adds the feeder's sizes.
  EXPECT_EQ(+a.ScanMethod, 0xE0);
  EXPECT_EQ(+a.ADFMaxWidth, 2550);
  EXPECT_EQ(+a.ADFMaxLength, 4200);

  ScannerAbilityEx x{};
  ASSERT_TRUE(GetScannerAbilityEx(&x));
  // The maker's quirk assumes the feeder: no accessory READ; the feeder's
  // capabilities are added and the quirk's mask takes the accessory-status
  // bits (SC2 0x20, DFS2 0x8) out again.
  EXPECT_EQ(+x.ScanMethod, 0x00E0);
  EXPECT_EQ(+x.ImageType, 0x0080);
  EXPECT_EQ(+x.ScannerCapability, 0x03A10000u);
  EXPECT_EQ(+x.DriverFunctionSupport, 0xFA412BDFu);  // + 0x08 feeder present
  EXPECT_EQ(+x.ScannerCapability2, 0x04080081u);     // + feeder, ultrasonic raw data
  EXPECT_EQ(+x.DriverFunctionSupport2, 0x00000004u);
  EXPECT_EQ(+x.ScannerCapability3, 0x00000010u);  // intelligent multifeed
  EXPECT_EQ(+x.UltraSonicSensorCount, 2);
  EXPECT_EQ(+x.ADFMaxWidth, 2550);
  EXPECT_EQ(+x.ADFMaxLength, 4200);
  // Still only the two TURs, although the profile has a feeder: the capabilities above come
  // without an accessory READ.
  const auto log = commands();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) EXPECT_EQ(r.opcode(), SCSI_TEST_UNIT_READY);
}

TEST_F(ScannerTest, AbilityCallsAreRefusedWhileAScanJobHoldsTheDevice) {
  start();
  // The scan job's state: every bracket entry is refused at once, so no
  // command lands inside the job's traffic.
  gCtrlState = CTRL_JOB;
  ScannerAbility a{};
  ScannerAbilityEx x{};
  EXPECT_FALSE(GetScannerAbility(&a));
  EXPECT_EQ(gErrorCode, kErrBusy);
  // Clearing the code between the calls shows that GetScannerAbilityEx set kErrBusy itself rather
  // than leaving the first call's value.
  gErrorCode = 0;
  EXPECT_FALSE(GetScannerAbilityEx(&x));
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_TRUE(commands().empty());
  gCtrlState = CTRL_IDLE;
}

TEST_F(ScannerTest, ConfigurationOfADeviceHeldByAnotherProcessSendsNothing) {
  unit_ = std::make_unique<Unit>(cmddriver::testing::unit_options(devsim::Mk900Profile::mk900()));
  DevInfo* list = nullptr;
  DWORD count = 0;
  // The enumeration runs before the log is cleared, so its traffic does not count against the
  // empty log checked later.
  ASSERT_TRUE(GetDeviceList(&list, &count, 0));
  DestroyDeviceList(list);
  model().clear_log();
  // Another process holds the device's mutex for longer than the 6 s wait.
  cmddriver::testing::Signal held;
  cmddriver::testing::Signal release;
  // The child has to build the same name the driver opens: the interface path without its first
  // four characters, under Global\, with _CtrlMutex appended; otherwise it holds a different mutex
  // and the driver is not blocked.
  const std::string name = std::string("Global\\") + (model().interface_path().c_str() + 4) + "_CtrlMutex";
  cmddriver::testing::Child holder([&] {
    platform::Mutex mutex = platform::Mutex::create(name, false);
    // If the child cannot create or take the mutex at once, it returns 1 without raising `held`,
    // so the wait below and holder.wait() both report it.
    if (!mutex.valid() || mutex.wait(0) != WAIT_OBJECT_0) return 1;
    held.raise();
    release.wait();
    mutex.release();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(held.wait());
  // The mutex stays held throughout this call, so InitializeDriver gives up with kErrBusy before
  // sending anything.
  EXPECT_FALSE(InitializeDriver());
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_TRUE(commands().empty());
  // `release` is raised only after the checks; the child then frees the mutex and exits with 0.
  release.raise();
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
