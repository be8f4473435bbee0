// CUSB_Dovrin against a framed unit through the real device layer: the
// verdicts of a transaction, its transport faults with the family's reset
// and one repeat, the page's cancel, the mapping of the core's calls to
// function codes, the synthesised INQUIRY and the window record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/scan_modes.h"
#include "dovrin_fixture.h"
#include "platform/byte_order.h"

namespace cmddriver::testing {
namespace {

using devsim::FramedUnit;

// A raw read of the DeviceInformation length: 8 bytes in.
BOOL read_length(CUSB_Dovrin& t, BYTE (&out)[8]) { return t.SetReadCmd(0x1001, out, 8, 0, 1, 0, kDovrinRawLun, 0); }

TEST_F(DovrinTest, TransactionVerdictsFollowTheDeviceStatus) {
  FramedUnit& unit = plug();
  CUSB_Dovrin* t = select();
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* fault;  // on the length read
    BOOL result;
    DWORD error;  // gErrorCode after it (77 before)
    bool data;    // the length arrived
  } cases[] = {
      {nullptr, TRUE, 77, true},
      {"status 1", TRUE, 0, true},
      {"status 2", FALSE, kErrMultifeed, true},
      {"status 3", FALSE, kErrEndOfPage, true},
      {"status 4", FALSE, kErrLampNotReady, true},
      {"status 5", FALSE, 5, true},
      {"status 1999", FALSE, 1999, true},
      {"status 2500", FALSE, 2500, false},
      {"data-status 9", FALSE, 9, true},
      {"short 4", FALSE, kErrNoDevice, true},        // fewer bytes than asked, status good
      {"short-clear 4", FALSE, kErrNoDevice, true},  // the same, data status "good, clear"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault != nullptr ? c.fault : "none");
    if (c.fault != nullptr) fault(unit, std::string(c.fault) + " at 1001:1");
    unit.clear_log();
    gErrorCode = 77;
    gEOPTransfer = 0;
    BYTE length[8] = {};
    EXPECT_EQ(read_length(*t, length), c.result);
    EXPECT_EQ(gErrorCode, c.error);
    EXPECT_EQ(platform::load_le64(length) != 0, c.data);
    EXPECT_EQ(unit.command_log().size(), 1u);
  }
  // The end of a page counts the bytes the device had, whichever status
  // block ends it.
  for (const char* ending : {"status 3", "data-status 3"}) {
    SCOPED_TRACE(ending);
    fault(unit, std::string(ending) + " at 1001:1");
    gEOPTransfer = 0;
    BYTE length[8] = {};
    EXPECT_FALSE(read_length(*t, length));
    EXPECT_EQ(gErrorCode, kErrEndOfPage);
    EXPECT_EQ(gEOPTransfer, 8u);
  }
  EXPECT_NE(log_text().find("Device returns command status error = 2500"), std::string::npos);
}

TEST_F(DovrinTest, TransportFaultsRepeatOnlyWhatNeverReachedTheDevice) {
  FramedUnit& unit = plug();
  CUSB_Dovrin* t = select();
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* fault;
    BOOL result;
    size_t transactions;  // that the unit saw
  } cases[] = {
      {"cdb-write", TRUE, 2},  // repeated once after the reset
      {"cdb-write every", FALSE, 2}, {"bad-id", FALSE, 1},      {"bad-check", FALSE, 1},
      {"oversize 200", FALSE, 1},    {"status-read", FALSE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    unit.clear_faults();
    fault(unit, std::string(c.fault) + " at 1001:1");
    unit.clear_log();
    gErrorCode = 0;
    BYTE length[8] = {};
    EXPECT_EQ(read_length(*t, length), c.result);
    EXPECT_EQ(gErrorCode, c.result ? 0u : kErrNoDevice);
    EXPECT_EQ(count(unit, 0x1001), c.transactions);
  }
  EXPECT_NE(log_text().find("Command status.DataSize > Requested Length at command 0x1001"), std::string::npos);
  EXPECT_NE(log_text().find("CUSB_Dovrin::Reset() = 1"), std::string::npos);

  // An unplugged unit: the reset's open check fails and nothing is repeated.
  unit.clear_faults();
  unit.unplug();
  EXPECT_FALSE(t->TestUnitReady(0));
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  EXPECT_NE(log_text().find("CUSB_Dovrin::Reset() = 0"), std::string::npos);
}

TEST_F(DovrinTest, TheFamilyResetWorksInTheJobStateAndKeepsTheFamilyTransport) {
  FramedUnit& unit = plug();
  CUSB_Dovrin* t = select();
  ASSERT_NE(t, nullptr);
  // In a job the process refuses every other access bracket: the reset takes
  // none and probes nothing.
  gCtrlState = CTRL_JOB;
  fault(unit, "cdb-write at 0");
  unit.clear_log();
  EXPECT_TRUE(t->TestUnitReady(0)) << gErrorCode;
  EXPECT_EQ(count(unit, 0x0000), 2u);
  EXPECT_EQ(count(unit, 0x1001), 0u);  // no probe
  EXPECT_EQ(CIoObject::current(), t);
  gCtrlState = CTRL_IDLE;
}

TEST_F(DovrinTest, TheCancelOfThePageEndsAStalledTransactionWithoutARepeat) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the read
  FramedUnit& unit = plug();
  CUSB_Dovrin* t = select();
  ASSERT_NE(t, nullptr);
  fault(unit, "stall at 1000");
  t->transfer_cancel().arm();
  std::vector<BYTE> image(4096);
  auto read = std::async(std::launch::async, [&] { return t->SetReadCmd(0x00, image.data(), 4096, 0, 0, 0, 0, 0); });
  // The transaction has reached the unit before the cancel comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count(unit, 0x1000) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t->transfer_cancel().cancel();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(read.get());
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  EXPECT_EQ(count(unit, 0x1000), 1u);
  // Refused while the page stays cancelled; through again after the disarm.
  EXPECT_FALSE(t->TestUnitReady(0));
  t->transfer_cancel().disarm();
  EXPECT_TRUE(t->TestUnitReady(0)) << gErrorCode;
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

TEST_F(DovrinTest, CoreCallsMapToFunctionCodes) {
  FramedUnit& unit = plug();
  CUSB_Dovrin* t = select();
  ASSERT_NE(t, nullptr);
  unit.clear_log();
  BYTE buffer[16] = {};
  EXPECT_FALSE(t->SetSendCmd(kDataTypeColorMatrix, buffer, 16, 0, 0, 0, 0, 0));
  EXPECT_TRUE(t->SetSendCmd(kDataTypeStripColor, buffer, 16, 0, 0, 0, 0, 0));
  EXPECT_TRUE(t->SetReadCmd(kDataTypeNvm, buffer, 16, 0, 0, 0, 0, 0));
  EXPECT_TRUE(unit.command_log().empty());

  // Colour: three tables with parameters 1 to 3; grey: the channel's table.
  std::vector<BYTE> tables(3 * 512);
  for (size_t i = 0; i < tables.size(); ++i) tables[i] = static_cast<BYTE>(i / 512 + 1);
  ScanParam p{};
  p.Xres = p.YRes = 300;
  p.ScanMode = kScanModeColor;
  ASSERT_TRUE(t->SetWin(&p, 0)) << gErrorCode;
  ASSERT_TRUE(t->SendGamma(tables.data(), 512, 0));
  for (WORD c = 1; c <= 3; ++c) EXPECT_EQ(unit.gamma(c), std::vector<BYTE>(512, static_cast<BYTE>(c)));
  p.ScanMode = kScanModeGray;
  ASSERT_TRUE(t->SetWin(&p, 0));
  unit.clear_log();
  ASSERT_TRUE(t->SendGamma(tables.data(), 512, 2));
  auto log = unit.command_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].function, 0x0025);
  EXPECT_EQ(log[0].parameter, 2);
  EXPECT_EQ(log[0].data_out, std::vector<BYTE>(512, 2));

  struct Step {
    std::function<BOOL()> call;
    std::vector<std::pair<uint16_t, uint16_t>> functions;
  } steps[] = {
      {[&] { return t->ReleaseCmd(1); }, {{0x0017, 0}, {0x001A, 0}}},
      {[&] { return t->ReleaseCmd(2); }, {{0x0019, 0}}},
      {[&] { return t->ReleaseCmd(0); }, {{0x0017, 0}}},
      {[&] { return t->ReserveCommand(0); }, {{0x0016, 0}}},
      {[&] { return t->ReserveCommand(2); }, {{0x0018, 0}}},
      {[&] { return t->ScanCmd(5); }, {{0x001B, 1}}},
      {[&] { return t->ScanCmd(0); }, {{0x001B, 0}}},
      {[&] { return t->TestUnitReady(1); }, {{0x0000, 0}}},
      {[&] { return t->SetReadCmd(kDataTypeLamp, buffer, 1, 0, 0, 0, 0, 0); }, {{0x1003, 0}}},
      {[&] { return t->SetSendCmd(kDataTypeLamp, buffer, 1, 0, 0, 0, 0, 0); }, {{0x0026, 0}}},
      {[&] { return t->SetSendCmd(0xC3, buffer, 12, 0, 0, 0, 0, 0); }, {{0x0000, 0}}},  // unmapped: ready
  };
  for (const Step& s : steps) {
    unit.clear_log();
    EXPECT_TRUE(s.call()) << gErrorCode;
    log = unit.command_log();
    ASSERT_EQ(log.size(), s.functions.size());
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].function, s.functions[i].first) << i;
      EXPECT_EQ(log[i].parameter, s.functions[i].second) << i;
    }
  }
  EXPECT_FALSE(t->ReserveCommand(1));

  unit.set_paper(true);
  BYTE paper = 0xEE;
  EXPECT_TRUE(t->MediaCheck(&paper, 0, 1));
  EXPECT_EQ(paper, 1);
}

