/*
 * Hosts a plug-in's property-sheet pages as a native properties dialog does. Load checks the root,
 * binds the exports, reads the page names and builds the window records; Open then picks the
 * scanner and asks for each page. slots_, made_ and pages_ are filled together in BuildSheet and
 * indexed by page; slots_ must not grow afterwards, because each PageSlot's address goes to the
 * plug-in as user data.
 */
#include "sheet_host.h"

#include <QtWidgets/QWidget>

#include "platform/bstr.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "served_scanner.h"

namespace panelhost {

namespace {

constexpr char kPluginFile[] = "libMK900QP.so";

// The sheet's layout on the screen: the tab control inside the sheet's
// frame, each page over the tab control's display area (below the tabs),
// and the buttons in a row below.
constexpr RECT kSheet{100, 80, 520, 480};
constexpr RECT kTabControl{107, 87, 513, 437};
// kPageLeft is also the right and bottom inset, so a page fills 111,111 to 509,433 inside the tab
// control's 107,87 to 513,437.
constexpr LONG kPageLeft = 4;
constexpr LONG kPageTop = 24;
constexpr LONG kButtonWidth = 75;
constexpr LONG kButtonHeight = 23;
constexpr LONG kButtonGap = 6;
constexpr int kButtons[] = {kSheetOk, kSheetCancel, kSheetApply, kSheetHelp};

template <class F>
bool Bind(const platform::Module& library, const char* name, F*& function) {
  function = library.function<F>(name);
  return function != nullptr;
}

}  // namespace

SheetHost::~SheetHost() {
  DestroyPages();
  if (sheet_) DestroyWindow(sheet_);
}

std::optional<std::string> SheetHost::Open(const PanelOptions& options) {
  if (std::optional<std::string> problem = Load(options)) return problem;
  scantool::InstalledScanner scanner;
  if (std::optional<std::string> problem = choose_served_scanner(options.device, scanner)) return problem;
  const std::u16string hal_class =
      platform::to_utf16(options.hal_class.empty() ? scanner.inproc_class : options.hal_class);
  const std::u16string device_class = platform::to_utf16(scanner.hal_class);
  // The result is not checked here: a refused page stays unmade, and callers ask page_made.
  for (int page = 0; page < page_count(); ++page) CreatePage(page, hal_class.c_str(), device_class.c_str());
  return std::nullopt;
}

std::optional<std::string> SheetHost::Load(const PanelOptions& options) {
  // The plug-in, the client and the service all come from the root.
  if (std::string problem; !platform::SystemRoot::check(problem)) return "refusing the system root: " + problem;
  if (std::optional<std::string> problem = LoadPlugin(options)) return problem;
  // page_count is page_names_.size(), so the names must be read before BuildSheet sizes the page
  // vectors. This side frees each BSTR the plug-in returns.
  for (int page = 0, count = exports_.get_count(); page < count; ++page) {
    BSTR name = nullptr;
    if (!exports_.get_name(page, &name)) return "the plug-in names no page " + std::to_string(page);
    page_names_.push_back(QString::fromStdU16String(std::u16string(platform::bstr_view(name))));
    SysFreeString(name);
  }
  BuildSheet();
  return std::nullopt;
}

bool SheetHost::CreatePage(int page, LPCOLESTR halClsid, LPCOLESTR deviceHalClsid) {
  if (page < 0 || page >= page_count()) return false;
  // The plug-in gets this page's PageSlot as user data and hands it back to OnPageChanged; the
  // instance is null.
  made_[page] = exports_.create_page(page, nullptr, pages_[page], &slots_[page], halClsid, deviceHalClsid,
                                     &SheetHost::OnPageChanged) != 0;
  return made_[page];
}

void SheetHost::DestroyPage(int page) {
  exports_.destroy_page(page);
  // Clearing made_ stops DestroyPages and the destructor from destroying this page a second time.
  if (page >= 0 && page < page_count()) made_[page] = false;
}

std::optional<std::string> SheetHost::LoadPlugin(const PanelOptions& options) {
  namespace fs = std::filesystem;
  const fs::path file =
      options.plugin.empty() ? platform::SystemRoot::system_dir() / kPluginFile : fs::absolute(options.plugin);
  platform::Module library = platform::Module::load(file.parent_path(), file.filename().string());
  if (!library) return "cannot load " + file.string();
  if (!Bind(library, "GetHWPPCount", exports_.get_count) || !Bind(library, "GetHWPPName", exports_.get_name) ||
      !Bind(library, "CreateHWPropPage", exports_.create_page) ||
      !Bind(library, "DestroyHWPropPage", exports_.destroy_page) || !Bind(library, "ApplyChanges", exports_.apply)) {
    return file.string() + " has no property-sheet pages";
  }
  // A Qt library stays loaded to the end of the process, as Qt's plug-in
  // loader keeps its plug-ins: Qt keeps knowing its types and resources
  // after the last page, also while the process's static objects go.
  static auto* const kept = new std::vector<platform::Module>;
  kept->push_back(std::move(library));
  return std::nullopt;
}

void SheetHost::BuildSheet() {
  sheet_ = platform::create_window(nullptr, 0, kSheet);
  tab_ = platform::create_window(sheet_, 0, kTabControl);
  // The sheet answers only PSM_GETTABCONTROL, with the tab control's record; every other message
  // gets 0.
  platform::set_window_procedure(sheet_, [this](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    return message == PSM_GETTABCONTROL ? reinterpret_cast<LRESULT>(tab_) : 0;
  });
  for (int page = 0; page < page_count(); ++page) {
    slots_.push_back({this, page});
    made_.push_back(false);
    pages_.push_back(platform::create_window(sheet_, 0,
                                             {kTabControl.left + kPageLeft, kTabControl.top + kPageTop,
                                              kTabControl.right - kPageLeft, kTabControl.bottom - kPageLeft}));
  }
  // Placed from the right, walking kButtons backwards: Help at 438..513, Apply at 357..432, Cancel
  // at 276..351 and OK at 195..270, each spanning 443..466.
  LONG right = kSheet.right - kButtonGap - 1;
  for (auto button = std::rbegin(kButtons); button != std::rend(kButtons); ++button) {
    const LONG top = kTabControl.bottom + kButtonGap;
    platform::create_window(sheet_, *button, {right - kButtonWidth, top, right, top + kButtonHeight});
    right -= kButtonWidth + kButtonGap;
  }
}

bool SheetHost::Apply() {
  bool saved = true;
  // apply is called first in the expression, so every page is applied even after one fails; saved
  // stays false from then on.
  for (int page = 0; page < page_count(); ++page) saved = exports_.apply(page) != 0 && saved;
  return saved;
}

bool SheetHost::Ok() {
  const bool saved = Apply();
  // The pages are applied while they still exist and are destroyed afterwards.
  DestroyPages();
  return saved;
}

void SheetHost::Cancel() { DestroyPages(); }

void SheetHost::DestroyPages() {
  for (int page = 0; page < page_count(); ++page) {
    if (made_[page]) DestroyPage(page);
  }
}

// The range test against made_ also makes this false before Load has built the sheet.
bool SheetHost::page_made(int page) const { return page >= 0 && page < static_cast<int>(made_.size()) && made_[page]; }

HWND SheetHost::page_window(int page) const {
  return page >= 0 && page < static_cast<int>(pages_.size()) ? pages_[page] : nullptr;
}

QWidget* SheetHost::page_widget(int page) const {
  // The plug-in's window is the page window's child, and its record names
  // the Qt window it stands for.
  HWND content = GetWindow(page_window(page), GW_CHILD);
  // A page window without a child gives 0; otherwise the record's native id is looked up as a Qt
  // widget, and the result is null when none matches.
  const uintptr_t native = content ? platform::native_window(content) : 0;
  return native ? QWidget::find(static_cast<WId>(native)) : nullptr;
}

void SheetHost::OnPageChanged(void* userData, int) {
  // Every notification appends, whatever the flag says, so the same page can appear in changes_
  // more than once.
  auto* slot = static_cast<PageSlot*>(userData);
  slot->host->changes_.push_back(slot->page);
}

}  // namespace panelhost
