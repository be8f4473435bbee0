// The module base without a scanner service: its identity slots and
// pictures, ZQPanel and ZQFrame, the control call without a HAL and with a
// reply nobody asked for, the device key of an unknown class, a HAL_MODEL
// that is no folder name, the per-user "NotAsking" flag and the rights the
// driver page goes by.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <filesystem>

#include "module_fixture.h"
#include "platform/bstr.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "qt_application.h"
#include "service/testing/log_capture.h"
#include "zq_frame.h"
#include "zq_panel.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

// The address comparisons below prove that the getters return references to the module's own
// fields, not copies.
TEST_F(ModuleBaseTest, IdentitySlotsAndPictures) {
  TestModule module;
  module.m_strModelName = "MK900";
  EXPECT_EQ(module.getModelCount(), 1);
  EXPECT_EQ(module.getModelList(), QStringList{module.getModelName()});
  EXPECT_EQ(&module.getModelName(), &module.m_strModelName);
  EXPECT_EQ(&module.getProductName(), &module.m_strProductName);
  EXPECT_EQ(&module.getHeaderStyleSheet(), &module.m_strHeaderStyleSheet);
  EXPECT_EQ(&module.getFontName(), &module.m_strFontName);
  EXPECT_EQ(module.adjustString("a & b"), "a & b");
  module.applyString("dropped");
  EXPECT_EQ(module.getAdvancedDFDUI(), nullptr);
  EXPECT_TRUE(module.isValid());
  EXPECT_FALSE(module.IsAppsPanelUI());
  // A file whose version cannot be read gives this placeholder text.
  EXPECT_EQ(module.GetFileVersionText(u"/no/such/file.so"), u"X, X, X, X");

  // Indexes 1 and 2 share one picture. Index 7 and the far index 1000 fall back to the same
  // picture as index 0.
  const std::pair<unsigned, const char*> pictures[] = {
      {0, "Scanner.png"},      {1, "AppIcon2.png"}, {2, "AppIcon2.png"},
      {3, "QPConnector.png"},  {4, "QPLogo.png"},   {5, "CalibrateScanner.png"},
      {6, "CleanScanner.png"}, {7, "Scanner.png"},  {1000, "Scanner.png"},
  };
  for (const auto& [index, file] : pictures) {
    // getImage hands over ownership of a new pixmap, which the unique_ptr deletes.
    std::unique_ptr<QPixmap> pixmap(module.getImage(index));
    ASSERT_NE(pixmap, nullptr);
    // Converting to ARGB32 makes the comparison depend on the pixels, not on the pixmap's native
    // format.
    const QImage expected = PixmapImage(QString(MK900_CONFIGPANEL_IMAGES) + "/" + file);
    // Stops this case and names the file when the reference picture itself is missing.
    ASSERT_FALSE(expected.isNull()) << file;
    EXPECT_EQ(pixmap->toImage().convertToFormat(QImage::Format_ARGB32), expected) << index << " " << file;
  }
  // Each call hands over a new picture.
  std::unique_ptr<QPixmap> first(module.getImage(0));
  std::unique_ptr<QPixmap> second(module.getImage(0));
  EXPECT_NE(first.get(), second.get());
}

// Hiding the panel must give one shown, one hidden and exactly two viewChanged signals, first true
// and then false. A resize may be reported more than once, so only at least one is required.
TEST_F(ModuleBaseTest, PanelTellsItsViewAndFrameComesToTheFront) {
  QWidget window;
  window.resize(200, 200);
  auto* panel = new ZQPanel(&window);
  QSignalSpy shown(panel, &ZQPanel::shown);
  QSignalSpy hidden(panel, &ZQPanel::hidden);
  QSignalSpy resized(panel, &ZQPanel::resized);
  QSignalSpy view(panel, &ZQPanel::viewChanged);
  window.show();
  // The window must be exposed before the resize and hide, so the panel's show event has already
  // fired.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  panel->resize(50, 60);
  panel->hide();
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(hidden.count(), 1);
  EXPECT_GE(resized.count(), 1);
  ASSERT_EQ(view.count(), 2);
  EXPECT_TRUE(view.at(0).at(0).toBool());
  EXPECT_FALSE(view.at(1).at(0).toBool());

  auto* lower = new ZQFrame(&window);
  auto* upper = new ZQFrame(&window);
  lower->setGeometry(0, 0, 100, 100);
  upper->setGeometry(0, 0, 100, 100);
  lower->show();
  upper->show();
  // QWidget::raise moves a widget to the end of its parent's children list, so the last child is
  // the topmost one. A mouse press on the lower frame must bring it there.
  ASSERT_EQ(window.children().last(), upper);
  QTest::mousePress(lower, Qt::LeftButton);
  EXPECT_EQ(window.children().last(), lower);
}

