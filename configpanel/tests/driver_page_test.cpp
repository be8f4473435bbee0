// The driver-settings page against the scripted HAL and fixture files: when
// the auto-transfer box shows, the WIA 1.0 confirmation, the pre-Vista
// path, the presets list and the profile that is saved, and a save that
// cannot write its file.
#include <gtest/gtest.h>

#include <QtCore/QStandardPaths>
#include <filesystem>
#include <fstream>

#include "modal_boxes.h"
#include "module_fixture.h"
#include "platform/ini_file.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

// Fixture for the driver-settings page. Every test gets a scanner instance written first, then
// uses the helpers below to write and read the TWAIN section of HWProps.ini, copy fixture files
// into place and list a combo's entries.
class DriverPageTest : public ModuleBaseTest {
 protected:
  // Runs before each test, so every page built with MakeDriverPage finds the scanner instance
  // already written.
  void SetUp() override { WriteScannerInstance(); }

  // Writes HWProps.ini's TWAIN section with these keys.
  void WriteHWProps(const std::vector<std::pair<std::string, std::string>>& keys) {
    // A fresh test root may lack the folder, so it is created before the IniFile writes into it.
    fs::create_directories(HWPropsFile().parent_path());
    platform::IniFile file(HWPropsFile());
    // An ASSERT inside a void helper returns only from the helper: after a failed write, the
    // remaining keys are skipped and the calling test goes on.
    for (const auto& [key, value] : keys) ASSERT_TRUE(file.write_string("TWAIN", key, value));
  }
  std::string ReadKey(const char* key) { return platform::IniFile(HWPropsFile()).get_string("TWAIN", key, "<none>"); }

  fs::path PresetsFolder(const TestModule& module) { return module.PresetsFolder().toStdString(); }
  void CopyFixture(const char* fixture, const fs::path& to) {
    fs::create_directories(to.parent_path());
    // overwrite_existing lets a test copy the same fixture again onto a path that already holds
    // one.
    fs::copy_file(fs::path(MK900_CONFIGPANEL_FIXTURES) / fixture, to, fs::copy_options::overwrite_existing);
  }
  // Keeps the combo's order, so a test can check the fixed first entries apart from the rest.
  static QStringList Entries(QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    return entries;
  }
};

TEST_F(DriverPageTest, AutoTransferShowsOnlyForAMediaSensorThatMayTransfer) {
  struct Case {
    const char* what;
    const char* rights;
    HRESULT hr;            // of GET_SUPPORTED
    const char* document;  // fixture, or literal text when it starts with '<'
    bool shown;
    bool enabled;
  };
  // Only a document with a media sensor, read with elevated rights, enables the box. A failed
  // call, a refusing library or unparsable text still show it disabled, and only a document
  // without a sensor or with auto transfer off hides it.
  const Case cases[] = {
      {"no sensor", "elevated", S_OK, "flatbed_only.xml", false, false},
      {"a media sensor", "elevated", S_OK, "media_sensor.xml", true, true},
      {"a media sensor, plain user", "none", S_OK, "media_sensor.xml", true, false},
      {"auto transfer switched off", "elevated", S_OK, "media_sensor_auto_transfer_off.xml", false, false},
      {"the call fails", "elevated", E_FAIL, "media_sensor.xml", true, false},
      {"the library refuses", "elevated", QRMHAL_LLD_FAILED, "media_sensor.xml", true, false},
      {"not a document", "elevated", S_OK, "<Scanner><unclosed>", true, false},
  };
  for (const Case& c : cases) {
    // Set before each page is made; the last argument 1 overwrites the previous case's value.
    setenv("MK900_ADMIN", c.rights, 1);
    auto hal = ScriptedHal::Create();
    // Text starting with '<' is passed as literal UTF-16, so broken XML can be scripted without a
    // fixture file; any other name loads that fixture.
    hal->Answer(QRMHAL_CC_GET_SUPPORTED, c.hr,
                c.document[0] == '<' ? platform::to_utf16(c.document) : FixtureDocument(c.document));
    // A fresh HAL and page for each case, so no answer or page state carries over to the next.
    std::unique_ptr<TestModule> page = MakeDriverPage(hal.get());
    page->LoadDriverSettings();
    QCheckBox* box = Control(*page, "m_chkDriversTWAINAutoXfer");
    // isHidden is used because the page is never shown: isVisible would be false for every child
    // of an unshown window.
    EXPECT_EQ(!box->isHidden(), c.shown) << c.what;
    EXPECT_EQ(box->isEnabled(), c.enabled) << c.what;
  }
  // Without a scanner the box shows, disabled.
  unsetenv("MK900_ADMIN");
  std::unique_ptr<TestModule> page = MakeDriverPage();
  page->LoadDriverSettings();
  EXPECT_FALSE(Control(*page, "m_chkDriversTWAINAutoXfer")->isHidden());
  EXPECT_FALSE(Control(*page, "m_chkDriversTWAINAutoXfer")->isEnabled());
}

