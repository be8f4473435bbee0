// The plug-in's property-sheet pages in mk900-panel's native sheet, driven
// in this process: the fitting of the sheet on window records, the pages
// over the real stack through the recording pass-through HAL, the pages and
// arguments the plug-in refuses, the Qt application the library makes and
// deletes with its pages, and the application-settings page on the real
// registry with the feeder stand-in's instances as candidates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "configpanel/testing/recording_hal_install.h"
#include "inproc/testing/partner_stand_in.h"
#include "mk900/qrmhal.h"
#include "modal_boxes.h"
#include "panel_stack_fixture.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "qt_application.h"
#include "sheet_fitting.h"
#include "sheet_host.h"
#include "sheet_window.h"
#include "test_data_home.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

// True when every edge of inner lies within outer; shared edges count as inside. A page that
// touches the tab control's border therefore still passes.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// On a failed read the test fails and the rectangle stays all zero, so the comparisons that follow
// fail too instead of reading garbage.
RECT Rect(HWND window) {
  RECT rect{};
  EXPECT_TRUE(GetWindowRect(window, &rect));
  return rect;
}

// A class that nothing registers.
constexpr char16_t kUnregisteredClass[] = u"{0D7F7E52-3C39-4E0B-8B0C-6A1C2F9B11E4}";

// A sheet with its tab control, a page window 4 px right of and 24 px
// below the tab control's corner, the plug-in's content window in the page,
// and the four buttons.
TEST(SheetFittingTest, ThePageGetsItsMarginAndTheSheetGrowsAroundIt) {
  // One case of the fit: the content's size, and how far the tab control, the sheet and every
  // button must move or grow.
  struct Row {
    const char* what;
    LONG width, height;  // the content
    LONG dx, dy;         // the growth of the tab control, the sheet and the buttons' moves
  };
  // The tab control is 300 x 200: the content needs the frame (3), the
  // page's offset (4, 24) and the margins (12) beyond its own size.
  const Row rows[] = {
      {"a page that fits", 200, 150, 0, 0},
      {"a page that fits exactly", 300 - 3 - 4 - 12, 200 - 3 - 24 - 12, 0, 0},
      {"a page wider and higher than the tab control", 400, 300, 400 + 19 - 300, 300 + 39 - 200},
      {"a page higher only", 100, 250, 0, 250 + 39 - 200},
  };
  // Worked example for the third row: 400 + 19 = 419 is needed against 300, so dx = 119, and 300 +
  // 39 = 339 against 200, so dy = 139. Here 19 is the frame 3 + offset 4 + margins 12, and 39 is 3
  // + 24 + 12.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The sheet spans (100,50)-(420,330). The tab control is 300 x 200 at (107,57). The page's
    // corner is (111,81), 4 px right of and 24 px below the tab control's corner.
    const HWND sheet = platform::create_window(nullptr, 0, {100, 50, 420, 330});
    const HWND tab = platform::create_window(sheet, 0, {107, 57, 407, 257});
    // FitSheetToPage asks the sheet for its tab control with PSM_GETTABCONTROL, so the sheet
    // answers with the tab window and returns 0 for every other message.
    platform::set_window_procedure(sheet, [tab](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
      return message == PSM_GETTABCONTROL ? reinterpret_cast<LRESULT>(tab) : 0;
    });
    const HWND page = platform::create_window(sheet, 0, {111, 81, 403, 253});
    const HWND content = platform::create_window(page, 0, {111, 81, 111 + row.width, 81 + row.height});
    std::vector<std::pair<HWND, RECT>> buttons;
    LONG left = 120;
    // Four buttons, each 75 px wide, start 80 px apart in one row at y 265. Their rectangles
    // before the fit are kept so the move can be checked.
    for (int id : {1, 2, 12321, 9}) {
      const HWND button = platform::create_window(sheet, id, {left, 265, left + 75, 288});
      buttons.emplace_back(button, Rect(button));
      left += 80;
    }
    const RECT sheet_before = Rect(sheet);
    const RECT tab_before = Rect(tab);
    // Clears the log of window updates, so only the fit's own lock, unlock and invalidate are
    // compared below.
    platform::clear_window_updates();

    FitSheetToPage(page, content);

    // The page grows to the content plus 12 px each way, and the content moves 6 px right and down
    // into it, from 111 to 117 and from 81 to 87.
    EXPECT_TRUE(Rect(page) == (RECT{111, 81, 111 + row.width + 12, 81 + row.height + 12}));
    EXPECT_TRUE(Rect(content) == (RECT{117, 87, 117 + row.width, 87 + row.height}));
    EXPECT_TRUE(Inside(Rect(page), Rect(tab))) << "the page is not cut off";
    EXPECT_TRUE(Rect(tab) ==
                (RECT{tab_before.left, tab_before.top, tab_before.right + row.dx, tab_before.bottom + row.dy}));
    EXPECT_TRUE(Rect(sheet) ==
                (RECT{sheet_before.left, sheet_before.top, sheet_before.right + row.dx, sheet_before.bottom + row.dy}));
    for (size_t i = 0; i < buttons.size(); ++i) {
      const RECT& before = buttons[i].second;
      EXPECT_TRUE(Rect(buttons[i].first) ==
                  (RECT{before.left + row.dx, before.top + row.dy, before.right + row.dx, before.bottom + row.dy}))
          << "button " << i;
    }
    using Kind = platform::WindowUpdate::Kind;
    // The sheet's drawing is always locked, then unlocked around the fit. Only when the sheet grew
    // is it invalidated afterwards.
    std::vector<platform::WindowUpdate> updates{{Kind::lock, sheet}, {Kind::unlock, sheet}};
    if (row.dx || row.dy) updates.push_back({Kind::invalidate, sheet});
    EXPECT_EQ(platform::window_updates(), updates);
    // Destroying the sheet destroys its child windows too, so each row starts with fresh windows.
    DestroyWindow(sheet);
  }
}

