// The scanner object driven as its COM object is, in this process, against
// mk900-devsim through the real low-level driver and command driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "platform/process.h"
#include "platform/wide_string.h"
#include "service/testing/lld_holder.h"
#include "service/testing/log_capture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

const char16_t kLamp[] = u"//Item[@ID=\"Lamp20\"]";
const char16_t kFlatbedCount[] = u"/QRMScanner/FlatbedScanCount";

bool Contains(const platform::Bstr& text, std::u16string_view part) {
  return text.view().find(part) != std::u16string_view::npos;
}

class EmulatorSessionTest : public EmulatorServiceTest {
 protected:
  ControlCall WithValue(LONG code, const char16_t* xml, ULONG value, platform::Variant* out = nullptr) {
    platform::Variant in{value};
    platform::Variant ignored;
    return CallControl(object_.get(), code, xml, in.get(), out ? out->get() : ignored.get());
  }
  // The device object's state through code 3; -1 when the code fails.
  LONG Status() {
    platform::Variant out{ULONG{0}};
    return WithValue(QRMHAL_CC_STATUS, nullptr, 0, &out).hr == S_OK ? out.get()->lVal : -1;
  }
  std::u16string Info() { return std::u16string(CallControl(object_.get(), QRMHAL_CC_INFO).xml_out.view()); }

  const LONG self_ = static_cast<LONG>(platform::current_process_id());
  platform::ComPtr<IQRMHAL> object_;
};

TEST_F(EmulatorSessionTest, ClientSession) {
  LogCapture log;
  object_ = CreateScannerObject();
  ASSERT_TRUE(object_);
  ASSERT_EQ(CallControl(object_.get(), QRMHAL_CC_OPEN).hr, S_OK);
  LONG status = 5;
  ASSERT_EQ(object_->LockScanner(self_, &status, 1000), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Status(), 2);  // locked

  const ControlCall supported = CallControl(object_.get(), QRMHAL_CC_GET_SUPPORTED);
  EXPECT_EQ(supported.hr, S_OK);
  EXPECT_TRUE(Contains(supported.xml_out, u"<Scanner"));
  const ControlCall current = CallControl(object_.get(), QRMHAL_CC_GET_CURRENT);
  EXPECT_EQ(current.hr, S_OK);
  EXPECT_TRUE(Contains(current.xml_out, u"Mono10"));

  // A value the library adjusts: 12, with its reply logged.
  log.Take();
  const char16_t* too_long =
      u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>300</Value></Range></SleepTimeout>"
      u"</HardwareSettings></Scanner>";
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_SET_CURRENT, too_long).hr, QRMHAL_LLD_FAILED);
  const std::vector<std::string> lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("1|QRMHAL_CC_SET_CURRENT Failed: \"<Result><ErrorCode>32780</ErrorCode>", 0), 0u)
      << lines.back();

  EXPECT_TRUE(Info().find(u"<QRMScanner>") != std::u16string::npos);

  // A button press on the device reaches the button poll.
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  const ControlCall buttons = CallControl(object_.get(), QRMHAL_CC_POLL_BUTTONS);
  EXPECT_EQ(buttons.hr, S_OK);
  EXPECT_TRUE(Contains(buttons.xml_out, u"<Button ID=\"20\"")) << platform::to_utf8(buttons.xml_out.view());

  // The lamp through its control item.
  EXPECT_EQ(WithValue(QRMHAL_CC_CONTROL, kLamp, 0).hr, S_OK);
  EXPECT_EQ(emulator_.ctl("lamp").output, "0\n");
  EXPECT_EQ(WithValue(QRMHAL_CC_CONTROL, kLamp, 1).hr, S_OK);
  EXPECT_NE(emulator_.ctl("lamp").output, "0\n");
  EXPECT_EQ(WithValue(QRMHAL_CC_CONTROL, u"//Item[@ID=\"NoSuchItem\"]", 1).hr, QRMHAL_LLD_FAILED);

  // A counter reset.
  ASSERT_EQ(emulator_.ctl("nvm poke 12 00 00 00 07").exit_code, 0);
  EXPECT_NE(Info().find(u"<FlatbedScanCount>7</FlatbedScanCount>"), std::u16string::npos);
  EXPECT_EQ(WithValue(QRMHAL_CC_RESET_SCANNER_COUNTER, kFlatbedCount, 0).hr, S_OK);
  EXPECT_NE(Info().find(u"<FlatbedScanCount>0</FlatbedScanCount>"), std::u16string::npos);

  // Calibration start and status until it completes.
  const ControlCall started = CallControl(object_.get(), QRMHAL_CC_START_CALIBRATION);
  EXPECT_EQ(started.hr, S_OK);
  EXPECT_TRUE(Contains(started.xml_out, u"<QRMMaintenanceStatus"));
  ControlCall calibration;
  platform::Variant state{ULONG{0}};
  for (int i = 0; i < 1000 && state.get()->ulVal != 5; ++i) {
    calibration = WithValue(QRMHAL_CC_GET_CALIBRATION_STATUS, nullptr, 0, &state);
    ASSERT_EQ(calibration.hr, S_OK);
  }
  EXPECT_EQ(state.get()->ulVal, 5u);
  EXPECT_TRUE(Contains(calibration.xml_out, u"Calibration Complete"));

  EXPECT_EQ(object_->UnlockScanner(&status), S_OK);
  EXPECT_EQ(Status(), 1);  // open
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_EQ(Status(), -1);
  EXPECT_EQ(log.malformed_lines(), 0u);
}

