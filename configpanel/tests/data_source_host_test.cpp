// The device-settings page as the data-source window shows it (the host of
// mk900-panel, in this process) over the real stack: the in-process client
// of the installed scanner, the scanner service and the emulator. The
// plug-in is loaded from the root's system folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <memory>
#include <string>
#include <vector>

#include "data_source_host.h"
#include "mk900/device_ids.h"
#include "modal_boxes.h"
#include "panel_stack_fixture.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "qt_application.h"
#include "service/testing/lld_holder.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

class DataSourceHostTest : public PanelStackTest {
 protected:
  template <class Widget = QWidget>
  Widget& Find(const char* name) {
    Widget* widget = host_->window().tabs().widget(0)->findChild<Widget*>(name);
    if (!widget) ADD_FAILURE() << "no " << name;
    return *widget;
  }
  QString Text(const char* label) { return Find<QLabel>(label).text(); }
  size_t Changes() const { return host_->window().CountCalls("slotOnModuleChanged", host_->root()); }
  void Click(const char* button) { Find<QPushButton>(button).click(); }

  // The one box an action shows, answered with OK.
  ModalBoxRecord ClickAnsweringTheBox(const char* button) {
    ModalBoxes boxes({QMessageBox::Ok});
    Click(button);
    boxes.Wait();
    return boxes.boxes().empty() ? ModalBoxRecord{} : boxes.boxes().front();
  }

  // The client goes before the service and the apartment do.
  void TearDown() override {
    host_.reset();
    PanelStackTest::TearDown();
  }

  std::unique_ptr<panelhost::DataSourceHost> host_ = std::make_unique<panelhost::DataSourceHost>();
};

// "a, b, c, d" of a file's version.
std::string VersionText(const fs::path& file) {
  const std::optional<platform::FileVersion> version = platform::read_file_version(file);
  if (!version) return "";
  return std::to_string(version->major) + ", " + std::to_string(version->minor) + ", " +
         std::to_string(version->build) + ", " + std::to_string(version->revision);
}

void ExpectErrorBox(const ModalBoxRecord& box, const char* text) {
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, "Error Occurred");
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  EXPECT_EQ(box.defaultButton, QMessageBox::NoButton);
}

TEST_F(DataSourceHostTest, DevicePageShowsAndChangesTheScanner) {
  ASSERT_EQ(emulator_.ctl("nvm poke 12 00 00 04 D2").exit_code, 0);  // 1234 flatbed scans
  const std::optional<std::string> problem = host_->Open({});
  ASSERT_FALSE(problem) << *problem;
  QTabWidget& tabs = host_->window().tabs();
  ASSERT_EQ(tabs.count(), 1);
  EXPECT_EQ(tabs.tabText(0), "&MK900");
  EXPECT_EQ(host_->window().product().text(), "Tarvo Pagemoor 900");

  // What the scanner reports about itself.
  EXPECT_EQ(Text("m_panelCfgAboutSerNumVal"), QString::fromUtf8(mk900::kSerialUnit1.data()));
  EXPECT_EQ(Text("m_panelCfgAboutFwVersionVal"), "1.00");
  EXPECT_EQ(Text("m_panelCfgAboutDrvVersionVal").toStdString(),
            VersionText(platform::SystemRoot::system_dir() / "libMK900LD.so"));
  EXPECT_EQ(Text("m_panelCfgAboutTwainVersionVal"), "X, X, X, X") << "no TWAIN data source is installed";
  EXPECT_TRUE(servicetest::WaitFor(
      [&] {
        emit host_->window().refreshRequested();
        return Text("m_panelCfgAboutPadCtVal") == "1234";
      },
      10000))
      << Text("m_panelCfgAboutPadCtVal").toStdString();

  // The install's three profiles, in the folder's order; registration chose
  // the monitor's. A choice is written at once and told to the host.
  auto& profiles = Find<QComboBox>("m_cbxScnrCfgColorCorrection");
  std::vector<QString> listed;
  const QDir model_folder(
      QString::fromStdString((platform::SystemRoot::program_files_dir() / "Halvorn/MK900").string()));
  for (const QString& file : model_folder.entryList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted)) {
    if (file.endsWith("ColorQA.xml")) listed.push_back(file == "ColorQA.xml" ? "Default" : file.chopped(11));
  }
  std::vector<QString> items;
  for (int i = 0; i < profiles.count(); ++i) items.push_back(profiles.itemText(i));
  EXPECT_EQ(items, listed);
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(profiles.currentText(), "Monitor");
  profiles.setCurrentIndex(profiles.findText("Printer"));
  EXPECT_EQ(InstanceValue("COLOR_QA"), "PrinterColorQA.xml");
  EXPECT_EQ(host_->window().CountCalls("slotOnModuleChangedCapability", host_->root()), 1u);
  EXPECT_EQ(host_->window().calls().back().arguments, "32902");

  // The sleep timer: set, then reset to the document's default.
  auto& minutes = Find<QSpinBox>("m_panelCfgAboutPwrSaveVal");
  EXPECT_TRUE(minutes.isEnabled());
  minutes.setValue(23);
  Click("m_panelCfgAboutBtnSetTimeout");
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 23);
  EXPECT_EQ(Changes(), 1u);
  Click("m_panelCfgAboutBtnResetTimeout");
  EXPECT_EQ(NvmValue(emulator_, kNvmSleepTime), 15);
  EXPECT_EQ(minutes.value(), 15);
  EXPECT_EQ(Changes(), 3u) << "a reset reports the set and itself";

  // The scanner's own value, also beyond the box's own 1 to 60 minutes.
  // The library reads the NVM again when the service's button poll does not
  // hold the scanner at that moment.
  for (const auto& [poke, shown] : {std::pair{"00 00", 0}, std::pair{"00 5A", 90}}) {
    ASSERT_EQ(emulator_.ctl(std::string("nvm poke 70 ") + poke).exit_code, 0);
    EXPECT_TRUE(servicetest::WaitFor(
        [&, shown = shown] {
          emit host_->window().refreshRequested();
          return minutes.value() == shown;
        },
        10000))
        << poke;
  }

  // The hidden lamp buttons still switch the lamp.
  Click("m_panelCfgAboutBtnLampOn");
  EXPECT_NE(emulator_.ctl("lamp").output, "0\n");
  Click("m_panelCfgAboutBtnLampOff");
  EXPECT_EQ(emulator_.ctl("lamp").output, "0\n");
  EXPECT_EQ(Changes(), 5u);

  {
    // Another application holds the scanner: a changed time is refused.
    servicetest::Holder holder(emulator_.path());
    ASSERT_TRUE(holder.holds());
    minutes.setValue(31);
    ExpectErrorBox(ClickAnsweringTheBox("m_panelCfgAboutBtnSetTimeout"),
                   "The scanner is in use by another application.");
    EXPECT_EQ(Changes(), 6u);
  }

  // The service dies: the next action finds no connection.
  const int service = servicetest::ServicePid();
  ASSERT_NE(service, 0);
  ASSERT_EQ(::kill(service, SIGKILL), 0);
  ASSERT_TRUE(servicetest::WaitFor([service] { return servicetest::ServicePid() != service; }, 30000));
  ExpectErrorBox(ClickAnsweringTheBox("m_panelCfgAboutBtnSetTimeout"), "No connection with device");
  emit host_->window().refreshRequested();
  EXPECT_EQ(Text("m_panelCfgAboutSerNumVal"), QString::fromUtf8(mk900::kSerialUnit1.data()))
      << "the page keeps what it showed";
}

}  // namespace
}  // namespace configpaneltest