TEST_F(DriverPageTest, EmulatingWia1AsksAndNeedsAPowerCycle) {
  std::unique_ptr<TestModule> page = MakeDriverPage();
  page->LoadDriverSettings();
  QCheckBox* wia1 = Control(*page, "m_chkDriversWIA1");
  ASSERT_FALSE(wia1->isChecked());
  // Loading already fires change notifications and sets m_bChanged (as OptionsLoadAsAnyNonZero
  // shows), so both are cleared to measure the click alone.
  changes_.calls.clear();
  page->m_bChanged = 0;
  {
    // No: the box goes back, and the toggle marks nothing.
    ModalBoxes boxes({QMessageBox::No});
    wia1->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const ModalBoxRecord& box = boxes.boxes()[0];
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.title, "Attention!");
    EXPECT_EQ(box.text, "This will change WIA driver behaviour. Do you want to continue?");
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    // With No as default, pressing Enter refuses the change.
    EXPECT_EQ(box.defaultButton, QMessageBox::No);
  }
  EXPECT_FALSE(wia1->isChecked());
  EXPECT_TRUE(changes_.calls.empty());
  EXPECT_EQ(page->m_bChanged, 0);
  {
    // Yes: marked changed; the save writes 1 and asks for a power cycle.
    ModalBoxes boxes({QMessageBox::Yes, QMessageBox::Ok});
    wia1->click();
    EXPECT_TRUE(wia1->isChecked());
    EXPECT_EQ(changes_.calls, std::vector<int>{1});
    EXPECT_EQ(page->m_bChanged, 1);
    // The save reports 1, and its Ok answers the second box: the power-cycle request, shown
    // because the saved WIA value (1) differs from the one at load (0).
    EXPECT_EQ(page->SaveDriverSettings(), 1);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.boxes()[1].title, "Attention!");
    EXPECT_EQ(boxes.boxes()[1].text, "Power cycle the scanner and click OK.");
    EXPECT_EQ(boxes.boxes()[1].buttons, QMessageBox::Ok);
  }
  EXPECT_EQ(ReadKey("EMULATE_WIA_1_0"), "1");
  {
    // The value at load is not refreshed by a save: saving again still
    // differs from it.
    ModalBoxes boxes({QMessageBox::Ok});
    // One more Ok is queued because m_nWIA1AtLoad still holds 0, so this save asks for the power
    // cycle again.
    page->SaveDriverSettings();
  }
}

TEST_F(DriverPageTest, BeforeVistaWia1IsHiddenAndWrittenOff) {
  WriteHWProps({{"EMULATE_WIA_1_0", "1"}});
  std::unique_ptr<TestModule> page = MakeDriverPage();
  // Called before the load so that the load takes the pre-Vista path.
  page->ClearVistaFlag();
  page->LoadDriverSettings();
  QCheckBox* wia1 = Control(*page, "m_chkDriversWIA1");
  EXPECT_TRUE(wia1->isHidden());
  EXPECT_TRUE(wia1->isChecked());
  // No answers are queued: the test expects the save to open no box at all.
  ModalBoxes no_boxes;
  page->SaveDriverSettings();
  EXPECT_EQ(ReadKey("EMULATE_WIA_1_0"), "0");
  EXPECT_TRUE(no_boxes.boxes().empty());
}

