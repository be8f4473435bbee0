// The device-settings page and the module's own answers where no scanner
// service is needed: the colour-profile list from the profile folder and
// the device key's COLOR_QA, the sleep controls and the colour rights for
// documents the real scanner never sends (scripted), links, the device
// picture, the panels without a partner and the property sheet's page 0.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modal_boxes.h"
#include "module_fixture.h"
#include "panel_stack_fixture.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "qt_application.h"
#include "service/testing/log_capture.h"
#include "zq_scanner_qt_module.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

// Matched case-insensitively, so "MonitorColorQA.xml" and "monitorcolorqa.XML" both count as
// profiles.
constexpr char kProfileSuffix[] = "colorqa.xml";

class DevicePageTest : public ModuleBaseTest {
 protected:
  DevicePageTest() { WriteScannerInstance(); }

  // The plug-in path's module on the fixture's scanner, with `hal`.
  static std::unique_ptr<ZQScannerQTModule> MakeModule(IDispatch* hal = nullptr) {
    // A null hal gives a module with no scanner behind it, which is enough for the profile list,
    // links and panels.
    auto module = std::make_unique<ZQScannerQTModule>();
    QString guid(kHalClsid);
    module->setGuid(guid);
    module->setModule_Instance(hal);
    return module;
  }

  static fs::path ModelFolder() { return platform::SystemRoot::program_files_dir() / "Halvorn" / kModel; }

  // The three profiles of an install in `folder`, beside a file that is no
  // profile and a link that is not listed.
  static void WriteProfiles(const fs::path& folder) {
    // notes.txt has no profile suffix and QDir::NoSymLinks drops the link, so each such folder
    // lists three profiles.
    fs::create_directories(folder);
    for (const char* name : {"ColorQA.xml", "MonitorColorQA.xml", "notes.txt", "PrinterColorQA.xml"}) {
      std::ofstream(folder / name) << "<ColorCorrection/>";
    }
    // The link points at ColorQA.xml and would list a second Default if it were followed.
    fs::create_symlink(folder / "ColorQA.xml", folder / "LinkColorQA.xml");
  }

  static void SetColorQa(const std::string& value) {
    // An ASSERT in this void helper ends only the helper; the calling test goes on with the old
    // value.
    platform::RegKey key;
    ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\0000", KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("COLOR_QA", value), ERROR_SUCCESS);
  }

  // The profile names `folder` gives, in the order of its listing.
  static std::vector<QString> ListedProfiles(const fs::path& folder) {
    std::vector<QString> names;
    // QDir::Unsorted keeps the file system's order, the same order the module's list is expected
    // to follow.
    for (const QString& file :
         QDir(QString::fromStdString(folder.string())).entryList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted)) {
      const qsizetype at = file.indexOf(kProfileSuffix, 0, Qt::CaseInsensitive);
      // A suffix at position 0 marks the model's default; otherwise the text before it names the
      // profile. For example, "PrinterColorQA.xml" has the suffix at 7 and gives "Printer".
      if (at >= 0) names.push_back(at == 0 ? QString("Default") : file.left(at));
    }
    return names;
  }

  // Dereferences without a check, so a module without the box crashes the test.
  static QComboBox& Profiles(QWidget& module) { return *module.findChild<QComboBox*>("m_cbxScnrCfgColorCorrection"); }

  static std::vector<QString> Items(QComboBox& box) {
    std::vector<QString> items;
    for (int i = 0; i < box.count(); ++i) items.push_back(box.itemText(i));
    return items;
  }
};

