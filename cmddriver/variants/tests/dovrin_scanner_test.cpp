// CDovrin through the C API against a v30 unit: the device's description read
// at start-up, the ability record it overlays, the scan requests it refuses
// and how it plans the ones it accepts, and the slots it does not serve yet.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_peer.h"
#include "cmddriver/variants/dovrin.h"
#include "dovrin_fixture.h"

namespace cmddriver::testing {
namespace {

using devsim::FramedUnit;

// Function code counted in the unit's command log; every refused request in the case table must
// leave its count at zero, showing the refusal came before any window reached the unit.
constexpr uint16_t kFnWindow = 0x0024;
// Function code of the lamp query; its count in the log shows whether the driver asked the unit
// again or answered from its held lamp state.
constexpr uint16_t kFnLampStatus = 0x1003;

// A v30 unit with its DeviceInformation changed.
std::function<void(FramedUnit&)> info(uint32_t tag, uint32_t type, std::vector<uint64_t> values) {
  // The hook captures tag, type and values by copy, so it can run after this call has returned;
  // ASSERT_TRUE works here because the lambda returns void, and a failed change stops the test at
  // start-up.
  return [=](FramedUnit& unit) { ASSERT_TRUE(unit.set_device_info(tag, type, values)); };
}
std::function<void(FramedUnit&)> capability(std::vector<BYTE> bytes) {
  return [=](FramedUnit& unit) { unit.set_capability(bytes); };
}

// A 64 x 64 area at the given dpi, 300 unless asked, with the builder's default method; cases that
// need a feeder set the method on top of it.
ScanParam flatbed(BYTE mode, WORD dpi = 300) { return ScanParamBuilder().mode(mode).area(64, 64, dpi).build(); }

class DriverFamilyDovrin : public DovrinTest {};

// The capability bytes 21 01 leave bit 0x08 clear (0x21 & 0x08 is 0), so the black background
// quirk stays 0 until the next start sets 0x29.
TEST_F(DriverFamilyDovrin, StartUpReadsTheDeviceDescription) {
  start_v30();
  EXPECT_NE(dynamic_cast<CDovrin*>(&ScannerPeer::scanner()), nullptr);
  const std::string log = log_text();
  EXPECT_NE(log.find("DeviceInformation from FW:"), std::string::npos);
  EXPECT_NE(log.find("(XResolution)"), std::string::npos);
  EXPECT_NE(log.find("DeviceCapability: 21 01 "), std::string::npos);
  EXPECT_EQ(ScannerPeer::quirks().bDeviceUseBlackBackground, 0u);
  stop_units();

  // Capability bit 0x08: a missing background is filled black.
  start_v30(capability({0x29, 0x01}));
  EXPECT_EQ(ScannerPeer::quirks().bDeviceUseBlackBackground, 1u);
  stop_units();

  // The class's own read of the stream fails (the listing and the INQUIRY
  // read it before): the start fails with the device's error.
  FramedUnit& unit = plug();
  ASSERT_TRUE(SelectDevice("usb:0x1e5a:0x2300"));
  // The fault is aimed past the two earlier readers of the same stream, so only CDovrin's own read
  // gets the failing status.
  fault(unit, "status 2500 at 1001:1 nth 3");
  EXPECT_FALSE(InitializeDriver());
  // The device's status comes back as the driver's error code unchanged: 2500 in, 2500 out.
  EXPECT_EQ(gErrorCode, 2500u);
  EXPECT_NE(log_text().find("CDovrin::InitializeDriver Read DeviceInformation size error=2500"), std::string::npos);
}

// A stream that ends before the length its size query gave is not decoded
// over memory the device never filled: the read fails with 129.
TEST_F(DriverFamilyDovrin, StreamsShorterThanTheirAnnouncedLengthAreRefused) {
  FramedUnit& unit = plug();
  ASSERT_TRUE(SelectDevice("usb:0x1e5a:0x2300"));
  unit.announce_device_info_length(4096);
  EXPECT_FALSE(InitializeDriver());
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  EXPECT_NE(log_text().find("Data phase shorter than the length asked at command 0x1001"), std::string::npos);
  stop_units();

  // The same length check guards the NVRAM read of a unit that started normally; a short data
  // phase there also ends in kErrNoDevice.
  FramedUnit& nvram = start_v30();
  nvram.announce_nvram_length(4096);
  NvmData data{};
  EXPECT_FALSE(ReadNVMData(&data));
  EXPECT_EQ(gErrorCode, kErrNoDevice);
}

TEST_F(DriverFamilyDovrin, AbilityCarriesTheStreamsTextsAndTheHalftones) {
  // The model text is 32 characters; ModelName keeps its first 20 ("Corvane V30 Multifun" is
  // exactly 20), compared by sizeof so no terminator is needed.
  start_v30([](FramedUnit& unit) { unit.set_device_info_text(2, "Corvane V30 Multifunction Office"); });
  ScannerAbilityEx ability{};
  ASSERT_TRUE(GetScannerAbilityEx(&ability)) << gErrorCode;
  EXPECT_EQ(std::string(ability.VendorName, 6), "CORVEX");
  // Byte 6 ends the six-character vendor name, so the field reads as a C string.
  EXPECT_EQ(ability.VendorName[6], '\0');
  EXPECT_EQ(std::string(ability.ModelName, sizeof ability.ModelName), "Corvane V30 Multifun");  // 20 bytes at most
  EXPECT_EQ(std::string(ability.FirmwareVersion), "1.02");
  EXPECT_EQ(ability.HalftoneNum, 4);
  EXPECT_EQ(ability.ErrorDiffusionNum, 1);
  // One index per halftone, numbered 1 to HalftoneNum.
  EXPECT_EQ(std::vector<BYTE>(ability.HalftoneIndex, ability.HalftoneIndex + 4), (std::vector<BYTE>{1, 2, 3, 4}));
}

TEST_F(DriverFamilyDovrin, RequestsTheDeviceCannotScanAreRefused) {
  // 60000 pixels of 72 bits each make a 540000-byte device line, which the request check refuses
  // as a bad parameter.
  ScanParam wide = ScanParamBuilder().mode(kScanModeColor).bits(72).window(60000, 64).pixels(60000, 64).build();
  wide.Xres = wide.YRes = 300;
  struct Case {
    const char* name;
    std::function<void(FramedUnit&)> before;
    ScanParam request;
    DWORD error;
    // Left null, the case checks no log text, only the error code.
    const char* line = nullptr;  // in the log
  } cases[] = {
      {"no paper", {}, ScanParamBuilder(flatbed(kScanModeColor)).method(kScanMethodFeederFront).build(), kErrNoPaper},
      {"transparency",
       {},
       ScanParamBuilder(flatbed(kScanModeColor)).method(kScanMethodTransparency).build(),
       kErrAccessoryNotReady},
      {"no colour mode", info(10, 106, {0, 4}), flatbed(kScanModeColor), kErrNotSupported,
       " #### Device no COLOR mode! ###"},
      {"no grey mode", info(10, 106, {0, 5}), flatbed(kScanModeGray), kErrNotSupported,
       " #### Device no gray mode! Driver does not support Color To Gray! ###"},
      {"no X resolutions", [](FramedUnit& u) { u.remove_device_info(7); }, flatbed(kScanModeColor), kErrNotSupported,
       " ####### Dovrin DeviceInfo unsupported Tag(0x0007) ##########"},
      {"no Y resolutions",
       [](FramedUnit& u) {
         // With capability 0x23 the unit keeps a Y resolution list of its own; removing tag 8
         // empties it, so even 300 dpi has no Y match.
         u.remove_device_info(8);
         u.set_capability({0x23, 0x01});
       },
       flatbed(kScanModeColor), kErrNotSupported, " ##### YRes (300) not supported #### "},
      {"a device line too long to read", {}, wide, kErrBadParameter},
      {"a device line of nothing",
       {},
       ScanParamBuilder(flatbed(kScanModeColor)).pixels(0, 64).build(),
       kErrBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own unit with its own hook, so a changed DeviceInformation never
    // carries into the next case.
    FramedUnit& unit = start_v30(c.before);
    ScanParam p = c.request;
    EXPECT_FALSE(SetScanParameter(&p));
    EXPECT_EQ(gErrorCode, c.error);
    if (c.line != nullptr) {
      EXPECT_NE(log_text().find(c.line), std::string::npos);
    }
    // Nothing was sent for a page.
    EXPECT_EQ(count(unit, kFnWindow), 0u);
    // The job still ends within the bound after its parameters were refused.
    EXPECT_TRUE(bounded(EndScanJob));
    stop_units();
  }
}

// Seconds the driver clock reports; only the test moves it, so the lamp hold is checked without
// waiting.
int64_t g_now = 1'000'000;
int64_t fake_seconds() { return g_now; }

TEST_F(DriverFamilyDovrin, ALampNotReadyRefusesTheRequestAndIsHeldForASecond) {
  set_driver_clock({fake_seconds, nullptr});
  FramedUnit& unit = start_v30();
  ScanParam p = flatbed(kScanModeColor);
  // Off: switched on, and refused while it warms.
  unit.set_warm_up(std::chrono::hours(1));
  // An off lamp is switched on by the request itself, which the unit shows as warming.
  unit.set_lamp(devsim::FramedLamp::off);
  EXPECT_FALSE(SetScanParameter(&p));
  EXPECT_EQ(gErrorCode, kErrLampNotReady);
  EXPECT_EQ(unit.lamp(), devsim::FramedLamp::warming);
  // Warming: the answer is held for the hold time without asking again.
  unit.clear_log();
  EXPECT_FALSE(SetScanParameter(&p));
  EXPECT_EQ(gErrorCode, kErrLampNotReady);
  // The lamp is on now, but the held warming answer still refuses the request, and the log shows a
  // single lamp query for both refusals.
  unit.set_lamp(devsim::FramedLamp::on);
  EXPECT_FALSE(SetScanParameter(&p));
  EXPECT_EQ(count(unit, kFnLampStatus), 1u);
  // Moving the clock two seconds past the one-second hold makes the driver ask again (count 2),
  // see the lamp on and accept.
  g_now += 2;
  EXPECT_TRUE(SetScanParameter(&p)) << gErrorCode;
  EXPECT_EQ(count(unit, kFnLampStatus), 2u);
  EXPECT_TRUE(bounded(EndScanJob));
}

TEST_F(DriverFamilyDovrin, AcceptedRequestsArePlannedAgainstTheStream) {
  ScanParam half_y = ScanParamBuilder().mode(kScanModeColor).area(64, 64, 600).build();
  half_y.ExtScanParam = 0x0020;
  struct Case {
    const char* name;
    std::function<void(FramedUnit&)> before;
    ScanParam request;
    WORD xres, yres;  // the device's
    BYTE mode, filter;
    // Whether the host scales the page, makes line art from grey, or makes the halftone pattern
    // from grey.
    bool scaled, lineart, halftone;
  } cases[] = {
      {"offered as asked", {}, flatbed(kScanModeColor), 300, 300, kScanModeColor, 0, false, false, false},
      {"nearest resolution", {}, flatbed(kScanModeColor, 400), 300, 300, kScanModeColor, 0, true, false, false},
      {"device line art", {}, flatbed(kScanModeLineArt), 300, 300, kScanModeLineArt, 0, false, false, false},
      {"line art through grey", info(10, 106, {4, 5}), flatbed(kScanModeLineArt), 300, 300, kScanModeGray, 0, true,
       true, false},
      {"halftone through grey", {}, flatbed(kScanModeHalftone), 300, 300, kScanModeGray, 0, true, false, true},
      {"600 x 300", capability({0x23, 0x01}), half_y, 600, 300, kScanModeColor, 0, true, false, false},
      // Without grey code 4 the device's grey needs a filter.
      {"filter 2", info(10, 106, {0, 2, 5}), flatbed(kScanModeLineArt), 300, 300, kScanModeLineArt, 2, false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_v30(c.before);
    ScanParam p = c.request;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    // The parameters the driver planned for the device, as opposed to the application's request in
    // c.request.
    const ScanParam& fw = ScannerPeer::fw();
    EXPECT_EQ(fw.Xres, c.xres);
    EXPECT_EQ(fw.YRes, c.yres);
    EXPECT_EQ(fw.ScanMode, c.mode);
    EXPECT_EQ(fw.ColorFilter, c.filter);
    EXPECT_EQ(ScannerPeer::scaled() != 0, c.scaled);
    EXPECT_EQ(ScannerPeer::hostLineart() != 0, c.lineart);
    EXPECT_EQ(ScannerPeer::hostHalftone() != 0, c.halftone);
    if (c.scaled) {
      // Each axis at its own rate: the application's lines come out.
      const auto& scale = ScannerPeer::scale();
      EXPECT_EQ(scale.dwDesLine, c.request.LineNum);
      // The Y rate is the device's line count over the asked lines, so a device that scans half
      // the asked lines gives 0.5 and the scaler restores LineNum.
      EXPECT_DOUBLE_EQ(scale.dYRate, static_cast<double>(ScannerPeer::lineCount(fw)) / c.request.LineNum);
    }
    EXPECT_TRUE(bounded(EndScanJob));
    stop_units();
  }
}

}  // namespace
}  // namespace cmddriver::testing