TEST_F(ModuleBaseTest, ControlCallWithoutHalAndOrphanedReplies) {
  servicetest::LogCapture log(u"MK900QP", TestModule::kFeature);
  TestModule module;
  platform::Bstr out;
  // No HAL has been set yet, so the call fails with E_NOINTERFACE and the output stays null.
  EXPECT_EQ(module.SendHALControl(QRMHAL_CC_GET_SUPPORTED, nullptr, out.out(), nullptr, nullptr), E_NOINTERFACE);
  EXPECT_TRUE(out.is_null());

  // The scripted HAL answers each control code with the result and text registered for it.
  auto hal = ScriptedHal::Create();
  hal->Answer(QRMHAL_CC_GET_SUPPORTED, S_OK, u"<Scanner/>");
  hal->Answer(QRMHAL_CC_GET_CURRENT, E_ACCESSDENIED);
  hal->Answer(QRMHAL_CC_STATUS, QRMHAL_BUSY);
  module.setModule_Instance(hal.get());
  // Discards the lines logged so far, so the checks below see only the three calls that follow.
  log.Take();
  // Nobody asked for the reply: it is logged and freed (the leak checker
  // is the witness); the null buffers are given as empty locals.
  EXPECT_EQ(module.SendHALControl(QRMHAL_CC_GET_SUPPORTED, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(hal->calls().size(), 1u);
  // Null input and output buffers reach the HAL as empty variants.
  EXPECT_EQ(hal->calls()[0].in_kind, VT_EMPTY);
  EXPECT_EQ(hal->calls()[0].out_kind, VT_EMPTY);
  // A failure is logged with its text; the service's own values pass.
  EXPECT_EQ(module.SendHALControl(QRMHAL_CC_GET_CURRENT, nullptr, out.out(), nullptr, nullptr), E_ACCESSDENIED);
  // A status that the service returns is passed back to the caller unchanged.
  EXPECT_EQ(module.SendHALControl(QRMHAL_CC_STATUS, nullptr, out.out(), nullptr, nullptr), QRMHAL_BUSY);
  const std::vector<std::string> lines = log.Take();
  auto has = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("2|SendHALControl losing orphaned XML output: <Scanner/>"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("1|SendHALControl Exception caught. Error = 0x80070005, Description: ", 0) == 0 &&
           line.size() > 60;
  }));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    // The service's status value must not produce an exception line.
    return line.find("0x000000AA, Description") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    // The call trace prints a null input as NULL and shows the output pointer.
    return line.find("lControlCode = [0x00000006], strXMLIn=NULL, pstrXMLOut=[0x00000000]") != std::string::npos;
  }));
  // Every captured line must have been parsed into the expected form.
  EXPECT_EQ(log.malformed_lines(), 0u);
}

TEST_F(ModuleBaseTest, DeviceKeyOfAnUnknownClassAndModelsThatAreNoFolderName) {
  WriteScannerInstance();
  TestModule module;
  // The class identifier is compared exactly.
  QString other = QString(kHalClsid).toLower();
  module.setGuid(other);
  // With no matching class, no device key path is set. Reads give "" or false, and writes report
  // failure.
  EXPECT_TRUE(module.m_strDeviceKeyPath.empty());
  EXPECT_EQ(module.ReadDeviceKeyString(u"FriendlyName"), u"");
  EXPECT_FALSE(module.WriteDeviceKeyString(u"COLOR_QA", u"x"));
  DWORD value = 7;
  EXPECT_FALSE(module.ReadDeviceKeyDWORD(u"Uninstalled", &value));
  EXPECT_FALSE(module.WriteDeviceKeyDWORD(u"Uninstalled", 1));

  // Converted to UTF-16 to match the type of m_strModelFolder.
  const std::u16string program_files = platform::to_utf16(platform::SystemRoot::program_files_dir().string());
  struct Case {
    std::string model;
    std::u16string folder;  // "" for none
  };
  // Only a plain name gives a folder, ending in a slash. A name with either path separator, or
  // with "..", gives no folder.
  const Case cases[] = {
      {"MK900", program_files + u"/Halvorn/MK900/"}, {"../../Windows", u""}, {"a/b", u""}, {"a\\b", u""}, {"..", u""},
  };
  for (const Case& c : cases) {
    // Rewrites HAL_MODEL, and setGuid reads the model again.
    WriteScannerInstance(c.model);
    QString guid(kHalClsid);
    module.setGuid(guid);
    EXPECT_EQ(module.m_strModelFolder, c.folder) << c.model;
    if (c.folder.empty()) {
      EXPECT_TRUE(module.PresetsFolder().isEmpty()) << c.model;
      EXPECT_FALSE(module.WriteHWPropsString(u"Key", u"1", u"TWAIN")) << c.model;
      // With no folder, the reader returns the caller's default, 5.
      EXPECT_EQ(module.ReadHWPropsInt(u"Key", 5, u"TWAIN"), 5);
    }
  }
  // Nothing was written outside the maker's folder.
  EXPECT_FALSE(fs::exists(platform::SystemRoot::windows_dir() / "HWProps.ini"));
  EXPECT_FALSE(fs::exists(platform::SystemRoot::program_files_dir() / "HWProps.ini"));
}