// The number of recorded events of `operation`.
size_t Count(const std::string& operation) {
  // Adds one for each recorded call whose operation name matches exactly.
  size_t count = 0;
  for (const recordinghal::RecordedCall& call : recordinghal::calls()) count += call.operation == operation;
  return count;
}

// The HAL_CLSID value of instance key 0000, turned into UTF-16 for the plug-in's create function.
// It is empty when the value is missing.
std::u16string DeviceClass() { return platform::to_utf16(InstanceValue("HAL_CLSID")); }

// The combine list lives on page 2. The result is null when that page has no widget or no combo
// box of that name.
QComboBox* PartnerList(const panelhost::SheetHost& sheet) {
  QWidget* page = sheet.page_widget(2);
  return page ? page->findChild<QComboBox*>("m_cbxCombine") : nullptr;
}

std::vector<QString> Items(const QComboBox& box) {
  std::vector<QString> items;
  for (int i = 0; i < box.count(); ++i) items.push_back(box.itemText(i));
  return items;
}

class PropertySheetTest : public PanelStackTest {
 protected:
  // Stops after a fatal failure in the base setup, so the recording HAL is not installed over a
  // stack that failed to start. The log is cleared, so each test sees only the calls it made
  // itself.
  void SetUp() override {
    PanelStackTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_THROW(recordinghal::install());
    recordinghal::clear_calls();
  }

  // Opens the full property sheet with the recording pass-through HAL as the scanner class, so
  // every HAL call the pages make is logged.
  panelhost::PanelOptions RecordingOptions() const {
    panelhost::PanelOptions options;
    options.sheet = true;
    options.hal_class = recordinghal::class_text();
    return options;
  }
};

