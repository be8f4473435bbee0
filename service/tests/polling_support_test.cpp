// What the button poller uses of a scanner object: its own device open and
// close, and the machine's button and sleep settings.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

class PollingSupportTest : public FaultLldTest {
 protected:
  void SetDword(const std::string& key, const std::string& name, DWORD value) {
    platform::RegKey opened;
    ASSERT_EQ(opened.create(platform::RegRoot::local_machine, "Software\\Halvorn\\MK900" + key), ERROR_SUCCESS);
    ASSERT_EQ(opened.set_dword(name, value), ERROR_SUCCESS);
  }

  NoParent parent_;
};

TEST_F(PollingSupportTest, OwnOpenAndCloseOfThePoller) {
  Script({"0x48000004 out=5600000000000000"});
  // The base class opens nothing for polling.
  CQRMHALScannerBase base(&parent_, kFaultPath, kLLDName, u"", true);
  EXPECT_FALSE(base.OpenForPolling());
  EXPECT_TRUE(TakeCalls().empty());

  CQRMHALScanner scanner(&parent_, kFaultPath, kLLDName, u"", true);
  EXPECT_TRUE(scanner.OpenForPolling());
  EXPECT_TRUE(scanner.OpenForPolling());  // open already: no second open
  scanner.CloseForPolling();
  EXPECT_FALSE(scanner.IsOpened());
  const std::string path = "\\\\?\\usb#vid_f4a1&pid_f900#FAULT#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"Control word=0x48000004 handle=0 xml_in=" + path + " xml_out=0 in=null out=8",
                                      "Control word=0x90000018 handle=56 xml_in=null xml_out=0 in=24800000 out=null",
                                      "Control word=0x80000005 handle=56 xml_in=null xml_out=0 in=null out=null"}));
  // Failures are ignored; without a handle no closing event is sent.
  Script({"0x48000004 error=32768"});
  EXPECT_FALSE(scanner.OpenForPolling());
  scanner.CloseForPolling();
  EXPECT_EQ(TakeCalls().size(), 1u);
}

TEST_F(PollingSupportTest, ButtonAndSleepSettingsOfTheMachine) {
  CQRMHALScanner scanner(&parent_, kFaultPath, kLLDName, u"", true);
  DWORD extended = 9;
  DWORD maximum = 9;
  EXPECT_EQ(scanner.GetDisableButtons(u"MK900"), 0u);
  EXPECT_FALSE(scanner.GetExtendedSleepTime(u"MK900", extended, maximum));
  EXPECT_EQ(extended, 0u);

  SetDword("", "DisableButtons", 0x10001);
  EXPECT_EQ(scanner.GetDisableButtons(u"MK900"), 0x10001u);
  SetDword("\\SleepTime", "ExtendedSleepTime", 480);
  SetDword("\\SleepTime", "Max", 240);
  SetDword("\\SleepTime", "Min", 15);
  EXPECT_FALSE(scanner.GetExtendedSleepTime(u"MK900", extended, maximum));  // Min differs from Max
  EXPECT_EQ(extended, 0u);
  SetDword("\\SleepTime", "Min", 240);
  EXPECT_TRUE(scanner.GetExtendedSleepTime(u"MK900", extended, maximum));
  EXPECT_EQ(extended, 480u);
  EXPECT_EQ(maximum, 240u);
}

}  // namespace
}  // namespace servicetest