TEST_F(EmulatorSessionTest, CodesTheLibraryDoesNotImplement) {
  object_ = CreateScannerObject();
  ASSERT_EQ(CallControl(object_.get(), QRMHAL_CC_OPEN).hr, S_OK);
  const BYTE bytes[] = {1, 2, 3};
  for (const LONG code : {13, 22, 25, 26, 27, 28, 29, 30, 31}) {
    platform::Variant in{ULONG{1}};
    if (code == QRMHAL_CC_SET_LCD_COLORS) in = platform::Variant(LONGLONG{1});
    if (code == QRMHAL_CC_WRITE_TO_LCD || code == QRMHAL_CC_PASS_THROUGH) in = platform::Variant::from_bytes(bytes);
    platform::Variant out{LONG{0}};
    EXPECT_EQ(CallControl(object_.get(), code, u"0x00000001 0x00000000 0x00000010 ", in.get(), out.get()).hr,
              QRMHAL_LLD_FAILED)
        << code;
  }
  // The library refuses the reset word with a non-zero answer: success.
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_RESET_HARDWARE).hr, S_OK);
  // The built-in supported settings also without a device.
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_GET_SUPPORTED).hr, S_OK);
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_GET_CURRENT).hr, QRMHAL_LLD_FAILED);
}

TEST_F(EmulatorSessionTest, BusyWhileAnotherProcessHoldsTheScanner) {
  object_ = CreateScannerObject();
  ASSERT_EQ(CallControl(object_.get(), QRMHAL_CC_OPEN).hr, S_OK);
  Holder holder(emulator_.path());
  ASSERT_TRUE(holder.holds());

  // The lock waits its time for the scanner and answers 170. While it
  // waits, the device is in that call, so a settings change on the same
  // object is answered busy too.
  HRESULT locked = E_UNEXPECTED;
  std::atomic<bool> waiting{true};
  std::thread lock([&] {
    LONG status = 0;
    locked = object_->LockScanner(self_, &status, 3000);
    waiting = false;
  });
  const char16_t* setting =
      u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>30</Value></Range></SleepTimeout>"
      u"</HardwareSettings></Scanner>";
  bool busy = false;
  while (waiting && !busy) {
    busy = CallControl(object_.get(), QRMHAL_CC_SET_CURRENT, setting).hr == QRMHAL_BUSY;
  }
  lock.join();
  EXPECT_EQ(locked, QRMHAL_BUSY);
  EXPECT_TRUE(busy);
  EXPECT_FALSE(ScannerOf(object_.get())->IsLocked());
}

}  // namespace
}  // namespace servicetest
