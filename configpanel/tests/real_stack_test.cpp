// The module base and its driver page over the real stack: the installed
// scanner service (its scanner object created out of process, opened with
// code 14) over the emulator, and the in-process client paired with the
// sheet-feeder stand-in, whose merged settings carry a media sensor. The
// sleep time applied through the settings binding is found in the
// emulator's NVM.
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtWidgets/QSpinBox>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "inproc/testing/partner_stand_in.h"
#include "mk900/device_ids.h"
#include "module_fixture.h"
#include "panel_stack_fixture.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/device/still_image_registry.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "qt_application.h"
#include "service/testing/log_capture.h"
#include "service/testing/running_service_fixture.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

// Runs a driver page against the installed service and the emulator, and reads its results back
// from the device key, the model folder's HWProps.ini, the emulator's NVM and the service log.
// RealStackTest builds each page as a TestModule parented to host_ and reporting to changes_, and
// keeps MK900_ADMIN set to "elevated" from SetUp to TearDown. The test attaches a scanner object
// with setModule_Instance, sends CC_OPEN before other control codes succeed, and sends CC_CLOSE
// before the page and the object are dropped. FileText returns a file's bytes unchanged, so the
// INI comparison also checks the CRLF line ends.
std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RealStackTest : public servicetest::RunningServiceTest {
 protected:
  // The comma expression runs TestApplication() first and passes nullptr as the parent, so the
  // application it sets up exists before host_ is built; a QWidget cannot be created without one.
  RealStackTest() : host_((TestApplication(), nullptr)) {}

  void SetUp() override {
    RunningServiceTest::SetUp();
    if (HasFatalFailure()) return;
    // Overwrites any value already set; TearDown removes it again before the base teardown, in the
    // reverse of this order.
    setenv("MK900_ADMIN", "elevated", 1);
  }
  void TearDown() override {
    unsetenv("MK900_ADMIN");
    RunningServiceTest::TearDown();
  }

  std::unique_ptr<TestModule> DriverPage(const std::string& hal_clsid) {
    // The page gets no scanner object here; callers attach one with setModule_Instance before
    // sending control codes.
    auto page = std::make_unique<TestModule>(&host_, 1, &changes_, &ChangeRecorder::Callback);
    QString guid = QString::fromStdString(hal_clsid);
    // The device-key checks in the test run right after this call, and this CLSID is the only
    // device input the page is given.
    page->setGuid(guid);
    return page;
  }

  static HRESULT Send(TestModule& module, LONG code, const std::u16string& in = {}) {
    platform::Bstr input(in);
    platform::Bstr out;
    // An empty input goes out as a null BSTR rather than an empty one; the output document lands
    // in a local and is discarded, and the last two arguments are null.
    return module.SendHALControl(code, in.empty() ? nullptr : input.get(), out.out(), nullptr, nullptr);
  }

  TestDataHome data_home_{root_.path()};
  QWidget host_;
  ChangeRecorder changes_;
};

