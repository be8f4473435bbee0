/*
 * Helpers that write the scanner's still-image instance under HKEY_LOCAL_MACHINE, and a fixture
 * that makes sure the tests' application object exists and clears MK900_ADMIN on both construction
 * and destruction, so each test starts with the default rights. MakeDriverPage builds a module on
 * the fixture's host page, sets the fixture's class identifier and binds the given HAL.
 * HWPropsFile and HWPropsText read the model folder's settings file.
 */
#include "module_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "qt_application.h"

namespace configpaneltest {

// ASSERT_EQ in a void helper ends only this helper on failure, and the failure is recorded for the
// calling test.
void WriteInstance(const std::string& instance, const std::vector<std::pair<std::string, std::string>>& values) {
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\" + instance),
            ERROR_SUCCESS);
  for (const auto& [name, value] : values) ASSERT_EQ(key.set_string(name, value), ERROR_SUCCESS);
}

void WriteScannerInstance(const std::string& model) {
  // The instance is always "0000", so each call rewrites the same instance. The NotAsking and
  // model-folder tests rely on this when they call it again.
  WriteInstance("0000", {{"HAL_CLSID", kHalClsid}, {"FriendlyName", kFriendlyName}, {"HAL_MODEL", model}});
}

// The comma operator calls TestApplication() before host_ is constructed, because a QWidget needs
// the application object to exist. nullptr then becomes host_'s parent, so it is a top-level
// widget.
ModuleBaseTest::ModuleBaseTest() : host_((TestApplication(), nullptr)) { unsetenv("MK900_ADMIN"); }

ModuleBaseTest::~ModuleBaseTest() { unsetenv("MK900_ADMIN"); }

std::unique_ptr<TestModule> ModuleBaseTest::MakeDriverPage(ScriptedHal* hal) {
  auto module = std::make_unique<TestModule>(&host_, 1, &changes_, &ChangeRecorder::Callback);
  QString guid(kHalClsid);
  module->setGuid(guid);
  module->setModule_Instance(hal);
  return module;
}

std::filesystem::path ModuleBaseTest::HWPropsFile() const {
  return platform::SystemRoot::program_files_dir() / "Halvorn" / kModel / "HWProps.ini";
}

std::string ModuleBaseTest::HWPropsText() const {
  // If the file cannot be opened, no characters are read and the result is "".
  std::ifstream in(HWPropsFile(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace configpaneltest