TEST_F(PropertySheetTest, ThePagesShareOneConnectionWithoutPairingAndApplyEachItsOwn) {
  partnertest::PartnerOptions feeder;
  feeder.combine_from.clear();
  const partnertest::PartnerStandIn partner = partnertest::PartnerStandIn::install(feeder);
  panelhost::SheetHost sheet;
  ASSERT_EQ(sheet.Open(RecordingOptions()), std::nullopt);
  EXPECT_EQ(sheet.page_names(), (std::vector<QString>{"Device settings", "Driver settings", "Application settings"}));
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(sheet.page_made(page)) << page;
    ASSERT_TRUE(sheet.page_widget(page)) << page;
    EXPECT_TRUE(Inside(Rect(sheet.page_window(page)), Rect(sheet.tab_control()))) << page;
  }
  // All three pages must share one HAL object and one open: one create and one OPEN control call.
  EXPECT_EQ(Count("create"), 1u);
  const std::vector<recordinghal::RecordedCall> opens = recordinghal::control_calls(QRMHAL_CC_OPEN);
  ASSERT_EQ(opens.size(), 1u);
  // The OPEN input wraps the device class in a HAL_CLSID element with DoNotCombine="1". Its lines
  // end in CRLF and the class is indented by a tab.
  EXPECT_EQ(opens[0].input, "<HAL_CLSID DoNotCombine=\"1\">\r\n\t" + InstanceValue("HAL_CLSID") + "\r\n</HAL_CLSID>");
  EXPECT_EQ(opens[0].result, S_OK);

  // Page 0 applies nothing; page 1 saves the driver settings it loaded.
  const fs::path hwprops = platform::SystemRoot::program_files_dir() / "Halvorn" / "MK900" / "HWProps.ini";
  // HWProps.ini must be absent at first, so its appearance proves that page 1's apply wrote it and
  // page 0's did not.
  ASSERT_FALSE(fs::exists(hwprops));
  EXPECT_EQ(sheet.exports().apply(0), 1);
  EXPECT_FALSE(fs::exists(hwprops));
  EXPECT_EQ(sheet.exports().apply(1), 1);
  EXPECT_TRUE(fs::exists(hwprops));

  // Page 2 stores the chosen partner once, and asks for the power cycle.
  QComboBox* partners = PartnerList(sheet);
  ASSERT_TRUE(partners);
  EXPECT_EQ(Items(*partners), (std::vector<QString>{"NONE", "Tarvo Sheetfeed 20"}));
  EXPECT_EQ(partners->currentIndex(), 0);
  // Choosing item 1 must tell the sheet that page 2 changed; that is the last entry of changes().
  partners->setCurrentIndex(1);
  EXPECT_EQ(sheet.changes().back(), 2);
  {
    // ModalBoxes answers the next message box with Ok and records it. Wait confirms that the box
    // appeared before its fields are read.
    ModalBoxes boxes({QMessageBox::Ok});
    EXPECT_EQ(sheet.exports().apply(2), 1);
    ASSERT_TRUE(boxes.Wait());
    EXPECT_EQ(boxes.boxes()[0].title, "Attention!");
    EXPECT_EQ(boxes.boxes()[0].text, "Power cycle the scanner and click OK.");
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.boxes()[0].defaultButton, QMessageBox::Ok);
  }
  // The chosen partner's friendly name is stored as CombineWith in the device's instance key.
  EXPECT_EQ(InstanceValue("CombineWith"), "Tarvo Sheetfeed 20");
  {
    // Given no buttons, ModalBoxes still records any box shown. A second apply with nothing
    // changed since must show none.
    ModalBoxes none;
    sheet.exports().apply(2);
    EXPECT_TRUE(none.boxes().empty()) << "nothing changed since";
  }

  // The connection goes with the last page, once; a page destroyed twice
  // is destroyed once.
  sheet.DestroyPage(2);
  // The second destroy of page 2 must be ignored. After page 0 is destroyed too, the connection
  // stays open because page 1 is left.
  sheet.DestroyPage(2);
  sheet.DestroyPage(0);
  EXPECT_TRUE(recordinghal::control_calls(QRMHAL_CC_CLOSE).empty());
  EXPECT_TRUE(sheet.page_widget(1));
  // Destroying the last page ends the connection. The last three calls must be UnlockScanner,
  // Control and release, with one CLOSE in all and still one create.
  sheet.DestroyPage(1);
  std::vector<std::string> last;
  for (const recordinghal::RecordedCall& call : recordinghal::calls()) last.push_back(call.operation);
  ASSERT_GE(last.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(last.end() - 3, last.end()),
            (std::vector<std::string>{"UnlockScanner", "Control", "release"}));
  EXPECT_EQ(recordinghal::control_calls(QRMHAL_CC_CLOSE).size(), 1u);
  EXPECT_EQ(Count("create"), 1u);
}

