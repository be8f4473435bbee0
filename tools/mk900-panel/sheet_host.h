// The property sheet of a native scanner-properties dialog, as far as a
// scanner's configuration plug-in sees it: the plug-in library loaded as a
// native host loads it (by file, with its five C exports bound by name,
// configpanel/property_sheet.h), a sheet of window records
// (platform/window.h) with its tab control, one page window per page and
// the buttons OK, Cancel, Apply and Help, and the pages made in them.
//
// The host knows nothing of Qt or of IQRMHAL's marshalling: the plug-in
// makes its own application object, and the scanner object is whatever
// class the host names. The thread must be in the multithreaded apartment.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <string>
#include <vector>

#include "configpanel/property_sheet.h"
#include "panel_options.h"
#include "platform/module.h"

class QWidget;

namespace panelhost {

// The sheet's buttons, by control id.
inline constexpr int kSheetOk = 1;
inline constexpr int kSheetCancel = 2;
inline constexpr int kSheetApply = 12321;
inline constexpr int kSheetHelp = 9;

// The plug-in's property-sheet exports.
struct SheetExports {
  int (*get_count)() = nullptr;
  int (*get_name)(int page, BSTR* name) = nullptr;
  int (*create_page)(int page, void* instance, HWND pageWnd, void* userData, LPCOLESTR halClsid,
                     LPCOLESTR deviceHalClsid, PageChangedCallback changed) = nullptr;
  void (*destroy_page)(int page) = nullptr;
  int (*apply)(int page) = nullptr;
};

class SheetHost {
 public:
  SheetHost() = default;
  // Cancels the pages that still live, then destroys the windows.
  ~SheetHost();
  SheetHost(const SheetHost&) = delete;
  SheetHost& operator=(const SheetHost&) = delete;

  // Loads the plug-in, builds the sheet and asks the plug-in for each page
  // of the scanner `options` name; what failed otherwise. A page the
  // plug-in refuses is left empty (page_made).
  std::optional<std::string> Open(const PanelOptions& options);
  // The first half of Open: loads the plug-in (`options`' or the root's)
  // and builds the sheet with a window for each page the plug-in names.
  std::optional<std::string> Load(const PanelOptions& options);
  // Asks the plug-in for page `page` on the scanner class `halClsid` and
  // the scanner of the HAL class `deviceHalClsid`; whether it made it.
  bool CreatePage(int page, LPCOLESTR halClsid, LPCOLESTR deviceHalClsid);
  // Destroys one page, as the sheet does when it closes.
  void DestroyPage(int page);

  // Applies each page (the sheet's Apply); false when a page could not
  // save what the user changed.
  bool Apply();
  // Applies and destroys each page (OK; the result of the apply), or
  // destroys them (Cancel).
  bool Ok();
  void Cancel();

  int page_count() const { return static_cast<int>(page_names_.size()); }
  // The names the plug-in gave its pages.
  const std::vector<QString>& page_names() const { return page_names_; }
  bool page_made(int page) const;
  // The plug-in's window in the page; null when the page has none.
  QWidget* page_widget(int page) const;

  const SheetExports& exports() const { return exports_; }
  HWND sheet() const { return sheet_; }
  HWND tab_control() const { return tab_; }
  HWND page_window(int page) const;
  // The pages that told the sheet they changed, in order.
  const std::vector<int>& changes() const { return changes_; }

 private:
  // What a page's change notification carries.
  struct PageSlot {
    SheetHost* host;
    int page;
  };
  static void OnPageChanged(void* userData, int changed);

  std::optional<std::string> LoadPlugin(const PanelOptions& options);
  void BuildSheet();
  void DestroyPages();

  SheetExports exports_;
  std::vector<QString> page_names_;
  // One per page, made with the sheet: the pages' user data.
  std::vector<PageSlot> slots_;
  std::vector<bool> made_;
  HWND sheet_ = nullptr;
  HWND tab_ = nullptr;
  std::vector<HWND> pages_;
  std::vector<int> changes_;
};

}  // namespace panelhost