TEST_F(DovrinTest, InquiryIsSynthesisedFromTheDeviceInformationAndCapability) {
  FramedUnit& unit = plug();
  CUSB_Dovrin* t = select();
  ASSERT_NE(t, nullptr);
  auto inquiry = [&](InquiryData& reply) {
    std::memset(&reply, 0xEE, sizeof reply);
    return t->Inquiry(reinterpret_cast<BYTE*>(&reply), 160, 0);
  };
  auto set = [&](uint32_t tag, uint32_t type, std::initializer_list<uint64_t> v) {
    ASSERT_TRUE(unit.set_device_info(tag, type, std::span<const uint64_t>(v.begin(), v.size())));
  };
  InquiryData r{};

  // The unit as built: presets, texts, resolutions, sources with one-pass
  // duplex, modes, bounds, sizes, the engine firm's bits and capabilities.
  ASSERT_TRUE(inquiry(r)) << gErrorCode;
  EXPECT_EQ(r.ProductQualifier, 6);
  EXPECT_EQ(r.AddLength, 155);
  EXPECT_EQ(std::string(r.VendorIdent, 8), std::string("CORVEX\0\0", 8));
  EXPECT_EQ(std::string(r.ProductIdent, 11), "Corvane V30");
  EXPECT_EQ(std::string(r.ProductReversion, 4), "1.02");
  EXPECT_EQ(r.ExtendedAbility, 0x20 | 0x03 | 0x10);
  EXPECT_EQ(+r.MaxColorXRes, 600);
  EXPECT_EQ(+r.MaxGrayYRes, 600);
  EXPECT_EQ(r.MaxRes, 6);
  EXPECT_EQ(r.ScannerType, 0x80 | 0x40 | 0x20 | 0x04);
  EXPECT_EQ(r.AbilityEx5 & 0x30, 0x30);
  EXPECT_EQ(r.AbilityEx7 & 0x20, 0);
  EXPECT_EQ(r.ColorPixelBound, 8);
  EXPECT_EQ(r.HalftonePixelBound, 32);
  EXPECT_EQ(+r.FlatbedMaxWidth, 2550);
  EXPECT_EQ(+r.FlatbedMaxLength, 3508);
  EXPECT_EQ(+r.ADFMaxLength, 4200);
  EXPECT_EQ(+r.MaxSizeReadByDriver, 65024);
  EXPECT_EQ(r.OpticalRes, 6);
  EXPECT_EQ(+r.OpticalResEx, 600);
  EXPECT_EQ(r.ASICShadingTableType, 7);

  // Five bytes or fewer: zeros.
  BYTE five[8];
  std::memset(five, 0xEE, sizeof five);
  EXPECT_TRUE(t->Inquiry(five, 5, 0));
  EXPECT_EQ(std::vector<BYTE>(five, five + 5), std::vector<BYTE>(5, 0));
  EXPECT_EQ(five[5], 0xEE);

  // The resolution as a range, and the sources one by one.
  unit.clear_device_info();
  set(7, 303, {75, 1200, 25});
  set(9, 102, {0, 1});
  ASSERT_TRUE(inquiry(r));
  EXPECT_EQ(+r.MaxColorXRes, 1200);
  EXPECT_EQ(r.MaxRes, 12);
  EXPECT_EQ(r.ScannerType, 0xE0);
  unit.clear_device_info();
  set(9, 107, {3});
  ASSERT_TRUE(inquiry(r));
  EXPECT_EQ(r.ScannerType, 0x04);
  EXPECT_EQ(r.AbilityEx5 & 0x30, 0x20);
  EXPECT_EQ(r.AbilityEx7 & 0x20, 0x20);
  set(34, 6, {1});
  ASSERT_TRUE(inquiry(r));
  EXPECT_EQ(r.AbilityEx5 & 0x30, 0x30);
  EXPECT_EQ(r.AbilityEx7 & 0x20, 0);
  // Tag 34 before the sources does nothing; a scalar resolution counts.
  unit.clear_device_info();
  set(34, 6, {1});
  set(9, 107, {3});
  set(8, 4, {450});
  ASSERT_TRUE(inquiry(r));
  EXPECT_EQ(r.AbilityEx7 & 0x20, 0x20);
  EXPECT_EQ(+r.MaxColorYRes, 450);

  // The engine firm's name without regard to case; another vendor not.
  for (auto [vendor, bits] : {std::pair{"corvexia", 0x03}, std::pair{"CORVE", 0x00}}) {
    unit.clear_device_info();
    unit.set_device_info_text(1, vendor);
    ASSERT_TRUE(inquiry(r));
    EXPECT_EQ(r.ExtendedAbility & 0x03, bits) << vendor;
  }

  // Every capability bit; those of byte 1 only with a second byte.
  unit.set_capability({0xFF, 0x03});
  ASSERT_TRUE(inquiry(r));
  EXPECT_EQ(r.AbilityEx5 & 0x0A, 0x0A);
  EXPECT_EQ(r.AbilityEx1 & 0x11, 0x11);
  EXPECT_EQ(r.AbilityEx6 & 0x21, 0x21);
  EXPECT_EQ(r.AbilityEx7 & 0x80, 0x80);
  EXPECT_EQ(r.AbilityEx2 & 0x40, 0x40);
  EXPECT_EQ(r.ExtendedAbility & 0x10, 0x10);
  EXPECT_EQ(r.AbilityEx4 & 0x10, 0x10);
  unit.set_capability({0xFF});
  ASSERT_TRUE(inquiry(r));
  EXPECT_EQ(r.AbilityEx2 & 0x40, 0);
  EXPECT_EQ(r.AbilityEx4 & 0x10, 0);
  unit.set_capability({});
  ASSERT_TRUE(inquiry(r));  // no capability block is no capability

  // An empty stream is unsupported; so is one far longer than any stream,
  // which is never read.
  unit.clear_device_info();
  EXPECT_FALSE(inquiry(r));
  EXPECT_EQ(gErrorCode, kErrNotSupported);
  unit.set_device_info_text(1, "CORVEX");
  unit.announce_device_info_length((uint64_t{1} << 32) + 16);
  unit.clear_log();
  EXPECT_FALSE(inquiry(r));
  EXPECT_EQ(gErrorCode, kErrNotSupported);
  EXPECT_EQ(count(unit, 0x1001), 1u);
  EXPECT_NE(log_text().find("CUSB_Dovrin::InquiryCmd. ### DeviceInformation Length = 0 ### error = 123"),
            std::string::npos);

  // A stream that ends before the length it announced is no stream, whichever
  // good data status ends it.
  unit.announce_device_info_length(100);
  for (const char* ending : {"data-status 0", "data-status 1"}) {
    SCOPED_TRACE(ending);
    fault(unit, std::string(ending) + " at 1001:0");
    EXPECT_FALSE(inquiry(r));
    EXPECT_EQ(gErrorCode, kErrNoDevice);
  }
}