// On a display the pages share one window, one at a time behind their
// tabs, and go back to the plug-in for their end.
TEST_F(PropertySheetTest, TheSheetWindowShowsOnePageAtATimeBehindItsTab) {
  panelhost::SheetHost sheet;
  ASSERT_EQ(sheet.Open(RecordingOptions()), std::nullopt);
  std::vector<QPointer<QWidget>> pages;
  for (int page = 0; page < 3; ++page) pages.emplace_back(sheet.page_widget(page));
  {
    // SheetWindow takes the plug-in's page widgets into its tabs. Scoping it makes the window end
    // before the checks that follow.
    panelhost::SheetWindow window(sheet);
    window.show();
    ASSERT_EQ(window.count(), 3);
    for (int tab = 0; tab < 3; ++tab) {
      SCOPED_TRACE(tab);
      // For each selected tab, only that tab's page may be visible, and every page's top-level
      // window must be the sheet window.
      window.setCurrentIndex(tab);
      EXPECT_EQ(window.tabText(tab), sheet.page_names()[tab]);
      for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(pages[page]->isVisible(), page == tab) << page;
        EXPECT_EQ(pages[page]->window(), &window) << page;
      }
    }
  }
  // With the window gone, the QPointers must still hold the pages, now top-level again and hidden.
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(pages[page]) << "the window leaves the pages to the plug-in";
    EXPECT_TRUE(pages[page]->isWindow());
    EXPECT_FALSE(pages[page]->isVisible());
  }
  // Cancel hands the pages back to the plug-in. Every QPointer going null shows that the plug-in
  // deleted each page.
  sheet.Cancel();
  for (const QPointer<QWidget>& page : pages) EXPECT_FALSE(page);
}

