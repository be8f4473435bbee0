// The power timers at open, with the fake command driver reporting a device
// that has a power-off timer and settings that carry its range; the NVM
// block of a failed read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/xml_store.h"
#include "lld/control_codes.h"
#include "lld/lld_error.h"
#include "lld/scanner_configuration.h"
#include "lld_fixture.h"
#include "platform/registry.h"
#include "settings_fixture.h"

namespace {

using namespace lld;
using lldtest::LldTest;

constexpr DWORD kPowerOffTimer = 0xA00;

// The supported settings with a power-off time beside the sleep time.
std::u16string SettingsWithOffTimeout() {
  std::u16string text = lldtest::LibrarySupportedSettings();
  text.insert(text.find(u"<PowerSupply>"),
              u"<OffTimeout><Range><Value Minimum=\"0\" Maximum=\"480\" Step=\"1\" Default=\"240\">240</Value>"
              u"</Range></OffTimeout>");
  return text;
}

class PowerTimerTest : public LldTest {
 protected:
  template <class Record>
  void WriteBlock(const char* name, const Record& record) {
    std::ofstream(platform::SystemRoot::root() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(&record), sizeof(record));
  }
  void WriteDevice(WORD sleep, WORD power_off) {
    ScannerAbilityEx inquiry = lldtest::TestInquiry();
    inquiry.ScannerCapability3 = kPowerOffTimer;
    WriteBlock(fake_driver::kInquiryFile, inquiry);
    NvmData nvm = lldtest::TestNvm();
    nvm.PowerSavingTime = sleep;
    SetNvmPowerOffTime(nvm, power_off);
    WriteBlock(fake_driver::kNvmFile, nvm);
  }
  void SetMachineValue(const char* key_path, const char* name, const std::string& text) {
    platform::RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, key_path), ERROR_SUCCESS);
    ASSERT_EQ(key.set_string(name, text), ERROR_SUCCESS);
  }
  void Configure(const std::string& line) {
    std::ofstream(platform::SystemRoot::root() / fake_driver::kConfigFile, std::ios::trunc) << line << '\n';
  }
  // The power-off times the fake was sent, in order; the log starts anew.
  std::vector<std::string> PowerOffWrites() {
    const auto file = platform::SystemRoot::root() / fake_driver::kLogFile;
    std::vector<std::string> writes;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SendPowerOffTime ", 0) == 0) writes.push_back(line.substr(17));
    }
    in.close();
    std::filesystem::remove(file);
    return writes;
  }
  // Opens and closes once; the open must succeed.
  void OpenAndClose() {
    void* handle = Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(Close(handle).ok);
  }
};

TEST_F(PowerTimerTest, PowerOffTimeFollowsLocationRegistryAndSleepTime) {
  lldtest::SupportedSettingsOverride settings(SettingsWithOffTimeout());
  struct Case {
    const char* name;
    const char* nation;  // null: no location
    bool disable;
    WORD sleep, power_off;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"United States keeps 0", "244", false, 15, 0, {}},
      {"Europe raises 0 to 30", "84", false, 15, 0, {"30"}},
      {"never before the sleep time", "84", false, 45, 0, {"45"}},
      {"above the maximum", "244", false, 15, 500, {"480"}},
      {"unknown location counts as other", nullptr, false, 15, 0, {"30"}},
      {"disabled forces 0", "84", true, 15, 120, {"0"}},
      {"disabled and 0 writes nothing", "84", true, 15, 0, {}},
  };
  for (const Case& c : cases) {
    platform::RegKey(HKEY_LOCAL_MACHINE).delete_key("Control Panel");
    platform::RegKey(HKEY_LOCAL_MACHINE).delete_key("software\\halvorn");
    if (c.nation) SetMachineValue("Control Panel\\International\\Geo", "Nation", c.nation);
    if (c.disable) {
      platform::RegKey key;
      ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "software\\halvorn"), ERROR_SUCCESS);
      ASSERT_EQ(key.set_dword("DisablePowerOff", 1), ERROR_SUCCESS);
    }
    WriteDevice(c.sleep, c.power_off);
    PowerOffWrites();
    OpenAndClose();
    EXPECT_EQ(PowerOffWrites(), c.written) << c.name;
  }
}

TEST_F(PowerTimerTest, NoPowerOffTimerNoWrite) {
  lldtest::SupportedSettingsOverride settings(SettingsWithOffTimeout());
  SetMachineValue("Control Panel\\International\\Geo", "Nation", "84");
  WriteDevice(15, 0);
  ScannerAbilityEx inquiry = lldtest::TestInquiry();  // no power-off bits
  WriteBlock(fake_driver::kInquiryFile, inquiry);
  PowerOffWrites();
  OpenAndClose();
  EXPECT_TRUE(PowerOffWrites().empty());
}