TEST_F(RealStackTest, ModuleBaseAndDriverPageOverTheServiceAndTheCombinedScanner) {
  servicetest::LogCapture log(u"MK900QP", TestModule::kFeature);
  const std::string hal_clsid = InstanceValue("HAL_CLSID");
  ASSERT_FALSE(hal_clsid.empty());

  // The device key of the installed instance.
  std::unique_ptr<TestModule> page = DriverPage(hal_clsid);
  // The installed instance is expected as subkey 0000 under the still-image class key.
  EXPECT_EQ(page->m_strDeviceKeyPath, platform::to_utf16(std::string(platform::kStillImageClassKey) + "\\0000"));
  EXPECT_EQ(page->m_strFriendlyName, platform::to_utf16(InstanceValue("FriendlyName")));
  EXPECT_EQ(page->m_strHalModel, platform::to_utf16(mk900::kHalModel));
  const fs::path model_folder = platform::SystemRoot::program_files_dir() / "Halvorn" / "MK900";
  // The expected folder carries a trailing "/" that fs::path's string() does not add.
  EXPECT_EQ(page->m_strModelFolder, platform::to_utf16(model_folder.string() + "/"));
  EXPECT_TRUE(page->WriteDeviceKeyString(u"COLOR_QA", u"Office sRGB"));
  EXPECT_EQ(page->ReadDeviceKeyString(u"COLOR_QA"), u"Office sRGB");
  EXPECT_EQ(InstanceValue("COLOR_QA"), "Office sRGB");
  EXPECT_EQ(page->ReadDeviceKeyString(u"NoSuchValue"), u"");
  DWORD number = 0;
  EXPECT_TRUE(page->WriteDeviceKeyDWORD(u"ConfigTest", 0x1234));
  EXPECT_TRUE(page->ReadDeviceKeyDWORD(u"ConfigTest", &number));
  EXPECT_EQ(number, 0x1234u);
  // COLOR_QA holds a string, so reading it as a DWORD fails.
  EXPECT_FALSE(page->ReadDeviceKeyDWORD(u"COLOR_QA", &number));

  // The service's scanner object, not yet opened, then opened.
  platform::ComPtr<IQRMHAL> service = CreateServiceObject();
  ASSERT_TRUE(service);
  page->setModule_Instance(service.get());
  // Before CC_OPEN the service object refuses GET_CURRENT with QRMHAL_LLD_FAILED.
  EXPECT_EQ(Send(*page, QRMHAL_CC_GET_CURRENT), QRMHAL_LLD_FAILED);
  ASSERT_EQ(Send(*page, QRMHAL_CC_OPEN), S_OK);
  EXPECT_EQ(Send(*page, QRMHAL_CC_GET_SUPPORTED), S_OK);
  // Drains the lines logged so far, so the next Take holds only what the null-output call logs.
  log.Take();
  EXPECT_EQ(page->SendHALControl(QRMHAL_CC_GET_SUPPORTED, nullptr, nullptr, nullptr, nullptr), S_OK);
  const std::vector<std::string> lines = log.Take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    // rfind at position 0 is a starts-with test for the level-2 line about the dropped <Scanner
    // document.
    return line.rfind("2|SendHALControl losing orphaned XML output: <Scanner", 0) == 0;
  }));

  // The MK900's own document has no media sensor: no auto transfer.
  ASSERT_FALSE(fs::exists(model_folder / "HWProps.ini"));
  // The file is checked absent first, so what is compared below was written by SaveDriverSettings
  // alone.
  page->LoadDriverSettings();
  EXPECT_TRUE(Control(*page, "m_chkDriversTWAINAutoXfer")->isHidden());
  Control(*page, "m_chkDriversLock")->setChecked(true);
  Control(*page, "m_chkDriversTWAINRememberCompression")->setChecked(true);
  EXPECT_EQ(page->SaveDriverSettings(), 1);
  // Only the two boxes checked above read 1; every other key is 0 and the profile is @Last@used@.
  EXPECT_EQ(FileText(model_folder / "HWProps.ini"),
            "[TWAIN]\r\n"
            "EMULATE_WIA_1_0=0\r\n"
            "DEFAULT_WIA_UI=0\r\n"
            "TWAIN_AutoXfer=0\r\n"
            "TWAIN_AutoClose=0\r\n"
            "TWAIN_ForceUILess=0\r\n"
            "TWAIN_ProfileOverrides=0\r\n"
            "TWAIN_EndUserCompression=0\r\n"
            "TWAIN_RememberCompression=1\r\n"
            "TWAIN_FailOpenNotPresent=0\r\n"
            "DriversSettingsLock=1\r\n"
            "TWAIN_Seq_Unsupport=0\r\n"
            "DriversProfile=@Last@used@\r\n");

  // The sleep time through the settings binding reaches the device's NVM.
  QSpinBox sleep;
  // The range must cover 37 before setValue, or the spin box would clamp it.
  sleep.setRange(0, 1000);
  sleep.setValue(37);
  QSignalSpy emitted(page.get(), &TestModule::moduleSettingsHaveChanged);
  // A delay of -1 applies at once instead of queueing, and the final true makes the change emit
  // moduleSettingsHaveChanged exactly once.
  EXPECT_EQ(page->ApplyRangeWidget("/Scanner/HardwareSettings/SleepTimeout", &sleep, -1, true), S_OK);
  EXPECT_EQ(emitted.count(), 1);
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 37);
  EXPECT_EQ(Send(*page, QRMHAL_CC_CLOSE), S_OK);
  page.reset();
  service.reset();

  // The combined scanner: the in-process client opened without
  // DoNotCombine pairs with the partner, whose media sensor shows the box.
  const partnertest::PartnerStandIn partner = partnertest::PartnerStandIn::install();
  const CLSID inproc = platform::parse_guid(InstanceValue("INPROC_CLSID")).value();
  platform::ComPtr<IQRMHAL> client;
  ASSERT_EQ(CoCreateInstance(inproc, nullptr, CLSCTX_INPROC_SERVER, IID_IQRMHAL, client.put_void()), S_OK);
  std::unique_ptr<TestModule> combined = DriverPage(hal_clsid);
  combined->setModule_Instance(client.get());
  // The open input names only the HAL CLSID, with no DoNotCombine, so the client pairs with the
  // partner.
  ASSERT_EQ(Send(*combined, QRMHAL_CC_OPEN, u"<HAL_CLSID>\r\n\t" + platform::to_utf16(hal_clsid) + u"\r\n</HAL_CLSID>"),
            S_OK);
  platform::Bstr merged;
  ASSERT_EQ(combined->SendHALControl(QRMHAL_CC_GET_SUPPORTED, nullptr, merged.out(), nullptr, nullptr), S_OK);
  // The merged document names a Sensor item, which the MK900's own document lacks.
  EXPECT_NE(merged.str().find(u"Name=\"Sensor\""), std::u16string::npos);
  combined->LoadDriverSettings();
  // With the sensor present the auto-transfer box is shown and enabled, unlike on the service
  // object's page above.
  EXPECT_FALSE(Control(*combined, "m_chkDriversTWAINAutoXfer")->isHidden());
  EXPECT_TRUE(Control(*combined, "m_chkDriversTWAINAutoXfer")->isEnabled());
  EXPECT_EQ(Send(*combined, QRMHAL_CC_CLOSE), S_OK);
}

}  // namespace
}  // namespace configpaneltest