TEST_F(DovrinTest, WindowRecordFromScanParameters) {
  CUSB_Dovrin transport;
  struct Case {
    BYTE method, mode, filter;
    WORD left, top, paper;
    WORD ext;
    BYTE batch, pages;
    WORD source, image_mode, adf;
    DWORD x_start, y_start, max_paper;
    BYTE pages_per_job;
  } cases[] = {
      {kScanMethodFlatbed, kScanModeColor, 0, 150, 300, 0, 0, 1, 4, 0, 5, 0, 300, 300, 0, 4},
      {kScanMethodFeederFront, kScanModeGray, 2, 100, 0, 6600, 0, 1, 1, 1, 2, 1, 200, 0, 3300, 1},
      {kScanMethodFeederRear, kScanModeGray, 0, 0, 0, 0, 0x8000 | 0x2000, 0, 1, 2, 4, 6, 0, 0, 0, 1},
      {kScanMethodFeederDuplex, kScanModeColor3, 0, 0, 0, 0, 0x8000 | 0x0400, 1, 6, 3, 5, 1, 0, 0, 0, 3},
      {kScanMethodFeederDuplex, kScanModeLineArt, 0, 3, 3, 1, 0x2000, 0, 7, 3, 0, 0, 6, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << int(c.method) << " mode " << int(c.mode));
    ScanParam p{};
    p.Xres = 600;
    p.YRes = 300;
    p.ScanMethod = c.method;
    p.ScanMode = c.mode;
    p.ColorFilter = c.filter;
    p.Left = c.left;
    p.Top = c.top;
    p.wPaperLength = c.paper;
    p.ExtScanParam = c.ext;
    p.EnableBatchScan = c.batch;
    p.byTotalPages = c.pages;
    p.PixelNum = 2550;
    p.LineNum = 0x1234;
    p.HiWordLineNum = 1;
    BYTE w[64];
    std::memset(w, 0xEE, sizeof w);
    ASSERT_TRUE(transport.ParamToWindowDescription(&p, w, 0));
    using platform::load_le16;
    using platform::load_le32;
    EXPECT_EQ(load_le16(w), 600);
    EXPECT_EQ(load_le16(w + 2), 300);
    EXPECT_EQ(load_le32(w + 4), c.x_start);
    EXPECT_EQ(load_le32(w + 8), c.y_start);
    EXPECT_EQ(load_le32(w + 12), 2550u);
    EXPECT_EQ(load_le32(w + 16), 0x11234u);
    EXPECT_EQ(load_le32(w + 20), c.max_paper);
    EXPECT_EQ(load_le16(w + 24), c.source);
    EXPECT_EQ(load_le16(w + 26), c.image_mode);
    EXPECT_EQ(load_le16(w + 28), c.adf);
    EXPECT_EQ(w[30], 0);
    EXPECT_EQ(w[31], c.pages_per_job);
  }
  for (auto [method, mode] : {std::pair<BYTE, BYTE>{kScanMethodTransparency, kScanModeColor},
                              std::pair<BYTE, BYTE>{kScanMethodFlatbed, kScanModeHalftone}}) {
    ScanParam p{};
    p.ScanMethod = method;
    p.ScanMode = mode;
    BYTE w[64] = {};
    gErrorCode = 0;
    EXPECT_FALSE(transport.ParamToWindowDescription(&p, w, 0));
    EXPECT_EQ(gErrorCode, kErrBadParameter);
  }
  EXPECT_NE(log_text().find("pMfpWin->ADFCapability  = 0x0006"), std::string::npos);
}

}  // namespace
}  // namespace cmddriver::testing
