// The hardware class's units: which attached unit IsInstalled chooses by
// its friendly name, the attempts at a key still being written, the list
// of units and the profiles copied for numbered ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "mk900_scanner.h"
#include "platform/bstr.h"
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "plugin_fixture.h"
#include "twain_fixture.h"

namespace {

namespace fs = std::filesystem;
using plugintest::UnitKey;

const std::string kBase(mk900::kFriendlyName);

class PluginUnits : public twaintest::TwainEngineTest {
 protected:
  void SetUp() override {
    TwainEngineTest::SetUp();
    ASSERT_EQ(CMK900_Scanner::CreateInstance(nullptr, IID_IHardwareInterface, scanner_.put_void()), S_OK);
    // The pauses between reads of a key are counted, and a test may change
    // the key during one.
    static_cast<CMK900_Scanner*>(scanner_.get())->SetRetryPause([this](DWORD ms) {
      EXPECT_EQ(ms, 500u);
      ++pauses_;
      if (on_pause_) on_pause_(pauses_);
    });
  }
  void TearDown() override {
    scanner_.reset();
    units_.Clear();
    TwainEngineTest::TearDown();
  }

  LONG Installed() {
    LONG status = -1;
    EXPECT_EQ(scanner_->IsInstalled(&status), S_OK);
    return status;
  }
  _QLSTATUS Command(_QLSCANCOMMAND command, LONG_PTR value = 0) {
    record_.Value = value;
    _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
    EXPECT_EQ(scanner_->ScanCommand(command, &record_, &status), S_OK);
    return status;
  }
  // The current friendly name; "<null>" for none.
  std::string FriendlyName() {
    platform::Bstr name;
    EXPECT_EQ(scanner_->get_FriendlyName(name.out()), S_OK);
    return name.is_null() ? "<null>" : platform::to_utf8(name.view());
  }
  // The folder of the data source copy that INITIALIZE opened.
  std::string InitializedUnit() {
    stand_in().clear_trace();
    EXPECT_EQ(Command(QLSCAN_INITIALIZE), QLHARDWARE_STATUS_OK);
    const std::vector<twaintest::TraceLine> trace = stand_in().trace();
    EXPECT_EQ(Command(QLSCAN_UNINITIALIZE), QLHARDWARE_STATUS_OK);
    return trace.empty() ? "" : trace.front().unit;
  }
  // From now on counts the pauses afresh and, during pause `pause`,
  // writes `values` into the unit's key at `key_path`.
  void WriteDuringPause(int pause, const std::string& key_path,
                        std::vector<std::pair<std::string, std::string>> values) {
    pauses_ = 0;
    on_pause_ = [=](int current) {
      if (current != pause) return;
      platform::RegKey unit;
      ASSERT_EQ(unit.open(HKEY_LOCAL_MACHINE, key_path, KEY_ALL_ACCESS), ERROR_SUCCESS);
      for (const auto& [name, value] : values) unit.set_string(name, value);
    };
  }
  static fs::path Profiles() {
    return platform::SystemRoot::program_files_dir() / "Halvorn" / "Quicklane 4.0" / "Profiles";
  }
  static std::string Contents(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  plugintest::PublishedUnits units_;
  platform::ComPtr<IHardwareInterface> scanner_;
  _QLSCANINFO record_ = MK900DefaultRecord();
  int pauses_ = 0;
  std::function<void(int)> on_pause_;
};

TEST_F(PluginUnits, TheStartedUnitOfTheCurrentNameIsChosen) {
  const twaintest::TwainSourceStandIn first = twaintest::TwainSourceStandIn::install("0000");
  const twaintest::TwainSourceStandIn second = twaintest::TwainSourceStandIn::install("0001");
  units_.Add("unit1", UnitKey().data_source(first.path().string()));
  units_.Add("unit2", UnitKey().named(kBase + " #2").data_source(second.path().string()));

  EXPECT_EQ(Installed(), 1);
  EXPECT_EQ(InitializedUnit(), "0000");
  EXPECT_EQ(Command(QLSCAN_SET_FRIENDLY_NUMBER, 2), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(), kBase + " #2");
  EXPECT_EQ(InitializedUnit(), "0001") << "the second unit's data source, read by SET_FRIENDLY_NUMBER";
  EXPECT_EQ(Installed(), 1);

  // A null record changes nothing; 0 is the base name again.
  _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
  EXPECT_EQ(scanner_->ScanCommand(QLSCAN_SET_FRIENDLY_NUMBER, nullptr, &status), S_OK);
  EXPECT_EQ(FriendlyName(), kBase + " #2");
  EXPECT_EQ(Command(QLSCAN_SET_FRIENDLY_NUMBER, 0), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(), kBase);
  EXPECT_EQ(InitializedUnit(), "0000");
  // A number travels in Value's low 32 bits.
  Command(QLSCAN_SET_FRIENDLY_NUMBER, LONG_PTR{0x700000002});
  EXPECT_EQ(FriendlyName(), kBase + " #2");
  EXPECT_EQ(pauses_, 0) << "complete keys are read at once";
}

TEST_F(PluginUnits, OnlyAStartedUnitOfTheModelIsInstalled) {
  // Another model by that name, and the MK900 disabled.
  units_.Add("other", UnitKey(), 0x1234);
  units_.Add("unit1", UnitKey().disabled());
  EXPECT_EQ(Installed(), 0);

  // No unit listed: the name is empty, and nothing is installed until a
  // number names a unit again.
  units_.Clear();
  EXPECT_EQ(Command(QLSCAN_PUT_LIST_IN_FRIENDLY_NAME), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(), "<null>");
  units_.Add("unit2", UnitKey());
  EXPECT_EQ(Installed(), 0);
  Command(QLSCAN_SET_FRIENDLY_NUMBER, 0);
  EXPECT_EQ(Installed(), 1);
}

// A key still being written: up to 6 attempts at the unit's values, each
// failed one followed by a pause, the last as well.
TEST_F(PluginUnits, AnIncompleteKeyIsReadSixTimes) {
  const std::string key = units_.Add("unit1", UnitKey().without_class_ids());
  EXPECT_EQ(Installed(), 1);
  EXPECT_EQ(pauses_, 6);

  // The installation ends during the fifth pause: the sixth attempt has it.
  WriteDuringPause(5, key,
                   {{"INPROC_CLSID", "{1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}"},
                    {"HAL_CLSID", "{FDFED25A-E92D-44a8-A6F7-7DA9DB90DB25}"}});
  EXPECT_EQ(Installed(), 1);
  EXPECT_EQ(pauses_, 5);
}

// A unit without a name is read seven times while the units are listed,
// and left out.
TEST_F(PluginUnits, TheListReadsAMissingNameSevenTimes) {
  units_.Add("unit1", UnitKey());
  const std::string key = units_.Add("unit2", UnitKey().named(std::nullopt));
  EXPECT_EQ(Command(QLSCAN_PUT_LIST_IN_FRIENDLY_NAME), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(), kBase);
  EXPECT_EQ(pauses_, 6);

  // Named during the sixth pause: the seventh read finds it.
  WriteDuringPause(6, key, {{"FriendlyName", kBase + " #2"}});
  EXPECT_EQ(Command(QLSCAN_PUT_LIST_IN_FRIENDLY_NAME), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(), kBase + ":" + kBase + " #2");
  EXPECT_EQ(pauses_, 6);
}

TEST_F(PluginUnits, TheListNamesEveryUnitAndCopiesTheBaseProfile) {
  Write(Profiles() / (kBase + ".ql"), "base profile\n");
  Write(Profiles() / (kBase + " #4.ql"), "the fourth's own\n");
  units_.Add("unit1", UnitKey());
  units_.Add("unit2", UnitKey().named(kBase + " #2").disabled().marked_uninstalled(0));
  units_.Add("unit3", UnitKey().named(kBase + " #3").marked_uninstalled(1));
  units_.Add("unit4", UnitKey().named(kBase + " #4"));
  units_.Add("other", UnitKey().named("Other #5"), 0x1234);

  EXPECT_EQ(Command(QLSCAN_PUT_LIST_IN_FRIENDLY_NAME), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(), kBase + ":" + kBase + " #2:" + kBase + " #3:" + kBase + " #4")
      << "not started units too, other models not";
  EXPECT_EQ(Contents(Profiles() / (kBase + " #2.ql")), "base profile\n");
  EXPECT_FALSE(fs::exists(Profiles() / (kBase + " #3.ql"))) << "marked uninstalled";
  EXPECT_EQ(Contents(Profiles() / (kBase + " #4.ql")), "the fourth's own\n") << "never overwritten";
  EXPECT_FALSE(fs::exists(Profiles() / "Other #5.ql"));
  // The list is no unit's name.
  EXPECT_EQ(Installed(), 0);
}

// A name from the registry that holds a path separator names no profile:
// the unit is listed, and nothing is written outside the profiles folder.
TEST_F(PluginUnits, AUnitNameCannotPlaceAProfileElsewhere) {
  Write(Profiles() / (kBase + ".ql"), "base profile\n");
  fs::create_directories(Profiles() / "x");
  units_.Add("unit1", UnitKey().named("x/../../y #2"));
  units_.Add("unit2", UnitKey().named("x\\..\\y #3"));
  EXPECT_EQ(Command(QLSCAN_PUT_LIST_IN_FRIENDLY_NAME), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(), "x/../../y #2:x\\..\\y #3");
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(platform::SystemRoot::program_files_dir())) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{(Profiles() / (kBase + ".ql")).string()});
}

}  // namespace