// The first open of a process needs the NVM block; later ones take the one
// read before when the device does not give it.
TEST_F(PowerTimerTest, FailedNvmReadUsesTheBlockReadBefore) {
  WriteDevice(15, 0);
  Configure("fail=ReadNVMData");
  EXPECT_EQ(Open(), nullptr);
  Configure("");
  OpenAndClose();
  Configure("fail=ReadNVMData");
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  BSTR out = nullptr;
  ASSERT_TRUE(Call(handle, QRMHAL_CC_GET_SUPPORTED, nullptr, &out).ok);
  EXPECT_EQ(lldtest::CountNodes(platform::Bstr(out).str(), u"//SerialNumber[.=\"ab12\"]"), 1);
  SysFreeString(out);
  EXPECT_TRUE(Close(handle).ok);
}

}  // namespace

namespace {

// A settings change whose timer the device does not take, or that cannot
// lock the scanner to write it, leaves settings and NVM copy as they were.
TEST_F(PowerTimerTest, RefusedTimerWriteRestoresSettingsAndNvmCopy) {
  lldtest::SupportedSettingsOverride settings(SettingsWithOffTimeout());
  WriteDevice(15, 240);
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  const auto hardware = [](const char16_t* name, const char16_t* value) {
    return u"<Scanner><HardwareSettings><" + std::u16string(name) + u"><Range><Value>" + value + u"</Value></Range></" +
           name + u"></HardwareSettings></Scanner>";
  };
  const auto set = [&](void* device, const std::u16string& document) {
    platform::Bstr text(document);
    return Call(device, QRMHAL_CC_SET_CURRENT, text.get());
  };
  // The text at `path` of the document a code answers with.
  const auto answer_at = [&](DWORD code, const char16_t* path) {
    BSTR out = nullptr;
    EXPECT_TRUE(Call(handle, code, nullptr, &out).ok);
    MSXML6StoreSTL store;
    std::u16string text;
    store.LoadFromString(platform::Bstr(out).str().c_str());
    SysFreeString(out);
    store.SeekRoot();
    store.GetValue(path, text);
    return text;
  };
  const auto text_at = [&](const char16_t* path) { return answer_at(QRMHAL_CC_GET_CURRENT, path); };
  // The NVM copy shows in the information document when the device's block
  // cannot be read.
  const auto cached = [&](const char16_t* element) {
    Configure("fail=ReadNVMData");
    const std::u16string text = answer_at(QRMHAL_CC_INFO, element);
    Configure("");
    return text;
  };
  struct Case {
    const char* name;
    const char16_t* setting;
    const char16_t* value;
    const char* fail;
  };
  const Case cases[] = {
      {"sleep time refused", u"SleepTimeout", u"30", "fail=SetPowerSavingTime"},
      {"power-off time refused", u"OffTimeout", u"300", "fail=SendPowerOffTime"},
  };
  for (const Case& c : cases) {
    Configure(c.fail);
    EXPECT_FALSE(set(handle, hardware(c.setting, c.value)).ok) << c.name;
    Configure("");
    EXPECT_EQ(text_at(u"//SleepTimeout/Range/Value"), u"15") << c.name;
    EXPECT_EQ(text_at(u"//OffTimeout/Range/Value"), u"240") << c.name;
    EXPECT_EQ(cached(u"/QRMScanner/PowerSaveTimeout"), u"15") << c.name;
    EXPECT_EQ(cached(u"/QRMScanner/PowerOffTimeout"), u"240") << c.name;
  }
  // Another device object holds the scanner: only the power-off time
  // changes, and the lock for its write times out.
  void* other = Open();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(Lock(other, 0).ok);
  const lldtest::Reply busy = set(handle, hardware(u"OffTimeout", u"300"));
  EXPECT_EQ(busy.result, lldtest::ResultOf(LLD_E_IN_USE, LLDErrorText(LLD_E_IN_USE)));
  EXPECT_EQ(text_at(u"//OffTimeout/Range/Value"), u"240");
  ASSERT_TRUE(Call(other, LLD_CC_UNLOCK).ok);
  EXPECT_EQ(cached(u"/QRMScanner/PowerOffTimeout"), u"240");
  // Taken: written once.
  PowerOffWrites();
  EXPECT_TRUE(set(handle, hardware(u"OffTimeout", u"300")).ok);
  EXPECT_EQ(PowerOffWrites(), std::vector<std::string>{"300"});
  EXPECT_EQ(cached(u"/QRMScanner/PowerOffTimeout"), u"300");
}

}  // namespace
