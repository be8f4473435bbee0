// What the module tests share: a fresh root with the tests' application
// object, the presets folder inside the root, the scanner's device-class
// instance written as an installation writes it, and the driver page made
// on a host page as the property sheet makes it.
#pragma once

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/temp_root.h"
#include "scripted_hal.h"
#include "test_data_home.h"
#include "test_module.h"

namespace configpaneltest {

inline constexpr char kHalClsid[] = "{A1B2C3D4-0000-4000-8000-00000000C0DE}";
inline constexpr char kFriendlyName[] = "Tarvo Pagemoor 900 #2";
inline constexpr char kModel[] = "MK900";

// Writes the still-image instance `instance` with these string values.
void WriteInstance(const std::string& instance, const std::vector<std::pair<std::string, std::string>>& values);
// The instance of the fixture's scanner: HAL_CLSID, FriendlyName, HAL_MODEL.
void WriteScannerInstance(const std::string& model = kModel);

// One of the driver page's controls by its object name.
template <class Widget = QCheckBox>
Widget* Control(QWidget& page, const char* name) {
  return page.findChild<Widget*>(name);
}

class ModuleBaseTest : public platform::testing::RootTest {
 protected:
  ModuleBaseTest();
  ~ModuleBaseTest() override;

  // The driver page on a host page, with the changed callback recorded;
  // setGuid with the fixture's class identifier, and `hal` as its scanner.
  std::unique_ptr<TestModule> MakeDriverPage(ScriptedHal* hal = nullptr);
  // The model folder's HWProps.ini.
  std::filesystem::path HWPropsFile() const;
  // Its text, "" when missing.
  std::string HWPropsText() const;

  TestDataHome data_home_{root_.path()};
  QWidget host_;
  ChangeRecorder changes_;
};

}  // namespace configpaneltest