// Every option here counts as set for any value read as non-zero. For example, "7", "-1", " 2x"
// and "2" check their boxes, while "abc" does not.
TEST_F(DriverPageTest, OptionsLoadAsAnyNonZeroAndLoadingMarksThePage) {
  WriteHWProps({{"DEFAULT_WIA_UI", "7"},
                {"TWAIN_AutoClose", "1"},
                {"TWAIN_ForceUILess", "abc"},
                {"DriversSettingsLock", "-1"},
                {"TWAIN_Seq_Unsupport", " 2x"},
                {"EMULATE_WIA_1_0", "2"}});
  std::unique_ptr<TestModule> page = MakeDriverPage();
  changes_.calls.clear();
  ModalBoxes no_boxes;
  page->LoadDriverSettings();
  EXPECT_TRUE(Control(*page, "m_chkDriversDefaultWIAUI")->isChecked());
  EXPECT_TRUE(Control(*page, "m_chkDriversTWAINAutoClose")->isChecked());
  EXPECT_FALSE(Control(*page, "m_chkDriversTWAINForceUILess")->isChecked());
  EXPECT_TRUE(Control(*page, "m_chkDriversLock")->isChecked());
  EXPECT_TRUE(Control(*page, "m_chkDriversTWAINUnsupportedErr")->isChecked());
  EXPECT_FALSE(Control(*page, "m_chkDriversTWAINAutoXfer")->isChecked());
  // Any value but 0 emulates, without a question at load.
  EXPECT_EQ(page->m_nWIA1AtLoad, 1);
  EXPECT_TRUE(Control(*page, "m_chkDriversWIA1")->isChecked());
  // The controls' signals are not blocked while loading.
  EXPECT_FALSE(changes_.calls.empty());
  // This is why the click tests clear changes_ and m_bChanged after loading.
  EXPECT_EQ(page->m_bChanged, 1);
  // Loading again shows the fixed entries once.
  page->LoadDriverSettings();
  // No presets are copied in this test, so a count of 2 means the second load did not append the
  // two fixed entries again.
  EXPECT_EQ(Control<QComboBox>(*page, "m_cbxDriversProfile")->count(), 2);
}

TEST_F(DriverPageTest, PresetsListAndTheProfileThatIsSaved) {
  // This page is only used to learn where the presets folder is.
  std::unique_ptr<TestModule> probe = MakeDriverPage();
  const fs::path presets = PresetsFolder(*probe);
  ASSERT_FALSE(presets.empty());
  // The application's data folder, in the test's root.
  EXPECT_EQ(presets.string().rfind((root_.path() / "data").string(), 0), 0u) << presets;
  // The folder sits three levels below the application's local data location and is named after
  // the model.
  EXPECT_EQ(presets.parent_path().parent_path().parent_path().string(),
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString());
  EXPECT_EQ(presets.filename(), kModel);
  CopyFixture("preset.xml", presets / "Office.xml");
  CopyFixture("preset.xml", presets / "Stored.v2.xml");
  CopyFixture("preset.xml", presets / "Default settings.xml");
  CopyFixture("preset.xml", presets / "LastUsed.xml");
  CopyFixture("preset.xml", presets / "LastUsedColour.xml");
  // Of everything placed here, the expected list keeps only Office, Stored.v2 and "Default
  // settings". The non-XML file, the file without a stream, the link, the folder and the two
  // LastUsed files are left out, and Stored.v2 keeps its inner dot.
  CopyFixture("preset_not_xml.txt", presets / "Broken.xml");
  CopyFixture("preset_without_stream.xml", presets / "NoStream.xml");
  CopyFixture("preset.xml", root_.path() / "elsewhere.xml");
  fs::create_symlink(root_.path() / "elsewhere.xml", presets / "Linked.xml");
  fs::create_directories(presets / "Folder.xml");

  struct Case {
    const char* stored;  // DriversProfile; null: absent
    const char* current;
    const char* saved;  // after a save without a touch
  };
  const Case cases[] = {
      {nullptr, "Last used settings", "@Last@used@"},
      {"_", "Default settings", "_"},
      {"@Last@used@", "Last used settings", "@Last@used@"},
      {"Stored.v2", "Stored.v2", "Stored.v2"},
      {"Office", "Office", "Office"},
      // A preset that is gone: "Last used settings", and so it is saved.
      {"Vanished", "Last used settings", "@Last@used@"},
  };
  for (const Case& c : cases) {
    // Removing the file keeps the previous case's save from supplying a key to a case whose stored
    // value is null.
    fs::remove(HWPropsFile());
    if (c.stored) WriteHWProps({{"DriversProfile", c.stored}});
    std::unique_ptr<TestModule> page = MakeDriverPage();
    page->LoadDriverSettings();
    QComboBox* combo = Control<QComboBox>(*page, "m_cbxDriversProfile");
    QStringList entries = Entries(combo);
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries.mid(0, 2), (QStringList{"Default settings", "Last used settings"}));
    QStringList presetEntries = entries.mid(2);
    // The order of the presets is not fixed, so they are sorted before the comparison.
    presetEntries.sort();
    EXPECT_EQ(presetEntries, (QStringList{"Default settings", "Office", "Stored.v2"}))
        << entries.join(", ").toStdString();
    EXPECT_EQ(combo->currentText(), c.current) << (c.stored ? c.stored : "(none)");
    // A save without a touch writes the stored form of the current entry. Entry 0 is written as
    // "_", entry 1 as "@Last@used@", and a preset as its own name.
    page->SaveDriverSettings();
    EXPECT_EQ(ReadKey("DriversProfile"), c.saved) << (c.stored ? c.stored : "(none)");
  }

  // A preset named like a fixed entry stays that preset.
  std::unique_ptr<TestModule> page = MakeDriverPage();
  page->LoadDriverSettings();
  QComboBox* combo = Control<QComboBox>(*page, "m_cbxDriversProfile");
  // A preset's item data is its name, while the fixed entries' data differs. An index above 1
  // therefore proves that the preset was found, not the fixed entry with the same text.
  const int preset = combo->findData(QString("Default settings"));
  ASSERT_GT(preset, 1);
  combo->setCurrentIndex(preset);
  page->SaveDriverSettings();
  EXPECT_EQ(ReadKey("DriversProfile"), "Default settings");
  // Entry 0 shows the same text, yet it is saved as "_".
  combo->setCurrentIndex(0);
  page->SaveDriverSettings();
  EXPECT_EQ(ReadKey("DriversProfile"), "_");
}