TEST_F(ModuleBaseTest, NotAskingFlagOfTheScannersName) {
  struct Case {
    const char* friendly;
    const char* key;  // below Software\Halvorn\VIVozedaz
  };
  // The key name is the friendly name with a " #n" ending removed. "Word #3" becomes "Word", while
  // "#x" and "A#1", which have no space before the "#", are kept whole.
  const Case names[] = {
      {"Word #3", "Word"}, {"#x", "#x"}, {"A#1", "A#1"}, {"Tarvo Pagemoor 900", "Tarvo Pagemoor 900"}};
  for (const Case& c : names) {
    WriteInstance("0000", {{"HAL_CLSID", kHalClsid}, {"FriendlyName", c.friendly}, {"HAL_MODEL", kModel}});
    TestModule module;
    QString guid(kHalClsid);
    module.setGuid(guid);
    // An absent value reads as asking.
    EXPECT_TRUE(module.getNotAsking()) << c.friendly;  // absent
    // Stores the number as a DWORD under HKEY_CURRENT_USER. Only 2 reads as not asking.
    module.setNotAsking(2);
    platform::RegKey key;
    ASSERT_EQ(key.open(HKEY_CURRENT_USER, std::string("Software\\Halvorn\\VIVozedaz\\") + c.key), ERROR_SUCCESS)
        << c.friendly;
    DWORD stored = 0;
    EXPECT_EQ(key.get_dword("NotAsking", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, 2u);
    EXPECT_FALSE(module.getNotAsking()) << c.friendly;
    module.setNotAsking(1);
    EXPECT_TRUE(module.getNotAsking()) << c.friendly;
  }
  // A decimal text counts as its number; any other text as absent.
  WriteScannerInstance();
  TestModule module;
  QString guid(kHalClsid);
  module.setGuid(guid);
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_CURRENT_USER, "Software\\Halvorn\\VIVozedaz\\Tarvo Pagemoor 900"), ERROR_SUCCESS);
  // "02" is read as the number 2, so it means not asking. "two" and "" count as absent, so they
  // mean asking.
  const std::pair<const char*, bool> texts[] = {{"2", false}, {"02", false}, {"1", true}, {"two", true}, {"", true}};
  for (const auto& [text, asking] : texts) {
    ASSERT_EQ(key.set_string("NotAsking", std::string(text)), ERROR_SUCCESS);
    EXPECT_EQ(module.getNotAsking(), asking) << "\"" << text << "\"";
  }
}

// MK900_ADMIN gives three sets of rights. "elevated" means administrator and member, "filtered"
// means member only, and "none" means neither. The controls are enabled only for an administrator.
// A member sees the Control Panel tip, and anyone else sees the privileges tip.
TEST_F(ModuleBaseTest, DriverPageGoesByTheUsersRights) {
  const char* kControlPanel =
      "This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.";
  const char* kPrivileges = "You need administrative privileges to change this setting.";
  const char* kControls[] = {"m_chkDriversDefaultWIAUI",
                             "m_chkDriversWIA1",
                             "m_chkDriversTWAINAutoXfer",
                             "m_chkDriversTWAINAutoClose",
                             "m_chkDriversTWAINForceUILess",
                             "m_chkDriversTWAINProfileOverrides",
                             "m_chkDriversTWAINEndUserCompression",
                             "m_chkDriversTWAINRememberCompression",
                             "m_chkDriversTWAINFailOpenNotPresent",
                             "m_chkDriversTWAINUnsupportedErr",
                             "m_chkDriversLock",
                             "m_cbxDriversProfile"};
  struct Case {
    const char* rights;  // MK900_ADMIN
    bool admin;
    bool member;
    const char* tip;  // null: enabled, the form's own tool tip
  };
  const Case cases[] = {
      {"elevated", true, true, nullptr},
      {"filtered", false, true, kControlPanel},
      {"none", false, false, kPrivileges},
  };
  for (const Case& c : cases) {
    // Set for each case before the page is made.
    setenv("MK900_ADMIN", c.rights, 1);
    std::unique_ptr<TestModule> page = MakeDriverPage();
    EXPECT_EQ(page->IsUserAdmin(), c.admin) << c.rights;
    EXPECT_EQ(page->IsMemberOfAdministrators(), c.member) << c.rights;
    for (const char* name : kControls) {
      QWidget* control = Control<QWidget>(*page, name);
      ASSERT_NE(control, nullptr) << name;
      EXPECT_EQ(control->isEnabled(), c.tip == nullptr) << c.rights << " " << name;
      if (c.tip) {
        EXPECT_EQ(control->toolTip(), c.tip) << c.rights << " " << name;
      }
    }
    // The lock box keeps its own tip only while it is enabled. When it is disabled, the rights tip
    // replaces it.
    EXPECT_EQ(Control<QCheckBox>(*page, "m_chkDriversLock")->toolTip(),
              c.tip ? c.tip : "Select to prevent the interface options from being changed by a user.");
    // Whoever the user is.
    EXPECT_TRUE(Control(*page, "m_chkDriversTWAINFailOpenNotPresent")->isHidden());
  }
}

}  // namespace
}  // namespace configpaneltest
