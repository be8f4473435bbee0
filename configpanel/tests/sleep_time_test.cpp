// The device page's sleep time over the real stack: the property sheet's
// page 0 on the service over the emulator. A sleep time the scanner takes
// reaches its NVM; one it refuses, or one sent while it is unplugged, is
// said, and the page shows what the scanner still holds.
#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <string>
#include <vector>

#include "configpanel/testing/recording_hal_install.h"
#include "modal_boxes.h"
#include "panel_stack_fixture.h"
#include "platform/wide_string.h"
#include "service/testing/running_service_fixture.h"
#include "sheet_host.h"

namespace configpaneltest {
namespace {

class SleepTimeTest : public PanelStackTest {
 protected:
  void SetUp() override {
    PanelStackTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_THROW(recordinghal::install());
    panelhost::PanelOptions options;
    options.sheet = true;
    options.hal_class = recordinghal::class_text();
    ASSERT_EQ(sheet_.Load(options), std::nullopt);
  }

  // Makes the device page; its sleep box.
  void MakePage() {
    const std::u16string hal = platform::to_utf16(recordinghal::class_text());
    const std::u16string device = platform::to_utf16(InstanceValue("HAL_CLSID"));
    ASSERT_TRUE(sheet_.CreatePage(0, hal.c_str(), device.c_str()));
    page_ = sheet_.page_widget(0);
    ASSERT_TRUE(page_);
    minutes_ = page_->findChild<QSpinBox*>("m_panelCfgAboutPwrSaveVal");
    ASSERT_TRUE(minutes_);
  }

  // Asks for `minutes` with the set button; the texts of the boxes shown.
  std::vector<QString> Set(int minutes, size_t boxes_expected) {
    minutes_->setValue(minutes);
    ModalBoxes boxes(std::vector<QMessageBox::StandardButton>(boxes_expected, QMessageBox::Ok));
    page_->findChild<QPushButton*>("m_panelCfgAboutBtnSetTimeout")->click();
    std::vector<QString> texts;
    for (const ModalBoxRecord& box : boxes.boxes()) texts.push_back(box.text);
    return texts;
  }

  panelhost::SheetHost sheet_;
  QWidget* page_ = nullptr;
  QSpinBox* minutes_ = nullptr;
};

TEST_F(SleepTimeTest, ASleepTimeTheScannerDidNotTakeIsSaidAndTheOldOneShows) {
  ASSERT_NO_FATAL_FAILURE(MakePage());
  ASSERT_EQ(NvmValue(emulator_, kNvmSleepTime), 15);
  EXPECT_EQ(Set(20, 0), std::vector<QString>{});
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 20);
  EXPECT_EQ(minutes_->value(), 20);

  // The scanner refuses the NVM write.
  ASSERT_EQ(emulator_.ctl("fault sense 5 24 00 at 2A:A2").exit_code, 0);
  EXPECT_EQ(Set(30, 1), std::vector<QString>{"The scanner did not take the sleep time."});
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 20);
  EXPECT_EQ(minutes_->value(), 20);
  ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);

  ASSERT_EQ(emulator_.ctl("unplug").exit_code, 0);
  ASSERT_TRUE(servicetest::WaitFor([&] { return servicetest::PresentEvent(emulator_.path()) == 0; }, 10000));
  EXPECT_EQ(Set(40, 1), std::vector<QString>{"No connection with device"});
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 20);
}

// A sleep time beyond the form's 1 to 60 minutes shows as it is, and a set
// without a change keeps it.
TEST_F(SleepTimeTest, ASleepTimeBeyondTheBoxShowsAndStays) {
  ASSERT_EQ(emulator_.ctl("nvm poke 71 78").exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(MakePage());
  EXPECT_EQ(minutes_->value(), 120);
  EXPECT_EQ(Set(120, 0), std::vector<QString>{});
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 120);
  EXPECT_EQ(Set(45, 0), std::vector<QString>{});
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 45);
  EXPECT_EQ(minutes_->maximum(), 60) << "the box's own range again";
}

}  // namespace
}  // namespace configpaneltest