// A Windows form of a Linux path: "\a\b\" for /a/b.
std::string WindowsFolder(const fs::path& folder) {
  // For example, /tmp/r becomes \tmp\r\, with a trailing separator so a file name can be appended.
  std::string text = folder.string() + "/";
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

TEST_F(DevicePageTest, ProfilesComeFromTheFolderOfColorQaInsideTheRootAndAChoiceIsWrittenAtOnce) {
  WriteProfiles(ModelFolder());
  // The rows treat C: as the root's drives/c folder: a value naming C:\Profiles lists the profiles
  // written here.
  const fs::path drive_folder = root_.path() / "drives" / "c" / "Profiles";
  WriteProfiles(drive_folder);
  const std::string name = root_.path().filename().string();
  // Neither sibling of the root is ever made. The rows point COLOR_QA at them, and the checks
  // after the loop make sure nothing appears there.
  const fs::path outside = root_.path().parent_path() / (name + "-outside");
  const fs::path above = root_.path().parent_path() / (name + "-dots");
  struct Row {
    const char* what;
    std::string color_qa;
    fs::path folder;  // where the listed profiles lie
    const char* current;
    const char* choice;
    std::string written;
  };
  // Each row gives the COLOR_QA text, the folder whose listing is expected, the profile then shown
  // and the value written after a choice. For a folder outside the root, the list falls back to
  // the model folder and shows Default. The written value still keeps the outside folder with only
  // the file name changed, for example ...-outside\MonitorColorQA.xml.
  const Row rows[] = {
      {"no value: the default profile of the model folder", "", ModelFolder(), "Default", "Printer",
       "PrinterColorQA.xml"},
      {"a name in other letter case", "monitorcolorqa.XML", ModelFolder(), "Monitor", "Default", "ColorQA.xml"},
      {"a folder inside the root keeps its place", "C:\\Profiles\\PrinterColorQA.xml", drive_folder, "Printer",
       "Monitor", "C:\\Profiles\\MonitorColorQA.xml"},
      {"a whole Windows path of the model folder", "c:\\program files (x86)\\Halvorn\\MK900\\printercolorqa.xml",
       ModelFolder(), "Printer", "Monitor", "c:\\program files (x86)\\Halvorn\\MK900\\MonitorColorQA.xml"},
      {"a folder outside the root", WindowsFolder(outside) + "ColorQA.xml", ModelFolder(), "Default", "Monitor",
       WindowsFolder(outside) + "MonitorColorQA.xml"},
      {"a way out of the root", "C:\\..\\..\\..\\" + name + "-dots\\ColorQA.xml", ModelFolder(), "Default", "Printer",
       "C:\\..\\..\\..\\" + name + "-dots\\PrinterColorQA.xml"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetColorQa(row.color_qa);
    // A fresh module for each row, so each reads the COLOR_QA just set.
    std::unique_ptr<ZQScannerQTModule> module = MakeModule();
    QComboBox& box = Profiles(*module);
    EXPECT_EQ(Items(box), ListedProfiles(row.folder));
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.currentText(), row.current);

    // The spy is made after the module is built, so only the choice below counts.
    QSignalSpy changed(module.get(), &ZQScannerQTModule::moduleSettingsHaveChangedCapability);
    box.setCurrentIndex(box.findText(row.choice));
    EXPECT_EQ(InstanceValue("COLOR_QA"), row.written) << "written at once";
    ASSERT_EQ(changed.count(), 1);
    // The second signal argument carries the capability that changed.
    EXPECT_EQ(changed.at(0).at(1).toInt(), ZQScannerQTModule::kColorProfileCapability);
  }
  EXPECT_FALSE(fs::exists(outside)) << "nothing is made outside the root";
  EXPECT_FALSE(fs::exists(above)) << "nothing is made outside the root";

  // Reading makes no folder, in the root or its drives.
  for (const char* missing : {"C:\\Program Files\\Halvorn\\Other\\ColorQA.xml", "D:\\Profiles\\ColorQA.xml"}) {
    SCOPED_TRACE(missing);
    SetColorQa(missing);
    std::unique_ptr<ZQScannerQTModule> module = MakeModule();
    EXPECT_EQ(Profiles(*module).count(), 0);
  }
  // Listing must not create any of the folders the missing values name.
  EXPECT_FALSE(fs::exists(ModelFolder().parent_path() / "Other"));
  EXPECT_FALSE(fs::exists(root_.path() / "drives" / "c" / "program files (x86)"));
  EXPECT_FALSE(fs::exists(root_.path() / "drives" / "d"));
}

// Documents the MK900's library never writes, from the scripted scanner,
// with the user's rights.
TEST_F(DevicePageTest, SleepControlsAndColourRightsFollowTheDocumentAndTheUser) {
  WriteProfiles(ModelFolder());
  // The profile is fixed, so every row checks only the enabling and the current text, not a
  // choice.
  SetColorQa("MonitorColorQA.xml");
  struct Row {
    const char* what;
    const char* rights;
    HRESULT result;
    std::u16string document;
    bool loaded;
    bool adjustable;
    int minutes;
    const char* count;
    const char* serial;
  };
  // Rows by MK900_ADMIN value: "none" disables the sleep controls, while "elevated" and "filtered"
  // enable them. Values that are not numbers show 0. An empty serial and a failed document show
  // runs of X. 4294967295 is shown whole, so the count is not read as a signed 32-bit number. With
  // no sleep time or no document the box shows 15.
  const Row rows[] = {
      {"no sleep time, a plain user", "none", S_OK,
       u"<QRMScanner><SerialNumber><![CDATA[HVN1]]></SerialNumber><FlatbedScanCount>17</FlatbedScanCount>"
       u"</QRMScanner>",
       true, false, 15, "17", "HVN1"},
      {"values without numbers, an administrator", "elevated", S_OK,
       u"<QRMScanner><SerialNumber></SerialNumber><PowerSaveTimeout>soon</PowerSaveTimeout>"
       u"<FlatbedScanCount>many</FlatbedScanCount></QRMScanner>",
       true, true, 0, "0", "XXXXXXXXXXXXXXXXXXXXXXX"},
      {"a count past 2^31, a plain user", "none", S_OK,
       u"<QRMScanner><SerialNumber><![CDATA[HVN2]]></SerialNumber><FlatbedScanCount>4294967295</FlatbedScanCount>"
       u"</QRMScanner>",
       true, false, 15, "4294967295", "HVN2"},
      {"no document, a member of the administrators", "filtered", E_FAIL, u"", false, true, 15, "XXXX",
       "XXXXXXXXXXXXXXXXXXXXXXX"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    setenv("MK900_ADMIN", row.rights, 1);
    const platform::ComPtr<ScriptedHal> hal = ScriptedHal::Create();
    // The scripted scanner answers the info request with the row's result and document.
    hal->Answer(QRMHAL_CC_INFO, row.result, row.document);
    std::unique_ptr<ZQScannerQTModule> module = MakeModule(hal.get());
    // GetScannerInfo reports whether the document was loaded, which is false only for the failing
    // row.
    EXPECT_EQ(module->GetScannerInfo(), row.loaded);

    auto* minutes = module->findChild<QSpinBox*>("m_panelCfgAboutPwrSaveVal");
    for (const char* control : {"m_panelCfgAboutPwrSaveHdr", "m_panelCfgAboutPwrSaveVal",
                                "m_panelCfgAboutBtnSetTimeout", "m_panelCfgAboutBtnResetTimeout"}) {
      EXPECT_EQ(module->findChild<QWidget*>(control)->isEnabled(), row.adjustable) << control;
    }
    EXPECT_EQ(minutes->value(), row.minutes);
    // The tooltips are checked only for a loaded document without rights; other rows leave them
    // unchecked.
    if (row.loaded && !row.adjustable) {
      EXPECT_EQ(minutes->toolTip(), "This value cannot be adjusted");
      EXPECT_EQ(module->findChild<QWidget*>("m_panelCfgAboutBtnSetTimeout")->toolTip(), "This value cannot be set");
      EXPECT_EQ(module->findChild<QWidget*>("m_panelCfgAboutBtnResetTimeout")->toolTip(), "This value cannot be reset");
    }
    EXPECT_EQ(module->findChild<QLabel*>("m_panelCfgAboutPadCtVal")->text(), row.count);
    EXPECT_EQ(module->findChild<QLabel*>("m_panelCfgAboutSerNumVal")->text(), row.serial);

    // Only an administrator chooses the profile; everyone sees it.
    QComboBox& box = Profiles(*module);
    // Only "elevated" enables the profile box; the "filtered" row enables the sleep controls but
    // not this box.
    const bool admin = std::string(row.rights) == "elevated";
    EXPECT_EQ(box.isEnabled(), admin);
    EXPECT_EQ(module->findChild<QLabel*>("m_lblScnrCfgColorCorrection")->isEnabled(), admin);
    EXPECT_EQ(box.currentText(), "Monitor");
    EXPECT_TRUE(box.toolTip().startsWith(admin ? "Select the optimization style for color correction\n"
                                               : "You need administrative privileges to change this setting."));
  }
}

// A sleep time out of the scanner's range: the library takes the nearest
// it allows and answers 12; the page shows what it took, and tells of no
// lost connection. A failure of the call itself still does.
TEST_F(DevicePageTest, ASleepTimeTheScannerAdjustedShowsWhatItTook) {
  struct Row {
    const char* what;
    HRESULT result;
    int shown;
    std::vector<QString> boxes;
  };
  // QRMHAL_LLD_FAILED counts as an adjusted value: the page shows the range's value, 20, and no
  // box. A broken pipe leaves 50 shown and reports the lost connection.
  const Row rows[] = {
      {"adjusted to the range's maximum", QRMHAL_LLD_FAILED, 20, {}},
      {"no answer from the service", HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), 50, {"No connection with device"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const platform::ComPtr<ScriptedHal> hal = ScriptedHal::Create();
    // The library does not send timers it adjusted: the scanner's own
    // sleep time stays the old one.
    hal->Answer(QRMHAL_CC_INFO, S_OK, u"<QRMScanner><PowerSaveTimeout>15</PowerSaveTimeout></QRMScanner>");
    // The current-settings document gives a range of 0 to 20 with value 20, which the page shows
    // after an adjusted set.
    hal->Answer(QRMHAL_CC_GET_CURRENT, S_OK,
                u"<Scanner><SleepTimeout><Range><Value Minimum=\"0\" Maximum=\"20\" Default=\"15\">20</Value>"
                u"</Range></SleepTimeout></Scanner>");
    hal->Answer(QRMHAL_CC_SET_CURRENT, row.result);
    std::unique_ptr<ZQScannerQTModule> module = MakeModule(hal.get());
    auto* minutes = module->findChild<QSpinBox*>("m_panelCfgAboutPwrSaveVal");
    // 50 lies above the range's maximum of 20.
    minutes->setValue(50);
    // Made after setValue, so only the click's change is counted: one in both rows.
    QSignalSpy changed(module.get(), &ZQScannerQTModule::moduleSettingsHaveChanged);
    std::vector<QString> texts;
    {
      // One OK answer for each box the row expects, and none for the adjusted row.
      ModalBoxes boxes(std::vector<QMessageBox::StandardButton>(row.boxes.size(), QMessageBox::Ok));
      module->findChild<QPushButton*>("m_panelCfgAboutBtnSetTimeout")->click();
      for (const ModalBoxRecord& box : boxes.boxes()) texts.push_back(box.text);
    }
    EXPECT_EQ(texts, row.boxes);
    EXPECT_EQ(minutes->value(), row.shown);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(hal->calls(QRMHAL_CC_SET_CURRENT).size(), 1u);
    // The value sent is the one typed, 50, not a value the page clamped.
    EXPECT_NE(hal->calls(QRMHAL_CC_SET_CURRENT)[0].xml_in.find(u">50</Value>"), std::u16string::npos);
  }
}

TEST_F(DevicePageTest, LinksPictureAndPanelsWithoutAPartner) {
  servicetest::LogCapture log(u"MK900QP", u"Scanner Driver UI");
  std::unique_ptr<ZQScannerQTModule> module = MakeModule();
  std::vector<QString> topics;
  QObject::connect(module.get(), &ZQScannerQTModule::invokeGlobalHelpTopic, [&](QString& topic, QString& subtopic) {
    topics = {topic, subtopic};
  });
  // Drops what making the module logged, so only the link's lines are compared.
  log.Take();
  module->slotOnLinkActivated("panel_doc_scnr_help");
  EXPECT_EQ(topics, (std::vector<QString>{"Scanner_Help_CSH.htm", "docset_scanner_panel"}));
  topics.clear();
  // An unknown link emits no help topic and only logs a line.
  module->slotOnLinkActivated("elsewhere");
  EXPECT_TRUE(topics.empty());
  const std::vector<std::string> lines = log.Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2|There is no handler implemented for the link \"elsewhere\"."),
            lines.end());

  // A new device picture on every call.
  const std::unique_ptr<QPixmap> first(module->getImage(0));
  const std::unique_ptr<QPixmap> second(module->getImage(0));
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->toImage().convertToFormat(QImage::Format_ARGB32),
            PixmapImage(MK900_CONFIGPANEL_IMAGES "/MK900.png"));

  // Only configuration panel 0 exists; the document and image panels and the advanced dialog are
  // absent.
  EXPECT_EQ(module->getCfgPanelUI(0), module->findChild<QWidget*>("layoutWidget"));
  EXPECT_EQ(module->getCfgPanelUI(1), nullptr);
  EXPECT_EQ(module->getDocPanelUI(0), nullptr);
  EXPECT_EQ(module->getImgPanelUI(0), nullptr);
  EXPECT_EQ(module->getAdvancedDFDUI(), nullptr);
  // Every panel kind and index gives the same tab name.
  for (unsigned index : {0u, 1u, 2u}) {
    EXPECT_EQ(module->getCfgPanelTabName(index), "&MK900");
    EXPECT_EQ(module->getDocPanelTabName(index), "&MK900");
    EXPECT_EQ(module->getImgPanelTabName(index), "&MK900");
  }
}