TEST_F(DriverPageTest, ALongProfileIsCutAsTheWindowsBufferCutsIt) {
  // A value of 1500 characters is written; reading it back should give the first 1023.
  const std::string name(1500, 'p');
  WriteHWProps({{"DriversProfile", name}});
  std::unique_ptr<TestModule> page = MakeDriverPage();
  EXPECT_EQ(page->ReadHWPropsString(u"DriversProfile", u"", u"TWAIN"), std::u16string(1023, u'p'));
}

TEST_F(DriverPageTest, ASaveThatCannotWriteSaysSoWhenItLosesAChange) {
  // CI runs as root, so a mode cannot stop the write: a folder in the
  // file's place does.
  fs::create_directories(HWPropsFile());
  struct Case {
    const char* what;
    std::vector<const char*> clicks;
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<QString> boxes;  // the texts shown, in order
  };
  // The WIA 1.0 case ends with the error box where the power-cycle box would be. The lock shows
  // only the error. When nothing changed, or an option was toggled back to its loaded value, there
  // is no box and the save reports 1.
  const Case cases[] = {
      {"WIA 1.0 emulation, instead of asking for a power cycle",
       {"m_chkDriversWIA1"},
       {QMessageBox::Yes, QMessageBox::Ok},
       {"This will change WIA driver behaviour. Do you want to continue?", "The settings could not be saved."}},
      {"the lock", {"m_chkDriversLock"}, {QMessageBox::Ok}, {"The settings could not be saved."}},
      {"nothing changed", {}, {}, {}},
      {"an option changed and changed back", {"m_chkDriversTWAINAutoClose", "m_chkDriversTWAINAutoClose"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TestModule> page = MakeDriverPage();
    page->LoadDriverSettings();
    // Built after the load and before the clicks, so it records the boxes that the clicks and the
    // save open, and no earlier ones.
    ModalBoxes boxes(c.answers);
    for (const char* name : c.clicks) Control(*page, name)->click();
    const int saved = page->SaveDriverSettings();
    std::vector<QString> texts;
    for (const ModalBoxRecord& box : boxes.boxes()) texts.push_back(box.text);
    EXPECT_EQ(texts, c.boxes);
    // A change counts as lost when the last box shown is the save-failure text.
    const bool lost = !texts.empty() && texts.back() == "The settings could not be saved.";
    EXPECT_EQ(saved, lost ? 0 : 1) << "a lost change is not reported as saved";
    if (lost) {
      EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Critical);
      EXPECT_EQ(boxes.boxes().back().title, "Error Occurred");
    }
  }
}

}  // namespace
}  // namespace configpaneltest