TEST_F(PropertySheetTest, RefusedPagesAndArgumentsConnectNothing) {
  panelhost::SheetHost sheet;
  // Load only loads the library and its exports without making pages, so create_page can be called
  // with arguments of the test's own.
  ASSERT_EQ(sheet.Load(RecordingOptions()), std::nullopt);
  const panelhost::SheetExports& plugin = sheet.exports();
  EXPECT_EQ(plugin.get_count(), 3);
  // The BSTR starts out holding its own address, a value the plug-in would not return, so a
  // refused get_name is seen to leave it untouched. Pages 3 and -1 are out of range, and a null
  // output pointer is refused too.
  BSTR untouched = reinterpret_cast<BSTR>(&untouched);
  EXPECT_EQ(plugin.get_name(3, &untouched), 0);
  EXPECT_EQ(plugin.get_name(-1, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(&untouched));
  EXPECT_EQ(plugin.get_name(1, nullptr), 0);

  const std::u16string recording = platform::to_utf16(recordinghal::class_text());
  const std::u16string device = DeviceClass();
  struct Row {
    const char* what;
    int page;
    const char16_t* hal;
    const char16_t* device;
    bool made;
    std::vector<std::string> recorded;
  };
  // Out-of-range pages make nothing and call nothing. A null or unregistered scanner class still
  // makes a page, but without any HAL call. A null device class creates the HAL, sends one Control
  // and releases it, and makes no page.
  const Row rows[] = {
      {"page 3", 3, recording.c_str(), device.c_str(), false, {}},
      {"a negative page", -1, recording.c_str(), device.c_str(), false, {}},
      {"no scanner class", 0, nullptr, device.c_str(), true, {}},
      {"an unregistered class", 0, kUnregisteredClass, device.c_str(), true, {}},
      {"no device class", 0, recording.c_str(), nullptr, false, {"create", "Control", "release"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    recordinghal::clear_calls();
    // Page 0's window serves as the parent for every row.
    HWND page = sheet.page_window(0);
    EXPECT_EQ(plugin.create_page(row.page, nullptr, page, nullptr, row.hal, row.device, nullptr), row.made ? 1 : 0);
    if (row.made) {
      EXPECT_TRUE(GetWindow(page, GW_CHILD)) << "the page's window is in the page";
    }
    // destroy_page runs even where no page was made, and afterwards the page window must have no
    // child in every case.
    plugin.destroy_page(row.page);
    std::vector<std::string> recorded;
    for (const recordinghal::RecordedCall& call : recordinghal::calls()) recorded.push_back(call.operation);
    EXPECT_EQ(recorded, row.recorded);
    EXPECT_FALSE(GetWindow(page, GW_CHILD)) << "nothing is left in the page";
  }

  // An unplugged scanner does not open: no page.
  ASSERT_EQ(emulator_.ctl("unplug").exit_code, 0);
  // After the unplug, waits up to 10 s for the emulator to report that the scanner is absent.
  // Creating a page must then fail: one OPEN is recorded with a failing result, and the HAL is
  // released once.
  ASSERT_TRUE(servicetest::WaitFor([&] { return servicetest::PresentEvent(emulator_.path()) == 0; }, 10000));
  recordinghal::clear_calls();
  EXPECT_FALSE(sheet.CreatePage(0, recording.c_str(), device.c_str()));
  const std::vector<recordinghal::RecordedCall> opens = recordinghal::control_calls(QRMHAL_CC_OPEN);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_NE(opens[0].result, S_OK);
  EXPECT_EQ(Count("release"), 1u);
}

// A native host knows nothing of IQRMHAL's marshalling: given the service's
// own class, the pages reach the service process with the marshalling the
// plug-in brings. The device page shows what the scanner reports.
TEST_F(PropertySheetTest, AChildSheetOnTheServicesOwnClassReachesTheService) {
  const fs::path folder = root_.path() / "sheet";
  const fs::path texts = folder / "texts.txt";
  // Pictures make no folder in the user's data folders.
  const fs::path home = root_.path() / "home";
  // HOME and XDG_DATA_HOME point into the temporary root. The data folder must not exist
  // afterwards, which shows that rendering the pictures created no presets folder.
  std::vector<std::string> args{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string()};
  const std::vector<std::string> program = PanelProgram();
  args.insert(args.end(), program.begin(), program.end());
  // --hal-class gets the device's own class from the instance key instead of the recording HAL, so
  // the pages reach the service process through the plug-in's marshalling.
  args.insert(args.end(), {"--sheet", "--hal-class", InstanceValue("HAL_CLSID"), "--screenshot", folder.string(),
                           "--check-texts", texts.string()});
  const platform::testing::ProgramResult run = platform::testing::run_program("/usr/bin/env", args);
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  for (int page = 0; page < 3; ++page) EXPECT_TRUE(fs::exists(folder / ("page-" + std::to_string(page) + ".png")));
  EXPECT_FALSE(fs::exists(home / "data")) << "the driver page made its presets folder for a picture";
  std::ifstream lines(texts);
  // The whole texts file is read. Each line holds page, object name, fit flag and text, separated
  // by tabs and ending in a newline.
  const std::string shown((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  EXPECT_NE(shown.find("0\tm_panelCfgAboutSerNumVal\t1\tHVN90001234\n"), std::string::npos)
      << "the device page shows the scanner's serial number:\n"
      << shown;
}

// The administrator renders the pages into a folder another user owns,
// where that user linked the files' names to the administrator's own
// files, or names the pictures' folder through that user's link to a
// private folder of the administrator's: the links are refused by name,
// the files stay as they were and no folder is made where a link leads.
TEST_F(PropertySheetTest, PicturesAndTextsAreNotWrittenThroughALinkPlantedInAnotherUsersFolder) {
  // Only the superuser can chown the folder and lchown the links to another user, so the test is
  // skipped for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder and links need the administrator";
  // uid 65534 owns the folder and every link; the expected error names this user as nobody.
  constexpr uid_t kOtherUser = 65534;
  const fs::path folder = root_.path() / "theirs";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  const fs::path secret = root_.path() / "secret";
  const fs::path secret_folder = root_.path() / "private";
  fs::create_directory(secret_folder);
  // The private folder is mode 0700 and the secret file 0600, so only their owner can reach them.
  ASSERT_EQ(::chmod(secret_folder.c_str(), 0700), 0);
  const struct {
    const char* option;
    const char* name;  // the link's, in the other user's folder
    bool to_folder;    // the link leads to the private folder, not the file
    fs::path given;    // the option's value
  } rows[] = {{"--screenshot", "page-0.png", false, folder},
              {"--check-texts", "texts.txt", false, folder / "texts.txt"},
              {"--screenshot", "planted", true, folder / "planted" / "pictures"}};
  // Each row plants one link in the other user's folder. The first two stand where the picture or
  // the texts file would be written. The third is a folder name that the picture path runs
  // through.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    { std::ofstream(secret) << "secret"; }
    // The secret is rewritten and its mode reset every round, so a change made in an earlier row
    // cannot carry over.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const fs::path link = folder / row.name;
    // The old link is removed first so that create_symlink succeeds when a row reuses a name.
    fs::remove(link);
    fs::create_symlink(row.to_folder ? secret_folder : secret, link);
    ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    std::vector<std::string> args = PanelProgram();
    args.insert(args.end(), {"--sheet", "--hal-class", InstanceValue("HAL_CLSID"), row.option, row.given.string()});
    const platform::testing::ProgramResult run = platform::testing::run_program("/usr/bin/env", args);
    // The run must exit with 1 and name the link, its folder and both owners. Afterwards the
    // secret must still read "secret" and the private folder must be empty.
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    EXPECT_NE(run.errors.find("the link " + link.string() + " in " + folder.string() +
                              ", a folder of nobody (uid 65534), belongs to nobody (uid 65534), not to you"),
              std::string::npos)
        << run.errors;
    std::ifstream in(secret);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
    EXPECT_TRUE(fs::is_empty(secret_folder));
  }
}

// Started as a desktop menu starts it, with no input: the end of the input
// only ends reading it, and the window stays for the user to close.
TEST_F(PropertySheetTest, TheSheetWindowStaysWhenItsInputEnds) {
  // sh runs exec "$@" with its input from /dev/null. "sh" fills $0, so "$@" becomes /usr/bin/env
  // with the offscreen platform, then the panel's command line.
  std::vector<std::string> args{"-c", "exec \"$@\" </dev/null", "sh", "/usr/bin/env", "QT_QPA_PLATFORM=offscreen"};
  const std::vector<std::string> program = PanelProgram();
  args.insert(args.end(), program.begin(), program.end());
  args.insert(args.end(), {"--sheet", "--hal-class", InstanceValue("HAL_CLSID")});
  platform::testing::BackgroundProgram sheet("/bin/sh", args);
  // Waits up to 60 s for the program to report that its input ended. A check for exit with no wait
  // must then find it still running.
  ASSERT_TRUE(sheet.wait_for_line("the input ended", std::chrono::seconds(60))) << sheet.errors();
  EXPECT_EQ(sheet.wait_for_exit(std::chrono::milliseconds(0)), std::nullopt) << "the window went with the input";
  // SIGTERM ends the window, and the program gets up to 30 s to exit so that it does not outlive
  // the test.
  sheet.signal(SIGTERM);
  sheet.wait_for_exit(std::chrono::seconds(30));
}

// No application of the test's own: the library makes one for its pages.
class PropertySheetApplicationTest : public platform::testing::RootTest {
 protected:
  // Gives the test its own data home under the temporary root, without the service or a test
  // application.
  TestDataHome data_home_{root_.path()};
};

TEST_F(PropertySheetApplicationTest, TheLibrarysApplicationGoesWithTheLastPageAndComesBackWithTheNext) {
  // LANGUAGE is removed and LC_ALL set to German, so the library's translators choose German. The
  // page name and a translation in the Global context prove the choice.
  UseOffscreenPlatform();
  unsetenv("LANGUAGE");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  panelhost::SheetHost sheet;
  panelhost::PanelOptions options;
  options.plugin = platform::testing::build_lib_dir() / "libMK900QP.so";
  ASSERT_EQ(sheet.Load(options), std::nullopt);
  EXPECT_EQ(sheet.page_names()[1], "Treibereinstellungen");
  // Page names come through the translators, so Load must already have left a QCoreApplication in
  // place.
  ASSERT_TRUE(QCoreApplication::instance()) << "names need the translators, which need an application";

  // In two rounds, creating page 1 must bring an application back and destroying it, the last
  // page, must delete it again. An unregistered class for both scanner and device connects
  // nothing.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(sheet.CreatePage(1, kUnregisteredClass, kUnregisteredClass));
    ASSERT_TRUE(QCoreApplication::instance());
    EXPECT_EQ(QCoreApplication::translate("Global", "Driver settings"), "Treibereinstellungen");
    sheet.DestroyPage(1);
    EXPECT_FALSE(QCoreApplication::instance());
  }
}

// The application-settings page's candidates: the feeder stand-in's
// instances, each with a class of its own.
struct Candidate {
  // The defaults describe an ordinary sheet feeder of the brand; a row overrides only the fields
  // it lists.
  const char* instance;
  const char* name;
  const char* vendor = "Tarvo";
  const char* model = "SF20";
  char variant = 'A';
  const char* fail = nullptr;  // the stand-in's Fail value
};

// Appends the instance to a fixed prefix, so instance "0001" gives a class ending in "5490001}";
// each candidate's class therefore differs.
std::string ServiceClass(const char* instance) {
  return std::string("{D037C863-A9D3-4294-B46B-AC739549") + instance + "}";
}

class ApplicationPageTest : public PropertySheetTest {
 protected:
  // Installs `candidates` in place of those of a case before.
  std::vector<partnertest::PartnerStandIn> Install(const std::vector<Candidate>& candidates) {
    // Deletes instance keys 0001 through 0006 under the still-image class key, so candidates of an
    // earlier row do not linger. Key 0000, the scanner's own, stays.
    platform::RegKey classes;
    EXPECT_EQ(classes.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    for (const char* old : {"0001", "0002", "0003", "0004", "0005", "0006"}) classes.delete_key(old);
    std::vector<partnertest::PartnerStandIn> installed;
    for (const Candidate& candidate : candidates) {
      partnertest::PartnerOptions options;
      options.instance = candidate.instance;
      options.friendly_name = candidate.name;
      options.vendor = candidate.vendor;
      options.model = candidate.model;
      options.variant = candidate.variant;
      options.service_class = ServiceClass(candidate.instance);
      options.combine_from.clear();
      installed.push_back(partnertest::PartnerStandIn::install(options));
      if (candidate.fail) installed.back().set(feeder_partner::kFailValue, candidate.fail);
    }
    return installed;
  }

  // Writes CombineWith in the scanner's instance key 0000, which the page reads as the stored
  // partner. An empty text stands for no partner.
  static void Store(const std::string& combine_with) {
    platform::RegKey key;
    ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\0000", KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("CombineWith", combine_with), ERROR_SUCCESS);
  }
};

TEST_F(ApplicationPageTest, OffersTheBrandsSheetFeedersAndKeepsWhatWasNotTouched) {
  struct Row {
    const char* what;
    std::vector<Candidate> candidates;
    std::string stored;
    const char* rights;
    std::vector<QString> items;
    int current;
    int choose;           // the item the user chooses; -1 none
    std::string written;  // CombineWith after the apply
    const char* box;      // the title of the box the apply shows; null for none
  };
  // In the second row, five candidates give only NONE, "Tarvo Sheetfeed 20" and "X Feeder". With
  // two candidates of the stored name, index 2, the later one, is current. Busy or switched-off
  // stored partners stay current and are written back unchanged.
  const Row rows[] = {
      {"no other scanner of the brand", {}, "", "elevated", {"NONE"}, 0, -1, "", nullptr},
      {"only sheet feeders of the brand, never an MK900",
       {{"0001", "Tarvo Sheetfeed 20"},
        {"0002", "Tarvo Flatfeed 30", "Tarvo", "FF30", 'C'},
        {"0003", "Tarvo Twin", "Tarvo", "MK900"},
        {"0004", "X Feeder", "TarvoX"},
        {"0005", "Lower Feeder", "tarvo"}},
       "",
       "elevated",
       {"NONE", "Tarvo Sheetfeed 20", "X Feeder"},
       0,
       -1,
       "",
       nullptr},
      {"a stored partner no longer installed", {}, "Gone Feeder", "elevated", {"NONE"}, 0, -1, "", "Attention!"},
      {"two candidates with the stored name",
       {{"0001", "Tarvo Sheetfeed 20"}, {"0002", "Tarvo Sheetfeed 20"}},
       "Tarvo Sheetfeed 20",
       "elevated",
       {"NONE", "Tarvo Sheetfeed 20", "Tarvo Sheetfeed 20"},
       2,
       -1,
       "Tarvo Sheetfeed 20",
       nullptr},
      {"a stored partner that is busy today stays chosen",
       {{"0001", "Tarvo Sheetfeed 20", "Tarvo", "SF20", 'A', "open=170"}},
       "Tarvo Sheetfeed 20",
       "elevated",
       {"NONE", "Tarvo Sheetfeed 20"},
       1,
       -1,
       "Tarvo Sheetfeed 20",
       nullptr},
      {"a stored partner that is switched off stays chosen",
       {{"0001", "Tarvo Sheetfeed 20", "Tarvo", "SF20", 'A', "open=0x80004005"}},
       "Tarvo Sheetfeed 20",
       "elevated",
       {"NONE", "Tarvo Sheetfeed 20"},
       1,
       -1,
       "Tarvo Sheetfeed 20",
       nullptr},
      {"unpairing",
       {{"0001", "Tarvo Sheetfeed 20"}},
       "Tarvo Sheetfeed 20",
       "elevated",
       {"NONE", "Tarvo Sheetfeed 20"},
       1,
       0,
       "",
       "Attention!"},
      {"a user without administrative rights",
       {{"0001", "Tarvo Sheetfeed 20"}},
       "",
       "filtered",
       {"NONE", "Tarvo Sheetfeed 20"},
       0,
       -1,
       "",
       nullptr},
  };
  // One sheet is loaded for all rows, and each row creates and destroys page 2 on it.
  panelhost::SheetHost sheet;
  ASSERT_EQ(sheet.Load(RecordingOptions()), std::nullopt);
  const std::u16string device = DeviceClass();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<partnertest::PartnerStandIn> candidates = Install(row.candidates);
    Store(row.stored);
    // The rights variable is set per row: "elevated" enables the list, "filtered" does not.
    setenv("MK900_ADMIN", row.rights, 1);
    // No connection: the page lists and stores without the scanner.
    ASSERT_TRUE(sheet.CreatePage(2, kUnregisteredClass, device.c_str()));
    QComboBox* partners = PartnerList(sheet);
    ASSERT_TRUE(partners);
    EXPECT_EQ(Items(*partners), row.items);
    EXPECT_EQ(partners->currentIndex(), row.current);
    // Only with elevated rights are the list and its label enabled. Otherwise the tooltip says
    // that administrative rights are needed.
    const bool admin = std::string(row.rights) == "elevated";
    EXPECT_EQ(partners->isEnabled(), admin);
    EXPECT_EQ(sheet.page_widget(2)->findChild<QLabel*>("m_lblCombine")->isEnabled(), admin);
    EXPECT_EQ(partners->toolTip(), admin ? "Select the scanner you want to use with the Tarvo Pagemoor 900"
                                         : "You need administrative privileges to change this setting.");
    for (size_t i = 0; i < row.candidates.size(); ++i) {
      if (std::string(row.candidates[i].model) == "MK900") {
        EXPECT_TRUE(candidates[i].calls().empty()) << "an MK900 is never created";
      }
    }
    if (row.choose >= 0) partners->setCurrentIndex(row.choose);
    {
      // Ok is pressed only when a box is expected. Given no buttons, any box shown is still
      // recorded and fails the empty check.
      ModalBoxes boxes(row.box ? std::vector<QMessageBox::StandardButton>{QMessageBox::Ok}
                               : std::vector<QMessageBox::StandardButton>{});
      EXPECT_EQ(sheet.exports().apply(2), 1);
      if (row.box) {
        ASSERT_TRUE(boxes.Wait());
        EXPECT_EQ(boxes.boxes()[0].title, row.box);
      } else {
        EXPECT_TRUE(boxes.boxes().empty());
      }
    }
    EXPECT_EQ(InstanceValue("CombineWith"), row.written);
    sheet.DestroyPage(2);
  }
  // The scanner class was unregistered in every row, so the recording HAL must have seen no call
  // at all.
  EXPECT_TRUE(recordinghal::calls().empty()) << "the page never connected";
}

TEST_F(ApplicationPageTest, AChoiceThatCannotBeStoredSaysSoInsteadOfAskingForAPowerCycle) {
  Install({{"0001", "Tarvo Sheetfeed 20"}});
  panelhost::SheetHost sheet;
  ASSERT_EQ(sheet.Load(RecordingOptions()), std::nullopt);
  // A class that no device key has: the page finds no key to write to.
  ASSERT_TRUE(sheet.CreatePage(2, kUnregisteredClass, kUnregisteredClass));
  QComboBox* partners = PartnerList(sheet);
  ASSERT_TRUE(partners);
  ASSERT_EQ(partners->count(), 2);
  partners->setCurrentIndex(1);
  ModalBoxes boxes({QMessageBox::Ok});
  // Apply returns false when the page could not store the choice. The box is then a Critical
  // error, not the power-cycle notice, and CombineWith stays empty.
  EXPECT_FALSE(sheet.Apply()) << "the sheet learns that the page could not save";
  ASSERT_TRUE(boxes.Wait());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.boxes()[0].title, "Error Occurred");
  EXPECT_EQ(boxes.boxes()[0].text, "The settings could not be saved.");
  EXPECT_EQ(InstanceValue("CombineWith"), "");
  sheet.DestroyPage(2);
}

}  // namespace
}  // namespace configpaneltest