TEST_F(DevicePageTest, PropertyPageZeroCarriesTheDevicePageAndNeverPairs) {
  const platform::ComPtr<ScriptedHal> hal = ScriptedHal::Create();
  const std::unique_ptr<ZQScannerQTModule> plugin = MakeModule(hal.get());
  EXPECT_EQ(hal->calls(static_cast<LONG>(0xC0000004)).size(), 1u) << "the plug-in path asks for a partner";
  // Cleared so that the page's calls below are counted alone.
  hal->ClearCalls();

  // The page form of the module, built with the fixture's host, its change recorder and the
  // recorder's callback.
  ZQScannerQTModule page(nullptr, &host_, &changes_, 0, &ChangeRecorder::Callback);
  QString guid(kHalClsid);
  page.setGuid(guid);
  page.setModule_Instance(hal.get());
  EXPECT_TRUE(hal->calls(static_cast<LONG>(0xC0000004)).empty()) << "a page never pairs";
  // The page still reads the scanner's info once while it is set up.
  EXPECT_EQ(hal->calls(QRMHAL_CC_INFO).size(), 1u);
  QWidget* content = page.getCfgPanelUI(0);
  ASSERT_TRUE(content);
  // getCfgPanelUI returns content that has been placed inside the page.
  EXPECT_EQ(content->parentWidget(), &page);
  // The lamp and reset buttons and the Dofs value and header are hidden on the page.
  for (const char* hidden : {"m_panelCfgAboutBtnLampOn", "m_panelCfgAboutBtnLampOff", "m_panelCfgAboutBtnResetDevice",
                             "m_panelCfgAboutDofsVal", "m_panelCfgAboutDofsHdr"}) {
    EXPECT_TRUE(page.findChild<QWidget*>(hidden)->isHidden()) << hidden;
  }
  const QWidget* sleep = page.findChild<QWidget*>("m_panelCfgAboutPwrSaveHdr");
  EXPECT_EQ(sleep->minimumWidth(), sleep->maximumWidth()) << "the sleep label keeps its text's width";
}

}  // namespace
}  // namespace configpaneltest
